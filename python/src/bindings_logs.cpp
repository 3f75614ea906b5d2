// vxbus.Frame, read_log() (lazy, frame by frame) and _decode_log() (column-wise into NumPy arrays),
// over the project's log parser.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include "bindings.hpp"
#include "candump_log.hpp"
#include "column_decoder.hpp"
#include "frame.hpp"
#include "line_reader.hpp"
#include "log_columns.hpp"
#include "log_format.hpp"

namespace vxbus {

namespace {

namespace logs = canlib::logs;

// Reads CAN logs for Python in two ways. LogReader pulls one record at a time from an opened log
// and turns it into a Frame, while decode_log_columns() has a whole file decoded without the GIL
// and hands the resulting columns to NumPy. Both report failures through the raise_ helpers, which
// build the Python exception and throw it as a C++ one. register_logs() binds both ways twice, for
// the default database and as methods of Database, so that class must be in the module before it
// runs.
[[noreturn]] void raise_io_error(const logs::IoError& error)
{
    const py::object os_error = py::module_::import("builtins").attr("OSError");
    // OSError(errno, text, filename) becomes FileNotFoundError, PermissionError, ... by itself.
    const py::object instance = os_error(error.error_number, error.message(), error.path);
    // The type is taken from the instance because OSError may have built a subclass: error number
    // ENOENT gives a FileNotFoundError. The error must be set before the throw, since
    // error_already_set picks up the pending Python error.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
    throw py::error_already_set();
}

// The text follows the path:line pattern of compilers, such as "a.log:12: error: reason", and the
// parts are also set as attributes so that callers need not parse it. LogReader passes the
// source's position as the line, which is a byte offset for formats without lines.
[[noreturn]] void raise_log_error(const std::string& path, std::uint64_t line, const std::string& reason)
{
    const py::object instance = exceptions().log(path + ":" + std::to_string(line) + ": error: " + reason);
    instance.attr("path") = path;
    instance.attr("line") = line;
    instance.attr("reason") = reason;
    PyErr_SetObject(exceptions().log.ptr(), instance.ptr());
    throw py::error_already_set();
}

// A file of no format the log library reads: LogError with the path and what the file looks like.
[[noreturn]] void raise_format_error(const std::string& path, const std::string& reason)
{
    // The reason is the whole text here, with no path put in front. line is None because the file
    // as a whole was refused, which lets a caller tell this from a malformed line.
    const py::object instance = exceptions().log(reason);
    instance.attr("path") = path;
    instance.attr("line") = py::none();
    instance.attr("reason") = reason;
    PyErr_SetObject(exceptions().log.ptr(), instance.ptr());
    throw py::error_already_set();
}

// Copies what it needs out of the parsed line, so the frame stays valid when the reader goes on to
// the next record. The database is kept as a pointer and must outlive the frame.
Frame frame_of(const logs::LogLine& line, std::uint64_t number, const Database& database)
{
    Frame frame;
    frame.database = &database;
    frame.timestamp = line.has_time ? std::optional<double>(seconds_of_line(line)) : std::nullopt;
    frame.interface = std::string(line.interface);
    frame.frame_id = line.frame.id;
    frame.is_extended_id = line.frame.extended;
    frame.is_remote_frame = line.frame.type == logs::FrameType::remote;
    frame.is_error_frame = line.frame.type == logs::FrameType::error;
    frame.is_fd = line.frame.type == logs::FrameType::fd;
    // candump's flags digit after ##: 1 bit rate switch, 2 error state indicator.
    frame.bitrate_switch = frame.is_fd && (line.frame.fd_flags & 1) != 0;
    // Both flags stay false for frames that are not CAN FD, whatever fd_flags holds. Digit 1 sets
    // only bitrate_switch, digit 2 only this one, and digit 3 both.
    frame.error_state_indicator = frame.is_fd && (line.frame.fd_flags & 2) != 0;
    // A remote frame keeps the length it asks for although it carries no data: a request for 8
    // bytes has dlc 8 and empty data. dlc and the size of data therefore agree only for the other
    // types.
    frame.dlc = line.frame.length;
    if (!frame.is_remote_frame) {
        frame.data.assign(reinterpret_cast<const char*>(line.frame.data.data()), line.frame.length);
    }
    frame.line = number;
    return frame;
}

// What LogReader does after noting a malformed line: throw LogError, give a Python warning, or
// just go on.
enum class OnMalformed { raise, warn, ignore };

// Runs before the LogReader constructor opens the file, so a wrong option raises ValueError even
// when the path is wrong too.
OnMalformed on_malformed_of(const std::string& errors)
{
    if (errors == "raise") {
        return OnMalformed::raise;
    }
    if (errors == "warn") {
        return OnMalformed::warn;
    }
    if (errors == "ignore") {
        return OnMalformed::ignore;
    }
    throw py::value_error("errors must be 'raise', 'warn' or 'ignore', not '" + errors + "'");
}

// The lazy reader behind read_log(): one frame per __next__, from a log of any format.
class LogReader {
public:
    LogReader(const std::string& path, OnMalformed on_malformed, const Database& database)
        : path_(path), database_(&database), on_malformed_(on_malformed)
    {
        // The log is opened here and not at the first __next__, so a missing or unreadable file
        // fails in read_log() itself. An I/O error is tested first because it becomes OSError,
        // whereas a file that opened but was not recognised becomes LogError.
        logs::OpenedLog opened = logs::open_log(path);
        if (opened.io_error) {
            raise_io_error(*opened.io_error);
        }
        if (!opened.ok()) {
            raise_format_error(path, opened.format_error);
        }
        reader_ = std::move(opened.source);
    }

