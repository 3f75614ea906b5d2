// The transceiver's hand-written half: opening the socket, writing frames and waiting for them.
#include "transceiver.hpp"

#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "transceiver_steps.hpp"

namespace canlib {

Transceiver::Transceiver() : frame_{}, socket_{-1} {}

Transceiver::Transceiver(std::string interface_name, std::vector<can_filter> filters) : frame_{}, socket_{-1}
{
    socket_ = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (socket_ < 0) {
        std::printf("Cant Init CAN Socket");
        return;
    }

    ifreq request{};
    if (interface_name.size() >= sizeof request.ifr_name) {
        // It would not fit ifr_name with its terminating zero; a cut name could be another interface.
        std::printf("CAN interface name too long (at most %zu characters): %s", sizeof request.ifr_name - 1,
                    interface_name.c_str());
        return;
    }
    std::memcpy(request.ifr_name, interface_name.c_str(), interface_name.size() + 1);
    if (::ioctl(socket_, SIOCGIFINDEX, &request) < 0) {
        // Binding to index 0 would listen on every CAN interface: stay unbound instead.
        std::perror("Interface lookup");
        std::printf("Cant find CAN interface %s", interface_name.c_str());
        return;
    }

    // The vector is already one contiguous array of can_filter records; an empty one installs a
    // zero-length list, which delivers no frames to this socket.
    // The kernel refuses more than CAN_RAW_FILTER_MAX filters; the socket would then receive every
    // frame, so say so rather than fail silently. Opening goes on, as for the other steps.
    if (::setsockopt(socket_, SOL_CAN_RAW, CAN_RAW_FILTER, filters.empty() ? nullptr : filters.data(),
                     static_cast<socklen_t>(filters.size() * sizeof(can_filter))) < 0) {
        std::perror("Filter");
        std::printf("Cant set %zu CAN filters on %s", filters.size(), interface_name.c_str());
    }

    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = request.ifr_ifindex;
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        std::perror("Bind");
        std::printf("Cant Bind CAN Bus Socket");
    }
}

Transceiver::~Transceiver() = default;

bool Transceiver::receive(int timeout_us)
{
    can_frame frame;
    if (!read(frame, timeout_us)) {
        return false;
    }
    return detail::dispatch(frame);
}

bool Transceiver::read(can_frame& frame, int timeout_us)
{
    if (timeout_us < 0) {
        return false;
    }
    // poll has no limit on descriptor numbers (select's set ends at 1024). A negative descriptor is
    // ignored, so a transceiver without a socket sleeps for the time-out and reports nothing.
    pollfd waiting{socket_, POLLIN, 0};
    const timespec limit{timeout_us / 1000000, static_cast<long>(timeout_us % 1000000) * 1000};
    if (::ppoll(&waiting, 1, &limit, nullptr) <= 0 || socket_ < 0) {
        return false;
    }
    return ::read(socket_, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame);
}

namespace detail {

void report_pack_failure()
{
    std::perror("Pack");
    std::printf("CAN Frame size unacceptable");
}

void write_frame(int socket, const can_frame& frame)
{
    if (::write(socket, &frame, sizeof frame) < 0) {
        std::perror("Write to device: ");
        std::printf("Not able to write to socket can");
    }
}

}  // namespace detail

}  // namespace canlib
