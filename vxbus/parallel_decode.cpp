// The chunked reading, the workers and the in-order hand-over of parallel decoding.
#include "parallel_decode.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace vxbus {

namespace {

using canlib::logs::IoError;
using canlib::logs::Line;
using canlib::logs::LineReader;

// A line is kept up to one byte more than the reader's limit: enough to be seen as too long.
constexpr std::size_t kKeptLineBytes = LineReader::kMaxLineLength + 1;

// Cuts the input into chunks of whole lines, over-long lines shortened to kKeptLineBytes.
class ChunkReader {
public:
    ChunkReader(int descriptor, std::string name, std::size_t chunk_bytes)
        : descriptor_(descriptor), name_(std::move(name)), chunk_bytes_(std::max<std::size_t>(chunk_bytes, 1)),
          block_(std::max<std::size_t>(chunk_bytes_, 64 * 1024))
    {
    }

    // The next chunk into `chunk` (whole lines; the last one of the input may lack its line end).
    // False when the input has ended and nothing is left, or on a read error.
    bool next(std::vector<char>& chunk, std::uint64_t& input_bytes)
    {
        chunk.clear();
        chunk.insert(chunk.end(), carry_.begin(), carry_.end());
        carry_.clear();
        input_bytes = carry_input_;
        carry_input_ = 0;
        complete_lines_ = 0;
        // A chunk holds at least one whole line, so that a line longer than a chunk still moves on.
        while (!at_end_ && (chunk.size() < chunk_bytes_ || complete_lines_ == 0)) {
            const ssize_t got = ::read(descriptor_, block_.data(), block_.size());
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error_ = IoError{"read", name_, errno};
                return false;
            }
            if (got == 0) {
                at_end_ = true;
                break;
            }
            input_bytes += static_cast<std::uint64_t>(got);
            append(chunk, block_.data(), static_cast<std::size_t>(got));
        }
        if (!at_end_) {
            // The unfinished last line waits for the next chunk.
            const auto last_end = std::find(chunk.rbegin(), chunk.rend(), '\n');
            const auto kept = static_cast<std::size_t>(last_end - chunk.rbegin());
            carry_.assign(chunk.end() - static_cast<std::ptrdiff_t>(kept), chunk.end());
            chunk.resize(chunk.size() - kept);
            // Its input bytes are counted with the chunk that holds its end.
            const std::uint64_t moved = std::min<std::uint64_t>(input_bytes, kept + skipped_since_line_start_);
            input_bytes -= moved;
            carry_input_ = moved;
        }
        return !chunk.empty() || input_bytes > 0;
    }

    // Whether the chunk given last ends the input.
    bool at_end() const noexcept { return at_end_; }
    const std::optional<IoError>& error() const { return error_; }

private:
    // Appends whole or started lines, cutting every line at kKeptLineBytes; what is kept goes in
    // one copy between cuts.
    void append(std::vector<char>& chunk, const char* data, std::size_t size)
    {
        const char* at = data;
        const char* const end = data + size;
        const char* pending = at;  // from here on, bytes not yet copied, all of them kept
        while (at < end) {
            const auto* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char* const piece_end = newline != nullptr ? newline : end;
            const auto piece = static_cast<std::size_t>(piece_end - at);
            const std::size_t room = kKeptLineBytes - std::min(kKeptLineBytes, line_length_);
            if (piece > room) {
                chunk.insert(chunk.end(), pending, at + room);
                skipped_since_line_start_ += piece - room;
                pending = piece_end;  // the line end, if there is one, goes with what follows
            }
            line_length_ += piece;
            if (newline == nullptr) {
                break;
            }
            ++complete_lines_;
            line_length_ = 0;
            skipped_since_line_start_ = 0;
            at = newline + 1;
        }
        chunk.insert(chunk.end(), pending, end);
    }

