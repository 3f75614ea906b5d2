// The bus tests' stations, child processes and output capture.
#include "bus_support.hpp"

#include <fcntl.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

// Provides the bus tests with raw CAN sockets, child processes, a candump recorder and capture of
// the standard streams. Candump joins a Station and a ChildProcess: sync frames prove that the
// recorder is listening, and a marker frame proves that it has recorded what came before. Waiting
// for input goes through wait_readable, which keeps to a deadline on the steady clock. System
// calls that fail during setup or transfer are reported as exceptions, most of them through errno.
extern char** environ;

namespace bus {

namespace {

// Call it straight after the failed call, before anything else can overwrite errno.
[[noreturn]] void fail_with_errno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

int milliseconds_left(std::chrono::steady_clock::time_point deadline)
{
    // The cast drops fractions, so 0.9 ms left counts as 0 and poll merely checks. Negative values
    // are clamped because poll would take them as no time limit at all.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until the descriptor is readable; false when the limit passes first.
bool wait_readable(int descriptor, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A signal may interrupt poll; the next turn waits just for the time still left, so
    // interruptions do not extend the limit.
    for (;;) {
        pollfd waiting{descriptor, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, milliseconds_left(deadline));
        // Also true at hang-up or on an error condition, where the caller's read then returns 0 or
        // fails. That is how the end of a child's output is noticed.
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            fail_with_errno("poll");
        }
    }
}

std::uint8_t hex_byte(const std::string& text, std::size_t at)
{
    return static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
}

// "(1700000000.000000) vcan0 776#DC05" and the like; see candump's -L format.
DumpedFrame parse_candump_line(const std::string& line)
{
    // For "(1700000000.000000) vcan0 776#DC05" this finds the blank before 776, giving the
    // identifier 0x776 and the data bytes 0xDC and 0x05. Without a blank the second search starts
    // at npos and finds nothing, so the check below covers both cases.
    const std::size_t last_blank = line.rfind(' ');
    const std::size_t hash = line.find('#', last_blank);
    if (last_blank == std::string::npos || hash == std::string::npos) {
        throw std::runtime_error("unexpected candump line: " + line);
    }
    const std::string identifier = line.substr(last_blank + 1, hash - last_blank - 1);
    const std::string payload = line.substr(hash + 1);
    DumpedFrame frame;
    frame.id = static_cast<canid_t>(std::stoul(identifier, nullptr, 16));
    // candump writes 3 hex digits for a standard identifier and 8 for an extended one, so the
    // width decides, not the value: 00000776 is extended.
    frame.extended = identifier.size() == 8;
    // A remote frame carries no data; a length that may follow the R is ignored.
    if (!payload.empty() && payload[0] == 'R') {
        frame.remote = true;
        return frame;
    }
    // An odd count would leave half a byte, and a second '#' marks a CAN FD frame, which
    // DumpedFrame is not filled from here.
    if (payload.size() % 2 != 0 || payload.find('#') != std::string::npos) {
        throw std::runtime_error("unexpected candump payload: " + line);
    }
    for (std::size_t at = 0; at < payload.size(); at += 2) {
        frame.data.push_back(hex_byte(payload, at));
    }
    return frame;
}

// Frames the Candump class puts on the bus for itself; no catalogue message uses them.
constexpr canid_t kSyncId = 0x7E0;
constexpr canid_t kMarkerId = 0x7E1;

}  // namespace

std::vector<can_filter> pass_everything()
{
    // A filter passes a frame when its identifier and the filter's agree in the mask's bits; with
    // mask 0 no bit is compared.
    return {can_filter{0, 0}};
}

can_filter pass_only(canid_t id)
{
    // The two flags are in the mask so that an extended or remote frame with the same low 11 bits
    // does not pass.
    return can_filter{id, CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG};
}

// ---- Station --------------------------------------------------------------------------------------

Station::Station(const std::string& interface_name) : socket_(::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW))
{
    if (socket_ < 0) {
        fail_with_errno("socket(PF_CAN, SOCK_RAW, CAN_RAW), so no CAN here: run the bus tests through tools/vbus/run-on-vcan");
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    // An unknown name yields 0. Binding to index 0 would mean all CAN interfaces, so it is refused
    // below.
    address.can_ifindex = static_cast<int>(::if_nametoindex(interface_name.c_str()));
    if (address.can_ifindex == 0) {
        ::close(socket_);
        throw std::runtime_error("no interface " + interface_name + ": run the bus tests through tools/vbus/run-on-vcan");
    }
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first because close may change errno. The socket is closed by hand, as the
        // destructor does not run for a constructor that throws.
        const int error = errno;
        ::close(socket_);
        throw std::system_error(error, std::generic_category(), "bind to " + interface_name);
    }
}

Station::~Station()
{
    ::close(socket_);
}

