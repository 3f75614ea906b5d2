// vxbus convert IN OUT: a log from one format into another (candump, ASC, BLF, TRC; MF4 is read
// only), with the same frames and time stamps.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "log_format.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

namespace logs = canlib::logs;

// Copies a log record by record from a reader into a writer of another format. run_convert()
// settles the format, opens the input, then the output, and loops until the input ends or the
// writer fails. Unreadable parts and frames the writer refuses are counted and skipped, and the
// counts decide the messages and the exit status at the end. add_convert() binds the options to
// the command line and returns the action that runs the conversion.
struct ConvertOptions {
    std::string input;
    std::string output;
    std::string format;  // empty: from the output's extension
    bool overwrite = false;
};

// The format and the input are settled before the output is opened, so a mistake in either neither
// creates nor truncates the output file.
int run_convert(const ConvertOptions& options)
{
    std::optional<logs::LogFormat> format =
        options.format.empty() ? logs::format_of_extension(options.output) : logs::format_named(options.format);
    if (!format) {
        fmt::print(stderr, "vxbus convert: {}\n",
                   options.format.empty() ? fmt::format("{}: no format from the extension: name one with --format "
                                                        "(candump, asc, blf, trc)", options.output)
                                          : fmt::format("--format {}: not a format (candump, asc, blf, trc)", options.format));
        return kExitUsage;
    }
    // MF4 can be named or come from the extension, so it is a known format here and needs its own
    // refusal.
    if (*format == logs::LogFormat::mf4) {
        fmt::print(stderr, "vxbus convert: MF4 is read only; write candump, asc, blf or trc\n");
        return kExitUsage;
    }
    const logs::OpenedLog opened = logs::open_log(options.input);
    if (!opened.ok()) {
        fmt::print(stderr, "vxbus convert: {}\n", opened.error_message());
        return kExitUsage;
    }
    logs::FrameSource& source = *opened.source;

    int descriptor = STDOUT_FILENO;
    if (options.output != "-") {
        // O_EXCL makes the existence check and the creation one step: without --overwrite an
        // existing file fails with EEXIST and keeps its content.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.overwrite ? O_TRUNC : O_EXCL);
        descriptor = ::open(options.output.c_str(), flags, 0644);
        if (descriptor < 0) {
            fmt::print(stderr, "vxbus convert: open {}: {}{}\n", options.output, std::strerror(errno),
                       errno == EEXIST ? " (--overwrite replaces it)" : "");
            return kExitUsage;
        }
    }
    // The writer gets the input's time base, so it must be made after the source is open.
    const auto writer = logs::make_writer(*format, descriptor, options.output, source.time_base());

    ProgressBar progress(options.input, source.total_size(), wants_progress(source.total_size()));
    std::uint64_t frames = 0, problems = 0, refused = 0;
    logs::LogRecord record;
    logs::LogProblem problem;
    logs::TimeStamp last_time;
    for (;;) {
        const auto step = source.next(record, problem);
        if (step == logs::FrameSource::Step::end) {
            break;
        }
        progress.update(source.bytes_consumed(), frames);
        if (step == logs::FrameSource::Step::problem) {
            // Every problem is counted but only the first kMaxReports are printed; the total
            // appears in the summary.
            if (++problems <= kMaxReports) {
                // The bar is ended first so that the report does not land in the middle of its
                // line.
                progress.finish();
                fmt::print(stderr, "{}\n", source.describe(problem));
            }
            continue;
        }
        // Lines without a time stamp keep the time of the frame before.
        if (record.line.has_time) {
            // Updated only by records that carry a time. Records before the first such one are
            // written with the initial value of last_time.
            last_time = record.line.time;
        }
        // A false return has two meanings: if failed() is set the output is broken and the loop
        // ends, otherwise this one frame does not fit the format and the next is tried.
        if (!writer->write(last_time, record.line.interface, record.line.direction, record.line.frame)) {
            if (writer->failed()) {
                break;
            }
            ++refused;
            continue;
        }
        // Reached only after a successful write, so refused frames and problems are not in this
        // count.
        ++frames;
    }
    progress.finish();
    // A writer that has failed is not finished; its error is reported below, once the descriptor
    // is closed.
    if (!writer->failed()) {
        writer->finish();
    }
    // Standard output was not opened here, so it is left open.
    if (descriptor != STDOUT_FILENO) {
        ::close(descriptor);
    }
    // Tested before the input's error, so when both sides failed the output's error is the one
    // reported.
    if (writer->failed()) {
        fmt::print(stderr, "vxbus convert: {}\n", writer->error().message());
        return kExitDataProblem;
    }
    if (source.io_error()) {
        fmt::print(stderr, "vxbus convert: {}\n", source.io_error()->message());
        return kExitUsage;
    }
    fmt::print(stderr, "vxbus convert: {} frames from {} ({}, time stamps {}) to {} ({})\n", frames, options.input,
               logs::format_name(source.format()), source.time_note(), options.output, logs::format_name(*format));
    if (problems > 0) {
        fmt::print(stderr, "vxbus convert: {} unreadable part{} of the input skipped\n", problems, problems == 1 ? "" : "s");
    }
    if (refused > 0) {
        fmt::print(stderr, "vxbus convert: {} error frame{} not written: {} has no place for them\n", refused,
                   refused == 1 ? "" : "s", logs::format_name(*format));
    }
    // A finished conversion can still report a data problem: 1000 frames written and one refused
    // gives kExitDataProblem.
    return problems > 0 || refused > 0 ? kExitDataProblem : kExitOk;
}

}  // namespace

Action add_convert(CLI::App& command, const Tool&)
{
    // Shared ownership, because the parser fills these fields after this function has returned and
    // the action reads them later still.
    auto options = std::make_shared<ConvertOptions>();
    command.add_option("IN", options->input, "Log to read, of any format ('-': standard input)")->required();
    command.add_option("OUT", options->output, "Log to write ('-': standard output)")->required();
    command.add_option("-f,--format", options->format, "Output format: candump, asc, blf or trc (default: from OUT's "
                                                       "extension)");
    command.add_flag("--overwrite", options->overwrite, "Replace OUT if it exists (otherwise it is never touched)");
    command.footer(
        "The input's format is found from its content: candump logs, Vector ASC and BLF, PEAK TRC (1.0 to 2.1)\n"
        "and ASAM MDF 4 bus logging. Channels are named can0, can1, ... (channel 1 of a file is can0) and go\n"
        "back to the same channel numbers. Time stamps keep their base: absolute where the input gives a start\n"
        "date, relative otherwise. Exit status: 0 all converted, 1 parts of the input unreadable or frames the\n"
        "output cannot carry (reported), 2 a file could not be opened.\n\n"
        "Examples:\n"
        "  vxbus convert race.log race.blf\n"
        "  vxbus convert bench.asc - --format candump | vxbus decode\n"
        "  vxbus convert logger.mf4 logger.trc");
    // The lambda holds its own reference to the options, which keeps them alive until the action
    // runs.
    return [options] { return run_convert(*options); };
}

}  // namespace vxbus