    // Loops past malformed records until there is a frame to return, the source ends or an
    // exception leaves. A null reader_, after close() or an earlier end, skips the loop and gives
    // StopIteration again.
    Frame next()
    {
        logs::LogRecord record;
        logs::LogProblem problem;
        while (reader_) {
            const auto step = reader_->next(record, problem);
            // The source also stops here when reading failed; the test after the loop tells that
            // from a normal end.
            if (step == logs::FrameSource::Step::end) {
                break;
            }
            if (step == logs::FrameSource::Step::problem) {
                // The place is added to the text step by step: "bad digit" at column 5 becomes
                // "bad digit (column 5)", and at position 4096 of a format without lines "byte
                // 4096: bad digit (column 5)". Column 0 means that no column is known.
                std::string reason = problem.reason;
                if (problem.column > 0) {
                    reason += " (column " + std::to_string(problem.column) + ")";
                }
                if (!reader_->positions_are_lines()) {
                    reason = "byte " + std::to_string(problem.position) + ": " + reason;
                }
                // Returns only when the record is to be skipped. With OnMalformed::raise it has
                // already reset reader_ when it throws, so nothing after this call may count on
                // the reader in that case.
                malformed(problem.position, reason);
                continue;
            }
            return frame_of(record.line, record.position, *database_);
        }
        if (reader_ && reader_->io_error()) {
            // The error is copied first because reader_ owns it, and the reset destroys the
            // original before the exception is built.
            const logs::IoError error = *reader_->io_error();
            reader_.reset();
            raise_io_error(error);
        }
        reader_.reset();  // closes the file as soon as it is read
        throw py::stop_iteration();
    }

