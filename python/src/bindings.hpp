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

// vxbus.Database, vxbus.Message and vxbus.Signal: a database and a message or signal of it.
struct DatabaseRef {
    const Database* database;
};
struct MessageRef {
    const Database* database;
    const MessageInfo* info;
};
struct SignalRef {
    const Database* database;
    const MessageInfo* message;
    const SignalInfo* info;
};

// A database given by name or Database object (None: can1); an unknown name raises
// UnknownNameError naming the nearest ones and every one there is.
const Database& resolve_database(const py::handle& key);

// A message of the database given by name, identifier or Message object; unknown ones raise
// UnknownNameError naming the nearest matches, a Message of another database names both.
const MessageInfo& resolve_message(const Database& database, const py::handle& key);
const SignalInfo& resolve_signal(const MessageInfo& message, std::string_view name);

// The bytes of a bytes-like object or a sequence of integers 0..255.
std::string payload_bytes(const py::handle& data);

// Decodes one payload of the message into {signal: value}: physical floats, or raw ints.
// Multiplexed signals that the frame does not carry are left out.
py::dict decode_payload(const MessageInfo& message, const std::uint8_t* data, std::size_t size, bool raw);

// The payload of the message from signal values (a mapping and keywords), range-checked unless
// allow_out_of_range: what encode() gives.
py::bytes encode_values(const MessageInfo& message, const py::handle& values, const py::kwargs& signals, bool raw,
                        bool allow_out_of_range);

void register_database(py::module_& module);
void register_logs(py::module_& module);
void register_bus(py::module_& module);

}  // namespace vxbus
