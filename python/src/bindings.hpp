// Shared pieces of the extension module: its exception types, name lookups with suggestions and
// payload conversion; each bindings_*.cpp registers one part of the module.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.hpp"

namespace vxbus {

namespace py = pybind11;

struct Exceptions {
    py::object error;           // vxbus.Error, base of the others
    py::object unknown_name;    // UnknownNameError(Error, LookupError)
    py::object range;           // RangeError(Error, ValueError)
    py::object frame;           // FrameError(Error, ValueError)
    py::object log;             // LogError(Error, ValueError), with .path and .line
    py::object bus;             // BusError(Error, OSError)
};
const Exceptions& exceptions();

// Raises the exception type with the message (never returns).
[[noreturn]] void raise(const py::object& type, const std::string& message);

// A message given by name, identifier or Message object; unknown ones raise UnknownNameError naming
// the nearest matches.
const MessageInfo& resolve_message(const py::handle& key);
const SignalInfo& resolve_signal(const MessageInfo& message, std::string_view name);

// The bytes of a bytes-like object or a sequence of integers 0..255.
std::string payload_bytes(const py::handle& data);

// Decodes one payload of the message into {signal: value}: physical floats, or raw ints.
// Multiplexed signals that the frame does not carry are left out.
py::dict decode_payload(const MessageInfo& message, const std::uint8_t* data, std::size_t size, bool raw);

void register_database(py::module_& module);
void register_logs(py::module_& module);
void register_bus(py::module_& module);

}  // namespace vxbus
