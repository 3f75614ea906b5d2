// vxbus decode [FILE...]: logs of any format (candump, ASC, BLF, TRC, MF4) and candump output to message
// and signal values.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "candump_log.hpp"
#include "frame_printer.hpp"
#include "line_reader.hpp"
#include "log_format.hpp"
#include "names.hpp"
#include "output.hpp"
#include "parallel_decode.hpp"
#include "progress.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

using canlib::logs::Line;
using canlib::logs::LineReader;

// Lines longer than this are shown cut in a report.
constexpr std::size_t kShownLineLength = 120;

struct DecodeOptions {
    std::vector<std::string> files{"-"};
    std::string format = "text";
    std::vector<std::string> only;
    unsigned threads = 0;        // 0: one per core
    std::size_t chunk_bytes = 0;  // 0: the default; smaller in tests, to place chunk ends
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

    void warning(const std::string& file, std::uint64_t line, std::string_view text)
    {
        prepare();
        if (line > 0) {
            fmt::print(stderr, "{}:{}: warning: {}\n", display_name(file), line, text);
        } else {
            fmt::print(stderr, "{}: warning: {}\n", display_name(file), text);
        }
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

// Where the reports of a line go: to the reporter at once, or kept with a chunk decoded apart.
class NoteSink {
public:
    virtual ~NoteSink() = default;
    virtual void malformed(const Line& line, std::size_t column, std::string_view reason) = 0;
    virtual void warning(std::uint64_t line, std::string_view text) = 0;
};

class ReportNow final : public NoteSink {
public:
    ReportNow(Reporter& reporter, const std::string& file) : reporter_(reporter), file_(file) {}
    void malformed(const Line& line, std::size_t column, std::string_view reason) override
    {
        reporter_.malformed(file_, line, column, reason);
    }
    void warning(std::uint64_t line, std::string_view text) override { reporter_.warning(file_, line, text); }

private:
    Reporter& reporter_;
    const std::string& file_;
};

class KeepNotes final : public NoteSink {
public:
    explicit KeepNotes(std::vector<LineNote>& notes) : notes_(notes) {}
    void malformed(const Line& line, std::size_t column, std::string_view reason) override
    {
        notes_.push_back({LineNote::Kind::malformed, line.number, column, std::string(reason),
                          std::string(line.text.substr(0, kShownLineLength + 1))});
    }
    void warning(std::uint64_t line, std::string_view text) override
    {
        notes_.push_back({LineNote::Kind::warning, line, 0, std::string(text), {}});
    }

private:
    std::vector<LineNote>& notes_;
};

// What to decode and how to print it, the same for every thread.
struct DecodeSetup {
    Format format = Format::text;
    ChosenMessages only;
    std::vector<const canlib::logs::MessageInfo*> columns;  // of the wide CSV
};

// One line to its output and reports: the steps of one pass and of every worker.
class LineDecoder {
public:
    LineDecoder(const Tool& tool, const DecodeSetup& setup, Output& out)
        : databases_(tool.databases), setup_(setup),
          printer_(make_printer(setup.format, out, tool.databases, setup.columns))
    {
    }

    FramePrinter& printer() { return *printer_; }

    void decode(const Line& line, NoteSink& notes)
    {
        if (line.truncated) {
            notes.malformed(line, 0, fmt::format("line longer than {} characters", LineReader::kMaxLineLength));
            return;
        }
        const auto parsed = canlib::logs::parse_line(line.text);
        if (!line.has_line_end) {
            notes.warning(line.number, "the last line has no line end (was the file cut short?)");
        }
        if (!parsed.ok()) {
            notes.malformed(line, parsed.column, canlib::logs::describe(parsed.error));
            return;
        }
        if (parsed.line.kind != canlib::logs::LineKind::frame) {
            return;
        }
        const canlib::logs::Frame& frame = parsed.line.frame;
        // Standard classic frames of --only are chosen by identifier before they are decoded; the
        // others (extended, CAN FD) by the message decode finds for them.
        const bool standard = !frame.extended && frame.type != canlib::logs::FrameType::error &&
                              frame.type != canlib::logs::FrameType::fd;
        const std::size_t database = databases_.index_of(parsed.line.interface);
        if (!setup_.only.empty() && standard && !setup_.only.wanted[database][frame.id & 0x7FFU]) {
            return;
        }
        const canlib::logs::Catalogue& catalogue = databases_.catalogue(database);
        canlib::logs::decode(catalogue, frame, decoded_);
        if (!setup_.only.empty() && !standard && !setup_.only.has(database, decoded_.message)) {
            return;
        }
        printer_->frame(parsed.line, decoded_, catalogue);
    }

private:
    const DatabasesByInterface& databases_;
    const DecodeSetup& setup_;
    std::unique_ptr<FramePrinter> printer_;
    canlib::logs::DecodedFrame decoded_;
};

// The chunks the workers get; a file no larger is decoded in one pass, as threads would not pay.
constexpr std::size_t kParallelChunkBytes = std::size_t{1} << 20;
// Threads by default: one per core, up to this many (each keeps a few chunks in memory).
constexpr unsigned kMostDefaultThreads = 16;

unsigned threads_of(const DecodeOptions& options)
{
    if (options.threads != 0) {
        return options.threads;
    }
    return std::clamp(std::thread::hardware_concurrency(), 1U, kMostDefaultThreads);
}

std::size_t chunk_bytes_of(const DecodeOptions& options)
{
    return options.chunk_bytes != 0 ? options.chunk_bytes : kParallelChunkBytes;
}

// candump text files of more than one chunk go to the workers, when their output is no terminal
// (where reports and lines interleave as they come).
bool decodes_in_parallel(const DecodeOptions& options, const std::string& file, const LineReader& reader)
{
    // Standard input is not read again from its start: the format's probe has taken its first bytes.
    return threads_of(options) > 1 && file != "-" && reader.total_size() > chunk_bytes_of(options) &&
           ::isatty(STDOUT_FILENO) == 0;
}

// Which identifiers of each database in use had values, by database.
using Presence = std::vector<std::array<bool, 0x800>>;

// Notes the catalogue messages that have values in the lines it sees.
class PresenceWork final : public ChunkWork {
public:
    PresenceWork(const Tool& tool, Presence& seen) : databases_(tool.databases), seen_(seen) {}

    void line(const Line& line, ChunkResult& /*result*/) override
    {
        if (line.truncated) {
            return;
        }
        const auto parsed = canlib::logs::parse_line(line.text);
        if (!parsed.ok() || parsed.line.kind != canlib::logs::LineKind::frame) {
            return;
        }
        const std::size_t database = databases_.index_of(parsed.line.interface);
        if (canlib::logs::decode(databases_.catalogue(database), parsed.line.frame, decoded_) ==
            canlib::logs::DecodeStatus::decoded) {
            seen_[database][decoded_.message->frame_id & 0x7FFU] = true;
        }
    }

private:
    const DatabasesByInterface& databases_;
    Presence& seen_;
    canlib::logs::DecodedFrame decoded_;
};

// Decodes a worker's lines into its own buffer, which becomes the chunk's output.
class DecodeWork final : public ChunkWork {
public:
    DecodeWork(const Tool& tool, const DecodeSetup& setup) : decoder_(tool, setup, out_) {}

    void line(const Line& line, ChunkResult& result) override
    {
        KeepNotes notes(result.notes);
        decoder_.decode(line, notes);
    }
    void end_chunk(ChunkResult& result) override
    {
        result.output = std::move(out_.buffer());
        out_.buffer().clear();  // a moved-from buffer keeps what fitted in its inline storage
    }

private:
    Output out_{Output::kInMemory};
    LineDecoder decoder_;
};

ParallelDecodeOptions parallel_options_of(const DecodeOptions& options)
{
    ParallelDecodeOptions parallel;
    parallel.threads = threads_of(options);
    parallel.chunk_bytes = chunk_bytes_of(options);
    return parallel;
}

// A file read from start to end on the workers; false when it cannot be opened or read.
bool read_in_parallel(const std::string& file, const DecodeOptions& options,
                      const std::function<std::unique_ptr<ChunkWork>(unsigned)>& make_work,
                      const std::function<bool(ChunkResult&)>& deliver, std::string& error)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        error = canlib::logs::IoError{"open", file, errno}.message();
        return false;
    }
    const auto failure = decode_in_parallel(descriptor, file, parallel_options_of(options), make_work, deliver);
    ::close(descriptor);
    if (failure) {
        error = failure->message();
        return false;
    }
    return true;
}

