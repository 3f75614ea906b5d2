// vxbus.Frame and its decoding.
#include <Python.h>
#include <pybind11/stl.h>

#include <cstdio>

#include "frame.hpp"

namespace vxbus {

// Turns a CAN frame into a message name and its signal values, and gives Python the Frame type
// that carries it. decode_frame() first refuses the kinds of frame that the frame's database
// cannot hold, then looks the message up, so that each refusal can say why. Python's
// Frame.decode() goes through decode_frame_as_asked(), which can answer None before decode_frame()
// gets to raise. Frames are filled in by the constructor bound here or by C++ code, and their
// fields are read-only for Python.
py::tuple decode_frame(const Frame& frame, bool raw)
{
    const Database& database = database_of(frame);
    // A kind of frame that no message of the database is (can1's messages are all classic frames
    // with standard identifiers).
    const bool no_fd = frame.is_fd && !database.has_fd();
    const bool no_extended = frame.is_extended_id && !database.has_extended();
    if (frame.is_error_frame || frame.is_remote_frame || no_fd || no_extended) {
        // Several conditions can hold at once; the first one in the order error, remote, CAN FD,
        // extended names the frame. An extended CAN FD frame refused on both counts is reported as
        // a CAN FD frame.
        const char* kind = frame.is_error_frame ? "an error frame"
                           : frame.is_remote_frame ? "a remote frame"
                           : no_fd                ? "a CAN FD frame"
                                                  : "an extended frame";
        raise(exceptions().frame, std::string(kind) + " carries no " + database.name() + " message" +
                                      (no_fd ? " (" + database.name() + " holds classic frames only)" : ""));
    }
    const MessageInfo* message = message_of(frame);
    if (message == nullptr) {
        // A standard and an extended identifier can have the same number, so the flag bit goes
        // into both the lookup key and the error text to keep them apart.
        const std::uint32_t id = frame.frame_id | (frame.is_extended_id ? canlib::logs::kExtendedFrameId : 0U);
        // A second search for CAN FD frames only: message_of() found nothing for this one, so a
        // hit by identifier alone means that the identifier is known but belongs to a classic
        // message. Without it the error would call a known identifier unknown.
        const MessageInfo* classic = frame.is_fd ? database.find_message(id) : nullptr;
        raise(exceptions().frame, classic != nullptr
                                      ? std::string(classic->name) + " (" + format_id(id) +
                                            ") is a classic frame's message, not a CAN FD frame's"
                                      : "no message of " + database.name() + " has " +
                                            (frame.is_extended_id ? "extended " : "") + "identifier " + format_id(id));
    }
    // The payload goes over with its actual size, not with the length that the message expects,
    // and its chars are viewed as unsigned bytes.
    return py::make_tuple(message->name,
                          decode_payload(*message, reinterpret_cast<const std::uint8_t*>(frame.data.data()),
                                         frame.data.size(), raw));
}

namespace {

// Frame.decode(): errors="ignore" gives None for frames that decode_frame() refuses.
py::object decode_frame_as_asked(const Frame& frame, bool raw, const std::string& errors)
{
    // The option is checked before the frame is looked at, so a misspelt value raises ValueError
    // even for a frame that would decode.
    if (errors != "raise" && errors != "ignore") {
        PyErr_SetString(PyExc_ValueError, "errors must be 'raise' or 'ignore'");
        throw py::error_already_set();
    }
    if (errors == "ignore") {
        // Frames of no message of the database, and payloads too short for theirs: None, never an exception.
        const MessageInfo* message = message_of(frame);
        // Testing in advance, rather than catching what decode_frame() throws, lets its other
        // exceptions still reach the caller. For a message of 8 bytes a payload of 6 gives None,
        // while one of 9 passes this test.
        if (message == nullptr || frame.data.size() < message->length) {
            return py::none();
        }
    }
    return decode_frame(frame, raw);
}

}  // namespace

void register_frame(py::module_& module)
{
    py::class_<Frame>(module, "Frame", R"doc(One CAN frame with its time stamp (from a log or the bus).

    >>> frame = vxbus.Frame(0x776, bytes.fromhex("DC0500003CF6FFFF"))
    >>> frame.decode()
    ('inverter_velocity', {'inverter_1_velocity': 1.5, 'inverter_2_velocity': -2.5})
    >>> frame.message.name, frame.timestamp, frame.interface
    ('inverter_velocity', None, '')

timestamp is in seconds since the epoch (float), None when the source gave none. line is the
frame's line in its log file (0 for frames from the bus).

A CAN FD frame (is_fd) has up to 64 bytes and the flags bitrate_switch (BRS) and
error_state_indicator (ESI), named as python-can's Message names them. An FD frame carries only a
message longer than 8 bytes, and an extended frame (is_extended_id) only a message with a 29-bit
identifier: can1 holds classic frames with standard identifiers only, so for can1 such frames
have message None and decode() raises FrameError.

    >>> vxbus.Frame(0x123, bytes(64), is_fd=True, bitrate_switch=True))doc")
        .def(py::init([](std::uint32_t frame_id, const py::object& data, std::optional<double> timestamp,
                         std::string interface, bool is_extended_id, bool is_fd, bool bitrate_switch,
                         bool error_state_indicator) {
                 // The constructor has no argument for database, line, is_remote_frame and
                 // is_error_frame, so these keep the defaults of Frame and Python code cannot
                 // choose them here.
                 Frame frame;
                 frame.frame_id = frame_id;
                 frame.data = payload_bytes(data);
                 // dlc is the number of payload bytes, not the 4-bit length code of CAN FD: 64
                 // bytes give 64, not 15.
                 frame.dlc = static_cast<unsigned>(frame.data.size());
                 frame.timestamp = timestamp;
                 frame.interface = std::move(interface);
                 frame.is_extended_id = is_extended_id;
                 frame.is_fd = is_fd;
                 frame.bitrate_switch = bitrate_switch;
                 frame.error_state_indicator = error_state_indicator;
                 return frame;
             }),
             py::arg("frame_id"), py::arg("data") = py::bytes(), py::kw_only(), py::arg("timestamp") = py::none(),
             py::arg("interface") = "", py::arg("is_extended_id") = false, py::arg("is_fd") = false,
             py::arg("bitrate_switch") = false, py::arg("error_state_indicator") = false)
        .def_readonly("timestamp", &Frame::timestamp)
        .def_readonly("interface", &Frame::interface)
        .def_readonly("frame_id", &Frame::frame_id)
        .def_readonly("is_extended_id", &Frame::is_extended_id)
        .def_readonly("is_remote_frame", &Frame::is_remote_frame)
        .def_readonly("is_error_frame", &Frame::is_error_frame)
        .def_readonly("is_fd", &Frame::is_fd)
        .def_readonly("bitrate_switch", &Frame::bitrate_switch, "CAN FD: the data phase ran at the data bit rate.")
        .def_readonly("error_state_indicator", &Frame::error_state_indicator,
                      "CAN FD: the sender was error-passive.")
        .def_readonly("dlc", &Frame::dlc)
        .def_property_readonly("data", [](const Frame& frame) { return py::bytes(frame.data); })
        .def_readonly("line", &Frame::line)
        .def_property_readonly(
            "message",
            [](const Frame& frame) -> py::object {
                // Each access makes a new MessageRef that points at the database and the message
                // instead of copying them, so both have to outlive it.
                const MessageInfo* message = message_of(frame);
                return message != nullptr ? py::cast(MessageRef{&database_of(frame), message}) : py::none();
            },
            "The frame's Message in its database, or None when it carries none.")
        .def_property_readonly(
            "database", [](const Frame& frame) { return DatabaseRef{&database_of(frame)}; },
            "The Database whose messages message and decode() look for: the one it was read or received with "
            "(Database.read_log, Bus(..., database=...)), can1 otherwise.")
        .def("decode", &decode_frame_as_asked, py::kw_only(), py::arg("raw") = false, py::arg("errors") = "raise",
             R"doc((message name, {signal: value}) as vxbus.decode() gives.

A frame of no message of its database (an unknown identifier, remote and error frames, a CAN FD
frame of a classic message) or with a payload too short for its message raises FrameError, or gives None with
errors="ignore":

    >>> for frame in bus:
    ...     decoded = frame.decode(errors="ignore")
    ...     if decoded is not None:
    ...         name, values = decoded)doc")
        .def("__repr__", [](const Frame& frame) {
            // The number of digits shows the kind of identifier: a standard 0x12 prints as 012, an
            // extended 0x12 as 00000012.
            char id[16];
            std::snprintf(id, sizeof id, frame.is_extended_id ? "%08X" : "%03X", frame.frame_id);
            std::string text = "<Frame ";
            if (frame.timestamp) {
                char time[32];
                // A time of 1.5 prints as "(1.500000) " with the separating space included, so a
                // frame without a time leaves no gap. snprintf cuts off whatever does not fit in
                // the buffer.
                std::snprintf(time, sizeof time, "(%.6f) ", *frame.timestamp);
                text += time;
            }
            if (!frame.interface.empty()) {
                text += frame.interface + " ";
            }
            // Two # mark a CAN FD frame as in candump's format, but the payload follows at once,
            // without the flags digit. A classic frame 0x776 with the one byte 0x01 gives <Frame
            // 776#01>.
            text += std::string(id) + (frame.is_fd ? "##" : "#");

            if (frame.is_remote_frame) {
                text += "R";
            }
            for (const char byte : frame.data) {
                char digits[3];
                // The cast matters where char is signed: the byte F6 would be widened to FFFFFFF6,
                // and the three-character buffer would keep just "FF" of it.
                std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(byte));
                text += digits;
            }
            return text + ">";
        });
}

}  // namespace vxbus
