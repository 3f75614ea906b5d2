// Fuzz target for one log format's reader (ASC, BLF, TRC or MF4, chosen at build time by
// FUZZ_LOG_FORMAT): any input, after the format's marker, gives frames and problems and an end,
// never a crash; every frame is a frame a CAN bus can carry, writes back in cansend's notation and
// parses to the same frame; a problem names its position within the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "log_format.hpp"

namespace logs = canlib::logs;

namespace {

#if FUZZ_LOG_FORMAT == 1
constexpr std::string_view kMarker = "base hex  timestamps absolute\n";
constexpr logs::LogFormat kFormat = logs::LogFormat::asc;
#elif FUZZ_LOG_FORMAT == 2
constexpr std::string_view kMarker = "LOGG";
constexpr logs::LogFormat kFormat = logs::LogFormat::blf;
#elif FUZZ_LOG_FORMAT == 3
constexpr std::string_view kMarker = ";$FILEVERSION=";
constexpr logs::LogFormat kFormat = logs::LogFormat::trc;
#else
constexpr std::string_view kMarker = "MDF     4";
constexpr logs::LogFormat kFormat = logs::LogFormat::mf4;
#endif

bool same_frame(const logs::Frame& a, const logs::Frame& b)
{
    if (a.id != b.id || a.extended != b.extended || a.type != b.type || a.length != b.length ||
        (a.type == logs::FrameType::fd && a.fd_flags != b.fd_flags)) {
        return false;
    }
    return a.type == logs::FrameType::remote || std::memcmp(a.data.data(), b.data.data(), a.length) == 0;
}

void check_frame(const logs::Frame& frame)
{
    FUZZ_CHECK(frame.id <= (frame.extended || frame.type == logs::FrameType::error ? 0x1FFFFFFFU : 0x7FFU));
    FUZZ_CHECK(frame.length <= (frame.type == logs::FrameType::fd ? logs::kMaxPayload : 8U));
    char out[logs::kMaxLogLine];
    const std::size_t length = logs::format_frame(frame, out);
    const logs::ParseResult again = logs::parse_frame(std::string_view(out, length));
    FUZZ_CHECK(again.ok());
    if (frame.type != logs::FrameType::error) {
        FUZZ_CHECK(same_frame(again.line.frame, frame));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(kMarker);
    input.append(reinterpret_cast<const char*>(data), size);
    const int descriptor = ::memfd_create("fuzz_log", 0);
    FUZZ_CHECK(descriptor >= 0);
    FUZZ_CHECK(::write(descriptor, input.data(), input.size()) == static_cast<ssize_t>(input.size()));
    ::lseek(descriptor, 0, SEEK_SET);

    logs::OpenedLog opened = logs::open_log(descriptor, "fuzz");
    if (opened.ok()) {
        FUZZ_CHECK(opened.source->format() == kFormat || kFormat == logs::LogFormat::asc);
        logs::LogRecord record;
        logs::LogProblem problem;
        // Each step takes input or ends: a bound on the steps catches a reader that loops.
        std::size_t steps = 0;
        for (;;) {
            const auto step = opened.source->next(record, problem);
            if (step == logs::FrameSource::Step::end) {
                break;
            }
            FUZZ_CHECK(++steps <= 4 * input.size() + 16);
            if (step == logs::FrameSource::Step::problem) {
                FUZZ_CHECK(!problem.reason.empty());
                FUZZ_CHECK(problem.position <= input.size() || opened.source->positions_are_lines());
                FUZZ_CHECK(!opened.source->describe(problem).empty());
            } else {
                check_frame(record.line.frame);
            }
        }
        FUZZ_CHECK(opened.source->bytes_consumed() <= input.size());
    } else {
        FUZZ_CHECK(!opened.error_message().empty());
    }
    ::close(descriptor);
    return 0;
}
