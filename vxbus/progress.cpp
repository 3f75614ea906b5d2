// Progress bar drawing.
#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace vxbus {

namespace {

constexpr std::uint64_t kLargeInput = 16U * 1024U * 1024U;

}  // namespace

bool wants_progress(std::uint64_t total_bytes)
{
    return total_bytes >= kLargeInput && ::isatty(STDERR_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 0;
}

// A zero total turns the bar off, which keeps draw's division by total_ defined. last_draw_ starts
// at start_, so work finished within 200 ms shows no bar.
ProgressBar::ProgressBar(std::string label, std::uint64_t total, bool enabled)
    : label_(std::move(label)), total_(total), enabled_(enabled && total > 0),
      start_(std::chrono::steady_clock::now()), last_draw_(start_)
{
}

void ProgressBar::draw(std::uint64_t done, std::uint64_t lines)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ < std::chrono::milliseconds(200)) {
        return;
    }
    last_draw_ = now;
    winsize size{};
    int columns = 80;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        columns = size.ws_col;
    }
    // Capped in case done passes total_: above 1, filled would exceed bar_width and the negative
    // count of spaces would be cast to a huge string length.
    const double fraction = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::string rate = fmt::format("{:.1f} M lines/s", seconds > 0 ? static_cast<double>(lines) / seconds / 1e6 : 0.0);
    const std::string label = label_.size() > 30 ? "..." + label_.substr(label_.size() - 27) : label_;
    // The 16 covers the percentage, brackets and spaces, with a few columns to spare against
    // wrapping. 80 columns, a 30-character label and a 13-character rate leave 21; at half done
    // that is 10 '#' and 11 spaces.
    const int bar_width = std::max(0, columns - static_cast<int>(label.size() + rate.size()) - 16);
    const int filled = static_cast<int>(fraction * bar_width);
    fmt::print(stderr, "\r\x1b[K{} {:3.0f}% [{}{}] {}", label, fraction * 100, std::string(static_cast<std::size_t>(filled), '#'),
               std::string(static_cast<std::size_t>(bar_width - filled), ' '), rate);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish()
{
    // The destructor calls this again; drawn_ keeps that call, and a bar never drawn, from writing
    // escape codes.
    if (drawn_) {
        fmt::print(stderr, "\r\x1b[K");
        std::fflush(stderr);
        drawn_ = false;
    }
}

}  // namespace vxbus
