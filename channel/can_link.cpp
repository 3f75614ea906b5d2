// canlib::link over rtnetlink with libmnl: reading a CAN link, watching it, and setting it up.
#include "can_link.hpp"

#include <fcntl.h>
#if defined(CANLIB_RTNETLINK)
#include <libmnl/libmnl.h>
#endif
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace canlib::link {

// ---- names and statuses ----

const char* to_string(ControllerState state) noexcept
{
    switch (state) {
    case ControllerState::error_active:
        return "error-active";
    case ControllerState::error_warning:
        return "error-warning";
    case ControllerState::error_passive:
        return "error-passive";
    case ControllerState::bus_off:
        return "bus-off";
    case ControllerState::stopped:
        return "stopped";
    case ControllerState::sleeping:
        return "sleeping";
    case ControllerState::unknown:
        break;
    }
    return "unknown";
}

// Joins the names in table order with commas, so LOOPBACK and FD together give "LOOPBACK,FD". Zero
// gives an empty string, and a bit without a table entry leaves no trace in the text.
std::string control_mode_names(std::uint32_t control_modes)
{
    // The order and the spelling of `ip -details link show`.
    static constexpr struct {
        std::uint32_t flag;
        const char* name;
    } kModes[] = {
        {CAN_CTRLMODE_LOOPBACK, "LOOPBACK"},   {CAN_CTRLMODE_LISTENONLY, "LISTEN-ONLY"},
        {CAN_CTRLMODE_3_SAMPLES, "TRIPLE-SAMPLING"}, {CAN_CTRLMODE_ONE_SHOT, "ONE-SHOT"},
        {CAN_CTRLMODE_BERR_REPORTING, "BERR-REPORTING"}, {CAN_CTRLMODE_FD, "FD"},
        {CAN_CTRLMODE_PRESUME_ACK, "PRESUME-ACK"}, {CAN_CTRLMODE_FD_NON_ISO, "FD-NON-ISO"},
        {CAN_CTRLMODE_CC_LEN8_DLC, "CC-LEN8-DLC"},
    };
    std::string names;
    for (const auto& mode : kModes) {
        if ((control_modes & mode.flag) != 0) {
            names += names.empty() ? "" : ",";
            names += mode.name;
        }
    }
    return names;
}

// Picks the largest unit that fits and keeps the value exact: 500000 gives "500k", 83333 gives
// "83.333k", 1250000 gives "1.25M", and 999 stays "999" without a suffix.
std::string format_bitrate(std::uint32_t bits_per_second)
{
    const auto scaled = [bits_per_second](std::uint32_t unit, const char* suffix) {
        std::string text = std::to_string(bits_per_second / unit);
        if (const std::uint32_t rest = bits_per_second % unit; rest != 0) {
            std::string fraction = std::to_string(rest);
            // The remainder loses its leading zeros as a number, so they are put back up to the
            // unit's digit count. For 1000050 the rest is 50, the unit has six decimals, four
            // zeros go in front, and "000050" is trimmed to give "1.00005M".
            fraction.insert(0, std::to_string(unit).size() - 1 - fraction.size(), '0');
            // The remainder is not zero here, so at least one digit survives the trimming.
            fraction.erase(fraction.find_last_not_of('0') + 1);
            text += "." + fraction;
        }
        return text + suffix;
    };
    if (bits_per_second >= 1'000'000) {
        return scaled(1'000'000, "M");
    }
    if (bits_per_second >= 1'000) {
        return scaled(1'000, "k");
    }
    return std::to_string(bits_per_second);
}

const char* to_string(LinkOperation operation) noexcept
{
    switch (operation) {
    case LinkOperation::none:
        return "none";
    case LinkOperation::query:
        return "query";
    case LinkOperation::list:
        return "list";
    case LinkOperation::watch:
        return "watch";
    case LinkOperation::configure:
        return "configure";
    case LinkOperation::create:
        return "create";
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets the
    // compiler warn when a new operation is not handled.
    return "?";
}

const char* to_string(LinkChange change) noexcept
{
    switch (change) {
    case LinkChange::added:
        return "added";
    case LinkChange::removed:
        return "removed";
    case LinkChange::went_up:
        return "up";
    case LinkChange::went_down:
        return "down";
    case LinkChange::changed:
        break;
    }
    // Shared by LinkChange::changed and by a value outside the enumerators.
    return "changed";
}

LinkStatus::LinkStatus(LinkOperation operation, std::string_view interface_name, LinkError error, int error_number,
                       std::string reason)
    : operation_(operation),
      error_(error),
      error_number_(error_number),
      interface_(interface_name),
      reason_(std::move(reason))
{
}

// Builds "configure can0: reason", or "list: reason" when the status names no interface.
std::string LinkStatus::message() const
{
    if (ok()) {
        return "ok";
    }
    std::string text = to_string(operation_);
    if (!interface_.empty()) {
        text += " " + interface_;
    }
    return text + ": " + reason_;
}

#if defined(CANLIB_RTNETLINK)
namespace {

// Large enough for a whole dump datagram: the kernel fills up to 32 KiB for a reader that takes it.
constexpr std::size_t kBufferSize = 32768;

// ---- reading a link message ----

template <typename Value>
void read_payload(const nlattr* attribute, Value& value)
{
    // A payload shorter than Value leaves the caller's initial value in place. A longer one is
    // read up to the size known here, so a structure that has grown at its end still works. The
    // copy also avoids reading through a pointer that may not be aligned for Value.
    if (mnl_attr_get_payload_len(attribute) >= sizeof value) {
        std::memcpy(&value, mnl_attr_get_payload(attribute), sizeof value);
    }
}

// Copies at most 15 characters and always terminates what it copies. An attribute that is not a
// NUL-terminated string leaves the target as it was.
void copy_name(char (&target)[16], const nlattr* attribute)
{
    if (mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) < 0) {
        return;
    }
    const char* text = mnl_attr_get_str(attribute);
    const std::size_t length = std::min(std::strlen(text), sizeof target - 1);
    std::memcpy(target, text, length);
    target[length] = '\0';
}

// Maps the kernel's numbers to the library's own enumeration, so a state added by a later kernel
// becomes unknown rather than an invalid enumerator.
ControllerState controller_state(std::uint32_t state)
{
    switch (state) {
    case CAN_STATE_ERROR_ACTIVE:
        return ControllerState::error_active;
    case CAN_STATE_ERROR_WARNING:
        return ControllerState::error_warning;
    case CAN_STATE_ERROR_PASSIVE:
        return ControllerState::error_passive;
    case CAN_STATE_BUS_OFF:
        return ControllerState::bus_off;
    case CAN_STATE_STOPPED:
        return ControllerState::stopped;
    case CAN_STATE_SLEEPING:
        return ControllerState::sleeping;
    default:
        return ControllerState::unknown;
    }
}

// libmnl calls this once for each attribute nested in IFLA_INFO_DATA. It must run only for links
// of kind "can", because the attribute numbers mean something else for other kinds; link_attribute
// sees to that. Unknown types are skipped, and MNL_CB_OK keeps the iteration going.
int can_attribute(const nlattr* attribute, void* data)
{
    LinkInfo& info = *static_cast<LinkInfo*>(data);
    switch (mnl_attr_get_type(attribute)) {
    case IFLA_CAN_STATE: {
        std::uint32_t state = 0;
        read_payload(attribute, state);
        info.state = controller_state(state);
        break;
    }
    case IFLA_CAN_BERR_COUNTER: {
        can_berr_counter counter{};
        read_payload(attribute, counter);
        // The presence of the attribute marks the counters as known, which tells a reported count
        // of zero from no report at all.
        info.counters_known = true;
        info.tx_errors = counter.txerr;
        info.rx_errors = counter.rxerr;
        break;
    }
    case IFLA_CAN_BITTIMING: {
        can_bittiming timing{};
        read_payload(attribute, timing);
        info.bitrate = timing.bitrate;
        // Kept in the kernel's unit of a tenth of a percent, so 875 means 87.5 %.
        info.sample_point = timing.sample_point;
        break;
    }
    case IFLA_CAN_DATA_BITTIMING: {
        can_bittiming timing{};
        read_payload(attribute, timing);
        info.data_bitrate = timing.bitrate;
        info.data_sample_point = timing.sample_point;
        break;
    }
    case IFLA_CAN_CLOCK: {
        can_clock clock{};
        read_payload(attribute, clock);
        info.clock_hz = clock.freq;
        break;
    }
    case IFLA_CAN_CTRLMODE: {
        can_ctrlmode modes{};
        read_payload(attribute, modes);
        info.control_modes = modes.flags;
        break;
    }
    case IFLA_CAN_RESTART_MS:
        read_payload(attribute, info.restart_ms);
        break;
    default:
        break;
    }
    return MNL_CB_OK;
}

// Collects the parts of IFLA_LINKINFO before they are decoded. The two attribute pointers point
// into the receive buffer, so they are valid only while that message is being parsed.
struct LinkInfoParse {
    LinkInfo* info;
    const nlattr* data = nullptr;
    const nlattr* statistics = nullptr;
};

// Only the kind is decoded at once; the data and the statistics are remembered for link_attribute,
// which reads them once the kind is known.
int link_info_attribute(const nlattr* attribute, void* data)
{
    auto& parse = *static_cast<LinkInfoParse*>(data);
    switch (mnl_attr_get_type(attribute)) {
    case IFLA_INFO_KIND:
        copy_name(parse.info->kind, attribute);
        break;
    case IFLA_INFO_DATA:
        parse.data = attribute;
        break;
    case IFLA_INFO_XSTATS:
        parse.statistics = attribute;
        break;
    default:
        break;
    }
    return MNL_CB_OK;
}

// Runs for each top-level attribute of a link message and fills in the LinkInfo that read_link has
// already reset. Attributes not listed are skipped.
int link_attribute(const nlattr* attribute, void* data)
{
    LinkInfo& info = *static_cast<LinkInfo*>(data);
    switch (mnl_attr_get_type(attribute)) {
    case IFLA_IFNAME:
        copy_name(info.name, attribute);
        break;
    case IFLA_MTU:
        read_payload(attribute, info.mtu);
        break;
    case IFLA_LINKINFO: {
        // The kind says how to read the data, and the kernel need not send it first.
        LinkInfoParse parse{&info};
        mnl_attr_parse_nested(attribute, link_info_attribute, &parse);
        // An exact match, so a vcan link is still CAN by its link type but has no controller.
        info.has_controller = std::strcmp(info.kind, "can") == 0;
        if (info.has_controller && parse.data != nullptr) {
            mnl_attr_parse_nested(parse.data, can_attribute, &info);
        }
        // The length is checked here as well as in read_payload, because statistics_known may be
        // set only when the whole structure was there to copy.
        if (info.has_controller && parse.statistics != nullptr &&
            mnl_attr_get_payload_len(parse.statistics) >= sizeof(can_device_stats)) {
            can_device_stats statistics{};
            read_payload(parse.statistics, statistics);
            info.statistics_known = true;
            info.restarts = statistics.restarts;
            info.bus_off_count = statistics.bus_off;
            info.error_warning_count = statistics.error_warning;
            info.error_passive_count = statistics.error_passive;
            info.bus_errors = statistics.bus_error;
            info.arbitration_lost = statistics.arbitration_lost;
        }
        break;
    }
    default:
        break;
    }
    return MNL_CB_OK;
}

// One RTM_NEWLINK or RTM_DELLINK message into `info`; false when it is not one.
bool read_link(const nlmsghdr* header, LinkInfo& info)
{
    // The length check comes before the payload is touched, and a rejected message leaves info
    // unchanged.
    if ((header->nlmsg_type != RTM_NEWLINK && header->nlmsg_type != RTM_DELLINK) ||
        header->nlmsg_len < mnl_nlmsg_size(sizeof(ifinfomsg))) {
        return false;
    }
    // Attributes missing from this message must not keep values from an earlier one, since callers
    // may pass the same LinkInfo again.
    info = LinkInfo{};
    const auto* link = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(header));
    info.index = link->ifi_index;
    info.link_type = link->ifi_type;
    // Taken from the hardware type, so virtual CAN links count too; has_controller is the narrower
    // test.
    info.is_can = link->ifi_type == ARPHRD_CAN;
    // IFF_UP is the administrative setting, while IFF_RUNNING tells whether the link is
    // operational, so a link can be up without running.
    info.up = (link->ifi_flags & IFF_UP) != 0;
    info.running = (link->ifi_flags & IFF_RUNNING) != 0;
    // The attributes start after the ifinfomsg, hence the offset.
    mnl_attr_parse(header, sizeof(ifinfomsg), link_attribute, &info);
    // The CAN attributes were not read for such a link, so no controller state may be claimed for
    // it.
    if (!info.has_controller) {
        info.state = ControllerState::unknown;
    }
    return true;
}

// ---- requests ----

// A route netlink socket with extended acknowledgements (the kernel's own words on a refusal).
class RouteSocket {
public:
    RouteSocket() = default;
    ~RouteSocket() { close(); }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;

    // Returns 0 or an errno. With groups 0 the socket serves request and answer; with a multicast
    // mask such as RTMGRP_LINK it also receives notifications. The socket must not be open
    // already, because the handle is simply overwritten.
    int open(unsigned groups)
    {
        socket_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
        if (socket_ == nullptr) {
            return errno;
        }
        int on = 1;
        // The results of both options are ignored on purpose: a kernel without them still answers
        // with plain error numbers, and only the extra text is lost.
        mnl_socket_setsockopt(socket_, NETLINK_EXT_ACK, &on, sizeof on);
        mnl_socket_setsockopt(socket_, NETLINK_CAP_ACK, &on, sizeof on);
        if (mnl_socket_bind(socket_, groups, MNL_SOCKET_AUTOPID) < 0) {
            // Saved before close, which may change errno.
            const int error_number = errno;
            close();
            return error_number;
        }
        // The kernel chose this port during the bind. transact hands it to libmnl, which uses it
        // to check that a reply is meant for this socket.
        port_ = mnl_socket_get_portid(socket_);
        // When the limit of 10 seconds passes, the receive fails and transact returns its errno. A
        // socket that listens for notifications gets no limit, as silence is normal there.
        if (groups == 0) {
            // A request socket waits for its answer; a kernel that never gives one is a failure, not a hang.
            const timeval limit{10, 0};
            ::setsockopt(mnl_socket_get_fd(socket_), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
        return 0;
    }
    // May be called repeatedly: the handle is cleared, so a later call or the destructor finds
    // nothing to close.
    void close() noexcept
    {
        if (socket_ != nullptr) {
            mnl_socket_close(socket_);
            socket_ = nullptr;
        }
    }
    mnl_socket* get() const noexcept { return socket_; }
    unsigned port() const noexcept { return port_; }
    // Each request gets a new number, by which its replies are recognised.
    unsigned next_sequence() noexcept { return ++sequence_; }

private:
    mnl_socket* socket_ = nullptr;
    unsigned port_ = 0;
    // Seeded from the clock, so sockets opened at different times do not all number their requests
    // from the same value.
    unsigned sequence_ = static_cast<unsigned>(::time(nullptr));
};

// What the callbacks of one request fill in.
struct Reply {
    // The caller sets one of the two targets. If both were set, link_message would fill only the
    // vector.
    LinkInfo* info = nullptr;                 // the one link asked for
    std::vector<LinkInfo>* links = nullptr;   // a dump
    // Tells a link that was reported from an exchange that ended without one; fetch_link turns the
    // latter into ENODEV.
    bool got_link = false;
    // Stays empty when the kernel sends no text, which kernel_words takes as nothing to add.
    char kernel_message[160] = {};            // NLMSGERR_ATTR_MSG
};

// Keeps the kernel's explanation, cut to 159 characters plus the terminator. Other attributes of
// the extended acknowledgement are skipped.
int error_attribute(const nlattr* attribute, void* data)
{
    auto& reply = *static_cast<Reply*>(data);
    if (mnl_attr_get_type(attribute) == NLMSGERR_ATTR_MSG && mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) >= 0) {
        const char* text = mnl_attr_get_str(attribute);
        const std::size_t length = std::min(std::strlen(text), sizeof reply.kernel_message - 1);
        std::memcpy(reply.kernel_message, text, length);
        reply.kernel_message[length] = '\0';
    }
    return MNL_CB_OK;
}

// Handles NLMSG_ERROR, which carries both acknowledgements and failures. A failure leaves through
// errno together with MNL_CB_ERROR, and transact reads errno right after the run.
int error_message(const nlmsghdr* header, void* data)
{
    if (header->nlmsg_len < mnl_nlmsg_size(sizeof(nlmsgerr))) {
        errno = EBADMSG;
        return MNL_CB_ERROR;
    }
    const auto* error = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(header));
    if (error->error == 0) {
        return MNL_CB_STOP;  // the acknowledgement
    }
    if ((header->nlmsg_flags & NLM_F_ACK_TLVS) != 0) {
        // The attributes follow the nlmsgerr, which already contains the header of the refused
        // request. Unless the reply is capped, the rest of that request is echoed in between and
        // must be skipped. With a 16-byte header, a 52-byte request and a 20-byte nlmsgerr, the
        // attributes start at 20 + 52 - 16 = 56.
        std::size_t offset = sizeof(nlmsgerr);
        if ((header->nlmsg_flags & NLM_F_CAPPED) == 0) {
            offset += error->msg.nlmsg_len - sizeof(nlmsghdr);
        }
        // A reply that ends at or before the offset has no attributes to parse.
        if (offset < mnl_nlmsg_get_payload_len(header)) {
            mnl_attr_parse(header, static_cast<unsigned>(offset), error_attribute, data);
        }
    }
    // The kernel sends the number negated, so -EBUSY becomes EBUSY. It is set after the attributes
    // are parsed so that nothing in between can overwrite it.
    errno = -error->error;
    return MNL_CB_ERROR;
}

int end_of_dump(const nlmsghdr*, void*)
{
    return MNL_CB_STOP;
}

// Receives the messages that are not control messages. One that read_link rejects is skipped
// without ending the exchange.
int link_message(const nlmsghdr* header, void* data)
{
    auto& reply = *static_cast<Reply*>(data);
    LinkInfo info;
    if (!read_link(header, info)) {
        return MNL_CB_OK;
    }
    reply.got_link = true;
    if (reply.links != nullptr) {
        reply.links->push_back(info);
    } else if (reply.info != nullptr) {
        *reply.info = info;
    }
    return MNL_CB_OK;
}

// Sends the request and reads the replies until the acknowledgement, the end of a dump or, for a
// single link, its message. 0 or the errno.
int transact(RouteSocket& socket, nlmsghdr* request, Reply& reply, char* buffer, std::size_t size)
{
    // NLM_F_DUMP consists of two bits, and one of them has the same value as NLM_F_EXCL. Comparing
    // with the full mask keeps the exclusive create request of create_vcan from being taken for a
    // dump.
    const bool dump = (request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
    const bool acknowledged = (request->nlmsg_flags & NLM_F_ACK) != 0;
    // Numbered just before sending, so a request gets its own number however it was built.
    request->nlmsg_seq = socket.next_sequence();
    if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) {
        return errno;
    }
    // A control type with no entry here would be skipped, so the end of a dump has its own.
    mnl_cb_t controls[NLMSG_MIN_TYPE] = {};
    // A refusal and an acknowledgement both arrive as NLMSG_ERROR, so this one entry ends a
    // request either way.
    controls[NLMSG_ERROR] = error_message;
    controls[NLMSG_DONE] = end_of_dump;
    // One datagram need not be the whole answer: a dump usually spans several, and each is
    // consumed before the buffer is filled again.
    for (;;) {
        const ssize_t got = mnl_socket_recvfrom(socket.get(), buffer, size);
        if (got < 0) {
            return errno;
        }
        // libmnl checks sequence number and port before it calls a handler, so a message that
        // belongs to another request makes the run fail instead of being taken for this answer.
        const int run = mnl_cb_run2(buffer, static_cast<std::size_t>(got), request->nlmsg_seq, socket.port(), link_message,
                                    &reply, controls, NLMSG_MIN_TYPE);
        if (run == MNL_CB_ERROR) {
            // Callers take 0 for success, so a failure without an errno still has to return
            // something else.
            return errno != 0 ? errno : EIO;
        }
        // A plain read asks for no acknowledgement, so its link message is the end; waiting longer
        // would run into the receive timeout. With NLM_F_ACK the loop goes on until the
        // acknowledgement, which would otherwise stay queued and upset the next request on this
        // socket.
        if (run == MNL_CB_STOP || (!dump && !acknowledged && reply.got_link)) {
            return 0;
        }
    }
}

// Writes the header and the ifinfomsg at the start of the buffer and returns the header, to which
// callers append attributes. Index 0 selects no link by number: the link is then named by an
// attribute, or the request is a dump or a creation. The buffer must be zeroed and must outlive
// the request.
nlmsghdr* start_link_request(char* buffer, std::uint16_t type, std::uint16_t flags, int index)
{
    // libmnl keeps nlmsg_len up to date as parts are added, and transact sends exactly that many
    // bytes.
    nlmsghdr* header = mnl_nlmsg_put_header(buffer);
    header->nlmsg_type = type;
    header->nlmsg_flags = flags;
    auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifinfomsg)));
    link->ifi_family = AF_UNSPEC;
    link->ifi_index = index;
    return header;
}

