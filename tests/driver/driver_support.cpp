// The driver tests' shared steps: frame notation, candump as the witness, counters, queue lengths.
#include "driver_support.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace driver_test {

namespace {

// Converts frames between structs and candump's log notation, so that tests can compare what was
// sent, received and recorded as plain strings. Candump runs the real tool as a second listener:
// its constructor waits for a sync frame to appear, and until_end() sends an end frame that marks
// where the record stops. The other helpers read kernel counters or change a CPU mask, kernel
// setting or queue length for the lifetime of an object, saving the old value first and restoring
// it in the destructor. Failures are thrown as exceptions, except in destructors.
std::uint8_t hex_digit(char digit, const std::string& text)
{
    if (digit >= '0' && digit <= '9') {
        return static_cast<std::uint8_t>(digit - '0');
    }
    if (digit >= 'A' && digit <= 'F') {
        return static_cast<std::uint8_t>(digit - 'A' + 10);
    }
    if (digit >= 'a' && digit <= 'f') {
        return static_cast<std::uint8_t>(digit - 'a' + 10);
    }
    throw std::invalid_argument("not a hex digit in frame '" + text + "'");
}

}  // namespace

// Takes the text after the last blank as the frame. For FD frames the flags digit is reduced to
// BRS and ESI, as format_frame() does, so both texts compare equal: a digit of 5 becomes 1.
std::string frame_of_log_line(const std::string& line)
{
    std::string frame = line.substr(line.rfind(' ') + 1);
    const std::size_t fd_mark = frame.find("##");
    if (fd_mark != std::string::npos && fd_mark + 2 < frame.size()) {
        const unsigned flags = hex_digit(frame[fd_mark + 2], frame) & (CANFD_BRS | CANFD_ESI);
        frame[fd_mark + 2] = static_cast<char>('0' + flags);
    }
    return frame;
}

namespace {

std::string frame_part(const std::string& line)
{
    return frame_of_log_line(line);
}

// Reads the hex digits before the first '#', which serves classic and FD notation alike. The
// number no longer tells a 3-digit identifier from an 8-digit one, so callers check the position
// of '#' as well.
canid_t identifier_of(const std::string& frame_text)
{
    return static_cast<canid_t>(std::stoul(frame_text.substr(0, frame_text.find('#')), nullptr, 16));
}

}  // namespace

// The number of identifier digits chooses the format: "00A#11" is a standard frame, "0000000A#11"
// an extended one with CAN_EFF_FLAG set. Text without '#' gives npos and is refused by the same
// check.
can_frame parse_frame(const std::string& text)
{
    const std::size_t hash = text.find('#');
    if (hash != 3 && hash != 8) {
        throw std::invalid_argument("frame '" + text + "' needs a 3- or 8-digit identifier before '#'");
    }
    can_frame frame{};
    for (std::size_t i = 0; i < hash; ++i) {
        frame.can_id = frame.can_id << 4 | hex_digit(text[i], text);
    }
    if (hash == 8) {
        frame.can_id |= CAN_EFF_FLAG;
    }
    const std::string payload = text.substr(hash + 1);
    // A remote frame carries a length but no data: "00A#R4" has length 4, "00A#R" length 0.
    if (!payload.empty() && payload[0] == 'R') {
        frame.can_id |= CAN_RTR_FLAG;
        frame.len = payload.size() > 1 ? hex_digit(payload[1], text) : 0;
        return frame;
    }
    // Two digits make a byte, so an odd count or more than 16 digits cannot be a classic payload.
    if (payload.size() % 2 != 0 || payload.size() > 2 * CAN_MAX_DLEN) {
        throw std::invalid_argument("frame '" + text + "' has a bad payload");
    }
    frame.len = static_cast<std::uint8_t>(payload.size() / 2);
    for (std::size_t i = 0; i < frame.len; ++i) {
        frame.data[i] = static_cast<std::uint8_t>(hex_digit(payload[2 * i], text) << 4 | hex_digit(payload[2 * i + 1], text));
    }
    return frame;
}