    int descriptor_;
    std::string name_;
    std::size_t chunk_bytes_;
    std::vector<char> block_;
    std::vector<char> carry_;
    std::uint64_t carry_input_ = 0;
    std::size_t line_length_ = 0;                // of the line being read, as long as it is
    std::uint64_t skipped_since_line_start_ = 0;  // bytes of it cut off
    std::size_t complete_lines_ = 0;              // in the chunk being read
    bool at_end_ = false;
    std::optional<IoError> error_;
};

// Splits a chunk into lines as LineReader gives them and runs the work on each.
void decode_chunk(const std::vector<char>& chunk, bool last, ChunkWork& work, ChunkResult& result)
{
    const char* at = chunk.data();
    const char* const end = chunk.data() + chunk.size();
    std::uint64_t number = 0;
    while (at < end) {
        const auto* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const char* const line_end = newline != nullptr ? newline : end;
        Line line;
        line.text = std::string_view(at, static_cast<std::size_t>(line_end - at));
        line.number = ++number;
        line.truncated = line.text.size() > LineReader::kMaxLineLength;
        // An over-long line counts as ended, as LineReader has it.
        line.has_line_end = newline != nullptr || line.truncated || !last;
        if (line.truncated) {
            line.text = line.text.substr(0, LineReader::kMaxLineLength);
        }
        work.line(line, result);
        at = line_end + (newline != nullptr ? 1 : 0);
    }
    result.lines = number;
    work.end_chunk(result);
}

struct Slot {
    std::vector<char> input;
    bool last = false;
    bool done = false;
    ChunkResult result;
};

}  // namespace

std::optional<IoError> decode_in_parallel(int descriptor, const std::string& name, const ParallelDecodeOptions& options,
                                          const std::function<std::unique_ptr<ChunkWork>(unsigned worker)>& make_work,
                                          const std::function<bool(ChunkResult&)>& deliver)
{
    const unsigned threads = std::max(1U, options.threads);
    // Two chunks a worker: one being decoded, one waiting, while the oldest is written.
    const std::size_t slot_count = 2 * static_cast<std::size_t>(threads) + 1;
    std::vector<Slot> slots(slot_count);
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable chunk_done;
    std::deque<std::size_t> queue;
    bool stopping = false;

    std::vector<std::unique_ptr<ChunkWork>> works;
    for (unsigned i = 0; i < threads; ++i) {
        works.push_back(make_work(i));
    }
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            for (;;) {
                std::size_t index = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    work_ready.wait(lock, [&] { return stopping || !queue.empty(); });
                    if (queue.empty()) {
                        return;
                    }
                    index = queue.front();
                    queue.pop_front();
                }
                Slot& slot = slots[index];
                decode_chunk(slot.input, slot.last, *works[i], slot.result);
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    slot.done = true;
                }
                chunk_done.notify_one();
            }
        });
    }

    ChunkReader reader(descriptor, name, options.chunk_bytes);
    std::uint64_t next_read = 0;
    std::uint64_t next_delivery = 0;
    std::uint64_t lines_before = 0;
    bool reading = true;
    bool delivering = true;
    while (delivering) {
        if (reading && next_read - next_delivery < slot_count) {
            Slot& slot = slots[next_read % slot_count];
            slot.result.output.clear();
            slot.result.notes.clear();
            slot.result.lines = 0;
            slot.done = false;
            std::uint64_t input_bytes = 0;
            reading = reader.next(slot.input, input_bytes);
            if (reading) {
                slot.result.bytes = input_bytes;
                slot.last = reader.at_end();
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    queue.push_back(next_read % slot_count);
                }
                work_ready.notify_one();
                ++next_read;
                continue;
            }
        }
        if (next_delivery == next_read) {
            break;
        }
        Slot& slot = slots[next_delivery % slot_count];
        {
            std::unique_lock<std::mutex> lock(mutex);
            chunk_done.wait(lock, [&] { return slot.done; });
        }
        for (LineNote& note : slot.result.notes) {
            note.line += lines_before;
        }
        lines_before += slot.result.lines;
        delivering = deliver(slot.result);
        ++next_delivery;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        queue.clear();
    }
    work_ready.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    return reader.error();
}

}  // namespace vxbus