// Reads one link by name into `info`: 0 or the errno (ENODEV when there is none). Allocates nothing.
int fetch_link(RouteSocket& socket, std::string_view name, LinkInfo& info, char* buffer, std::size_t size)
{
    char request_buffer[512] = {};  // zeroed, so no uninitialised padding goes to the kernel
    nlmsghdr* request = start_link_request(request_buffer, RTM_GETLINK, NLM_F_REQUEST, 0);
    // Holds 15 characters and the terminator. A longer name would be cut and could match another
    // link, so callers check the length beforehand.
    char zero_terminated[16] = {};
    std::memcpy(zero_terminated, name.data(), std::min(name.size(), sizeof zero_terminated - 1));
    mnl_attr_put_strz(request, IFLA_IFNAME, zero_terminated);
    Reply reply;
    reply.info = &info;
    const int error_number = transact(socket, request, reply, buffer, size);
    // The exchange ended without an error but also without a link message.
    if (error_number == 0 && !reply.got_link) {
        return ENODEV;
    }
    return error_number;
}

// Appends to links and may leave some entries there when a later datagram fails, so the callers
// read into a local vector and drop it on an error.
int fetch_all(RouteSocket& socket, std::vector<LinkInfo>& links)
{
    std::vector<char> buffer(kBufferSize);
    char request_buffer[512] = {};  // zeroed, so no uninitialised padding goes to the kernel
    nlmsghdr* request = start_link_request(request_buffer, RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, 0);
    Reply reply;
    reply.links = &links;
    return transact(socket, request, reply, buffer.data(), buffer.size());
}

