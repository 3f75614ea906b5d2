// Terminal take-over and restore for the live view.
#include "terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace vxbus {

namespace {

void write_all(const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t wrote = ::write(STDOUT_FILENO, text, left);
        if (wrote <= 0) {
            return;
        }
        text += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

winsize window_size() noexcept
{
    winsize size{};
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
    if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
        termios quiet = saved_;
        // Keys arrive one by one and are not echoed; Ctrl-C still raises SIGINT (ISIG stays on).
        quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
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

char FullScreen::pressed_key() const noexcept
{
    if (!saved_input_) {
        return 0;
    }
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    if (::poll(&waiting, 1, 0) <= 0) {
        return 0;
    }
    char key = 0;
    return ::read(STDIN_FILENO, &key, 1) == 1 ? key : 0;
}

}  // namespace vxbus