// Expects one flags digit between "##" and the payload: "00A##11122" has flags 1 and the two bytes
// 11 and 22. The size check guarantees that the digit exists before it is read.
canfd_frame parse_fd_frame(const std::string& text)
{
    const std::size_t mark = text.find("##");
    if ((mark != 3 && mark != 8) || text.size() < mark + 3) {
        throw std::invalid_argument("FD frame '" + text + "' needs an identifier, '##' and a flags digit");
    }
    // The identifier and the payload read as a classic frame's would.
    const can_frame head = parse_frame(text.substr(0, mark) + "#");
    canfd_frame frame{};
    frame.can_id = head.can_id;
    frame.flags = hex_digit(text[mark + 2], text);
    const std::string payload = text.substr(mark + 3);
    if (payload.size() % 2 != 0 || payload.size() > 2 * CANFD_MAX_DLEN) {
        throw std::invalid_argument("FD frame '" + text + "' has a bad payload");
    }
    frame.len = static_cast<std::uint8_t>(payload.size() / 2);
    for (std::size_t i = 0; i < frame.len; ++i) {
        frame.data[i] = static_cast<std::uint8_t>(hex_digit(payload[2 * i], text) << 4 | hex_digit(payload[2 * i + 1], text));
    }
    return frame;
}

// Writes the notation that frame_of_log_line() returns, with the flags cut to BRS and ESI, so a
// received frame can be compared directly with candump's record.
std::string format_frame(const canlib::channel::ReceivedFrame& received)
{
    if (!received.is_fd) {
        return format_frame(received.frame);
    }
    const canfd_frame& frame = received.fd_frame;
    char text[16];
    std::string result;
    if (frame.can_id & CAN_EFF_FLAG) {
        std::snprintf(text, sizeof text, "%08X##", frame.can_id & CAN_EFF_MASK);
    } else {
        std::snprintf(text, sizeof text, "%03X##", frame.can_id & CAN_SFF_MASK);
    }
    result = text;
    std::snprintf(text, sizeof text, "%X", frame.flags & (CANFD_BRS | CANFD_ESI));
    result += text;
    for (std::size_t i = 0; i < frame.len && i < CANFD_MAX_DLEN; ++i) {
        std::snprintf(text, sizeof text, "%02X", frame.data[i]);
        result += text;
    }
    return result;
}

std::string format_frame(const can_frame& frame)
{
    char text[64];
    int used = 0;
    // Error frames also get 8 digits and keep CAN_ERR_FLAG in the number, so they cannot be
    // mistaken for data frames with a short identifier.
    if (frame.can_id & (CAN_EFF_FLAG | CAN_ERR_FLAG)) {
        used = std::snprintf(text, sizeof text, "%08X#", frame.can_id & (CAN_EFF_MASK | CAN_ERR_FLAG));
    } else {
        used = std::snprintf(text, sizeof text, "%03X#", frame.can_id & CAN_SFF_MASK);
    }
    std::string result(text, static_cast<std::size_t>(used));
    if (frame.can_id & CAN_RTR_FLAG) {
        result += 'R';
        if (frame.len > 0) {
            std::snprintf(text, sizeof text, "%X", frame.len);
            result += text;
        }
        return result;
    }
    for (std::size_t i = 0; i < frame.len && i < CAN_MAX_DLEN; ++i) {
        std::snprintf(text, sizeof text, "%02X", frame.data[i]);
        result += text;
    }
    return result;
}

std::uint64_t statistic(const std::string& interface_name, const std::string& name)
{
    const std::string path = "/sys/class/net/" + interface_name + "/statistics/" + name;
    std::ifstream file(path);
    std::uint64_t value = 0;
    if (!(file >> value)) {
        throw std::runtime_error("cannot read " + path);
    }
    return value;
}