// Gives a phrase that fits after "it is"; nullptr makes not_can print the number of the type
// instead.
const char* link_type_name(unsigned short type)
{
    switch (type) {
    case ARPHRD_LOOPBACK:
        return "a loopback interface";
    case ARPHRD_ETHER:
        return "an Ethernet interface";
    case ARPHRD_NONE:
        return "a point-to-point interface";
    case ARPHRD_SIT:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
        return "a tunnel";
    default:
        return nullptr;
    }
}

std::string reason_from_errno(int error_number)
{
    return std::strerror(error_number);
}

LinkStatus unavailable_status(LinkOperation operation, std::string_view name, int error_number)
{
    return LinkStatus(operation, name, LinkError::unavailable, error_number,
                      "no rtnetlink socket: " + reason_from_errno(error_number));
}

// Lists names for an error text, such as "can0, vcan0", in the order of the dump. It uses a socket
// of its own, and a failure gives an empty string, so the original error is still the one
// reported.
std::string can_interface_names()
{
    RouteSocket socket;
    std::vector<LinkInfo> links;
    if (socket.open(0) != 0 || fetch_all(socket, links) != 0) {
        return "";
    }
    std::string names;
    for (const LinkInfo& link : links) {
        if (link.is_can) {
            names += names.empty() ? "" : ", ";
            names += link.name;
        }
    }
    return names;
}

