// vxbus.Database, vxbus.Message, vxbus.Signal, databases(), database(), message(), decode() and
// encode(): the databases the module is built with by name, can1 for the module-level functions.
#include <Python.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "bindings.hpp"
#include "frame.hpp"

namespace vxbus {

namespace {

// "; did you mean a, b or c?" for the names the logs library's matcher finds, or nothing.
std::string did_you_mean(const std::vector<std::string_view>& close)
{
    // The empty string lets callers append the result unconditionally: an error text with no near
    // match simply ends where it was.
    if (close.empty()) {
        return "";
    }
    std::string text = "; did you mean ";
    // The separator is chosen before the name is appended. With three names, i = 0 adds nothing, i
    // = 1 adds ", " and i = 2, the last, adds " or ". With two names the second is already the
    // last, giving "a or b".
    for (std::size_t i = 0; i < close.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == close.size() ? " or " : ", ");
        text += close[i];
    }
    return text + "?";
}

// Converts a Python integer to the 64-bit pattern that the record setters take. The result is
// ambiguous on its own for an unsigned 64-bit signal: -1 and 2^64 - 1 both come back as -1, so
// encode_values has to look at the Python value again to tell them apart.
std::int64_t to_int64(const py::handle& value, const SignalInfo& signal)
{
    // Accepts int and objects with __index__, such as NumPy integers. A float has no __index__ and
    // is refused here, so 3.7 raises TypeError instead of losing its fraction. bool is a subclass
    // of int and passes as 0 or 1.
    if (!PyLong_Check(value.ptr()) && !PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string("raw value of ") + signal.name + " must be an int, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    }
    // PyNumber_Index returns a new reference, which the steal hands to the py::object so it is
    // released on each exit, exceptions included. It is null when the object's own __index__
    // raised, and that exception is passed on.
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    int overflow = 0;
    // On overflow this call returns -1 and sets the flag to 1 or -1 without setting a Python
    // exception. The flag must therefore be examined before the -1 check further down.
    const long long raw = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow > 0 && raw_is_uint64(signal)) {
        // 2^63 to 2^64 - 1: the field's bits, as decode gives them back.
        const unsigned long long bits = PyLong_AsUnsignedLongLong(index.ptr());
        // The largest unsigned value doubles as the error return, so the error indicator decides.
        // 2^64 - 1 is a valid result and is returned as -1; 2^64 gives the same number with
        // OverflowError set and falls through.
        if (!(bits == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
            return static_cast<std::int64_t>(bits);
        }
        // Python's OverflowError is dropped because the range error below replaces it. Left
        // pending, it would disturb the Python calls that build that message.
        PyErr_Clear();
    }
    // Reached with a value below -2^63, with one from 2^63 on when the signal is not an unsigned
    // 64-bit one, and with one from 2^64 on for such a signal. This check is about the integer
    // type alone, so allow_out_of_range does not switch it off.
    if (overflow != 0) {
        raise(exceptions().range, std::string(signal.name) + " = raw " + std::string(py::str(value)) +
                                      " does not fit a 64-bit integer");
    }
    // -1 is an ordinary raw value, so it counts as a failure only when Python has an exception
    // set.
    if (raw == -1 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return raw;
}

// Converts a Python number to the physical value that the signal's encode takes. It checks no
// range; encode_values does that with the result.
double to_double(const py::handle& value, const SignalInfo& signal)
{
    // str has no __float__, so the text "1.5" is refused rather than parsed. Types such as Decimal
    // and Fraction get in through __float__, and integer-like objects through __index__.
    if (!PyFloat_Check(value.ptr()) && !PyLong_Check(value.ptr()) && !PyIndex_Check(value.ptr()) &&
        !PyObject_HasAttrString(value.ptr(), "__float__")) {
        throw py::type_error(std::string("value of ") + signal.name + " must be a number, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    }
    const double physical = PyFloat_AsDouble(value.ptr());
    // -1.0 is both a legal value and the error return, so the error indicator separates them. An
    // int too large for a double ends here as Python's OverflowError, not as the module's range
    // error.
    if (physical == -1.0 && PyErr_Occurred()) {
        throw py::error_already_set();
    }
    return physical;
}

}  // namespace

// Packs in stages: collect name and value pairs, convert and range-check them one by one, store
// them in a raw record, test the multiplexing, then pack the record into bytes. A failure at any
// stage throws before a payload is returned, so the caller gets a complete payload or an
// exception.
py::bytes encode_values(const MessageInfo& message, const py::handle& values, const py::kwargs& signals, bool raw,
                        bool allow_out_of_range)
{
    // Signal name -> value, from the mapping and the keywords together.
    std::map<std::string, py::object> given;
    // The argument is reinterpreted as a dict without a check, so it must already be one. Keyword
    // arguments are; other mappings are converted before the call.
    auto collect = [&](const py::handle& mapping) {
        for (auto item : py::reinterpret_borrow<py::dict>(mapping)) {
            // Keys go through str(), so two different keys with the same text count as the same
            // signal.
            std::string name = py::str(item.first);
            // emplace refuses a name that is already there, which catches a signal given both in
            // the mapping and as a keyword. Without the check the keyword value would be dropped
            // silently, since the mapping is collected first.
            if (!given.emplace(name, py::reinterpret_borrow<py::object>(item.second)).second) {
                throw py::type_error(std::string(message.name) + ": signal " + name + " given twice");
            }
        }
    };
    if (!values.is_none()) {
        // PyMapping_Check is true for str too, because strings can be subscripted, so str is
        // excluded by name.
        if (!PyMapping_Check(values.ptr()) || PyUnicode_Check(values.ptr())) {
            throw py::type_error("values must be a mapping of signal names to values");
        }
        // py::dict keeps an existing dict and runs dict() on another mapping, which provides the
        // real dict that collect relies on.
        collect(py::dict(py::reinterpret_borrow<py::object>(values)));
    }
    collect(signals);

    RecordStorage record;
    // The record must be initialised before the first set: signals that are not given keep what
    // init wrote, and the multiplexing test and pack read the record afterwards.
    message.init(record.bytes);
    // One slot for each signal of the message, null until the signal is given. The multiplexing
    // test uses it to leave signals the caller did not mention out of consideration.
    std::vector<const SignalInfo*> chosen(message.signal_count, nullptr);
    // The map iterates in name order, not in the caller's order, so with several bad signals the
    // alphabetically first one is reported.
    for (const auto& [name, value] : given) {
        const SignalInfo& signal = resolve_signal(message, name);
        // The subtraction gives the array index only because resolve_signal returns a reference
        // into message.signals. A copy of the SignalInfo would make the index meaningless.
        const std::size_t position = static_cast<std::size_t>(&signal - message.signals);
        if (raw) {
            const std::int64_t raw_value = to_int64(value, signal);
            // A value from 2^63 on of an unsigned 64-bit signal (it came in as one, not as a negative
            // int): in range only where the raw range is the whole field.
            const bool above_int64 = raw_value < 0 && raw_is_uint64(signal) && py::int_(value) > py::int_(0);
            // The signed comparison in raw_range_problem would see such a value as negative, so it
            // is handled separately. If the raw range covers the whole field the value passes both
            // checks: 2^64 - 1 is stored as the pattern -1.
            if (!allow_out_of_range && above_int64 && !whole_unsigned_64(signal)) {
                const RawBounds bounds = sendable_bounds(signal);
                raise(exceptions().range, std::string(message.name) + ": " + signal.name + " = raw " +
                                              std::string(py::str(value)) + " is out of range (allowed raw " +
                                              std::to_string(bounds.minimum) + " to " +
                                              std::to_string(bounds.maximum) + ")");
            }
            // Signed, smaller and genuinely negative values are compared as they are. The helper
            // returns a text when there is a problem, and the message name is put in front.
            if (!allow_out_of_range && !above_int64) {
                if (auto problem = raw_range_problem(signal, raw_value)) {
                    raise(exceptions().range, std::string(message.name) + ": " + *problem);
                }
            }
            signal.set(record.bytes, raw_value);
        } else {
            const double physical = to_double(value, signal);
            if (!allow_out_of_range && signal.is_float) {
                // A float field: the log library's check, since its raw bounds are field values, not bits.
                const canlib::logs::RawCheck check = canlib::logs::check_value(signal, physical);
                // Both conditions must hold: the value has to be representable in the field and
                // lie inside the database's raw range.
                if (!check.fits_bits || !check.in_raw_range) {
                    const canlib::logs::SendableRange range = canlib::logs::sendable_range(signal);
                    // repr gives the shortest text that reads back as the same double, so a bound
                    // of 0.1 appears as 0.1, where std::to_string would print 0.100000.
                    const auto number = [](double bound) { return std::string(py::repr(py::float_(bound))); };
                    raise(exceptions().range, std::string(message.name) + ": " + signal.name + " = " +
                                                  number(physical) + " is out of range (allowed " +
                                                  number(range.physical_low) + " to " +
                                                  number(range.physical_high) + ")");
                }
            } else if (!allow_out_of_range) {
                // The check works on the physical value, before encode. Afterwards it would be too
                // late, as encode truncates and wraps, and a wrapped raw value can look like a
                // valid one.
                if (auto problem = range_problem(signal, physical)) {
                    raise(exceptions().range, std::string(message.name) + ": " + *problem);
                }
            }
            // With allow_out_of_range the value arrives here unchecked, and the wrapped result is
            // what gets sent.
            signal.set(record.bytes, signal.encode(physical));
        }
        chosen[position] = &signal;
    }
    // A multiplexed signal that the multiplexer does not select would be silently left out of the frame.
    if (const SignalInfo* multiplexer = multiplexer_of(message)) {
        for (const SignalInfo* signal : chosen) {
            if (signal != nullptr && !is_present(*signal, multiplexer, record.bytes)) {
                raise(exceptions().frame, std::string(message.name) + ": " + signal->name + " is carried only when " +
                                              multiplexer->name + " = " + std::to_string(signal->mux_value) +
                                              ", not " + std::to_string(multiplexer->get(record.bytes)));
            }
        }
    }
    // 64 bytes is the largest CAN FD payload, so one buffer serves classic and FD messages. pack
    // gets the capacity and returns the length used, which sets the size of the Python bytes; the
    // rest of the buffer is not exposed.
    std::uint8_t payload[64] = {};
    const int length = message.pack(payload, record.bytes, sizeof payload);
    return py::bytes(reinterpret_cast<const char*>(payload), static_cast<std::size_t>(length));
}

namespace {

// Shared by the byte_order property and the repr of Signal, so both show the same word.
const char* byte_order(const SignalInfo& signal)
{
    return signal.little_endian ? "little_endian" : "big_endian";
}

}  // namespace

// Turns None, a Database or a name into a database reference, and throws for anything else. The
// last statement has no return after it, so raise must not return; the other resolve functions
// rely on that as well.
const Database& resolve_database(const py::handle& key)
{
    if (key.is_none()) {
        return default_database();
    }
    if (py::isinstance<DatabaseRef>(key)) {
        // The cast makes a temporary DatabaseRef, but the reference returned is to the Database it
        // points at, so it outlives the temporary.
        return *key.cast<DatabaseRef>().database;
    }
    if (!PyUnicode_Check(key.ptr())) {
        throw py::type_error("a database is given by name (str) or Database, not " +
                             std::string(py::str(key.get_type().attr("__name__"))));
    }
    const std::string name = key.cast<std::string>();
    if (const Database* database = find_database(name)) {
        return *database;
    }
    std::string known;
    for (const Database& database : databases()) {
        // The separator is left out while the list is empty, giving for example "can1,
        // second_bus".
        known += (known.empty() ? "" : ", ") + database.name();
    }
    raise(exceptions().unknown_name, "unknown database '" + name + "'" + did_you_mean(nearest_databases(name)) +
                                         " (built in: " + known + ")");
}

// Finds a message from a Message object, a name or an identifier. Unlike decode_by_id it reports
// an unknown identifier as an unknown name, since here the key is the caller's choice and not
// something read from a frame.
const MessageInfo& resolve_message(const Database& database, const py::handle& key)
{
    if (py::isinstance<MessageRef>(key)) {
        const MessageRef message = key.cast<MessageRef>();
        // Databases are compared by address. A Message of another database is refused even if this
        // one has a message of the same name, because its layout could differ.
        if (message.database != &database) {
            raise(exceptions().unknown_name, std::string(message.info->name) + " is a message of " +
                                                 message.database->name() + ", not of " + database.name());
        }
        return *message.info;
    }
    if (PyUnicode_Check(key.ptr())) {
        const std::string name = key.cast<std::string>();
        if (const MessageInfo* message = database.find_message(name)) {
            return *message;
        }
        raise(exceptions().unknown_name,
              "unknown message '" + name + "'" + did_you_mean(database.nearest_messages(name)));
    }
    // bool is a subclass of int, so without the second test True would be looked up as identifier
    // 1.
    if (PyLong_Check(key.ptr()) && !PyBool_Check(key.ptr())) {
        const long long frame_id = PyLong_AsLongLong(key.ptr());
        if (frame_id == -1 && PyErr_Occurred()) {
            // An int too large for long long cannot be an identifier. Clearing the OverflowError
            // lets it end in the same unknown-name error as an ordinary miss.
            PyErr_Clear();
        } else if (const MessageInfo* message = database.find_message_by_number(frame_id)) {
            return *message;
        }
        // Python's hex is used since it takes an int of any size, including one that did not fit
        // the conversion above.
        raise(exceptions().unknown_name, "no message has identifier " + std::string(py::str(py::module_::import("builtins").attr("hex")(key))));
    }
    throw py::type_error("a message is given by name (str), identifier (int) or Message, not " +
                         std::string(py::str(key.get_type().attr("__name__"))));
}

// Returns a reference to the signal's own SignalInfo, whose address encode_values turns into an
// array index and the Python Signal keeps as its identity.
const SignalInfo& resolve_signal(const MessageInfo& message, std::string_view name)
{
    if (const SignalInfo* signal = find_signal(message, name)) {
        return *signal;
    }
    raise(exceptions().unknown_name, std::string(message.name) + " has no signal '" + std::string(name) + "'" +
                                         did_you_mean(nearest_signals(message, name)));
}

// Copies the payload into a std::string used as a byte buffer, so the caller's object need not
// stay unchanged during decoding.
std::string payload_bytes(const py::handle& data)
{
    // Python would refuse str as well; testing it first gives a message that names the accepted
    // kinds.
    if (PyUnicode_Check(data.ptr())) {
        throw py::type_error("payload must be bytes-like or a sequence of ints, not str");
    }
    // Takes buffer objects and iterables of ints from 0 to 255, so [0x31, 0x14] becomes two bytes.
    // A plain int raises TypeError, whereas Python's bytes(5) would make five zero bytes.
    const py::object bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(data.ptr()));
    if (!bytes) {
        throw py::error_already_set();
    }
    // The size is passed explicitly because payloads may contain zero bytes, at which a C-string
    // copy would stop.
    return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

// Unpacks into a raw record first and then reads the signals from it. The multiplexer's value must
// be in the record before is_present can decide which signals belong in the result.
py::dict decode_payload(const MessageInfo& message, const std::uint8_t* data, std::size_t size, bool raw)
{
    // Only a short payload is an error. A longer one is accepted, which suits FD frames padded to
    // the next permitted size.
    if (size < message.length) {
        raise(exceptions().frame, std::string(message.name) + " (" + format_id(message.frame_id) + ") needs " +
                                      std::to_string(message.length) + " bytes, the frame has " +
                                      std::to_string(size));
    }
    RecordStorage record;
    message.init(record.bytes);
    message.unpack(record.bytes, data, size);
    const SignalInfo* multiplexer = multiplexer_of(message);
    py::dict result;
    // The dict keeps insertion order, so its keys follow message.signals. Signals that the
    // multiplexer does not select are left out rather than given a placeholder, so callers cannot
    // expect a fixed set of keys.
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        const SignalInfo& signal = message.signals[i];
        if (!is_present(signal, multiplexer, record.bytes)) {
            continue;
        }
        const std::int64_t raw_value = signal.get(record.bytes);
        // The record hands back a signed pattern; -1 becomes 18446744073709551615 here. This
        // mirrors to_int64, so a raw dict from decoding can be given back to encoding.
        if (raw && raw_is_uint64(signal)) {
            // The field's bits as the unsigned value they are: from 2^63 on, not negative.
            result[signal.name] = py::reinterpret_steal<py::object>(
                PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(raw_value)));
        } else if (raw) {
            result[signal.name] = py::int_(raw_value);
        } else {
            result[signal.name] = py::float_(signal.decode(raw_value));
        }
    }
    return result;
}

namespace {

// Every message of the database as Message objects, in its order.
py::tuple message_tuple(const Database& database)
{
    py::tuple all(database.size());
    std::size_t i = 0;
    for (const MessageInfo& message : database) {
        all[i++] = py::cast(MessageRef{&database, &message});
    }
    return all;
}

// decode(): the message of an identifier (as find_message_by_number takes it) and its values;
// FrameError when it has none.
py::tuple decode_by_id(const Database& database, const py::object& frame_id, const py::object& data, bool raw)
{
    // Accepts integer-like objects with __index__, which is wider than resolve_message, where only
    // a true int counts as an identifier. bool is excluded so that True is not taken for
    // identifier 1.
    if (!PyIndex_Check(frame_id.ptr()) || PyBool_Check(frame_id.ptr())) {
        throw py::type_error("frame_id must be an int");
    }
    const py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(frame_id.ptr()));
    if (!index) {
        throw py::error_already_set();
    }
    const long long id = PyLong_AsLongLong(index.ptr());
    const MessageInfo* message = nullptr;
    // An identifier too large for long long leaves message null and ends in the same FrameError as
    // one that is not in the database.
    if (!(id == -1 && PyErr_Occurred())) {
        message = database.find_message_by_number(id);
    }
    // Drops the OverflowError of a failed conversion before more Python calls are made; with no
    // error set it does nothing.
    PyErr_Clear();
    if (message == nullptr) {
        raise(exceptions().frame, "no message of " + database.name() + " has identifier " +
                                      std::string(py::str(py::module_::import("builtins").attr("hex")(frame_id))));
    }
    const std::string bytes = payload_bytes(data);
    return py::make_tuple(message->name, decode_payload(*message, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                       bytes.size(), raw));
}

}  // namespace

// Registers the three classes first and the module-level functions after them. Signal, Message and
// Database objects are small handles of pointers into the databases, so the databases must outlive
// the Python objects. Equality and hash use those pointers, so two handles obtained separately for
// one signal compare equal and share a dict key.
void register_database(py::module_& module)
{
    py::class_<SignalRef>(module, "Signal", R"doc(One signal of a message: its place in the payload, scale, offset and range.

    >>> soc = vxbus.message("ams_status").signal("soc")
    >>> soc.start_bit, soc.length, soc.scale
    The physical value is raw * scale + offset. minimum/maximum are the physical bounds that encode
    accepts; raw_minimum/raw_maximum the raw ones (the database's raw range narrowed to what the
    signal's bits hold).)doc")
        .def_property_readonly("name", [](const SignalRef& s) { return s.info->name; })
        .def_property_readonly("message", [](const SignalRef& s) { return MessageRef{s.database, s.message}; },
                               "The Message this signal belongs to.")
        .def_property_readonly("start_bit", [](const SignalRef& s) { return s.info->start_bit; },
                               "Little-endian: bit position of the least significant bit; big-endian: of the most "
                               "significant bit.")
        .def_property_readonly("length", [](const SignalRef& s) { return s.info->length; }, "Bits, 1 to 32.")
        .def_property_readonly("byte_order", [](const SignalRef& s) { return byte_order(*s.info); },
                               "'little_endian' or 'big_endian'.")
        .def_property_readonly("is_signed", [](const SignalRef& s) { return s.info->is_signed; })
        .def_property_readonly("scale", [](const SignalRef& s) { return s.info->scale; })
        .def_property_readonly("offset", [](const SignalRef& s) { return s.info->offset; })
        .def_property_readonly("raw_minimum", [](const SignalRef& s) { return sendable_bounds(*s.info).minimum; })
        .def_property_readonly("raw_maximum",
                               [](const SignalRef& s) -> py::object {
                                   // The bounds are held as signed 64-bit numbers, which cannot
                                   // express 2^64 - 1. A signal that uses the whole unsigned field
                                   // therefore gets its maximum, 18446744073709551615, built
                                   // separately.
                                   if (whole_unsigned_64(*s.info)) {
                                       return py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(
                                           std::numeric_limits<unsigned long long>::max()));
                                   }
                                   return py::int_(sendable_bounds(*s.info).maximum);
                               })
        .def_property_readonly("minimum", [](const SignalRef& s) { return physical_bounds(*s.info).first; })
        .def_property_readonly("maximum", [](const SignalRef& s) { return physical_bounds(*s.info).second; })
        .def_property_readonly("is_multiplexer",
                               [](const SignalRef& s) { return s.info->mux_role == MuxRole::multiplexer; })
        .def_property_readonly(
            "multiplexer_value",
            [](const SignalRef& s) -> py::object {
                // None keeps a plain signal or the multiplexer itself distinct from a multiplexed
                // signal selected by the value 0.
                if (s.info->mux_role != MuxRole::multiplexed) {
                    return py::none();
                }
                return py::int_(s.info->mux_value);
            },
            "For a multiplexed signal the multiplexer value that selects it, else None.")
        .def_property_readonly(
            "unit",
            [](const SignalRef& s) { return std::string(s.database->description(*s.message, *s.info).unit); },
            "The unit the database gives, or \"\".")
        .def_property_readonly(
            "comment",
            [](const SignalRef& s) { return std::string(s.database->description(*s.message, *s.info).comment); },
            "The database's comment on the signal (CM_), or \"\".")
        .def_property_readonly(
            "value_names",
            [](const SignalRef& s) {
                const canlib::reflection::SignalDescription& about = s.database->description(*s.message, *s.info);
                py::dict names;
                // Names are keyed by raw value, so if a value were listed twice the later name
                // would replace the earlier one.
                for (std::size_t i = 0; i < about.value_name_count; ++i) {
                    names[py::int_(about.value_names[i].raw)] = py::str(about.value_names[i].name);
                }
                return names;
            },
            "The database's names of raw values (VAL_), as a dict from raw value to name; empty when it gives none.")
        .def(
            "decode", [](const SignalRef& s, std::int64_t raw) { return s.info->decode(raw); }, py::arg("raw"),
            "Physical value of a raw value (the codec's decode).")
        .def(
            "encode", [](const SignalRef& s, double physical) { return s.info->encode(physical); },
            py::arg("physical"),
            "Raw value of a physical value, truncated and wrapped exactly as the codec does (no range check).")
        .def(
            "is_in_range", [](const SignalRef& s, std::int64_t raw) { return s.info->is_in_range(raw); },
            py::arg("raw"), "The codec's is_in_range of a raw value.")
        .def("__repr__",
             [](const SignalRef& s) {
                 return "<Signal " + std::string(s.message->name) + "." + s.info->name + " start " +
                        std::to_string(s.info->start_bit) + " length " + std::to_string(s.info->length) + " " +
                        byte_order(*s.info) + ">";
             })
        .def("__eq__", [](const SignalRef& a, const SignalRef& b) { return a.info == b.info; })
        .def("__hash__", [](const SignalRef& s) { return std::hash<const void*>()(s.info); });

    py::class_<MessageRef>(module, "Message", R"doc(One message of a database (of can1 through vxbus.message).

    >>> status = vxbus.message("ams_status")      # or vxbus.message(0x00a)
    >>> status.frame_id, status.length, [s.name for s in status.signals]
    >>> payload = status.encode(soc=55.5)
    >>> status.decode(payload)["soc"])doc")
        .def_property_readonly("name", [](const MessageRef& m) { return m.info->name; })
        .def_property_readonly("database", [](const MessageRef& m) { return DatabaseRef{m.database}; },
                               "The Database this message belongs to.")
        .def_property_readonly("frame_id", [](const MessageRef& m) { return identifier_of(*m.info); },
                               "The identifier: 11 bits, or 29 bits where is_extended_id.")
        .def_property_readonly("is_extended_id", [](const MessageRef& m) { return is_extended(*m.info); },
                               "Whether the identifier is an extended (29-bit) one.")
        .def_property_readonly("is_fd", [](const MessageRef& m) { return is_fd(*m.info); },
                               "Whether the message needs a CAN FD frame (more than 8 bytes).")
        .def_property_readonly("length", [](const MessageRef& m) { return m.info->length; }, "Payload bytes.")
        .def_property_readonly(
            "comment", [](const MessageRef& m) { return std::string(m.database->description(*m.info).comment); },
            "The database's comment on the message (CM_), or \"\".")
        .def_property_readonly(
            "cycle_time",
            [](const MessageRef& m) -> py::object {
                const unsigned milliseconds = m.database->description(*m.info).cycle_time_ms;
                // A cycle time of 0 means the database gives none. Dividing by 1000.0 keeps the
                // fraction: 100 ms gives 0.1, where integer division would give 0. The explicit
                // py::object gives both branches of the conditional a common type.
                return milliseconds == 0 ? py::none() : py::object(py::float_(milliseconds / 1000.0));
            },
            "Seconds between two frames of a cyclic message (GenMsgCycleTime), or None.")
        .def_property_readonly("signals",
                               [](const MessageRef& m) {
                                   py::tuple signals(m.info->signal_count);
                                   for (std::size_t i = 0; i < m.info->signal_count; ++i) {
                                       // Points at the element inside the message's array, not at
                                       // a copy, so that a Signal taken from this tuple equals the
                                       // one that signal() returns.
                                       signals[i] = py::cast(SignalRef{m.database, m.info, &m.info->signals[i]});
                                   }
                                   return signals;
                               },
                               "The signals in payload order (the raw record's field order).")
        .def_property_readonly("signal_names",
                               [](const MessageRef& m) {
                                   py::tuple names(m.info->signal_count);
                                   for (std::size_t i = 0; i < m.info->signal_count; ++i) {
                                       names[i] = py::str(m.info->signals[i].name);
                                   }
                                   return names;
                               })
        .def_property_readonly("multiplexer",
                               [](const MessageRef& m) -> py::object {
                                   if (const SignalInfo* multiplexer = multiplexer_of(*m.info)) {
                                       return py::cast(SignalRef{m.database, m.info, multiplexer});
                                   }
                                   return py::none();
                               },
                               "The multiplexer Signal of a multiplexed message, else None.")
        .def(
            "signal",
            [](const MessageRef& m, const std::string& name) {
                return SignalRef{m.database, m.info, &resolve_signal(*m.info, name)};
            },
            py::arg("name"), "The Signal of that name; UnknownNameError names the nearest ones.")
        .def(
            "decode",
            [](const MessageRef& m, const py::object& data, bool raw) {
                // The named local keeps the bytes alive while decode_payload reads them through a
                // bare pointer.
                const std::string bytes = payload_bytes(data);
                return decode_payload(*m.info, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), raw);
            },
            py::arg("data"), py::kw_only(), py::arg("raw") = false,
            "Signal values of a payload, as decode() gives them.")
        .def(
            "encode",
            [](const MessageRef& m, const py::object& values, bool raw, bool allow_out_of_range,
               const py::kwargs& signals) { return encode_values(*m.info, values, signals, raw, allow_out_of_range); },
            py::arg("values") = py::none(), py::pos_only(), py::kw_only(), py::arg("raw") = false,
            py::arg("allow_out_of_range") = false, "Payload of signal values, as encode() makes it.")
        .def("__repr__",
             [](const MessageRef& m) {
                 return "<Message " + std::string(m.info->name) + " " + format_id(m.info->frame_id) + " length " +
                        std::to_string(m.info->length) + ", " + std::to_string(m.info->signal_count) + " signals>";
             })
        .def("__eq__", [](const MessageRef& a, const MessageRef& b) { return a.info == b.info; })
        .def("__hash__", [](const MessageRef& m) { return std::hash<const void*>()(m.info); });

    py::class_<DatabaseRef>(module, "Database", R"doc(One bus database the module is built with: its messages and codec.

    >>> vxbus.databases()
    ('can1', 'second_bus')
    >>> body = vxbus.database("second_bus")
    >>> body.message("drive_state").frame_id
    600
    >>> body.decode(600, bytes.fromhex("3114"))
    ('drive_state', {'state': 1.0, 'torque_limit': 161.5})
    >>> log = body.decode_log("body.log")          # columns of second_bus's messages
    >>> bus = vxbus.Bus("can0", database=body)     # frames decode with second_bus

The same functions as the module's own (messages, message, decode, encode, read_log, decode_log,
decode_can_message, make_can_message), which are those of can1, the first database. A Message or
Signal belongs to its database: a Message of one given to another raises UnknownNameError.)doc")
        .def_property_readonly("name", [](const DatabaseRef& d) { return d.database->name(); })
        .def_property_readonly("messages", [](const DatabaseRef& d) { return message_tuple(*d.database); },
                               "Every Message, in the database's order.")
        .def(
            "message",
            [](const DatabaseRef& d, const py::object& key) {
                // resolve_message has already refused a Message of another database, so the stored
                // database and message belong together.
                return MessageRef{d.database, &resolve_message(*d.database, key)};
            },
            py::arg("key"), "The Message of a name or an identifier (11 or 29 bits; bit 31, CAN_EFF_FLAG, marks an extended one), as vxbus.message() finds it in can1.")
        .def(
            "decode",
            [](const DatabaseRef& d, const py::object& frame_id, const py::object& data, bool raw) {
                return decode_by_id(*d.database, frame_id, data, raw);
            },
            py::arg("frame_id"), py::arg("data"), py::kw_only(), py::arg("raw") = false,
            "(message name, {signal: value}) of one frame, as vxbus.decode() gives for can1.")
        .def(
            "_decode_frame",
            [](const DatabaseRef& d, std::uint32_t frame_id, const py::object& data, bool is_extended_id, bool is_fd,
               bool raw) {
                // Takes the identifier and its flags as separate arguments and goes through
                // decode_frame, unlike decode, which finds the message from a single number. An
                // identifier that does not fit 32 unsigned bits is refused by the argument
                // conversion before this body runs.
                Frame frame;
                frame.database = d.database;
                frame.frame_id = frame_id;
                frame.is_extended_id = is_extended_id;
                frame.is_fd = is_fd;
                frame.data = payload_bytes(data);
                // Must follow the payload assignment, whose size it reads. The field is given the
                // byte count and not the 4-bit code of the CAN FD standard: 64 bytes are stored as
                // 64, not 15.
                frame.dlc = static_cast<unsigned>(frame.data.size());
                return decode_frame(frame, raw);
            },
            py::arg("frame_id"), py::arg("data"), py::arg("is_extended_id"), py::arg("is_fd"), py::kw_only(),
            py::arg("raw") = false)
        .def_property_readonly("_has_extended", [](const DatabaseRef& d) { return d.database->has_extended(); })
        .def_property_readonly("_has_fd", [](const DatabaseRef& d) { return d.database->has_fd(); })
        .def(
            "encode",
            [](const DatabaseRef& d, const py::object& message, const py::object& values, bool raw,
               bool allow_out_of_range, const py::kwargs& signals) {
                // The message is resolved before encode_values starts, so an unknown message is
                // reported ahead of any problem with the signals.
                return encode_values(resolve_message(*d.database, message), values, signals, raw, allow_out_of_range);
            },
            py::arg("message"), py::arg("values") = py::none(), py::pos_only(), py::kw_only(), py::arg("raw") = false,
            py::arg("allow_out_of_range") = false, "The payload of signal values, as vxbus.encode() makes it for can1.")
        .def("__repr__",
             [](const DatabaseRef& d) {
                 return "<Database " + d.database->name() + ", " + std::to_string(d.database->size()) + " messages>";
             })
        .def("__eq__", [](const DatabaseRef& a, const DatabaseRef& b) { return a.database == b.database; })
        .def("__hash__", [](const DatabaseRef& d) { return std::hash<const void*>()(d.database); });