// The catalogue messages with values in the files, in catalogue order; false when a file is no
// regular file (a pipe can be read only once) or cannot be read. candump text goes to the workers,
// other formats through their readers.
bool present_messages(const DecodeOptions& options, const Tool& tool,
                      std::vector<const canlib::logs::MessageInfo*>& present)
{
    const DatabasesByInterface& databases = tool.databases;
    std::vector<Presence> seen(threads_of(options), Presence(databases.size()));
    for (const std::string& file : options.files) {
        if (file == "-") {
            return false;
        }
        const canlib::logs::OpenedLog log = canlib::logs::open_log(file);
        if (!log.ok() || log.source->total_size() == 0) {
            return false;
        }
        if (log.source->candump_lines() == nullptr) {
            canlib::logs::LogRecord record;
            canlib::logs::LogProblem problem;
            canlib::logs::DecodedFrame decoded;
            for (auto step = log.source->next(record, problem); step != canlib::logs::FrameSource::Step::end;
                 step = log.source->next(record, problem)) {
                if (step == canlib::logs::FrameSource::Step::problem) {
                    continue;
                }
                const std::size_t database = databases.index_of(record.line.interface);
                if (canlib::logs::decode(databases.catalogue(database), record.line.frame, decoded) ==
                    canlib::logs::DecodeStatus::decoded) {
                    seen[0][database][decoded.message->frame_id & 0x7FFU] = true;
                }
            }
            if (log.source->io_error()) {
                return false;
            }
            continue;
        }
        std::string error;
        if (!read_in_parallel(
                file, options,
                [&](unsigned worker) { return std::make_unique<PresenceWork>(tool, seen[worker]); },
                [](ChunkResult&) { return true; }, error)) {
            return false;
        }
    }
    for (std::size_t database = 0; database < databases.size(); ++database) {
        for (const canlib::logs::MessageInfo& message : databases.catalogue(database)) {
            const bool found = std::any_of(seen.begin(), seen.end(), [&](const Presence& ids) {
                return ids[database][message.frame_id & 0x7FFU];
            });
            if (found) {
                present.push_back(&message);
            }
        }
    }
    return true;
}

