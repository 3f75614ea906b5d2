// The state behind one canlib::Channel: its sockets, receive storage, handlers, bus status,
// interface state and cyclic messages; shared by the channel's source files, not installed.
#pragma once

#include <linux/can.h>
#include <net/if.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "can_link.hpp"
#include "channel.hpp"

namespace canlib::channel::detail {

using Clock = std::chrono::steady_clock;

// How often a missing or downed interface is looked for while the channel waits.
inline constexpr std::chrono::milliseconds kInterfaceCheckInterval{100};

struct PeriodicMessage {
    can_frame frame;
    std::chrono::microseconds period;
};

// The order in which interface events are told, and the bit each takes among the pending ones.
inline constexpr std::array<InterfaceEvent, 4> kEventsInOrder = {InterfaceEvent::went_down, InterfaceEvent::lost,
                                                                 InterfaceEvent::rebound, InterfaceEvent::came_up};
unsigned event_bit(InterfaceEvent event) noexcept;

// An error frame saying the controller lost frames (CAN_ERR_CRTL_RX_OVERFLOW or TX_OVERFLOW).
bool is_controller_overflow(const ReceivedFrame& frame) noexcept;

// What a failed write means for the loop that sends.
enum class SendStep : std::uint8_t { again, rebound, report };

}  // namespace canlib::channel::detail

namespace canlib {

struct Channel::State {
    int socket = -1;
    char name[IFNAMSIZ] = {};
    int bound_index = 0;  // the interface the socket is bound to (0: none, or adopted)
    bool adopted = false;
    // A stream or sequenced-packet peer signals its hang-up with a read of 0 bytes; on a datagram
    // socket that is just an empty datagram.
    bool empty_read_is_hang_up = false;
    Options options;
    int receive_buffer = 0;
    bool fd_socket = false;  // CAN_RAW_FD_FRAMES is on (adopted: canfd_frame records are taken)

    // Receive storage, made once at open: nothing is allocated per call.
    std::vector<ReceivedFrame> frames;
    std::vector<mmsghdr> messages;
    std::vector<iovec> vectors;
    std::vector<unsigned char> control;
    std::uint32_t drop_counter = 0;  // the kernel's counter as last seen
    std::atomic<std::uint64_t> dropped_total{0};
    std::atomic<std::uint64_t> controller_overflows_total{0};

    // The application's handlers: they outlive close and a new open.
    struct Handlers {
        std::array<std::unique_ptr<channel::detail::MessageHandler>, channel::message_count> messages;
        std::function<void(const ReceivedFrame&)> other;
        std::function<void(const channel::BusStatus&)> bus;
        std::function<void(channel::InterfaceEvent, const Status&)> interface;
        bool process_callbacks = false;
    } handlers;

    mutable std::mutex bus_mutex;
    channel::BusStatus bus;

    // Interface state; changes are made under link_mutex and picked up by the receiving thread.
    std::mutex link_mutex;
    std::atomic<channel::InterfaceState> link{channel::InterfaceState::up};
    std::atomic<bool> events_pending{false};
    unsigned pending_events = 0;
    std::array<Status, 4> pending_status;
    channel::detail::Clock::time_point last_check{};
    // The kernel's link notifications for the name (receiving thread only); closed where rtnetlink
    // is unavailable, and then the name is looked up every check interval instead.
    ::canlib::link::LinkWatcher link_watcher;
    bool link_news = false;  // the last wait found link_watcher readable
    // The events taken during the current receive, for the interface handler (receiving thread only).
    unsigned delivered_events = 0;
    std::array<Status, 4> delivered_status;

    std::mutex periodic_mutex;
    int bcm = -1;
    std::vector<channel::detail::PeriodicMessage> periodic;

    ~State() { shut(); }
    void shut() noexcept;
    std::string_view interface() const { return name; }

    // ---- drops (channel_state.cpp) ----
    void account_drops(std::uint32_t counter, ReceiveResult& result);
    void refresh_drops(ReceiveResult& result);

    // ---- interface loss and return (interface_watch.cpp) ----
    void note(channel::InterfaceEvent event, const Status& status);
    void note_down(int error_number);
    void note_lost(int error_number);
    void take_events(ReceiveResult& result);
    void tell_interface_events();
    bool check_due();
    void check_up();
    void seen_traffic();
    void watch_interface(ReceiveResult& result);
    void take_link_events(ReceiveResult& result);
    bool retry_due() const;
    Status install_filters() const;
    int lookup(int& error_number) const;
    bool is_up() const;
    Status bind_to(int index);
    Status rebind();

    // ---- batched receive (receive.cpp) ----
    ReceiveResult receive_batch(ReceivedFrame* into, std::size_t capacity, int timeout_us);
    bool read_batch(ReceivedFrame* into, std::size_t capacity, short last_wake, ReceiveResult& result);
    void keep_whole_records(ReceivedFrame* into, std::size_t received, ReceiveResult& result);
    enum class RecordKind : std::uint8_t { classic, fd, malformed };
    RecordKind record_kind(const mmsghdr& message) const;
    void count_controller_overflow(const ReceivedFrame& frame, ReceiveResult& result);
    bool take_receive_error(int error_number, ReceiveResult& result);
    bool wait_for_frames(channel::detail::Clock::time_point deadline, short& last_wake, ReceiveResult& result);
    void finish_at_deadline(ReceiveResult& result);

    // ---- dispatch (handlers.cpp) ----
    void take_error_frame(const ReceivedFrame& frame);
    bool deliver(const ReceivedFrame& frame);

    // ---- sending (send.cpp) ----
    Status send_record(const void* record, std::size_t size, int wait_us, const char* what);
    channel::detail::SendStep send_failed(int& error_number, channel::detail::Clock::time_point deadline,
                                          std::chrono::microseconds& pause, bool rebound);
    int interface_mtu() const;

    // ---- broadcast manager (periodic.cpp) ----
    Status open_bcm(int index);
    Status write_bcm(std::uint32_t opcode, std::uint32_t flags, const can_frame& frame, std::chrono::microseconds period,
                     const char* what);
    Status restart_periodic(int index);
};

}  // namespace canlib