// The payload may have at most 8 bytes, the room in can_frame. The identifier goes out as given,
// so the caller adds CAN_EFF_FLAG or CAN_RTR_FLAG where wanted.
void Station::send(canid_t id, const std::vector<std::uint8_t>& payload)
{
    can_frame frame{};
    frame.can_id = id;
    frame.can_dlc = static_cast<std::uint8_t>(payload.size());
    if (!payload.empty()) {  // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(frame.data, payload.data(), payload.size());
    }
    // A raw CAN socket takes a whole frame per write, so any other count is a failure.
    if (::write(socket_, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
        fail_with_errno("write to the station's socket");
    }
}

std::optional<can_frame> Station::next(std::chrono::milliseconds limit)
{
    if (!wait_readable(socket_, limit)) {
        return std::nullopt;
    }
    can_frame frame;
    // The fill makes a byte that read did not set stand out as 0xEE instead of passing for a
    // plausible zero.
    std::memset(&frame, 0xEE, sizeof frame);
    if (::read(socket_, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
        fail_with_errno("read from the station's socket");
    }
    return frame;
}

// ---- ChildProcess ---------------------------------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& argv) : pid_(-1), output_(-1)
{
    int pipe_ends[2];
    // Close-on-exec keeps both pipe ends out of the child; the copies that dup2 puts on
    // descriptors 1 and 2 lack the flag and survive.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        fail_with_errno("pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        // posix_spawnp wants pointers to non-const characters. They point into argv, which
        // outlives the call.
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    // The error number is the return value, not errno, hence no fail_with_errno below.
    const int error = ::posix_spawnp(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    // The write end is closed by now on either path: as long as this process held it, reading
    // would never reach the end of the output.
    if (error != 0) {
        ::close(pipe_ends[0]);
        throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
    }
    output_ = pipe_ends[0];
}

ChildProcess::~ChildProcess()
{
    // wait_for_exit sets pid_ to -1, so a child already waited for is skipped; kill with -1 would
    // signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        wait_for_exit();
    }
    ::close(output_);
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit)
{
    // One deadline covers the whole line, even if it arrives in several pieces.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // One read may bring several lines, so the buffer is searched first: from "a\nb" this
        // returns "a" and keeps "b" for the next call.
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (!wait_readable(output_, std::chrono::milliseconds(milliseconds_left(deadline)))) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // At the end of the output a last line without a newline is not returned; it stays in
        // pending_, where finish() picks it up.
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

// Starts with what read_line left over, then reads until no process holds the write end any more.
// The limit bounds this reading, not the wait for the exit status after it.
int ChildProcess::finish(std::string& output, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    output = pending_;
    pending_.clear();
    for (;;) {
        if (!wait_readable(output_, std::chrono::milliseconds(milliseconds_left(deadline)))) {
            // The child is still running here; the destructor terminates it.
            throw std::runtime_error("child process still running after its time limit; output so far: " + output);
        }
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        output.append(chunk, static_cast<std::size_t>(got));
    }
    return wait_for_exit();
}

int ChildProcess::wait_for_exit()
{
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_with_errno("waitpid");
        }
    }
    // Once waited for, the number may be given to another process, so it must not be used again.
    pid_ = -1;
    // Follows the shell's convention for a death by signal: SIGTERM, number 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void run_to_success(const std::vector<std::string>& argv)
{
    ChildProcess child(argv);
    std::string output;
    const int status = child.finish(output);
    // The child's output goes into the exception, since nothing else would show why the command
    // failed.
    if (status != 0) {
        std::string command;
        for (const std::string& argument : argv) {
            command += argument + " ";
        }
        throw std::runtime_error(command + "ended with status " + std::to_string(status) + ": " + output);
    }
}

namespace {

// Sends each "ID#HEXDATA" given after the interface name as a standard data frame.
constexpr const char* kPythonCanSender = R"(
import sys
import can
bus = can.Bus(interface="socketcan", channel=sys.argv[1])
try:
    for text in sys.argv[2:]:
        identifier, data = text.split("#")
        bus.send(can.Message(arbitration_id=int(identifier, 16), data=bytes.fromhex(data), is_extended_id=False))
finally:
    bus.shutdown()
)";

}  // namespace

void cansend(const std::string& interface_name, const std::string& frame)
{
    run_to_success({"cansend", interface_name, frame});
}

void python_can_send(const std::string& interface_name, const std::vector<std::string>& frames)
{
    // -I: Debian's python-can is for Debian's interpreter; keep other installations' settings out.
    std::vector<std::string> argv = {"/usr/bin/python3", "-I", "-c", kPythonCanSender, interface_name};
    // With -c, sys.argv[0] is "-c" itself, so the interface is sys.argv[1] and the frames start at
    // sys.argv[2], as the script expects.
    argv.insert(argv.end(), frames.begin(), frames.end());
    run_to_success(argv);
}

// ---- Candump --------------------------------------------------------------------------------------

Candump::Candump(const std::string& interface_name)
    : station_(interface_name), candump_({"candump", "-L", interface_name})
{
    // candump prints nothing until its socket is bound: sync frames until one shows.
    const auto deadline = std::chrono::steady_clock::now() + kArrivalLimit;
    // Each attempt waits up to 200 ms for a line before the next sync frame, which differs by its
    // data byte.
    for (std::uint8_t attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
        station_.send(kSyncId, {attempt});
        if (const auto line = candump_.read_line(200ms)) {
            // A different first frame shows that something else is sending on this interface, so a
            // recording would not be the test's alone.
            if (parse_candump_line(*line).id != kSyncId) {
                throw std::runtime_error("candump recorded a stranger before the sync frame: " + *line);
            }
            return;
        }
    }
    throw std::runtime_error("candump did not start listening within the time limit");
}

// Frames are recorded in the order they arrive, so whatever reached the bus before the marker is
// in the result. The time limit applies to each line, not to the whole recording.
std::vector<DumpedFrame> Candump::frames_until_marker()
{
    station_.send(kMarkerId, {0x4D});
    std::vector<DumpedFrame> frames;
    for (;;) {
        const auto line = candump_.read_line(kArrivalLimit);
        if (!line) {
            throw std::runtime_error("candump did not record the end marker");
        }
        DumpedFrame frame = parse_candump_line(*line);
        // Only a standard frame counts as the marker; an extended one with the same number is kept
        // as data.
        if (frame.id == kMarkerId && !frame.extended) {
            return frames;
        }
        // A sync frame sent before candump showed the first one may still be on its way.
        if (frame.id != kSyncId || frame.extended) {
            frames.push_back(std::move(frame));
        }
    }
}

// ---- CapturedOutput -------------------------------------------------------------------------------

CapturedOutput::CapturedOutput()
{
    // Text still buffered belongs to the real streams; without the flush it would be written into
    // the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    // Files in memory take output of any usual size, whereas a pipe that nobody reads would fill
    // up and block the writer.
    out_ = ::memfd_create("captured-stdout", MFD_CLOEXEC);
    err_ = ::memfd_create("captured-stderr", MFD_CLOEXEC);
    // Checked before the streams are redirected, so a failure leaves them as they were.
    if (saved_out_ < 0 || saved_err_ < 0 || out_ < 0 || err_ < 0) {
        fail_with_errno("set up output capture");
    }
    ::dup2(out_, STDOUT_FILENO);
    ::dup2(err_, STDERR_FILENO);
}

CapturedOutput::~CapturedOutput()
{
    restore();
    ::close(saved_out_);
    ::close(saved_err_);
    ::close(out_);
    ::close(err_);
}

void CapturedOutput::restore()
{
    // Both finish() and the destructor come here; the flag makes the second call do nothing.
    if (restored_) {
        return;
    }
    // Flushed while the descriptors still lead to the capture, or the last buffered text would
    // appear on the real streams.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    restored_ = true;
}

CapturedOutput::Texts CapturedOutput::finish()
{
    // Must come first: it flushes the remaining text into the memory files read below.
    restore();
    const auto contents = [](int descriptor) {
        std::string text;
        char chunk[4096];
        off_t offset = 0;
        // pread takes its own offset, so reading starts at 0 although the writes left the shared
        // file position at the end.
        for (ssize_t got; (got = ::pread(descriptor, chunk, sizeof chunk, offset)) > 0; offset += got) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text;
    };
    return Texts{contents(out_), contents(err_)};
}

// ---- BusTransceiver -------------------------------------------------------------------------------

BusTransceiver::~BusTransceiver()
{
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

void BusTransceiver::move_descriptor(int lowest)
{
    // Gives the lowest free descriptor that is not below the argument, so the number may be
    // higher. It refers to the same open socket, so filters and queued frames are kept.
    const int moved = ::fcntl(socket_, F_DUPFD_CLOEXEC, lowest);
    if (moved < 0) {
        fail_with_errno("move the transceiver's socket to descriptor " + std::to_string(lowest));
    }
    ::close(socket_);
    socket_ = moved;
}

// Polls without reading, so the frame stays queued for the transceiver itself.
bool BusTransceiver::wait_until_queued(std::chrono::milliseconds limit) const
{
    return wait_readable(socket_, limit);
}

void allow_descriptors_up_to(int highest)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        fail_with_errno("getrlimit");
    }
    // Descriptors count from 0 and the limit is one above the highest: descriptor 1024 needs a
    // limit of 1025.
    const auto wanted = static_cast<rlim_t>(highest) + 1;
    // An already sufficient limit is left alone, so a call never lowers it.
    if (limit.rlim_cur >= wanted) {
        return;
    }
    limit.rlim_cur = wanted;
    // The soft limit may not exceed the hard one, so both go up together when needed.
    if (limit.rlim_max < wanted) {
        limit.rlim_max = wanted;  // allowed for root only
    }
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        fail_with_errno("raise the descriptor limit to " + std::to_string(wanted));
    }
}

}  // namespace bus
