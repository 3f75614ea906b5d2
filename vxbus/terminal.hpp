// The terminal for a full-screen live view: alternate screen, hidden cursor, no echo, and the
// terminal exactly as it was when the view ends (also after Ctrl-C or a termination signal).
#pragma once

#include <termios.h>

namespace vxbus {

class FullScreen {
public:
    // Takes over the terminal on standard output when standard output is one.
    FullScreen();
    ~FullScreen();  // restores it
    FullScreen(const FullScreen&) = delete;
    FullScreen& operator=(const FullScreen&) = delete;

    bool active() const noexcept { return active_; }
    // The terminal's size now (it may change at any time).
    int rows() const noexcept;
    int columns() const noexcept;
    // A key pressed since the last call, or 0 (the view ends on 'q').
    char pressed_key() const noexcept;

private:
    bool active_ = false;
    bool saved_input_ = false;
    termios saved_{};
};

// Whether standard output is a terminal.
bool output_is_terminal() noexcept;

}  // namespace vxbus