    // Python gets the reader's own list, not a copy, so a list fetched early keeps growing while
    // the log is read.
    const py::list& malformed_lines() const { return malformed_; }
    const std::string& path() const { return path_; }
    bool open() const { return reader_ != nullptr; }
    void close() { reader_.reset(); }

private:
    void malformed(std::uint64_t number, const std::string& reason)
    {
        // Noted before the mode is looked at, so the list is complete in each mode, including the
        // line that raises LogError.
        malformed_.append(py::make_tuple(number, reason));
        if (on_malformed_ == OnMalformed::raise) {
            // Closing the file first makes this error final: the next __next__ gives StopIteration
            // instead of reading on.
            reader_.reset();
            raise_log_error(path_, number, reason);
        }
        if (on_malformed_ == OnMalformed::warn) {
            const std::string text = path_ + ":" + std::to_string(number) + ": malformed line skipped: " + reason;
            // A nonzero result means that the warning filters turned the warning into an
            // exception, which has to be passed on. The reader stays open then, so iteration can
            // go on after the bad line.
            if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) {
                throw py::error_already_set();
            }
        }
    }

    std::string path_;
    const Database* database_;
    // Null once the log is closed, read to its end or failed; next(), open() and the repr rely on
    // this as the sole sign of being closed.
    std::unique_ptr<logs::FrameSource> reader_;
    OnMalformed on_malformed_;
    py::list malformed_;
};

// Element: the column's own type, or its unsigned twin for the same bits.
template <typename Element = void, typename Value>
auto to_numpy(Column<Value>&& values)
{
    using Stored = std::conditional_t<std::is_void_v<Element>, Value, Element>;
    // The block is reinterpreted, not converted, so the element sizes must match. The bits of an
    // int64 -1 read as uint64 give 18446744073709551615.
    static_assert(sizeof(Stored) == sizeof(Value));
    // The array takes the column's block over: no copy of a column.
    const auto [block, size] = values.release();
    // The capsule becomes the array's base object and frees the block when the last array or view
    // that uses it is gone. Its std::free requires that release() gives a block from malloc.
    // Without a base, pybind11 would copy the data.
    py::capsule release(block, [](void* pointer) { std::free(pointer); });
    return py::array_t<Stored>(static_cast<py::ssize_t>(size), reinterpret_cast<Stored*>(block), release);
}

// Runs in three stages: fill the request from Python objects, decode with the GIL released, then
// turn errors or columns into Python objects with the GIL held again. Python objects may be
// touched in the middle stage only inside the callback, which takes the GIL back.
py::dict decode_log_columns(const Database& database, const std::string& path, const py::list& selected_messages,
                            bool raw, bool raise_on_malformed, const py::object& progress, unsigned threads,
                            std::uint64_t part_bytes)
{
    LogColumnsRequest request;
    request.path = path;
    request.database = &database;
    request.raw = raw;
    request.stop_at_malformed = raise_on_malformed;
    request.threads = threads;
    request.min_part_bytes = part_bytes;
    for (const py::handle item : selected_messages) {
        // The request keeps pointers to the messages, so what resolve_message() refers to must
        // live until decoding is over.
        request.selected.push_back(&resolve_message(database, item));
    }
    // Ctrl-C or a failing progress callback: the error waits until the workers have stopped.
    std::optional<py::error_already_set> interrupted;
    // Declared outside the unlocked block so that it is still there when the GIL is back and the
    // arrays are built.
    LogColumnsResult result;
    {
        py::gil_scoped_release unlocked;
        result = decode_log_file(request, [&](std::uint64_t done, std::uint64_t total) {
            py::gil_scoped_acquire locked;
            try {
                // Python's signal handlers do not run while this call is in C++, so they get their
                // chance here. A nonzero result means that a handler raised, as Ctrl-C does with
                // KeyboardInterrupt.
                if (PyErr_CheckSignals() != 0) {
                    throw py::error_already_set();
                }
                if (!progress.is_none()) {
                    progress(done, total);
                }
                return true;
            } catch (py::error_already_set& error) {
                // The exception must not travel through the decoder, so it is parked here and
                // false asks the decoder to stop. It is moved while the GIL is held, as it owns
                // Python objects.
                interrupted.emplace(std::move(error));
                return false;
            }
        });
    }
    // An interruption comes before the other errors, as the result of a stopped run may be
    // incomplete.
    if (interrupted) {
        throw std::move(*interrupted);
    }
    if (result.io_error) {
        raise_io_error(*result.io_error);
    }
    if (!result.format_error.empty()) {
        raise_format_error(path, result.format_error);
    }
    if (raise_on_malformed && !result.malformed.empty()) {
        // Only the first entry is reported, and the columns decoded so far are dropped with the
        // result.
        raise_log_error(path, result.malformed.front().first, result.malformed.front().second);
    }
    if (!progress.is_none()) {
        // A last call with the final counts, made only when no error was raised. The GIL is held
        // here, so an exception from the callback goes straight to the caller.
        progress(result.bytes_read, result.bytes_total);
    }

    py::dict messages;
    for (MessageColumns& columns : result.columns) {
        // A message without frames gets no key in the answer, so callers must expect selected
        // messages to be absent.
        if (columns.timestamps.empty()) {
            continue;
        }
        py::dict signals;
        // The index ties a signal to its column: raw[i] or physical[i] belongs to signals[i]. Each
        // column used is moved out and its block given to NumPy, so result.columns must not be
        // read for values afterwards.
        for (std::size_t i = 0; i < columns.message->signal_count; ++i) {
            const char* name = columns.message->signals[i].name;
            if (raw && raw_is_uint64(columns.message->signals[i])) {
                // The decoder keeps every raw value as int64; these hold an unsigned field's bits.
                signals[name] = to_numpy<std::uint64_t>(std::move(columns.raw[i]));
            } else if (raw) {
                signals[name] = to_numpy(std::move(columns.raw[i]));
            } else {
                signals[name] = to_numpy(std::move(columns.physical[i]));
            }
        }
        // Each entry has the form {name: (timestamps, {signal: values})}, with one timestamps
        // array shared by the signals of a message.
        messages[columns.message->name] = py::make_tuple(to_numpy(std::move(columns.timestamps)), signals);
    }
    py::list malformed;
    for (const auto& [number, reason] : result.malformed) {
        malformed.append(py::make_tuple(number, reason));
    }
    py::list rejected;
    for (const RejectedFrame& frame : result.rejected) {
        rejected.append(py::make_tuple(frame.line, frame.reason));
    }
    py::dict answer;
    answer["messages"] = messages;
    answer["lines"] = result.lines;
    answer["frames"] = result.frames;
    answer["malformed"] = malformed;
    answer["rejected"] = rejected;
    answer["unknown"] = result.unknown;
    answer["other_frames"] = result.other_frames;
    answer["fd_frames"] = result.fd_frames;
    return answer;
}

// A path as Python's file functions take it: str, bytes or os.PathLike, decoded as os.fsdecode
// does; TypeError for anything else.
std::string path_text(const py::object& path)
{
    // Bytes such as b"a.log" and a pathlib.Path("a.log") both end up as the text a.log.
    return py::str(py::module_::import("os").attr("fsdecode")(path));
}

}  // namespace