LinkStatus no_such_interface(LinkOperation operation, std::string_view name)
{
    const std::string names = can_interface_names();
    std::string reason = "no interface of that name";
    reason += names.empty() ? " (there are no CAN interfaces here)" : " (CAN interfaces here: " + names + ")";
    return LinkStatus(operation, name, LinkError::no_such_interface, ENODEV, std::move(reason));
}

// An Ethernet link gives "not a CAN interface (it is an Ethernet interface)"; a type without a
// phrase, say 512, gives "(link type 512)".
LinkStatus not_can(LinkOperation operation, const LinkInfo& info)
{
    std::string reason = "not a CAN interface";
    if (const char* what = link_type_name(info.link_type)) {
        reason += std::string(" (it is ") + what + ")";
    } else {
        reason += " (link type " + std::to_string(info.link_type) + ")";
    }
    return LinkStatus(operation, info.name, LinkError::not_can, ENOTSUP, std::move(reason));
}

// Reads the link and checks that it is CAN; the failures as statuses.
LinkStatus query_can(LinkOperation operation, RouteSocket& socket, std::string_view name, LinkInfo& info)
{
    // The array has 16 bytes including the terminator, so 15 characters pass and 16 are refused
    // before anything is sent. This check is what lets fetch_link copy the name without cutting
    // it.
    if (name.empty() || name.size() >= sizeof info.name) {
        return LinkStatus(operation, name, LinkError::no_such_interface, name.empty() ? ENODEV : ENAMETOOLONG,
                          name.empty() ? "no interface name given" : "an interface name has at most 15 characters");
    }
    std::vector<char> buffer(kBufferSize);
    const int error_number = fetch_link(socket, name, info, buffer.data(), buffer.size());
    if (error_number == ENODEV) {
        return no_such_interface(operation, name);
    }
    if (error_number != 0) {
        return LinkStatus(operation, name, LinkError::system, error_number, "reading the link: " + reason_from_errno(error_number));
    }
    // info is already filled in at this point, so a caller sees the link's data even when the
    // status says it is not CAN.
    if (!info.is_can) {
        return not_can(operation, info);
    }
    return {};
}

