// Buffered line reader over a file descriptor.
#include "line_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace canlib::logs {

namespace {

// Large reads keep the system calls out of the decoder's profile; a line never exceeds the limit.
constexpr std::size_t kBufferSize = 1024 * 1024;
// Any buffer longer than the longest line works; a small file gets a small one, so that reading it
// costs no page faults of a buffer it cannot fill (and the memory comes from the heap's free list).
constexpr std::size_t kSmallestBuffer = LineReader::kMaxLineLength + 2;
static_assert(kBufferSize > LineReader::kMaxLineLength + 1);

std::size_t buffer_size_for(std::uint64_t regular_file_size)
{
    if (regular_file_size == 0 || regular_file_size >= kBufferSize) {
        return kBufferSize;  // a pipe, a device or a large file
    }
    return std::max(kSmallestBuffer, static_cast<std::size_t>(regular_file_size) + 1);
}

}  // namespace

std::string IoError::message() const
{
    std::string text = operation + " " + (path == "-" ? std::string("standard input") : path);
    if (error_number != 0) {
        text += ": ";
        text += std::strerror(error_number);
    }
    return text;
}

LineReader::LineReader(const std::string& path) : name_(path)
{
    if (path == "-") {
        descriptor_ = STDIN_FILENO;
    } else {
        descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor_ < 0) {
            error_ = IoError{"open", path, errno};
            return;
        }
        owns_descriptor_ = true;
    }
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            error_ = IoError{"read", path, EISDIR};
            return;
        }
        if (S_ISREG(status.st_mode)) {
            total_size_ = static_cast<std::uint64_t>(status.st_size);
        }
    }
    buffer_.resize(buffer_size_for(total_size_));
}

LineReader::LineReader(int descriptor, std::string name)
    : name_(std::move(name)), descriptor_(descriptor), buffer_(kBufferSize)
{
}

LineReader::LineReader(int descriptor, std::string name, std::string_view already_read, bool owns_descriptor)
    : name_(std::move(name)), descriptor_(descriptor), owns_descriptor_(owns_descriptor), buffer_(kBufferSize)
{
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode)) {
        total_size_ = static_cast<std::uint64_t>(status.st_size);
    }
    const std::size_t taken = already_read.size() < buffer_.size() ? already_read.size() : buffer_.size();
    std::memcpy(buffer_.data(), already_read.data(), taken);
    end_ = taken;
}

LineReader::~LineReader()
{
    if (owns_descriptor_) {
        ::close(descriptor_);
    }
}

// Moves the unread rest to the front and reads more; false at the end of input or on an error.
bool LineReader::fill()
{
    if (at_end_of_input_ || failed()) {
        return false;
    }
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    for (;;) {
        const ssize_t got = ::read(descriptor_, buffer_.data() + end_, buffer_.size() - end_);
        if (got > 0) {
            end_ += static_cast<std::size_t>(got);
            return true;
        }
        if (got == 0) {
            at_end_of_input_ = true;
            return false;
        }
        if (errno != EINTR) {
            error_ = IoError{"read", name_, errno};
            return false;
        }
    }
}

bool LineReader::has_buffered_line() const noexcept
{
    return std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr ||
           (at_end_of_input_ && end_ > begin_);
}

bool LineReader::next(Line& line)
{
    std::size_t searched = 0;  // bytes after begin_ already known to hold no line end
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const std::size_t available = end_ - begin_;
        const auto* newline = static_cast<const char*>(
            available > searched ? std::memchr(start + searched, '\n', available - searched) : nullptr);
        if (newline != nullptr) {
            const auto length = static_cast<std::size_t>(newline - start);
            line.offset = consumed_;
            begin_ += length + 1;
            consumed_ += length + 1;
            if (skipping_long_line_) {
                // The rest of a line already reported as truncated.
                skipping_long_line_ = false;
                searched = 0;
                continue;
            }
            line.text = std::string_view(start, length);
            line.number = ++line_number_;
            line.has_line_end = true;
            line.truncated = length > kMaxLineLength;
            if (line.truncated) {
                line.text = line.text.substr(0, kMaxLineLength);
            }
            return true;
        }
        searched = available;
        if (available > kMaxLineLength && !skipping_long_line_) {
            // Report the start of an over-long line now and drop the rest up to its line end.
            line.text = std::string_view(start, kMaxLineLength);
            line.offset = consumed_;
            line.number = ++line_number_;
            line.has_line_end = true;
            line.truncated = true;
            skipping_long_line_ = true;
            consumed_ += available;
            begin_ = end_;
            // The view stays valid: the next fill happens only in the next call.
            return true;
        }
        if (skipping_long_line_) {
            consumed_ += available;
            begin_ = end_;
            searched = 0;
        }
        if (cancelled()) {
            return false;
        }
        if (!fill()) {
            if (failed()) {
                return false;
            }
            const std::size_t rest = end_ - begin_;
            if (rest == 0 || skipping_long_line_) {
                begin_ = end_;
                return false;
            }
            line.text = std::string_view(buffer_.data() + begin_, rest);
            line.offset = consumed_;
            line.number = ++line_number_;
            line.has_line_end = false;
            line.truncated = false;
            begin_ = end_;
            consumed_ += rest;
            return true;
        }
        // After fill() the unread data starts at 0 and `searched` bytes of it hold no line end.
    }
}

}  // namespace canlib::logs
