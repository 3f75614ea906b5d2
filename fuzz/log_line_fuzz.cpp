// Fuzz target for the log-line parser of the command-line tool: any line is either refused with a
// reason and a column inside it, or gives a frame that writes back to a line which parses to the
// same frame.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "candump_log.hpp"
#include "fuzz_check.hpp"

namespace logs = canlib::logs;

namespace {

bool same_frame(const logs::Frame& a, const logs::Frame& b)
{
    if (a.id != b.id || a.extended != b.extended || a.type != b.type || a.length != b.length ||
        a.dlc_code != b.dlc_code || (a.type == logs::FrameType::fd && a.fd_flags != b.fd_flags)) {
        return false;
    }
    return a.type == logs::FrameType::remote || std::memcmp(a.data.data(), b.data.data(), a.length) == 0;
}

void check_refusal(const logs::ParseResult& result, std::string_view text)
{
    FUZZ_CHECK(result.column >= 1 && result.column <= text.size() + 1);
    FUZZ_CHECK(!logs::describe(result.error).empty());
}

// Writes the frame back in cansend's notation and parses that again.
void check_frame_round_trip(const logs::Frame& frame)
{
    char out[logs::kMaxLogLine + 1];
    out[logs::kMaxLogLine] = '\x5A';
    const std::size_t length = logs::format_frame(frame, out);
    FUZZ_CHECK(length <= logs::kMaxLogLine && out[logs::kMaxLogLine] == '\x5A');
    const logs::ParseResult again = logs::parse_frame(std::string_view(out, length));
    FUZZ_CHECK(again.ok() && same_frame(again.line.frame, frame));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const logs::ParseResult frame_only = logs::parse_frame(text);
    if (frame_only.ok()) {
        check_frame_round_trip(frame_only.line.frame);
    } else {
        check_refusal(frame_only, text);
    }

    const logs::ParseResult result = logs::parse_line(text);
    if (!result.ok()) {
        check_refusal(result, text);
        return 0;
    }
    FUZZ_CHECK(result.column == 0);
    const logs::LogLine& line = result.line;
    if (line.kind != logs::LineKind::frame) {
        return 0;
    }
    FUZZ_CHECK(line.frame.length <= logs::kMaxPayload);
    if (!line.interface.empty()) {
        FUZZ_CHECK(line.interface.data() >= text.data() &&
                   line.interface.data() + line.interface.size() <= text.data() + text.size());
    }
    check_frame_round_trip(line.frame);

    // The whole line in candump's log form, as the tool writes it back.
    if (!line.interface.empty() && line.interface.size() <= 15) {
        char out[logs::kMaxLogLine + 1];
        out[logs::kMaxLogLine] = '\x5A';
        const std::size_t length = logs::format_log_line(line.time, line.interface, line.frame, out);
        FUZZ_CHECK(length <= logs::kMaxLogLine && out[logs::kMaxLogLine] == '\x5A');
        const logs::ParseResult again = logs::parse_line(std::string_view(out, length));
        FUZZ_CHECK(again.ok() && same_frame(again.line.frame, line.frame));
        FUZZ_CHECK(again.line.interface == line.interface);
        if (line.has_time) {
            FUZZ_CHECK(again.line.time.seconds == line.time.seconds &&
                       again.line.time.nanoseconds == line.time.nanoseconds &&
                       again.line.time.fraction_digits == line.time.fraction_digits);
        }
    }
    return 0;
}