// ---- configuring ----

std::string kernel_words(const Reply& reply)
{
    // Brings its own separator, so callers append it without checking whether the kernel said
    // anything.
    return reply.kernel_message[0] != '\0' ? std::string(": ") + reply.kernel_message : std::string();
}

// Lists the settings that were given for use in messages, for instance "bitrate 500k, FD on". A
// wish to bring the interface up or down is not part of it.
std::string what_is_set(const LinkSettings& settings)
{
    std::string what;
    const auto add = [&what](const std::string& part) { what += (what.empty() ? "" : ", ") + part; };
    if (settings.bitrate) {
        add("bitrate " + format_bitrate(*settings.bitrate));
    }
    if (settings.data_bitrate) {
        add("data bitrate " + format_bitrate(*settings.data_bitrate));
    }
    if (settings.fd) {
        add(*settings.fd ? "FD on" : "FD off");
    }
    if (settings.restart_ms) {
        add("restart-ms " + std::to_string(*settings.restart_ms));
    }
    if (settings.listen_only) {
        add(*settings.listen_only ? "listen-only on" : "listen-only off");
    }
    if (settings.loopback) {
        add(*settings.loopback ? "loopback on" : "loopback off");
    }
    return what;
}

// Sorts the errno into a LinkError and words it. The step is a verb phrase such as "take it down",
// because it is put after "to" in several of the texts. The kernel's own words are added except
// for missing permission and a vanished interface.
LinkStatus configure_failure(std::string_view name, int error_number, const Reply& reply, const std::string& step)
{
    switch (error_number) {
    case EPERM:
    case EACCES:
        return LinkStatus(LinkOperation::configure, name, LinkError::not_permitted, error_number,
                          "not permitted to " + step + ": changing an interface needs CAP_NET_ADMIN (run as root)");
    case EBUSY:
        return LinkStatus(LinkOperation::configure, name, LinkError::busy, error_number,
                          "busy: the interface must be down to " + step + kernel_words(reply));
    case EINVAL:
    case ERANGE:
    case EDOM:
    case EOPNOTSUPP:
        return LinkStatus(LinkOperation::configure, name, LinkError::refused, error_number,
                          "the driver refuses to " + step + " (" + reason_from_errno(error_number) + ")" + kernel_words(reply));
    case ENODEV:
        return LinkStatus(LinkOperation::configure, name, LinkError::no_such_interface, error_number,
                          "the interface went away");
    default:
        return LinkStatus(LinkOperation::configure, name, LinkError::system, error_number,
                          step + ": " + reason_from_errno(error_number) + kernel_words(reply));
    }
}

// Returns 0 or an errno, and fills reply with the kernel's text on a refusal.
int set_up(RouteSocket& socket, int index, bool up, Reply& reply, std::vector<char>& buffer)
{
    char request_buffer[512] = {};  // zeroed, so no uninitialised padding goes to the kernel
    nlmsghdr* request = start_link_request(request_buffer, RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, index);
    auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_get_payload(request));
    // ifi_change is the mask of flags to touch, so only IFF_UP changes and the link's other flags
    // keep their values. Taking the link down means this mask with ifi_flags at 0.
    link->ifi_change = IFF_UP;
    link->ifi_flags = up ? IFF_UP : 0;
    return transact(socket, request, reply, buffer.data(), buffer.size());
}

// Sends all controller settings in one request. A setting that was not given produces no
// attribute, or no mask bit for a mode, and so asks for no change. Callers make sure that the link
// has a controller.
int set_controller(RouteSocket& socket, int index, const LinkSettings& settings, Reply& reply, std::vector<char>& buffer)
{
    char request_buffer[1024] = {};  // zeroed, so no uninitialised padding goes to the kernel
    nlmsghdr* request = start_link_request(request_buffer, RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, index);
    nlattr* link_info = mnl_attr_nest_start(request, IFLA_LINKINFO);
    // The kind tells the kernel which link type the nested data belongs to.
    mnl_attr_put_strz(request, IFLA_INFO_KIND, "can");
    nlattr* data = mnl_attr_nest_start(request, IFLA_INFO_DATA);
    can_ctrlmode modes{};
    // The mask names the modes to change and flags gives their new values, so "off" differs from
    // "not given". FD off with loopback on puts both bits into mask but only the loopback bit into
    // flags.
    const auto mode = [&modes](const std::optional<bool>& wanted, std::uint32_t flag) {
        if (wanted) {
            modes.mask |= flag;
            modes.flags |= *wanted ? flag : 0u;
        }
    };
    mode(settings.fd, CAN_CTRLMODE_FD);
    mode(settings.listen_only, CAN_CTRLMODE_LISTENONLY);
    mode(settings.loopback, CAN_CTRLMODE_LOOPBACK);
    if (modes.mask != 0) {
        mnl_attr_put(request, IFLA_CAN_CTRLMODE, sizeof modes, &modes);
    }
    if (settings.bitrate) {
        can_bittiming timing{};
        timing.bitrate = *settings.bitrate;  // the kernel works out the timing
        mnl_attr_put(request, IFLA_CAN_BITTIMING, sizeof timing, &timing);
    }
    // The data phase has an attribute of its own, so either bitrate can be sent without the other.
    if (settings.data_bitrate) {
        can_bittiming timing{};
        timing.bitrate = *settings.data_bitrate;
        mnl_attr_put(request, IFLA_CAN_DATA_BITTIMING, sizeof timing, &timing);
    }
    if (settings.restart_ms) {
        mnl_attr_put_u32(request, IFLA_CAN_RESTART_MS, *settings.restart_ms);
    }
    // Ending a nest writes its length from the current end of the message, so everything that
    // belongs inside has to be added before, and the inner nest is closed first.
    mnl_attr_nest_end(request, data);
    mnl_attr_nest_end(request, link_info);
    return transact(socket, request, reply, buffer.data(), buffer.size());
}

// Used to switch FD on a CAN link that has no controller, where the frame size is the only thing
// that decides it.
int set_mtu(RouteSocket& socket, int index, std::uint32_t mtu, Reply& reply, std::vector<char>& buffer)
{
    char request_buffer[512] = {};  // zeroed, so no uninitialised padding goes to the kernel
    nlmsghdr* request = start_link_request(request_buffer, RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK, index);
    mnl_attr_put_u32(request, IFLA_MTU, mtu);
    return transact(socket, request, reply, buffer.data(), buffer.size());
}

}  // namespace

