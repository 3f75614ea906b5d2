// What the bus tests share: a plain SocketCAN station, can-utils and python-can as child processes,
// capture of what the library prints, and recorders for the receive callbacks.
#pragma once

#include <linux/can.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "transceiver.hpp"

namespace bus {

using namespace std::chrono_literals;

// The interfaces that tools/vbus/run-on-vcan brings up for this executable (see CMakeLists.txt).
inline const std::string kBus = "vcan0";
inline const std::string kFifteenCharacterBus = "vcanfifteenchar";

// Generous limits: the user-mode Linux guest is slow, and a passing test never waits this long.
inline constexpr std::chrono::milliseconds kArrivalLimit = 60s;
inline constexpr int kArrivalLimitUs = 60'000'000;
// How long a frame that must not arrive is waited for, once another station has seen it: every
// socket on the interface is handed the frame in the same delivery pass.
inline constexpr int kAbsenceWaitUs = 200'000;

// Every frame on the bus (standard, extended, remote), as a receive filter list.
std::vector<can_filter> pass_everything();
// Exactly the standard data frames of one identifier.
can_filter pass_only(canid_t id);

// A raw CAN socket of its own on one interface that receives everything: the other station.
class Station {
public:
    explicit Station(const std::string& interface_name);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    void send(canid_t id, const std::vector<std::uint8_t>& payload);
    // The next whole 16-byte frame record, or nothing when none comes within the limit.
    std::optional<can_frame> next(std::chrono::milliseconds limit = kArrivalLimit);

private:
    int socket_;
};

// A child process whose standard output and error come through one pipe; standard input is empty.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();  // ends it if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next whole line it prints, without the line end; nothing at its end or past the limit.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // Everything it prints until it closes its output, then its exit status (128 + signal if killed).
    int finish(std::string& output, std::chrono::milliseconds limit = 600s);

private:
    int wait_for_exit();

    pid_t pid_;
    int output_;
    std::string pending_;
};

// Runs a command (ip, tc, cangen ...) to its end; throws with its output when it fails.
void run_to_success(const std::vector<std::string>& argv);

// cansend FRAME on the interface ("776#DC05", "00000776#01", "776#R"); throws if it fails.
void cansend(const std::string& interface_name, const std::string& frame);
// The frames, written as for cansend but standard data frames only, sent by python-can's socketcan
// interface under Debian's /usr/bin/python3; throws if it fails.
void python_can_send(const std::string& interface_name, const std::vector<std::string>& frames);

// One frame as candump -L records it.
struct DumpedFrame {
    canid_t id = 0;
    bool extended = false;
    bool remote = false;
    std::vector<std::uint8_t> data;
};

// candump -L on one interface, running and known to be listening once the constructor returns.
class Candump {
public:
    explicit Candump(const std::string& interface_name);
    // What candump recorded since it was known to listen, up to an end marker sent now.
    std::vector<DumpedFrame> frames_until_marker();

private:
    Station station_;
    ChildProcess candump_;
};

// Redirects this process's standard output and error into memory while it lives.
class CapturedOutput {
public:
    CapturedOutput();
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    struct Texts {
        std::string out;
        std::string err;
    };
    // Restores both streams and returns what was written to each.
    Texts finish();

private:
    void restore();

    int saved_out_;
    int saved_err_;
    int out_;
    int err_;
    bool restored_ = false;
};

// A transceiver whose descriptor a test can see and move. It closes its socket when it goes (the
// library's destructor releases nothing) so that the sockets of finished tests do not pile up.
class BusTransceiver : public canlib::Transceiver {
public:
    using canlib::Transceiver::Transceiver;
    BusTransceiver() = default;
    ~BusTransceiver();
    BusTransceiver(const BusTransceiver&) = delete;
    BusTransceiver& operator=(const BusTransceiver&) = delete;

    int descriptor() const { return socket_; }
    // Moves the socket to the lowest free descriptor at or above `lowest`.
    void move_descriptor(int lowest);
    // Waits until a frame is queued on the socket, without taking it.
    bool wait_until_queued(std::chrono::milliseconds limit = kArrivalLimit) const;
};

// Raises this process's descriptor limit so that descriptors up to `highest` can be opened.
void allow_descriptors_up_to(int highest);

// Records every call of one receive callback while it lives, and empties the callback afterwards.
template <typename Raw, typename Decoded>
class Listener {
public:
    struct Call {
        Raw raw;
        Decoded decoded;
    };

    explicit Listener(std::function<void(Raw, Decoded)>& callback) : callback_(callback)
    {
        callback_ = [this](Raw raw, Decoded decoded) { calls.push_back({raw, decoded}); };
    }
    ~Listener() { callback_ = nullptr; }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::vector<Call> calls;

private:
    std::function<void(Raw, Decoded)>& callback_;
};

}  // namespace bus