// One file on the workers; each chunk's reports, then its output, go out in the file's order.
// Returns false when the file could not be read.
bool decode_file_in_parallel(const DecodeOptions& options, const Tool& tool, const DecodeSetup& setup,
                             const std::string& file, Output& out, Reporter& reporter, ProgressBar& progress,
                             std::uint64_t& lines)
{
    std::uint64_t bytes = 0;
    std::string error;
    const bool read = read_in_parallel(
        file, options, [&](unsigned) { return std::make_unique<DecodeWork>(tool, setup); },
        [&](ChunkResult& chunk) {
            for (const LineNote& note : chunk.notes) {
                if (note.kind == LineNote::Kind::malformed) {
                    Line line;
                    line.number = note.line;
                    line.text = note.text;
                    reporter.malformed(file, line, note.column, note.reason);
                } else {
                    reporter.warning(file, note.line, note.reason);
                }
            }
            out.write(std::string_view(chunk.output.data(), chunk.output.size()));
            lines += chunk.lines;
            bytes += chunk.bytes;
            progress.update_step(bytes, lines);
            return !out.failed();
        },
        error);
    if (!read) {
        reporter.error(error);
    }
    return read;
}

// A log in a format other than candump's, frame by frame through its reader; false when the
// output failed.
bool decode_frames(canlib::logs::FrameSource& source, const Tool& tool, const ChosenMessages& only,
                   FramePrinter& printer, Output& out, Reporter& reporter, bool& file_failed)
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
        const std::size_t database = tool.databases.index_of(record.line.interface);
        const canlib::logs::Catalogue& catalogue = tool.databases.catalogue(database);
        canlib::logs::decode(catalogue, record.line.frame, decoded);
        if (!only.empty() && !only.has(database, decoded.message)) {
            continue;
        }
        printer.frame(record.line, decoded, catalogue);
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
    DecodeSetup setup;
    setup.format = format_named(options.format);
    std::string error;
    if (!find_messages(tool.databases, options.only, setup.only, error)) {
        fmt::print(stderr, "vxbus decode: --only: {}\n", error);
        return kExitUsage;
    }
    setup.columns = setup.only.messages;
    if (setup.format == Format::csv_wide && setup.only.empty() && !present_messages(options, tool, setup.columns)) {
        setup.columns.clear();  // input read once: every message gets its columns
    }

    Output out;
    Reporter reporter(out);
    LineDecoder decoder(tool, setup, out);
    decoder.printer().begin();
    bool file_failed = false;

    for (const std::string& file : options.files) {
        const canlib::logs::OpenedLog log = canlib::logs::open_log(file);
        if (!log.ok()) {
            reporter.error(log.error_message());
            file_failed = true;
            continue;
        }
        if (log.source->candump_lines() == nullptr) {
            if (!decode_frames(*log.source, tool, setup.only, decoder.printer(), out, reporter, file_failed)) {
                break;
            }
            continue;
        }
        LineReader& reader = *log.source->candump_lines();
        ProgressBar progress(file, reader.total_size(), wants_progress(reader.total_size()));
        std::uint64_t lines = 0;
        bool read = true;
        if (decodes_in_parallel(options, file, reader)) {
            read = decode_file_in_parallel(options, tool, setup, file, out, reporter, progress, lines);
        } else {
            const bool live_input = reader.total_size() == 0;
            ReportNow notes(reporter, file);
            Line line;
            while (reader.next(line)) {
                ++lines;
                progress.update(reader.bytes_consumed(), lines);
                decoder.decode(line, notes);
                if (live_input && !reader.has_buffered_line()) {
                    out.flush();  // the next line may be a while: show this one now
                }
                if (out.failed()) {
                    break;
                }
            }
            if (reader.failed()) {
                reporter.error(reader.error().message());
                read = false;
            }
        }
        progress.finish();
        file_failed = file_failed || !read;
        if (read && lines == 0 && !out.failed()) {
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
    command.add_option("-j,--threads", options->threads,
                       "Threads decoding one large file (default: one per core; the output is the same)")
        ->check(CLI::Range(1U, 64U));
    command.add_option("--chunk-bytes", options->chunk_bytes)->group("")->check(CLI::Range(std::size_t{1}, std::size_t{1} << 30));
    command.footer(
        "Reads candump -l log files, candump -L, plain ID#DATA lines and candump's screen output, and\n"
        "Vector ASC and BLF, PEAK TRC and MDF 4 bus logs (the format is found from the content).\n"
        "Malformed lines are reported on standard error as FILE:LINE:COLUMN and decoding goes on.\n"
        "Values have the decimals of their signal's scale and offset. csv-wide suits PlotJuggler and\n"
        "pandas (read_csv(..., index_col=\"time\")); of files it has the columns of the messages in them.\n"
        "Each line decodes with its interface's database: --database NAME for all, --database IFACE@NAME\n"
        "(repeatable) for the interface a line names (can0, can1, ... for the channels of ASC, BLF, TRC, MF4).\n"
        "Exit status: 0 all lines read, 1 some lines malformed, 2 a file could not be read.\n\n"
        "Examples:\n"
        "  vxbus decode examples/logs/sample.log\n"
        "  candump vcan0 | vxbus decode\n"
        "  vxbus decode -f csv-wide --only ams_status,inverter_velocity race.log > race.csv\n"
        "  vxbus decode -f jsonl race.log | jq .signals.soc\n"
        "  vxbus decode two-buses.log --database can1@body");
    return [options, &tool] { return run_decode(*options, tool); };
}

}  // namespace vxbus
