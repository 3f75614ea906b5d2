// canlib::link: a CAN interface as its driver sees it, over rtnetlink: state, error counters and bit
// timing (what `ip -details link show` prints), link events without polling, and setting it up.
#pragma once

#include <linux/can.h>
#include <linux/can/netlink.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#if defined(__GNUC__)
#define CANLIB_LINK_EXPORT __attribute__((visibility("default")))
#else
#define CANLIB_LINK_EXPORT
#endif

namespace canlib::link {

// The controller's state as the driver keeps it (enum can_state), or unknown where the interface
// has no controller (vcan) or the driver does not tell.
enum class ControllerState : std::uint8_t {
    error_active,
    error_warning,
    error_passive,
    bus_off,
    stopped,
    sleeping,
    unknown,
};
CANLIB_LINK_EXPORT const char* to_string(ControllerState state) noexcept;

// One interface's link, as one RTM_NEWLINK message tells it. Fixed storage: reading one allocates nothing.
struct LinkInfo {
    char name[16] = {};      // IFNAMSIZ
    char kind[16] = {};      // IFLA_INFO_KIND: "can" for a controller, "vcan", "vxcan"; empty if none told
    int index = 0;
    bool is_can = false;     // the link type is CAN (ARPHRD_CAN)
    unsigned short link_type = 0;  // ARPHRD_*: what a non-CAN interface is
    bool up = false;         // IFF_UP: set up by its administrator
    bool running = false;    // IFF_RUNNING: has carrier (a CAN controller drops it at bus-off)
    std::uint32_t mtu = 0;   // 16 (CAN_MTU) classic only, 72 (CANFD_MTU) CAN FD
    // Only from CAN controller drivers (kind "can"); a vcan has none of these.
    bool has_controller = false;
    ControllerState state = ControllerState::unknown;
    bool counters_known = false;  // the driver reports its error counters
    std::uint16_t tx_errors = 0;
    std::uint16_t rx_errors = 0;
    std::uint32_t bitrate = 0;        // bits per second; 0 until set
    std::uint32_t sample_point = 0;   // in tenths of a percent (875 = 87.5 %)
    std::uint32_t data_bitrate = 0;   // CAN FD data phase; 0 until set
    std::uint32_t data_sample_point = 0;
    std::uint32_t clock_hz = 0;       // the controller's clock
    std::uint32_t control_modes = 0;  // CAN_CTRLMODE_* flags in force
    std::uint32_t restart_ms = 0;     // automatic restart after bus-off; 0 = off
    bool statistics_known = false;    // the driver's counters below (IFLA_INFO_XSTATS)
    std::uint32_t restarts = 0;
    std::uint32_t bus_off_count = 0;
    std::uint32_t error_warning_count = 0;
    std::uint32_t error_passive_count = 0;
    std::uint32_t bus_errors = 0;
    std::uint32_t arbitration_lost = 0;

    bool fd() const noexcept { return mtu == CANFD_MTU || (control_modes & CAN_CTRLMODE_FD) != 0; }
    bool listen_only() const noexcept { return (control_modes & CAN_CTRLMODE_LISTENONLY) != 0; }
    bool loopback() const noexcept { return (control_modes & CAN_CTRLMODE_LOOPBACK) != 0; }
};

// The control mode flags by their `ip` names, comma-separated ("LOOPBACK,LISTEN-ONLY,FD"), "" for none.
CANLIB_LINK_EXPORT std::string control_mode_names(std::uint32_t control_modes);
// "1M", "500k", "83.333k", "0": bit rates as teams write them.
CANLIB_LINK_EXPORT std::string format_bitrate(std::uint32_t bits_per_second);

enum class LinkOperation : std::uint8_t { none, query, list, watch, configure, create };
CANLIB_LINK_EXPORT const char* to_string(LinkOperation operation) noexcept;

// Why an operation failed, for callers that act on it; message() says it in words.
enum class LinkError : std::uint8_t {
    none,
    no_such_interface,
    not_can,          // the interface exists but is not CAN (lo, eth0)
    no_controller,    // a CAN interface without bit timing or controller modes (vcan)
    not_permitted,    // needs CAP_NET_ADMIN
    refused,          // the driver refuses the setting (EINVAL): a bitrate it cannot reach
    busy,             // must be down for this change
    unavailable,      // rtnetlink cannot be used here (not built in, or no socket)
    system,           // any other failure, by errno
};

// The result of a link operation: the operation, the interface, the reason. Unlike channel::Status
// it carries text (the CAN interfaces there are, the driver's own words), so it allocates.
class CANLIB_LINK_EXPORT LinkStatus {
public:
    LinkStatus() = default;
    LinkStatus(LinkOperation operation, std::string_view interface_name, LinkError error, int error_number,
               std::string reason);