// The mask leaves out the lowest identifier bit, so one filter covers both numbers. It includes
// the EFF and RTR flags, so extended or remote frames with the same number still pass.
std::vector<can_filter> all_but_candump_frames()
{
    // Inverted: everything but the standard data frames 0x7E0 and 0x7E1.
    return {can_filter{Candump::kSyncId | CAN_INV_FILTER, (CAN_SFF_MASK & ~1U) | CAN_EFF_FLAG | CAN_RTR_FLAG}};
}

int cpu_away_from_interrupt(const std::string& interface_name)
{
    std::ifstream irq_file("/sys/class/net/" + interface_name + "/device/irq");
    int irq = -1;
    if (!(irq_file >> irq)) {
        throw std::runtime_error("cannot read the interrupt of " + interface_name);
    }
    // "0" or "0-1": the first CPU that handles it.
    std::ifstream affinity("/proc/irq/" + std::to_string(irq) + "/effective_affinity_list");
    unsigned handling_cpu = 0;
    // Extraction stops at the first character that is not a digit, so "0-1" yields 0.
    affinity >> handling_cpu;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        throw std::runtime_error("sched_getaffinity failed");
    }
    // Picks the lowest CPU this thread may use other than the handling one: with CPUs 0 and 1
    // allowed and the interrupt on 0, the result is 1.
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (cpu != handling_cpu && CPU_ISSET(cpu, &allowed)) {
            return static_cast<int>(cpu);
        }
    }
    throw std::runtime_error("the guest needs a second CPU beside CPU " + std::to_string(handling_cpu) +
                             ", which handles the interrupt of " + interface_name + " (VBUS_QEMU_CPUS)");
}

PinnedThread::PinnedThread(int cpu)
{
    CPU_ZERO(&before_);
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(static_cast<unsigned>(cpu), &only);
    // The old mask is read before the new one is set; the destructor needs it. Pid 0 means the
    // calling thread, so the object must be destroyed on the thread that created it.
    if (::sched_getaffinity(0, sizeof before_, &before_) != 0 || ::sched_setaffinity(0, sizeof only, &only) != 0) {
        throw std::runtime_error("cannot keep this thread on CPU " + std::to_string(cpu));
    }
}

PinnedThread::~PinnedThread()
{
    ::sched_setaffinity(0, sizeof before_, &before_);
}

canlib::Channel open_channel(const std::string& interface_name, const canlib::Channel::Options& options)
{
    canlib::Channel channel;
    if (const canlib::channel::Status status = channel.open(interface_name, options); !status) {
        throw std::runtime_error(status.message());
    }
    return channel;
}

