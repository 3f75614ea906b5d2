// libFuzzer target for the log line parser: any bytes as a line never crash it or read outside the
// line, and every frame it accepts writes back in candump notation that parses to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "candump_log.hpp"

namespace {

bool same_frame(const canlib::logs::Frame& a, const canlib::logs::Frame& b)
{
    if (a.id != b.id || a.extended != b.extended || a.type != b.type || a.length != b.length ||
        a.dlc_code != b.dlc_code || (a.type == canlib::logs::FrameType::fd && a.fd_flags != b.fd_flags)) {
        return false;
    }
    return a.type == canlib::logs::FrameType::remote || std::memcmp(a.data.data(), b.data.data(), a.length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly `size` bytes on the heap, so that AddressSanitizer sees any read past the line.
    char* line = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    std::memcpy(line, data, size);
    const auto result = canlib::logs::parse_line(std::string_view(line, size));
    if (result.ok() && result.line.kind == canlib::logs::LineKind::frame) {
        char text[canlib::logs::kMaxLogLine];
        const std::size_t length = canlib::logs::format_frame(result.line.frame, text);
        const auto again = canlib::logs::parse_frame(std::string_view(text, length));
        if (!again.ok() || !same_frame(result.line.frame, again.line.frame)) {
            std::abort();
        }
        char log_line[canlib::logs::kMaxLogLine];
        const std::size_t log_length =
            canlib::logs::format_log_line(result.line.time, result.line.interface, result.line.frame, log_line);
        const auto reread = canlib::logs::parse_line(std::string_view(log_line, log_length));
        if (!reread.ok() || !same_frame(result.line.frame, reread.line.frame)) {
            std::abort();
        }
    }
    std::free(line);
    return 0;
}
