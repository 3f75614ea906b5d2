// Buffered output: the write loop.
#include "output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vxbus {

void Output::vprint(fmt::string_view format, fmt::format_args args)
{
    fmt::vformat_to(fmt::appender(buffer_), format, args);
    flush_when_full();
}

bool Output::flush()
{
    if (descriptor_ == kInMemory) {
        return error_ == 0;
    }
    const bool failed_before = error_ != 0;
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    // A short write goes on from where it stopped. EINTR leaves data and left unchanged, so the
    // same bytes are tried again; another errno ends the loop through error_, which is never
    // reset, so later flushes write nothing.
    while (left > 0 && error_ == 0) {
        const ssize_t wrote = ::write(descriptor_, data, left);
        if (wrote < 0) {
            if (errno != EINTR) {
                error_ = errno;
            }
            continue;
        }
        data += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
    if (!failed_before && error_ != 0 && left > 0) {
        // The bytes of this flush that got out, back to the last line end.
        const std::size_t written = buffer_.size() - left;
        // With "ab\ncd\n" buffered and 4 bytes out, line_end goes from 4 to 3 and torn_bytes_
        // becomes 1.
        std::size_t line_end = written;
        while (line_end > 0 && buffer_.data()[line_end - 1] != '\n') {
            --line_end;
        }
        torn_bytes_ = written - line_end;
    }
    // Emptied after a failure too, so unwritten text cannot pile up.
    buffer_.clear();
    return error_ == 0;
}

}  // namespace vxbus
