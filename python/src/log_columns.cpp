// Parallel column-wise decoding of a log: each worker reads its own line-aligned part of the file
// with the log library's line reader and parser and decodes into its own columns; the parts are
// then joined in file order, with line numbers counted on from the parts before.
#include "log_columns.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "candump_log.hpp"
#include "plain_log_line.hpp"

namespace vxbus {

namespace logs = canlib::logs;

const char* const truncated_line_reason = "line longer than 65536 characters";

std::string malformed_reason(const logs::ParseResult& result)
{
    return std::string(logs::describe(result.error)) + " (column " + std::to_string(result.column) + ")";
}

double seconds_of_line(const logs::LogLine& line)
{
    if (!line.has_time) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(line.time.seconds) + static_cast<double>(line.time.nanoseconds) * 1e-9;
}

namespace {

// Parts smaller than this are not worth a thread of their own.
constexpr std::uint64_t min_part_bytes = 8u << 20;
// A regular file this small is decoded on the calling thread.
constexpr std::uint64_t small_file_bytes = 1u << 20;
constexpr unsigned max_threads = 8;
// Parts a thread's share of a large file is cut into.
constexpr std::uint64_t parts_per_thread = 4;
constexpr std::uint64_t lines_between_updates = 1u << 16;
// Lines a part decodes before it sizes its columns for the rest of its bytes.
constexpr std::uint64_t lines_before_reserving = 1u << 14;

struct Part {
    std::uint64_t begin = 0;
    std::uint64_t length = std::numeric_limits<std::uint64_t>::max();  // to the end of the input
    ColumnDecoder decoder;
    std::vector<std::pair<std::uint64_t, std::string>> malformed;
    std::uint64_t lines = 0;
    std::optional<logs::IoError> io_error;
    std::atomic<std::uint64_t> consumed{0};

