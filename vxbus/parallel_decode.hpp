// Decodes one large text log on several threads: the file is read in chunks of whole lines, each
// chunk is decoded on a worker into its own output and reports, and the chunks are handed on in the
// input's order, so that the result is byte for byte what one pass from start to end gives. At most
// a few chunks per thread are in memory, whatever the file's size. Line-based (candump) text only:
// other formats go through the one-pass reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "line_reader.hpp"

namespace vxbus {

// A report about one line, kept until its chunk's turn comes.
struct LineNote {
    enum class Kind { malformed, warning };
    Kind kind = Kind::malformed;
    std::uint64_t line = 0;     // counted from the chunk's first line (1) until handed on
    std::size_t column = 0;     // 0: the whole line
    std::string reason;
    std::string text;           // the line's start, as much as a report shows
};

struct ChunkResult {
    fmt::memory_buffer output;
    std::vector<LineNote> notes;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;    // of the input
};

// The work of one thread: every line of a chunk in turn, then the chunk's end.
class ChunkWork {
public:
    virtual ~ChunkWork() = default;
    virtual void line(const canlib::logs::Line& line, ChunkResult& result) = 0;
    virtual void end_chunk(ChunkResult& /*result*/) {}
};

struct ParallelDecodeOptions {
    unsigned threads = 2;
    std::size_t chunk_bytes = std::size_t{1} << 20;
    // How many bytes of a line a note keeps (what a report shows of it, and one more).
    std::size_t note_text_bytes = 121;
};

// Reads `descriptor` to its end. `make_work(i)` gives worker i its ChunkWork (each worker keeps
// its own state); `deliver` gets every chunk's result in the input's order, with the notes' line
// numbers made absolute, and returns false to stop early. Lines longer than LineReader's limit are
// cut as LineReader cuts them. Returns the read error, if any.
std::optional<canlib::logs::IoError> decode_in_parallel(int descriptor, const std::string& name,
                                                        const ParallelDecodeOptions& options,
                                                        const std::function<std::unique_ptr<ChunkWork>(unsigned worker)>& make_work,
                                                        const std::function<bool(ChunkResult&)>& deliver);

}  // namespace vxbus