    module.def(
        "databases",
        [] {
            py::tuple names(databases().size());
            for (std::size_t i = 0; i < databases().size(); ++i) {
                names[i] = py::str(databases()[i].name());
            }
            return names;
        },
        R"doc(The names of the databases the module is built with, can1 first.

    >>> vxbus.databases()
    ('can1',)

A build with CANLIB_EXTRA_DATABASES="NAME=path.dbc;..." knows those too, in that order.)doc");

    module.def(
        "database", [](const py::object& name) { return DatabaseRef{&resolve_database(name)}; }, py::arg("name"),
        R"doc(The Database of that name (one of databases()).

    >>> vxbus.database("can1").message("ams_status")
    <Message ams_status 0x00a length 8, 4 signals>

An unknown name raises UnknownNameError naming the nearest ones and every database built in.)doc");

    // Built once, at import, and after the classes above: py::cast needs Message to be registered
    // already and would throw otherwise.
    module.attr("messages") = message_tuple(default_database());

    module.def(
        "message",
        [](const py::object& key) {
            const Database& can1 = default_database();
            // The lookup is confined to the default database, so a Message of another database
            // raises the unknown-name error here instead of being passed through.
            return MessageRef{&can1, &resolve_message(can1, key)};
        },
        py::arg("key"),
        R"doc(The Message of a name or a standard identifier.

    >>> vxbus.message("inverter_velocity").frame_id
    1910
    >>> vxbus.message(0x776).name
    'inverter_velocity'

Unknown names raise UnknownNameError naming the nearest matches.)doc");

