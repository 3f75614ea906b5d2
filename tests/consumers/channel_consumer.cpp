// A program of another project using the installed canlib::Channel without a bus: a socket pair
// stands in for the interface; a frame written at the far end reaches its typed handler, a sent
// record arrives there packed, and opening or querying a missing interface is a status naming it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "can_link.hpp"
#include "channel.hpp"

namespace decoded = canlib::frame::decoded::can1;

// Exercises the channel in two halves: calls on an interface that does not exist, checked through
// the status they return, then one frame in each direction over a datagram socket pair. A failed
// check is counted and the rest still run, so one run can show several mismatches; only a failed
// socketpair() ends the program early. The exit code is 0 only if the count stayed at zero.
int main()
{
    int failures = 0;
    const auto expect = [&failures](bool condition, const char* what) {
        if (!condition) {
            std::printf("channel_consumer: FAILED: %s\n", what);
            ++failures;
        }
    };

    canlib::Channel missing;
    const auto status = missing.open("vxnone0");
    expect(!status.ok() && status.message().find("vxnone0") != std::string::npos,
           "opening a missing interface reports it by name");

    canlib::link::LinkInfo info;
    const auto link_status = canlib::link::query("vxnone0", info);
    expect(link_status.error() == canlib::link::LinkError::no_such_interface &&
               link_status.message().find("vxnone0") != std::string::npos,
           "querying a missing interface's link reports it by name");
    expect(canlib::link::format_bitrate(500000) == "500k", "bit rates read as teams write them");

    // SOCK_DGRAM keeps message boundaries, so one write() of a can_frame is one whole frame to the
    // reader, as on a CAN socket.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) != 0) {
        std::perror("channel_consumer: socketpair");
        return 1;
    }
    canlib::Channel channel;
    expect(channel.adopt(ends[0], "pair").ok(), "adopt a socket pair");
    // Starts at a value the test frame does not decode to, so a handler that never ran cannot pass
    // for 87.0.
    double soc = -1.0;
    channel.on<decoded::ams_status_t>(
        [&soc](const canlib::Channel::ReceivedFrame&, const can1_ams_status_t&, const decoded::ams_status_t& status) {
            soc = status.soc;
        });

    can_frame frame{};
    frame.can_id = CAN1_AMS_STATUS_FRAME_ID;
    frame.can_dlc = CAN1_AMS_STATUS_LENGTH;
    // Raw 87 in byte 1 decodes to soc 87.0; the way back below puts 42.0 into the same byte as 42.
    frame.data[1] = 87;
    expect(write(ends[1], &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame), "write a frame");
    const auto received = channel.receive(100000);
    expect(received.status.ok() && received.count == 1 && soc == 87.0, "the frame reaches its handler");

    decoded::ams_status_t status_record;
    status_record.soc = 42.0;
    expect(channel.send(status_record).ok(), "send a record");
    can_frame sent{};
    expect(read(ends[1], &sent, sizeof sent) == static_cast<ssize_t>(sizeof sent) &&
               sent.can_id == CAN1_AMS_STATUS_FRAME_ID && sent.data[1] == 42,
           "the sent frame carries the packed record");
    // Only the far end is closed here; ends[0] went to the channel in adopt().
    close(ends[1]);

    if (failures == 0) {
        std::printf("channel_consumer: received, dispatched and sent through a socket pair\n");
    }
    return failures == 0 ? 0 : 1;
}