void register_logs(py::module_& module)
{
    // Frame is registered first, as LogReader's __next__ returns it and pybind11 must know the
    // type to convert it.
    register_frame(module);

    py::class_<LogReader>(module, "LogReader", "Iterator over the frames of a log; see read_log().")
        .def("__iter__", [](LogReader& reader) -> LogReader& { return reader; })
        .def("__next__", &LogReader::next)
        .def_property_readonly("malformed", &LogReader::malformed_lines,
                               "[(line, reason)] of the malformed lines met so far.")
        .def("close", &LogReader::close, "Closes the file before the end is reached.")
        .def("__enter__", [](LogReader& reader) -> LogReader& { return reader; })
        .def("__exit__", [](LogReader& reader, const py::args&) { reader.close(); })
        .def("__repr__", [](const LogReader& reader) {
            // A finished reader counts as closed too: "<LogReader a.log (closed), 2 malformed
            // lines so far>".
            return "<LogReader " + reader.path() + (reader.open() ? "" : " (closed)") + ", " +
                   std::to_string(py::len(reader.malformed_lines())) + " malformed lines so far>";
        });

    module.def(
        "read_log",
        [](const py::object& path, const std::string& errors) {
            // The reader is moved into its Python object; its unique_ptr member rules out a copy,
            // so a log has one owner.
            return LogReader(path_text(path), on_malformed_of(errors), default_database());
        },
        py::arg("path"), py::kw_only(), py::arg("errors") = "warn",
        R"doc(Reads a log lazily, one Frame at a time (constant memory for any size of file).

    >>> for frame in vxbus.read_log("examples/logs/sample.log"):
    ...     if frame.frame_id == 0x776:
    ...         print(frame.timestamp, frame.decode())

Knows candump log files (candump -l, -L), cansend's ID#DATA and candump's screen format, Vector ASC
and BLF, PEAK TRC (1.0 to 2.1) and MDF 4 bus logging, found from the content. The path is a str,
bytes or os.PathLike, as open() takes it; "-" reads standard input. The frames decode with can1
(Database.read_log with another database). Frame.line is the line number in text formats and the byte offset in BLF and MF4; channels
are named can0, can1, ... (channel 1 of a file is can0). CAN FD frames (candump's 123##1AABB...)
have is_fd, bitrate_switch, error_state_indicator and up to 64 bytes; their decode() raises
FrameError (can1 is classic). A malformed line is skipped with a warning naming its line (errors="warn"), raises
LogError with .path and .line (errors="raise") or is skipped silently ("ignore"); the reader's
.malformed lists them all. A file that cannot be opened raises OSError.)doc");

    // The path is a std::string here and does not go through path_text(), so an os.PathLike must
    // be converted by the caller.
    module.def(
        "_decode_log",
        [](const std::string& path, const py::list& selected, bool raw, bool raise_on_malformed,
           const py::object& progress, unsigned threads, std::uint64_t part_bytes) {
            return decode_log_columns(default_database(), path, selected, raw, raise_on_malformed, progress, threads,
                                      part_bytes);
        },
        py::arg("path"), py::arg("messages"), py::arg("raw"), py::arg("raise_on_malformed"), py::arg("progress"),
        py::arg("threads") = 0, py::arg("part_bytes") = 0,
        "Column-wise decoding behind vxbus.decode_log(); use that instead.");

    // The same for each database, as methods of vxbus.Database (registered by register_database).
    auto database_class = py::reinterpret_borrow<py::class_<DatabaseRef>>(module.attr("Database"));
    // The methods are added to the existing class object; a module without Database makes the
    // attribute lookup above raise AttributeError.
    database_class.def(
        "read_log",
        [](const DatabaseRef& d, const py::object& path, const std::string& errors) {
            return LogReader(path_text(path), on_malformed_of(errors), *d.database);
        },
        py::arg("path"), py::kw_only(), py::arg("errors") = "warn",
        "Reads a log lazily, as vxbus.read_log() does; its frames decode with this database.");
    database_class.def(
        "_decode_log",
        [](const DatabaseRef& d, const std::string& path, const py::list& selected, bool raw, bool raise_on_malformed,
           const py::object& progress, unsigned threads, std::uint64_t part_bytes) {
            // The DatabaseRef holds a pointer, so the database it names must stay alive throughout
            // the decoding.
            return decode_log_columns(*d.database, path, selected, raw, raise_on_malformed, progress, threads,
                                      part_bytes);
        },
        py::arg("path"), py::arg("messages"), py::arg("raw"), py::arg("raise_on_malformed"), py::arg("progress"),
        py::arg("threads") = 0, py::arg("part_bytes") = 0,
        "Column-wise decoding behind Database.decode_log(); use that instead.");
}

}  // namespace vxbus