bool available() noexcept
{
    return true;
}

// ---- reading ----

LinkStatus query(std::string_view interface_name, LinkInfo& info)
{
    RouteSocket socket;
    if (const int error_number = socket.open(0); error_number != 0) {
        return unavailable_status(LinkOperation::query, interface_name, error_number);
    }
    // The socket lives for this one query and is closed by its destructor on every way out.
    return query_can(LinkOperation::query, socket, interface_name, info);
}

LinkStatus list_can_interfaces(std::vector<LinkInfo>& interfaces)
{
    // Cleared before anything can fail, so an error leaves an empty list rather than an old one.
    interfaces.clear();
    RouteSocket socket;
    if (const int error_number = socket.open(0); error_number != 0) {
        return unavailable_status(LinkOperation::list, "", error_number);
    }
    // Read into a local vector first, so a dump that breaks off never hands a partial list to the
    // caller.
    std::vector<LinkInfo> links;
    if (const int error_number = fetch_all(socket, links); error_number != 0) {
        return LinkStatus(LinkOperation::list, "", LinkError::system, error_number, reason_from_errno(error_number));
    }
    // Virtual CAN interfaces are included, since the link type decides.
    std::copy_if(links.begin(), links.end(), std::back_inserter(interfaces), [](const LinkInfo& link) { return link.is_can; });
    return {};
}

// ---- configuring ----

LinkStatus configure(std::string_view interface_name, const LinkSettings& settings)
{
    // The order matters: checks that need no change come first, then the interface goes down if
    // required, then the settings are applied, and starting it comes last. A new bitrate with up
    // set to true on a running link therefore means down, set, up.
    RouteSocket socket;
    if (const int error_number = socket.open(0); error_number != 0) {
        return unavailable_status(LinkOperation::configure, interface_name, error_number);
    }
    LinkInfo info;
    if (LinkStatus status = query_can(LinkOperation::configure, socket, interface_name, info); !status) {
        return status;
    }
    // Refused before the first change request, so the link is still untouched when this status is
    // returned.
    if (settings.needs_controller() && !info.has_controller) {
        return LinkStatus(LinkOperation::configure, interface_name, LinkError::no_controller, EOPNOTSUPP,
                          std::string("cannot set ") + what_is_set(settings) + ": a " +
                              (info.kind[0] != '\0' ? info.kind : "virtual CAN") +
                              " interface has no controller (no bit timing or controller modes; FD off and on is its MTU)");
    }
    // One receive buffer and one Reply serve all requests below, which run strictly one after
    // another.
    std::vector<char> buffer(kBufferSize);
    Reply reply;
    const bool change_while_down = settings.changes_while_down();
    // A refused setting changes nothing: an interface taken down for it is brought up again.
    bool taken_down = false;
    const auto refused = [&](int error_number, const std::string& step) {
        // The status is built before the link is brought up again, because it takes the kernel's
        // text from reply. The recovery gets a Reply of its own, and its result is dropped so that
        // the caller learns of the original failure.
        LinkStatus status = configure_failure(interface_name, error_number, reply, step);
        Reply ignored;
        // Only a link that this call took down is started again; one that was down before stays
        // down.
        if (taken_down) {
            set_up(socket, info.index, true, ignored, buffer);
        }
        return status;
    };
    if (change_while_down && info.up) {
        // Stopping a running link interrupts its traffic, so it is done only when the caller said
        // which state it should have afterwards. Either value will do.
        if (!settings.up) {
            return LinkStatus(LinkOperation::configure, interface_name, LinkError::busy, EBUSY,
                              "busy: the interface must be down to set " + what_is_set(settings) +
                                  " (take it down first, or ask for it up or down afterwards)");
        }
        if (const int error_number = set_up(socket, info.index, false, reply, buffer); error_number != 0) {
            // Nothing has been taken down yet, so there is nothing for refused to restore.
            return configure_failure(interface_name, error_number, reply, "take it down");
        }
        // The steps below decide by info.up, so it has to follow the change: a requested "down" is
        // then already done, and a requested "up" starts the link again at the end.
        info.up = false;
        taken_down = true;
    }
    // Still needed when no setting required the link to be down, for example when "down" is the
    // only request.
    if (settings.up && !*settings.up && info.up) {
        if (const int error_number = set_up(socket, info.index, false, reply, buffer); error_number != 0) {
            return configure_failure(interface_name, error_number, reply, "take it down");
        }
    }
    // On a link with a controller FD is a controller mode, so it goes into the same request as the
    // bit timing even when it is the only setting.
    if (info.has_controller && (settings.needs_controller() || settings.fd)) {
        if (const int error_number = set_controller(socket, info.index, settings, reply, buffer); error_number != 0) {
            return refused(error_number, "set " + what_is_set(settings));
        }
    } else if (settings.fd) {
        // A virtual link carries FD frames when its MTU has room for them: 72 bytes for
        // canfd_frame against 16 for can_frame.
        const std::uint32_t mtu = *settings.fd ? CANFD_MTU : CAN_MTU;
        if (const int error_number = set_mtu(socket, info.index, mtu, reply, buffer); error_number != 0) {
            return refused(error_number, "set the MTU to " + std::to_string(mtu));
        }
    }
    // Skipped for a link that is already up and was not taken down above, so asking for "up" twice
    // does no harm.
    if (settings.up && *settings.up && !info.up) {
        if (const int error_number = set_up(socket, info.index, true, reply, buffer); error_number != 0) {
            std::string step = "start it";
            LinkInfo now;
            // The link is read again only to word the error better: a bitrate of 0 means none was
            // ever set. If this read fails, the plain step remains.
            if (fetch_link(socket, interface_name, now, buffer.data(), buffer.size()) == 0 && now.has_controller) {
                if (now.bitrate == 0) {
                    step += " without a bitrate";
                } else if (now.fd() && now.data_bitrate == 0) {
                    step += " with FD but no data bitrate";
                }
            }
            // Does not go through refused, whose recovery would only repeat the start that has
            // just failed. Settings accepted earlier stay in force.
            return configure_failure(interface_name, error_number, reply, step);
        }
    }
    return {};
}

