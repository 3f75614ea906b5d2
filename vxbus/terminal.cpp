// Terminal take-over and restore for the live view.
#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace vxbus {

namespace {

// Switches the terminal to a full-screen view and back, and turns the bytes typed into key codes.
// The FullScreen constructor and destructor pair the changes, with two flags recording what was
// really changed. pressed_key never waits: it tops up a small buffer, takes one key off its front
// and keeps the rest for the next call.
void write_all(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, text, left);
        if (wrote <= 0) {
            // An error or a write of nothing ends the attempt and drops the rest of the text; a
            // short write goes round the loop again.
            return;
        }
        text += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

winsize window_size() noexcept
{
    winsize size{};
    // A terminal may report success with a size of zero, so that case gets the usual 24 by 80 as
    // well, and callers never see zero rows or columns.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        size.ws_row = 24;
        size.ws_col = 80;
    }
    return size;
}

}  // namespace

bool output_is_terminal() noexcept
{
    return ::isatty(STDOUT_FILENO) == 1;
}

FullScreen::FullScreen()
{
    if (!output_is_terminal()) {
        return;
    }
    active_ = true;
    // Input is handled apart from output: with standard input from a pipe the view still opens,
    // but saved_input_ stays false and pressed_key gives no keys.
    if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        termios quiet = saved_;
        // Keys arrive one by one and are not echoed; Ctrl-C still raises SIGINT (ISIG stays on).
        quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // With both values 0, a read returns at once with whatever has arrived, even nothing.
        quiet.c_cc[VMIN] = 0;
        quiet.c_cc[VTIME] = 0;
        saved_input_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    // Alternate screen, cursor hidden, cleared.
    write_all("\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
}

FullScreen::~FullScreen()
{
    if (!active_) {
        return;
    }
    write_all("\x1b[?25h\x1b[?1049l");
    if (saved_input_) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
}

int FullScreen::rows() const noexcept
{
    return window_size().ws_row;
}

int FullScreen::columns() const noexcept
{
    return window_size().ws_col;
}

int FullScreen::pressed_key() noexcept
{
    if (!saved_input_) {
        return kNoKey;
    }
    if (pending_count_ < sizeof pending_) {
        pollfd waiting{STDIN_FILENO, POLLIN, 0};
        if (::poll(&waiting, 1, 0) > 0) {
            const ssize_t got = ::read(STDIN_FILENO, pending_ + pending_count_, sizeof pending_ - pending_count_);
            if (got > 0) {
                pending_count_ += static_cast<std::size_t>(got);
            }
        }
    }
    if (pending_count_ == 0) {
        return kNoKey;
    }
    // The escape sequences terminals send for the arrows, the page keys, Home and End.
    struct Sequence {
        const char* bytes;
        int key;
    };
    static constexpr Sequence kSequences[] = {
        {"\x1b[A", kKeyUp},     {"\x1b[B", kKeyDown},  {"\x1bOA", kKeyUp},   {"\x1bOB", kKeyDown},
        {"\x1b[5~", kKeyPageUp}, {"\x1b[6~", kKeyPageDown}, {"\x1b[H", kKeyHome}, {"\x1b[F", kKeyEnd},
        {"\x1b[1~", kKeyHome},  {"\x1b[4~", kKeyEnd},
    };
    // The cast keeps bytes above 127 positive, so a plain character stays below 256, where the
    // codes of the arrow and page keys begin.
    int key = static_cast<unsigned char>(pending_[0]);
    std::size_t used = 1;
    for (const Sequence& sequence : kSequences) {
        const std::size_t length = std::strlen(sequence.bytes);
        if (pending_count_ >= length && std::memcmp(pending_, sequence.bytes, length) == 0) {
            key = sequence.key;
            used = length;
            break;
        }
    }
    if (key == kKeyEscape && used == 1 && pending_count_ >= 3 && (pending_[1] == '[' || pending_[1] == 'O')) {
        // Another key's sequence (the side arrows, function keys): ignored whole, not typed.
        std::size_t end = 2;
        // Skips to the sequence's final byte, one from '@' to '~'. For ESC [ C that is the C at
        // index 2, so 3 bytes go; if no final byte has arrived, the whole buffer goes.
        while (end < pending_count_ && !(pending_[end] >= '@' && pending_[end] <= '~')) {
            ++end;
        }
        used = end < pending_count_ ? end + 1 : pending_count_;
        key = kNoKey;
    }
    if (key == '\n') {
        key = kKeyEnter;
    } else if (key == 8) {
        key = kKeyBackspace;
    }
    // Moves the unused bytes to the front; memmove because the two ranges may overlap. If an up
    // arrow and "q" arrive together as 4 bytes, this call uses 3 and the next one returns "q".
    std::memmove(pending_, pending_ + used, pending_count_ - used);
    pending_count_ -= used;
    return key;
}

}  // namespace vxbus