    bool ok() const noexcept { return error_ == LinkError::none; }
    explicit operator bool() const noexcept { return ok(); }
    LinkOperation operation() const noexcept { return operation_; }
    const std::string& interface_name() const noexcept { return interface_; }
    LinkError error() const noexcept { return error_; }
    int error_number() const noexcept { return error_number_; }
    std::error_code code() const noexcept { return {error_number_, std::generic_category()}; }
    const std::string& reason() const noexcept { return reason_; }
    // "configure can0: the controller refuses bitrate 7 (Invalid argument)", "ok".
    std::string message() const;

private:
    LinkOperation operation_ = LinkOperation::none;
    LinkError error_ = LinkError::none;
    int error_number_ = 0;
    std::string interface_;
    std::string reason_;
};

// Is rtnetlink support built into this library (libmnl)? Without it every operation reports unavailable.
CANLIB_LINK_EXPORT bool available() noexcept;

// The interface's link. Fails with no_such_interface (naming the CAN interfaces there are) or not_can.
CANLIB_LINK_EXPORT LinkStatus query(std::string_view interface_name, LinkInfo& info);
// Every CAN interface there is (controllers and virtual ones), in index order.
CANLIB_LINK_EXPORT LinkStatus list_can_interfaces(std::vector<LinkInfo>& interfaces);

// What configure() changes; unset fields stay as they are.
struct LinkSettings {
    std::optional<std::uint32_t> bitrate;       // bits per second
    std::optional<std::uint32_t> data_bitrate;  // CAN FD data phase
    std::optional<bool> fd;                     // a vcan takes this as its MTU (72 or 16)
    std::optional<std::uint32_t> restart_ms;    // 0 turns automatic restart off
    std::optional<bool> listen_only;
    std::optional<bool> loopback;
    // The state to leave the interface in. Bit timing, modes, restart and MTU change only while it
    // is down: when set, an up interface is taken down for the change first; when unset, such a
    // change on an up interface fails as busy.
    std::optional<bool> up;

    // Settings that only a controller has (a vcan takes FD as its MTU).
    bool needs_controller() const noexcept { return bitrate || data_bitrate || restart_ms || listen_only || loopback; }
    bool changes_while_down() const noexcept { return needs_controller() || fd.has_value(); }
    bool empty() const noexcept { return !changes_while_down() && !up; }
};

// Applies the settings in one go: down if needed, the CAN settings in one request, then up. A setting
// the driver refuses changes nothing: an interface taken down for it is brought up again.
CANLIB_LINK_EXPORT LinkStatus configure(std::string_view interface_name, const LinkSettings& settings);
// Makes a virtual CAN interface (`ip link add NAME type vcan`); not an error when one exists.
CANLIB_LINK_EXPORT LinkStatus create_vcan(std::string_view interface_name);

enum class LinkChange : std::uint8_t {
    added,    // an interface of the name appeared (info.up says whether it is up already)
    removed,  // it went away
    went_up,
    went_down,
    changed,  // still there and as up as before; something else changed (carrier, MTU, state)
};
CANLIB_LINK_EXPORT const char* to_string(LinkChange change) noexcept;

struct LinkEvent {
    LinkChange change = LinkChange::changed;
    LinkInfo info;  // the link as the kernel told it (after removed: as it was)
};

// Link events of one interface, by name, from the kernel's RTMGRP_LINK notifications: poll
// native_handle() for POLLIN and take the events with next(). Works whether or not the interface
// exists yet. Taking events allocates nothing.
class CANLIB_LINK_EXPORT LinkWatcher {
public:
    LinkWatcher() noexcept;
    ~LinkWatcher();
    LinkWatcher(LinkWatcher&& other) noexcept;
    LinkWatcher& operator=(LinkWatcher&& other) noexcept;
    LinkWatcher(const LinkWatcher&) = delete;
    LinkWatcher& operator=(const LinkWatcher&) = delete;

    // Subscribes, then reads the interface's present state (exists(), is_up()).
    LinkStatus open(std::string_view interface_name);
    void close() noexcept;
    bool is_open() const noexcept;
    int native_handle() const noexcept;  // non-blocking; -1 when closed
    bool exists() const noexcept;
    bool is_up() const noexcept;

    // Takes the next event about the interface without waiting: true and the event, or false when
    // none is pending (error_number says why when reading failed, else 0). When the kernel's notifications
    // overran the socket, the watcher reads the link again and reports the difference.
    bool next(LinkEvent& event, int& error_number) noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace canlib::link
