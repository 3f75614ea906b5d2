// vxbus decode [FILE...]: logs of any format (candump, ASC, BLF, TRC, MF4) and candump output to message
// and signal values.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "candump_log.hpp"
#include "frame_printer.hpp"
#include "line_reader.hpp"
#include "log_format.hpp"
#include "names.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

using canlib::logs::Line;
using canlib::logs::LineReader;

// After this many reports of malformed lines, the rest are only counted.
constexpr std::uint64_t kMaxReports = 100;
// Lines longer than this are shown cut in a report.
constexpr std::size_t kShownLineLength = 120;

struct DecodeOptions {
    std::vector<std::string> files{"-"};
    std::string format = "text";
    std::vector<std::string> only;
};

// Reports of bad input on standard error, as FILE:LINE:COLUMN: error: REASON with the line shown.
class Reporter {
public:
    explicit Reporter(Output& out) : out_(out), flush_first_(::isatty(STDOUT_FILENO) == 1) {}

    void malformed(const std::string& file, const Line& line, std::size_t column, std::string_view reason)
    {
        ++malformed_;
        if (malformed_ > kMaxReports) {
            return;
        }
        prepare();
        const std::string name = display_name(file);
        if (column > 0) {
            fmt::print(stderr, "{}:{}:{}: error: {}\n", name, line.number, column, reason);
        } else {
            fmt::print(stderr, "{}:{}: error: {}\n", name, line.number, reason);
        }
        show_line(line.text, column);
        if (malformed_ == kMaxReports) {
            fmt::print(stderr, "vxbus decode: more than {} malformed lines; the rest are only counted\n", kMaxReports);
        }
    }

    void warning(const std::string& file, std::uint64_t line, std::string_view text)
    {
        prepare();
        if (line > 0) {
            fmt::print(stderr, "{}:{}: warning: {}\n", display_name(file), line, text);
        } else {
            fmt::print(stderr, "{}: warning: {}\n", display_name(file), text);
        }
    }

    // A part of a log in another format that its reader could not take.
    void bad_part(const canlib::logs::FrameSource& source, const canlib::logs::LogProblem& problem)
    {
        if (++malformed_ <= kMaxReports) {
            prepare();
            fmt::print(stderr, "{}\n", source.describe(problem));
        }
    }

    void note(const std::string& file, std::string_view text)
    {
        prepare();
        fmt::print(stderr, "{}: note: {}\n", display_name(file), text);
    }

    void error(std::string_view text)
    {
        prepare();
        fmt::print(stderr, "vxbus decode: {}\n", text);
    }

    std::uint64_t malformed_count() const noexcept { return malformed_; }

private:
    static std::string display_name(const std::string& file) { return file == "-" ? "<stdin>" : file; }

    // Output that shares a terminal with the reports goes out first, so that they stay in order.
    void prepare()
    {
        if (flush_first_) {
            out_.flush();
        }
    }

    static void show_line(std::string_view text, std::size_t column)
    {
        std::string shown;
        bool printable = true;
        for (const char c : text.substr(0, kShownLineLength)) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7F) {
                shown += fmt::format("\\x{:02x}", byte);
                printable = false;
            } else {
                shown += c;
            }
        }
        if (text.size() > kShownLineLength) {
            shown += "...";
        }
        fmt::print(stderr, "    {}\n", shown);
        if (printable && column >= 1 && column <= kShownLineLength + 1) {
            fmt::print(stderr, "    {}^\n", std::string(column - 1, ' '));
        }
    }

    Output& out_;
    bool flush_first_;
    std::uint64_t malformed_ = 0;
};

// A log in a format other than candump's, frame by frame through its reader; false when the
// output failed.
bool decode_frames(canlib::logs::FrameSource& source, const Tool& tool, const std::array<bool, 0x800>& wanted,
                   bool filtering, FramePrinter& printer, Output& out, Reporter& reporter, bool& file_failed)
{
    ProgressBar progress(source.name(), source.total_size(), wants_progress(source.total_size()));
    canlib::logs::LogRecord record;
    canlib::logs::LogProblem problem;
    canlib::logs::DecodedFrame decoded;
    std::uint64_t frames = 0;
    for (;;) {
        const auto step = source.next(record, problem);
        if (step == canlib::logs::FrameSource::Step::end) {
            break;
        }
        progress.update(source.bytes_consumed(), ++frames);
        if (step == canlib::logs::FrameSource::Step::problem) {
            reporter.bad_part(source, problem);
            continue;
        }
        canlib::logs::decode(tool.catalogue, record.line.frame, decoded);
        if (filtering && (decoded.message == nullptr || !wanted[decoded.message->frame_id & 0x7FFU])) {
            continue;
        }
        printer.frame(record.line, decoded);
        if (out.failed()) {
            return false;
        }
    }
    progress.finish();
    // The header says where the time stamps count from; by now it has been read.
    reporter.note(source.name(), fmt::format("{} log, time stamps {}", canlib::logs::format_name(source.format()),
                                             source.time_note()));
    if (source.io_error()) {
        reporter.error(source.io_error()->message());
        file_failed = true;
    } else if (frames == 0) {
        reporter.warning(source.name(), 0, "no frames in the log");
    }
    return true;
}