    Part(const LogColumnsRequest& request)
        : decoder(request.database != nullptr ? *request.database : default_database(), request.selected, request.raw)
    {
    }
};

// part_bytes: the part's size (to the file's end for the last part), 0 when not known (a pipe).
void decode_part(logs::LineReader& reader, Part& part, std::uint64_t part_bytes, bool stop_at_malformed,
                 const std::atomic<bool>& cancel)
{
    logs::Line line;
    logs::PlainLogLine plain;
    std::uint64_t next_update = lines_between_updates;
    reader.set_cancel_flag(&cancel);
    // A part owns the lines that start inside it, however far the last one reaches.
    while (reader.next(line) && line.offset < part.length) {
        part.lines = line.number;
        if (logs::scan_plain_log_line(line.text, plain) && !plain.extended) {
            // The common line, with no general parse result in between (truncated lines never are).
            part.decoder.add_standard(static_cast<double>(plain.seconds) + static_cast<double>(plain.nanoseconds) * 1e-9,
                                      plain.id, plain.data, plain.length, static_cast<std::size_t>(line.number));
        } else if (line.truncated) {
            part.malformed.emplace_back(line.number, truncated_line_reason);
        } else {
            const logs::ParseResult result = logs::parse_line(line.text);
            if (!result.ok()) {
                part.malformed.emplace_back(line.number, malformed_reason(result));
            } else if (result.line.kind == logs::LineKind::frame) {
                const logs::Frame& frame = result.line.frame;
                FrameView view;
                view.timestamp = seconds_of_line(result.line);
                view.frame_id = frame.id;
                view.data_frame = frame.type == logs::FrameType::data || frame.type == logs::FrameType::fd;
                view.extended = frame.extended;
                view.is_fd = frame.type == logs::FrameType::fd;
                view.data = frame.data.data();
                view.size = frame.length;
                view.line = static_cast<std::size_t>(line.number);
                part.decoder.add(view);
            }
        }
        if (stop_at_malformed && !part.malformed.empty()) {
            break;
        }
        if (line.number == lines_before_reserving && part_bytes > 0) {
            const std::uint64_t done = reader.bytes_consumed();
            if (done > 0 && done < part_bytes) {
                part.decoder.reserve_for(static_cast<double>(part_bytes) / static_cast<double>(done));
            }
        }
        if (line.number >= next_update) {
            next_update = line.number + lines_between_updates;
            part.consumed.store(std::min(reader.bytes_consumed(), part.length), std::memory_order_relaxed);
            if (cancel.load(std::memory_order_relaxed)) {
                break;
            }
        }
    }
    part.consumed.store(std::min(reader.bytes_consumed(), part.length), std::memory_order_relaxed);
    if (reader.failed()) {
        part.io_error = reader.error();
    }
}

// The first line start at or after offset (the file's size when there is none).
std::uint64_t next_line_start(int descriptor, std::uint64_t offset, std::uint64_t size)
{
    char window[4096];
    std::uint64_t at = offset - 1;  // the byte before: a line starts after a '\n'
    while (at < size) {
        const ssize_t got = ::pread(descriptor, window, sizeof window, static_cast<off_t>(at));
        if (got <= 0) {
            return size;
        }
        if (const void* newline = std::memchr(window, '\n', static_cast<std::size_t>(got))) {
            return at + static_cast<std::uint64_t>(static_cast<const char*>(newline) - window) + 1;
        }
        at += static_cast<std::uint64_t>(got);
    }
    return size;
}

template <typename Value>
void join_column(std::vector<Column<Value>*>& pieces, Column<Value>& into)
{
    std::size_t total = 0;
    for (const auto* piece : pieces) {
        total += piece->size();
    }
    into.reserve(total);
    prefault_reserved(into);
    for (auto* piece : pieces) {
        into.append(piece->data(), piece->size());
        *piece = Column<Value>();  // give the memory back as soon as it is copied
    }
}

}  // namespace

LogColumnsResult decode_log_file(const LogColumnsRequest& request,
                                 const std::function<bool(std::uint64_t, std::uint64_t)>& keep_going)
{
    LogColumnsResult result;
    logs::OpenedLog log = logs::open_log(request.path);
    if (!log.ok()) {
        result.io_error = log.io_error;
        result.format_error = log.format_error;
        return result;
    }
    if (log.source->candump_lines() == nullptr) {
        return decode_log_frames(*log.source, request, keep_going);
    }
    logs::LineReader& first_reader = *log.source->candump_lines();
    const std::uint64_t size = first_reader.total_size();

    // Line-aligned parts of a regular file; standard input and pipes are read in one pass. Each
    // thread's share is cut into a few parts that the threads take in turn, so that a thread slowed
    // down (by other work on its core) holds up the join by a part, not by its whole share.
    std::vector<std::uint64_t> starts{0};
    unsigned threads = request.threads != 0 ? request.threads
                                            : std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
    if (size > 0 && request.path != "-") {
        const std::uint64_t part_bytes = request.min_part_bytes != 0 ? request.min_part_bytes : min_part_bytes;
        threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, std::max<std::uint64_t>(1, size / part_bytes)));
        const std::uint64_t share = size / threads;
        const std::uint64_t parts_per_share =
            threads == 1 ? 1 : std::clamp<std::uint64_t>(share / part_bytes, 1, parts_per_thread);
        const int probe = ::open(request.path.c_str(), O_RDONLY | O_CLOEXEC);
        for (std::uint64_t i = 0; probe >= 0 && i < threads; ++i) {
            for (std::uint64_t j = i == 0 ? 1 : 0; j < parts_per_share; ++j) {
                const std::uint64_t start = next_line_start(probe, share * i + share / parts_per_share * j, size);
                if (start > starts.back() && start < size) {
                    starts.push_back(start);
                }
            }
        }
        if (probe >= 0) {
            ::close(probe);
        }
    }

    std::vector<std::unique_ptr<Part>> parts;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        parts.push_back(std::make_unique<Part>(request));
        parts.back()->begin = starts[i];
        if (i + 1 < starts.size()) {
            parts.back()->length = starts[i + 1] - starts[i];
        }
    }

    std::atomic<bool> cancel{false};
    std::mutex finished_mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next_part{0};
    const auto decode_parts = [&] {
        for (std::size_t i = next_part++; i < parts.size(); i = next_part++) {
            Part& part = *parts[i];
            const std::uint64_t part_bytes = std::min(part.length, size - part.begin);
            if (i == 0) {
                decode_part(first_reader, part, part_bytes, request.stop_at_malformed, cancel);
                continue;
            }
            const int descriptor = ::open(request.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0 || ::lseek(descriptor, static_cast<off_t>(part.begin), SEEK_SET) < 0) {
                part.io_error = logs::IoError{"open", request.path, errno};
            } else {
                logs::LineReader reader(descriptor, request.path);
                decode_part(reader, part, part_bytes, request.stop_at_malformed, cancel);
            }
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    };
    std::size_t running = 0;
    if (parts.size() == 1 && size > 0 && size < small_file_bytes) {
        // Done long before the first progress call would be due: no thread to start.
        decode_part(first_reader, *parts[0], size, request.stop_at_malformed, cancel);
    } else {
        running = std::min<std::size_t>(threads, parts.size());
    }
    const std::size_t worker_count = running;
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < worker_count; ++i) {
        workers.emplace_back([&] {
            decode_parts();
            const std::lock_guard<std::mutex> lock(finished_mutex);
            --running;
            finished.notify_one();
        });
    }
    // Progress and cancellation every 50 ms; a small file returns as soon as its workers are done.
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(finished_mutex);
            if (finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return running == 0; })) {
                break;
            }
        }
        std::uint64_t done = 0;
        for (const auto& part : parts) {
            done += part->consumed.load(std::memory_order_relaxed);
        }
        if (!cancel.load() && !keep_going(done, size)) {
            cancel.store(true);
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    result.cancelled = cancel.load() || first_reader.cancelled();
    result.bytes_total = size;
    for (const auto& part : parts) {
        result.bytes_read += part->consumed.load();
    }

    // Join the parts in file order. With stop_at_malformed, the parts after the first one that
    // stopped were read without a reason: drop them.
    std::uint64_t lines_before = 0;
    std::size_t used = 0;
    for (const auto& part : parts) {
        ++used;
        if (part->io_error && !result.io_error) {
            result.io_error = part->io_error;
        }
        for (const auto& [line, reason] : part->malformed) {
            result.malformed.emplace_back(line + lines_before, reason);
        }
        for (const RejectedFrame& rejected : part->decoder.rejected()) {
            result.rejected.push_back({rejected.line + lines_before, rejected.reason});
        }
        for (const auto& [id, count] : part->decoder.unknown_frames()) {
            result.unknown[id] += count;
        }
        result.frames += part->decoder.decoded_frames();
        result.other_frames += part->decoder.other_frames();
        result.fd_frames += part->decoder.fd_frames();
        lines_before += part->lines;
        if (request.stop_at_malformed && !part->malformed.empty()) {
            break;
        }
    }
    result.lines = lines_before;
    if (used == 1) {
        result.columns = std::move(parts[0]->decoder.columns());
        return result;
    }
    // The columns of each message are joined on their own, the messages shared out among threads:
    // copying the parts together is as much memory traffic as decoding them was.
    const std::size_t slots = parts[0]->decoder.columns().size();
    result.columns.resize(slots);
    std::atomic<std::size_t> next_slot{0};
    const auto join_slots = [&] {
        for (std::size_t slot = next_slot++; slot < slots; slot = next_slot++) {
            MessageColumns& joined = result.columns[slot];
            joined.message = parts[0]->decoder.columns()[slot].message;
            auto column_of = [&](std::size_t p) -> MessageColumns& { return parts[p]->decoder.columns()[slot]; };
            std::vector<Column<double>*> stamps;
            for (std::size_t p = 0; p < used; ++p) {
                stamps.push_back(&column_of(p).timestamps);
            }
            join_column(stamps, joined.timestamps);
            const std::size_t signals = joined.message->signal_count;
            if (request.raw) {
                joined.raw.resize(signals);
            } else {
                joined.physical.resize(signals);
            }
            for (std::size_t signal = 0; signal < signals; ++signal) {
                if (request.raw) {
                    std::vector<Column<std::int64_t>*> pieces;
                    for (std::size_t p = 0; p < used; ++p) {
                        pieces.push_back(&column_of(p).raw[signal]);
                    }
                    join_column(pieces, joined.raw[signal]);
                } else {
                    std::vector<Column<double>*> pieces;
                    for (std::size_t p = 0; p < used; ++p) {
                        pieces.push_back(&column_of(p).physical[signal]);
                    }
                    join_column(pieces, joined.physical[signal]);
                }
            }
        }
    };
    std::vector<std::thread> joiners;
    for (std::size_t i = 1; i < std::min<std::size_t>(threads, used); ++i) {
        joiners.emplace_back(join_slots);
    }
    join_slots();
    for (std::thread& joiner : joiners) {
        joiner.join();
    }
    return result;
}

}  // namespace vxbus
