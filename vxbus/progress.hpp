// A progress bar on standard error for long work, drawn only when standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vxbus {

class ProgressBar {
public:
    // Shows nothing unless `enabled`; `total` is the amount of work in bytes.
    ProgressBar(std::string label, std::uint64_t total, bool enabled);
    ~ProgressBar() { finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Cheap to call often: redraws at most five times a second.
    void update(std::uint64_t done, std::uint64_t lines)
    {
        if (enabled_ && ++calls_ % 4096 == 0) {
            draw(done, lines);
        }
    }
    // The same for work done in large steps: every call may redraw.
    void update_step(std::uint64_t done, std::uint64_t lines)
    {
        if (enabled_) {
            draw(done, lines);
        }
    }
    // Clears the bar so that later messages start on a clean line.
    void finish();

private:
    void draw(std::uint64_t done, std::uint64_t lines);

    std::string label_;
    std::uint64_t total_;
    bool enabled_;
    bool drawn_ = false;
    std::uint64_t calls_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

// Whether a file of this size, read with standard error on a terminal and standard output
// elsewhere, gets a progress bar.
bool wants_progress(std::uint64_t total_bytes);

}  // namespace vxbus
