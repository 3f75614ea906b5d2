// The terminal for a full-screen live view: alternate screen, hidden cursor, no echo, and the
// terminal exactly as it was when the view ends (also after Ctrl-C or a termination signal).
#pragma once

#include <termios.h>

#include <cstddef>

namespace vxbus {

// Keys beyond single characters, as pressed_key() gives them.
enum Key : int {
    kNoKey = 0,
    kKeyEnter = '\r',
    kKeyEscape = 27,
    kKeyBackspace = 127,
    kKeyUp = 256,
    kKeyDown,
    kKeyPageUp,
    kKeyPageDown,
    kKeyHome,
    kKeyEnd,
};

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
    // A key pressed since the last call: a character, one of Key's values, or kNoKey.
    int pressed_key() noexcept;

private:
    bool active_ = false;
    bool saved_input_ = false;
    termios saved_{};
    // Bytes read but not yet given out (several keys can arrive in one read).
    char pending_[16] = {};
    std::size_t pending_count_ = 0;
};

// Whether standard output is a terminal.
bool output_is_terminal() noexcept;

}  // namespace vxbus