// Waits until enough frames have come or the limit has passed, so the result may be shorter than
// wanted. It may also be longer, as a batch is kept whole: with 3 wanted, a batch of 5 returns 5.
// Error frames are not counted.
std::vector<std::string> receive_data_frames(canlib::Channel& channel, std::size_t wanted,
                                             std::chrono::milliseconds limit)
{
    std::vector<std::string> frames;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (frames.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        const auto result = channel.receive_batch(100'000);
        if (!result.status) {
            throw std::runtime_error(result.status.message());
        }
        for (std::size_t i = 0; i < result.count; ++i) {
            if (!(result.frames[i].frame.can_id & CAN_ERR_FLAG)) {
                frames.push_back(format_frame(result.frames[i]));
            }
        }
    }
    return frames;
}

Candump::Candump(const std::string& interface_name)
    // A receive buffer for a few thousand frames: a witness that drops frames under a burst says nothing.
    : station_(interface_name), candump_({"candump", "-L", "-r", "4194304", interface_name})
{
    // candump prints nothing until its socket is bound: sync frames until one shows.
    const auto deadline = std::chrono::steady_clock::now() + kArrivalLimit;
    // The attempt number is the payload, which tells the sync frames apart in a log. Several may
    // be sent before the first shows up, so frames() and until_end() have to skip late ones.
    for (std::uint8_t attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
        station_.send(kSyncId, {attempt});
        if (const auto line = candump_.read_line(500ms)) {
            if (identifier_of(frame_part(*line)) != kSyncId) {
                throw std::runtime_error("candump recorded a stranger before the sync frame: " + *line);
            }
            return;
        }
    }
    throw std::runtime_error("candump did not start listening within the time limit");
}

// Waits for count frames, then appends whatever else arrives before the end frame, so a surplus
// shows up in the result. A read that times out ends the wait early and leaves the result short.
std::vector<std::string> Candump::frames(std::size_t count)
{
    std::vector<std::string> frames;
    while (frames.size() < count) {
        const auto line = candump_.read_line(kArrivalLimit);
        if (!line) {
            break;
        }
        const std::string frame = frame_part(*line);
        // A sync frame sent before candump showed the first one may still be on its way.
        if (identifier_of(frame) != kSyncId || frame.find('#') != 3) {
            frames.push_back(frame);
        }
    }
    for (std::string& frame : until_end()) {
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Sends the end frame and collects what candump records ahead of it. Frames a test expects here
// must already have been sent, since anything recorded after the end frame is not read by this
// call.
std::vector<std::string> Candump::until_end()
{
    station_.send(kEndId, {0x4D});
    std::vector<std::string> frames;
    for (;;) {
        const auto line = candump_.read_line(kArrivalLimit);
        if (!line) {
            throw std::runtime_error("candump did not record the end frame");
        }
        std::string frame = frame_part(*line);
        if (frame == "7E1#4D") {
            return frames;
        }
        // Only the 3-digit form is a sync frame; an extended "000007E0#" has the same number but
        // is kept.
        if (identifier_of(frame) != kSyncId || frame.find('#') != 3) {
            frames.push_back(std::move(frame));
        }
    }
}

std::uint64_t backlog_drops()
{
    std::ifstream file("/proc/net/softnet_stat");
    std::uint64_t total = 0;
    std::string line;
    while (std::getline(file, line)) {
        // One line per CPU: processed, dropped, ... in hex.
        const std::size_t blank = line.find(' ');
        // Cuts out the second column, between the first and second blank: "00000010 0000000a
        // 00000000" adds 10.
        total += std::stoull(line.substr(blank + 1, line.find(' ', blank + 1) - blank - 1), nullptr, 16);
    }
    return total;
}

namespace {

std::string read_setting(const std::string& path)
{
    std::ifstream file(path);
    std::string value;
    if (!std::getline(file, value)) {
        throw std::runtime_error("cannot read " + path);
    }
    return value;
}

void write_setting(const std::string& path, const std::string& value)
{
    std::ofstream file(path);
    // The stream buffers the text, so the flush makes the kernel's refusal of a value appear here
    // rather than go unnoticed when the file closes.
    if (!(file << value << '\n') || !file.flush()) {
        throw std::runtime_error("cannot write " + value + " to " + path);
    }
}

}  // namespace

// Reads through path_ because the parameter has been moved from, and saves the old value before
// writing the new one. If the write throws, the destructor does not run.
KernelSetting::KernelSetting(std::string path, const std::string& value)
    : path_(std::move(path)), before_(read_setting(path_))
{
    write_setting(path_, value);
}

KernelSetting::~KernelSetting()
{
    // An exception leaving a destructor would end the program, so a failed restore is only
    // printed.
    try {
        write_setting(path_, before_);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "restoring %s: %s\n", path_.c_str(), error.what());
    }
}

TransmitQueueLength::TransmitQueueLength(std::string interface_name, unsigned length)
    : interface_name_(std::move(interface_name))
{
    std::ifstream file("/sys/class/net/" + interface_name_ + "/tx_queue_len");
    if (!(file >> before_)) {
        throw std::runtime_error("cannot read the transmit queue length of " + interface_name_);
    }
    // Runs only after the old length has been read, as the destructor passes that value back to
    // the same command.
    bus::run_to_success({"ip", "link", "set", "dev", interface_name_, "txqueuelen", std::to_string(length)});
}

TransmitQueueLength::~TransmitQueueLength()
{
    try {
        bus::run_to_success({"ip", "link", "set", "dev", interface_name_, "txqueuelen", std::to_string(before_)});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "restoring txqueuelen: %s\n", error.what());
    }
}

}  // namespace driver_test
