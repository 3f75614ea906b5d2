// Buffered output: the write loop.
#include "output.hpp"

#include <unistd.h>

#include <cerrno>

namespace vxbus {

bool Output::flush()
{
    if (descriptor_ == kInMemory) {
        return error_ == 0;
    }
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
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
    buffer_.clear();
    return error_ == 0;
}

}  // namespace vxbus
