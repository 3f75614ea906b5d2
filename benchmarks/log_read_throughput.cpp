// Reads each log named on the command line with the log library's frame source and prints its
// frames, seconds and frames per second: the readers alone, for benchmarks/log_formats.py.
#include <chrono>
#include <cstdio>

#include "log_format.hpp"

int main(int argc, char** argv)
{
    namespace logs = canlib::logs;
    for (int i = 1; i < argc; ++i) {
        const auto started = std::chrono::steady_clock::now();
        logs::OpenedLog opened = logs::open_log(argv[i]);
        if (!opened.ok()) {
            std::fprintf(stderr, "%s\n", opened.error_message().c_str());
            return 2;
        }
        logs::LogRecord record;
        logs::LogProblem problem;
        unsigned long long frames = 0, problems = 0, checksum = 0;
        for (;;) {
            const auto step = opened.source->next(record, problem);
            if (step == logs::FrameSource::Step::end) {
                break;
            }
            if (step == logs::FrameSource::Step::problem) {
                ++problems;
                continue;
            }
            ++frames;
            checksum += record.line.frame.id + record.line.frame.data[0];  // keeps the work observable
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%s %llu %llu %.6f %.0f %llu\n", argv[i], frames, problems, seconds,
                    static_cast<double>(frames) / seconds, checksum % 10);
    }
    return 0;
}
