// Decodes a whole log file column-wise, in parallel over line-aligned parts of a regular file,
// into the same columns, line numbers and counts as one pass from start to end. No Python in here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "column_decoder.hpp"
#include "candump_log.hpp"
#include "line_reader.hpp"
#include "log_format.hpp"

namespace vxbus {

struct LogColumnsRequest {
    std::string path;                           // "-" reads standard input (in one pass)
    const Database* database = nullptr;         // whose messages are decoded; nullptr: can1
    std::vector<const MessageInfo*> selected;   // of that database; all messages when empty
    bool raw = false;
    bool stop_at_malformed = false;             // stop at the first malformed line
    unsigned threads = 0;                       // 0: as many as the machine has, at most 8
    std::uint64_t min_part_bytes = 0;           // smallest part worth a thread; 0: the default (8 MiB)
};

struct LogColumnsResult {
    std::vector<MessageColumns> columns;        // catalogue order, selected messages only
    std::vector<std::pair<std::uint64_t, std::string>> malformed;  // (line, reason), in line order
    std::vector<RejectedFrame> rejected;
    std::map<std::uint32_t, std::size_t> unknown;
    std::size_t frames = 0;
    std::size_t other_frames = 0;
    std::size_t fd_frames = 0;                  // CAN FD frames, also counted in other_frames
    std::uint64_t lines = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t bytes_total = 0;              // the file's size; 0 for standard input and pipes
    std::optional<canlib::logs::IoError> io_error;
    std::string format_error;                   // a file of no format the log library reads
    bool cancelled = false;
};

// keep_going(bytes done, bytes in total) is called on the calling thread about every 50 ms while
// the work runs (not at all when it is done sooner); returning false cancels it (result.cancelled),
// inside an endless line too.
LogColumnsResult decode_log_file(const LogColumnsRequest& request,
                                 const std::function<bool(std::uint64_t, std::uint64_t)>& keep_going);

// The same for a log of another format, in one pass through its frame source (log_frames.cpp).
LogColumnsResult decode_log_frames(canlib::logs::FrameSource& source, const LogColumnsRequest& request,
                                   const std::function<bool(std::uint64_t, std::uint64_t)>& keep_going);

// "odd number of hex digits in the payload (column 45)"; the reason of a line too long to parse.
std::string malformed_reason(const canlib::logs::ParseResult& result);
extern const char* const truncated_line_reason;
// A line's time stamp in seconds, NaN when it has none.
double seconds_of_line(const canlib::logs::LogLine& line);

}  // namespace vxbus