int run_decode(const DecodeOptions& options, const Tool& tool)
{
    const Format format = format_named(options.format);
    std::vector<const canlib::logs::MessageInfo*> only;
    std::string error;
    if (!find_messages(tool.catalogue, options.only, only, error)) {
        fmt::print(stderr, "vxbus decode: --only: {}\n", error);
        return kExitUsage;
    }
    const std::array<bool, 0x800> wanted = standard_identifiers_of(only);

    Output out;
    Reporter reporter(out);
    const auto printer = make_printer(format, out, tool.catalogue, only);
    printer->begin();
    bool file_failed = false;
    canlib::logs::DecodedFrame decoded;

    for (const std::string& file : options.files) {
        const canlib::logs::OpenedLog log = canlib::logs::open_log(file);
        if (!log.ok()) {
            reporter.error(log.error_message());
            file_failed = true;
            continue;
        }
        if (log.source->candump_lines() == nullptr) {
            if (!decode_frames(*log.source, tool, wanted, !only.empty(), *printer, out, reporter, file_failed)) {
                break;
            }
            continue;
        }
        LineReader& reader = *log.source->candump_lines();
        ProgressBar progress(file, reader.total_size(), wants_progress(reader.total_size()));
        const bool live_input = reader.total_size() == 0;
        Line line;
        std::uint64_t lines = 0;
        while (reader.next(line)) {
            ++lines;
            progress.update(reader.bytes_consumed(), lines);
            if (line.truncated) {
                reporter.malformed(file, line, 0,
                                   fmt::format("line longer than {} characters", LineReader::kMaxLineLength));
                continue;
            }
            const auto parsed = canlib::logs::parse_line(line.text);
            if (!line.has_line_end) {
                reporter.warning(file, line.number, "the last line has no line end (was the file cut short?)");
            }
            if (!parsed.ok()) {
                reporter.malformed(file, line, parsed.column, canlib::logs::describe(parsed.error));
                continue;
            }
            if (parsed.line.kind != canlib::logs::LineKind::frame) {
                continue;
            }
            canlib::logs::decode(tool.catalogue, parsed.line.frame, decoded);
            if (!only.empty() && (decoded.message == nullptr || !wanted[decoded.message->frame_id & 0x7FFU])) {
                continue;
            }
            printer->frame(parsed.line, decoded);
            if (live_input && !reader.has_buffered_line()) {
                out.flush();  // the next line may be a while: show this one now
            }
            if (out.failed()) {
                break;
            }
        }
        progress.finish();
        if (reader.failed()) {
            reporter.error(reader.error().message());
            file_failed = true;
        } else if (lines == 0) {
            reporter.warning(file, 0, "empty, no lines to decode");
        }
        if (out.failed()) {
            break;
        }
    }
    out.flush();
    if (out.failed()) {
        if (out.error() == EPIPE) {
            return kExitOk;  // the reader (head, less) has what it wanted
        }
        fmt::print(stderr, "vxbus decode: write standard output: {}\n", std::strerror(out.error()));
        return kExitDataProblem;
    }
    if (reporter.malformed_count() > 0) {
        fmt::print(stderr, "vxbus decode: {} malformed line{}\n", reporter.malformed_count(),
                   reporter.malformed_count() == 1 ? "" : "s");
    }
    if (file_failed) {
        return kExitUsage;
    }
    return reporter.malformed_count() > 0 ? kExitDataProblem : kExitOk;
}

}  // namespace

Action add_decode(CLI::App& command, const Tool& tool)
{
    auto options = std::make_shared<DecodeOptions>();
    command.add_option("FILE", options->files, "Log files to read ('-' or none: standard input)");
    command.add_option("-f,--format", options->format, "Output: text, csv (long: one row per signal), csv-wide (one "
                                                       "row per frame) or jsonl")
        ->check(CLI::IsMember({"text", "csv", "csv-wide", "jsonl"}))
        ->capture_default_str();
    command.add_option("--only", options->only, "Only these messages (names or 0x identifiers, comma-separated)")
        ->delimiter(',')->allow_extra_args(false);
    command.footer(
        "Reads candump -l log files, candump -L, plain ID#DATA lines and candump's screen output, and\n"
        "Vector ASC and BLF, PEAK TRC and MDF 4 bus logs (the format is found from the content).\n"
        "Malformed lines are reported on standard error as FILE:LINE:COLUMN and decoding goes on.\n"
        "Exit status: 0 all lines read, 1 some lines malformed, 2 a file could not be read.\n\n"
        "Examples:\n"
        "  vxbus decode examples/logs/sample.log\n"
        "  candump vcan0 | vxbus decode\n"
        "  vxbus decode -f csv --only ams_status,inverter_velocity race.log > race.csv\n"
        "  vxbus decode -f jsonl race.log | jq .signals.soc");
    return [options, &tool] { return run_decode(*options, tool); };
}

}  // namespace vxbus