    module.def(
        "decode",
        [](const py::object& frame_id, const py::object& data, bool raw) {
            return decode_by_id(default_database(), frame_id, data, raw);
        },
        py::arg("frame_id"), py::arg("data"), py::kw_only(), py::arg("raw") = false,
        R"doc(Decodes one frame: returns (message name, {signal: value}).

    >>> vxbus.decode(0x776, bytes.fromhex("DC0500003CF6FFFF"))
    ('inverter_velocity', {'inverter_1_velocity': 1.5, 'inverter_2_velocity': -2.5})

Values are physical floats (raw * scale + offset); raw=True gives the raw record's integers instead.
A multiplexed message yields its multiplexer and only the signal it selects. An identifier outside
the database or a payload shorter than the message raises FrameError; bytes beyond the message's
length are ignored.)doc");

    module.def(
        "encode",
        [](const py::object& message, const py::object& values, bool raw, bool allow_out_of_range,
                const py::kwargs& signals) {
            // Shares encode_values with Message.encode and Database.encode, so range checks,
            // multiplexing rules and error texts are the same whichever way the message was
            // chosen.
            return encode_values(resolve_message(default_database(), message), values, signals, raw,
                                 allow_out_of_range);
        },
        py::arg("message"), py::arg("values") = py::none(), py::pos_only(), py::kw_only(), py::arg("raw") = false,
        py::arg("allow_out_of_range") = false,
        R"doc(Packs signal values into the message's payload (bytes of the message's length).

    >>> vxbus.encode("inverter_velocity", inverter_1_velocity=1.5, inverter_2_velocity=-2.5).hex()
    'dc0500003cf6ffff'
    >>> vxbus.encode("ams_status", {"soc": 80.0})        # a mapping works too, e.g. from decode()

The message is a name, an identifier or a Message. Values are physical, converted exactly as the C
codec does (divided by the scale, truncated toward zero); raw=True takes raw integers. Signals left
out are sent as raw 0 (bits clear). A value outside the signal's range (Signal.minimum to maximum)
raises RangeError unless allow_out_of_range=True, which sends whatever the codec makes of it. An
unknown signal raises UnknownNameError naming the nearest ones.)doc");
}

}  // namespace vxbus