// Can be repeated: an existing vcan of that name counts as success, while any other kind gives
// busy. The new interface is left down, because the request sets no flags; configure can bring it
// up.
LinkStatus create_vcan(std::string_view interface_name)
{
    if (interface_name.empty() || interface_name.size() >= IFNAMSIZ) {
        return LinkStatus(LinkOperation::create, interface_name, LinkError::system, EINVAL,
                          "an interface name has 1 to 15 characters");
    }
    RouteSocket socket;
    if (const int error_number = socket.open(0); error_number != 0) {
        return unavailable_status(LinkOperation::create, interface_name, error_number);
    }
    std::vector<char> buffer(kBufferSize);
    LinkInfo existing;
    // Any failure of this read, not just ENODEV, leads on to the creation, which then reports its
    // own error.
    if (fetch_link(socket, interface_name, existing, buffer.data(), buffer.size()) == 0) {
        if (std::strcmp(existing.kind, "vcan") != 0) {
            return LinkStatus(LinkOperation::create, interface_name, LinkError::busy, EEXIST,
                              std::string("an interface of that name exists and is not a vcan") +
                                  (existing.is_can ? "" : " (not CAN at all)"));
        }
        return {};
    }
    char request_buffer[512] = {};  // zeroed, so no uninitialised padding goes to the kernel
    // NLM_F_EXCL makes the kernel refuse with EEXIST if the name was taken after the check above;
    // that ends in the default case below. Index 0 lets the kernel choose the number.
    nlmsghdr* request =
        start_link_request(request_buffer, RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL, 0);
    char zero_terminated[IFNAMSIZ] = {};
    // The length check at the top leaves at least one zero byte as the terminator.
    std::memcpy(zero_terminated, interface_name.data(), interface_name.size());
    mnl_attr_put_strz(request, IFLA_IFNAME, zero_terminated);
    nlattr* link_info = mnl_attr_nest_start(request, IFLA_LINKINFO);
    mnl_attr_put_strz(request, IFLA_INFO_KIND, "vcan");
    mnl_attr_nest_end(request, link_info);
    Reply reply;
    const int error_number = transact(socket, request, reply, buffer.data(), buffer.size());
    switch (error_number) {
    case 0:
        return {};
    case EPERM:
    case EACCES:
        return LinkStatus(LinkOperation::create, interface_name, LinkError::not_permitted, error_number,
                          "not permitted: making an interface needs CAP_NET_ADMIN (run as root)");
    // The kernel's answer when it knows no link type called "vcan", which is usually a module that
    // is not loaded.
    case EOPNOTSUPP:
        return LinkStatus(LinkOperation::create, interface_name, LinkError::unavailable, error_number,
                          "this kernel has no vcan (load it with `modprobe vcan`)" + kernel_words(reply));
    default:
        return LinkStatus(LinkOperation::create, interface_name, LinkError::system, error_number,
                          reason_from_errno(error_number) + kernel_words(reply));
    }
}

// ---- watching ----

struct LinkWatcher::State {
    // Notifications arrive here unasked, so requests go over the second socket, where they cannot
    // mix with the replies.
    RouteSocket events;    // RTMGRP_LINK notifications
    RouteSocket requests;  // reading the link again after an overrun
    char name[IFNAMSIZ] = {};
    // Shared by the datagrams of events and the replies on requests, so it may be reused only when
    // its messages have been consumed or given up.
    std::vector<char> buffer;
    // Kept between calls, because next returns after one event while the datagram may hold further
    // messages.
    std::size_t length = 0;  // of the datagram in buffer
    std::size_t offset = 0;  // of the next message in it
    // Together with up and last, this is the link as last seen. Events are worked out as
    // differences from it, so it changes only along with an event or in open.
    bool exists = false;
    bool up = false;
    LinkInfo last;

    bool named(const LinkInfo& info) const { return std::strncmp(info.name, name, sizeof name) == 0; }

    // What a link message about this name (or about our interface under another name) means.
    bool event_from(std::uint16_t type, const LinkInfo& info, LinkEvent& event)
    {
        const bool ours = named(info);
        // The kernel reports a rename as a RTM_NEWLINK with the same index and a new name. If can0
        // has index 5 and index 5 turns up as can9, the watched name is gone, which counts as
        // removed. A later rename back to can0 matches by name and counts as added.
        const bool renamed_away = !ours && exists && info.index == last.index && type == RTM_NEWLINK;
        if (!ours && !renamed_away) {
            return false;
        }
        if (type == RTM_DELLINK || renamed_away) {
            // The removal has been reported already, so a second message about it is no event.
            if (!exists) {
                return false;
            }
            exists = false;
            up = false;
            event.change = LinkChange::removed;
            // The last known data under the watched name, since after a rename the message itself
            // carries the other name.
            event.info = last;
            return true;
        }
        return change_to(info, event);
    }

    bool change_to(const LinkInfo& info, LinkEvent& event)
    {
        // Tested first, so a link that appears already up gives a single added event, with info.up
        // telling the rest. Without this order it could be taken for went_up.
        if (!exists) {
            event.change = LinkChange::added;
        } else if (info.up != up) {
            event.change = info.up ? LinkChange::went_up : LinkChange::went_down;
        } else {
            // Everything else ends here, even a message in which no field differs from the last
            // one.
            event.change = LinkChange::changed;
        }
        exists = true;
        up = info.up;
        last = info;
        event.info = info;
        return true;
    }

    // After lost notifications: read the link and report how it differs from what was known.
    bool resynchronise(LinkEvent& event, int& error_number)
    {
        // The reply is read into the same buffer, so the positions of the old datagram have to go
        // first. Returns true with an event; false with error_number unchanged means there is
        // nothing to report, and false with it set means the read failed.
        length = offset = 0;
        LinkInfo info;
        const int fetched = fetch_link(requests, name, info, buffer.data(), buffer.size());
        if (fetched == ENODEV) {
            // It was gone before and still is, so anything that happened in between leaves no
            // difference to report.
            if (!exists) {
                return false;
            }
            exists = up = false;
            event.change = LinkChange::removed;
            event.info = last;
            return true;
        }
        if (fetched != 0) {
            error_number = fetched;
            return false;
        }
        // A link that exists always yields an event here, at least changed, because the lost
        // messages may have been about anything.
        return change_to(info, event);
    }
};

// These are defaulted here, where State is a complete type, which destroying the owned State
// requires.
LinkWatcher::LinkWatcher() noexcept = default;
LinkWatcher::~LinkWatcher() = default;
LinkWatcher::LinkWatcher(LinkWatcher&& other) noexcept = default;
LinkWatcher& LinkWatcher::operator=(LinkWatcher&& other) noexcept = default;

