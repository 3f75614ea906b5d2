// The extension module vxbus._vxbus: the can1 database, codec, logs and bus for Python.
#include <Python.h>

#include "bindings.hpp"

namespace vxbus {

namespace {

// Builds the Python exception types, then registers the database, log and bus bindings. The module
// initialiser fills one Exceptions object and publishes it through this pointer; exceptions()
// hands it out by reference, and raise() turns one of its types into a pending Python error and a
// C++ throw. The pointer stays null until the types are stored, so exceptions() must not be called
// earlier.
Exceptions* module_exceptions = nullptr;

py::object new_exception(py::module_& module, const char* name, const char* doc, py::tuple bases)
{
    const std::string qualified = std::string("vxbus.") + name;
    // The part before the dot becomes the type's __module__, so Python shows vxbus.Error rather
    // than _vxbus.Error. A null result leaves a Python error set, which the throw below passes on.
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    // The call returned a new reference; stealing it avoids a leak.
    py::object result = py::reinterpret_steal<py::object>(type);
    module.attr(name) = result;
    return result;
}

}  // namespace

const Exceptions& exceptions()
{
    return *module_exceptions;
}

void raise(const py::object& type, const std::string& message)
{
    // The order matters: error_already_set picks up the pending Python error when it is
    // constructed.
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

}  // namespace vxbus

PYBIND11_MODULE(_vxbus, module)
{
    namespace py = pybind11;
    using namespace vxbus;
    module.doc() = "Native part of vxbus; import vxbus instead.";

    // Lives as long as the process: exception types are referenced from every binding.
    auto* types = new Exceptions;
    const py::object base_exception = py::reinterpret_borrow<py::object>(PyExc_Exception);
    types->error = new_exception(module, "Error", "Base of every error raised by vxbus.",
                                 py::make_tuple(base_exception));
    // With two bases, callers can catch either vxbus.Error or the built-in LookupError.
    types->unknown_name = new_exception(
        module, "UnknownNameError", "A message or signal name (or identifier) that the database does not have.",
        py::make_tuple(types->error, py::reinterpret_borrow<py::object>(PyExc_LookupError)));
    types->range = new_exception(module, "RangeError",
                                 "A value outside its signal's range, refused by encode unless allow_out_of_range.",
                                 py::make_tuple(types->error, py::reinterpret_borrow<py::object>(PyExc_ValueError)));
    types->frame = new_exception(module, "FrameError",
                                 "A frame that cannot be decoded: unknown identifier or payload too short.",
                                 py::make_tuple(types->error, py::reinterpret_borrow<py::object>(PyExc_ValueError)));
    types->log = new_exception(module, "LogError",
                               "A malformed log line; .path and .line tell where (.line counts from 1).",
                               py::make_tuple(types->error, py::reinterpret_borrow<py::object>(PyExc_ValueError)));
    types->bus = new_exception(module, "BusError",
                               "A failure of the bus channel; the text names the operation and the interface.",
                               py::make_tuple(types->error, py::reinterpret_borrow<py::object>(PyExc_OSError)));
    // Published before the bindings are registered, so their code can already use exceptions().
    module_exceptions = types;

    register_database(module);
    register_logs(module);
    register_bus(module);
}