// Builds the whole state locally and stores it only at the end, so after a failure the watcher is
// closed, even if it was watching another name before. A missing interface is no failure: its
// appearance is then reported as added.
LinkStatus LinkWatcher::open(std::string_view interface_name)
{
    close();
    if (interface_name.empty() || interface_name.size() >= IFNAMSIZ) {
        return LinkStatus(LinkOperation::watch, interface_name, LinkError::no_such_interface, EINVAL,
                          "an interface name has 1 to 15 characters");
    }
    auto state = std::make_unique<State>();
    std::memcpy(state->name, interface_name.data(), interface_name.size());
    state->buffer.resize(kBufferSize);
    if (const int error_number = state->events.open(RTMGRP_LINK); error_number != 0) {
        return unavailable_status(LinkOperation::watch, interface_name, error_number);
    }
    if (const int error_number = state->requests.open(0); error_number != 0) {
        return unavailable_status(LinkOperation::watch, interface_name, error_number);
    }
    // Non-blocking, so a caller can wait on native_handle in its own event loop and then drain the
    // socket with next.
    const int descriptor = mnl_socket_get_fd(state->events.get());
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    // Subscribed first, then read: a change in between shows as an event, never goes unseen.
    LinkInfo info;
    const int fetched = fetch_link(state->requests, interface_name, info, state->buffer.data(), state->buffer.size());
    if (fetched == 0) {
        state->exists = true;
        state->up = info.up;
        state->last = info;
    } else if (fetched != ENODEV) {
        return LinkStatus(LinkOperation::watch, interface_name, LinkError::system, fetched,
                          "reading the link: " + reason_from_errno(fetched));
    }
    state_ = std::move(state);
    return {};
}

void LinkWatcher::close() noexcept
{
    // Destroying the State closes both sockets.
    state_.reset();
}

bool LinkWatcher::is_open() const noexcept
{
    return state_ != nullptr;
}

// For waiting until the socket is readable; the watcher keeps ownership, and -1 means it is not
// open. Events may already be buffered from an earlier datagram, so next should be called until it
// returns false before waiting again.
int LinkWatcher::native_handle() const noexcept
{
    return state_ ? mnl_socket_get_fd(state_->events.get()) : -1;
}

bool LinkWatcher::exists() const noexcept
{
    // Answers from the events delivered so far and does not ask the kernel; is_up works the same
    // way.
    return state_ && state_->exists;
}

bool LinkWatcher::is_up() const noexcept
{
    return state_ && state_->up;
}

// Returns true with one event. False with error_number 0 means nothing is pending, and false with
// another value is a failure. It never waits for a notification, though recovery after an overrun
// does wait for the kernel's reply.
bool LinkWatcher::next(LinkEvent& event, int& error_number) noexcept
{
    error_number = 0;
    if (!state_) {
        error_number = EBADF;
        return false;
    }
    State& state = *state_;
    for (;;) {
        // Messages left over from the last datagram come before a new one is received, which keeps
        // the events in order and the buffer intact.
        while (state.offset < state.length) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(state.buffer.data() + state.offset);
            int left = static_cast<int>(state.length - state.offset);
            // A damaged or cut-off message gives no reliable start for the next one, so the rest
            // of the datagram is dropped.
            if (!mnl_nlmsg_ok(header, left)) {
                state.offset = state.length;
                break;
            }
            mnl_nlmsg_next(header, &left);
            // Moved on before the message is examined, so the next call continues behind it when
            // this one returns an event. With 200 bytes in the buffer and a first message of 96,
            // left becomes 104 and offset 96.
            state.offset = state.length - static_cast<std::size_t>(left);
            LinkInfo info;
            // Messages about other links produce no event and the loop goes on.
            if (read_link(header, info) && state.event_from(header->nlmsg_type, info, event)) {
                return true;
            }
        }
        const ssize_t got = ::recv(native_handle(), state.buffer.data(), state.buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            // ENOBUFS is an overrun of the socket's receive queue and not a broken socket, so
            // watching can continue.
            if (error == ENOBUFS) {
                // The kernel dropped notifications: what they said is read from the link itself.
                if (state.resynchronise(event, error_number)) {
                    return true;
                }
                // With no error and no event the link is still absent, and reading goes on with
                // whatever is queued.
                if (error_number != 0) {
                    return false;
                }
                continue;
            }
            // An empty queue is the normal end and leaves error_number at 0.
            if (error != EAGAIN && error != EWOULDBLOCK) {
                error_number = error;
            }
            return false;
        }
        state.length = static_cast<std::size_t>(got);
        state.offset = 0;
    }
}

#else  // built without libmnl: every operation says so, and callers keep their own ways

namespace {
// Gives the operations of this build one common failure, marked unavailable, so that a caller can
// tell it from a problem with the interface.
LinkStatus not_built(LinkOperation operation, std::string_view name)
{
    return LinkStatus(operation, name, LinkError::unavailable, EOPNOTSUPP,
                      "rtnetlink support is not built into this library (CANLIB_RTNETLINK=OFF)");
}
}  // namespace

bool available() noexcept
{
    return false;
}

LinkStatus query(std::string_view interface_name, LinkInfo&)
{
    return not_built(LinkOperation::query, interface_name);
}

LinkStatus list_can_interfaces(std::vector<LinkInfo>& interfaces)
{
    // Cleared as in the build with libmnl, so the caller never keeps an old list.
    interfaces.clear();
    return not_built(LinkOperation::list, "");
}

LinkStatus configure(std::string_view interface_name, const LinkSettings&)
{
    return not_built(LinkOperation::configure, interface_name);
}

LinkStatus create_vcan(std::string_view interface_name)
{
    return not_built(LinkOperation::create, interface_name);
}

// Empty, but it has to be defined so that the members below can destroy and move the pointer to
// it.
struct LinkWatcher::State {};

LinkWatcher::LinkWatcher() noexcept = default;
LinkWatcher::~LinkWatcher() = default;
LinkWatcher::LinkWatcher(LinkWatcher&& other) noexcept = default;
LinkWatcher& LinkWatcher::operator=(LinkWatcher&& other) noexcept = default;

LinkStatus LinkWatcher::open(std::string_view interface_name)
{
    // Opening never succeeds here, so the remaining members answer as a closed watcher does.
    return not_built(LinkOperation::watch, interface_name);
}

void LinkWatcher::close() noexcept {}

bool LinkWatcher::is_open() const noexcept
{
    return false;
}

int LinkWatcher::native_handle() const noexcept
{
    return -1;
}

bool LinkWatcher::exists() const noexcept
{
    return false;
}

bool LinkWatcher::is_up() const noexcept
{
    return false;
}

bool LinkWatcher::next(LinkEvent&, int& error_number) noexcept
{
    // The same answer as next gives on a watcher that is not open in the libmnl build.
    error_number = EBADF;
    return false;
}

#endif

}  // namespace canlib::link
