"""vxbus: the bus databases, codec, logs and bus of the vx CAN library, from Python.

The same generated C codec that the car's programs link, so Python tools never re-describe the bus.

Database and codec:

    >>> import vxbus
    >>> vxbus.message("inverter_velocity")
    <Message inverter_velocity 0x776 length 8, 2 signals>
    >>> vxbus.decode(0x776, bytes.fromhex("DC0500003CF6FFFF"))
    ('inverter_velocity', {'inverter_1_velocity': 1.5, 'inverter_2_velocity': -2.5})
    >>> vxbus.encode("inverter_velocity", inverter_1_velocity=1.5).hex()
    'dc05000000000000'

A log into NumPy arrays or a pandas DataFrame (decoded column-wise in C++):

    log = vxbus.decode_log("examples/logs/sample.log")
    log["ams_status"]["soc"]                 # numpy array, log["ams_status"].timestamps beside it
    frame = log.dataframe("ams_status")      # indexed by time stamp (seconds)
    frame = log.dataframe("ams_status", time_index="datetime")   # datetime64[ns, UTC], for resample()

Frames of a log one at a time, and the bus (SocketCAN, through the library's channel). Iterating
never raises for a frame of no can1 message or a short payload; decoding is asked for:
``frame.decode()`` raises FrameError for such frames, ``frame.decode(errors="ignore")`` gives None.

    for frame in vxbus.read_log(path):
        decoded = frame.decode(errors="ignore")
        if decoded is not None:
            name, values = decoded

    with vxbus.Bus("can0") as bus:
        bus.send("inverter_velocity", inverter_1_velocity=1.5)
        for frame in bus:                    # Ctrl-C ends the wait
            decoded = frame.decode(errors="ignore")
            if decoded is not None:
                print(frame.timestamp, *decoded)

python-can: ``decode_can_message(msg)`` and ``make_can_message(name, **values)``.

The module-level functions are those of can1. A build with further databases beside it
(CANLIB_EXTRA_DATABASES) offers each as a Database with the same functions:

    >>> vxbus.databases()
    ('can1', 'second_bus')
    >>> body = vxbus.database("second_bus")
    >>> body.decode(0x258, bytes.fromhex("3114"))
    ('drive_state', {'state': 1.0, 'torque_limit': 161.5})
    >>> log = body.decode_log("body.log")
    >>> bus = vxbus.Bus("can0", database="second_bus")

Errors derive from vxbus.Error: UnknownNameError, RangeError, FrameError, LogError, BusError.
"""
import os as _os
import warnings as _warnings

try:  # the columns of decoded logs are NumPy arrays: say what is missing at once, not at first use
    import numpy as _numpy  # noqa: F401
except ImportError as _missing:
    raise ImportError("vxbus needs NumPy: install python3-numpy (Debian: apt install python3-numpy; "
                      "elsewhere: pip install numpy)") from _missing

from . import _vxbus
from ._vxbus import (  # noqa: F401
    Error, FrameError, LogError, Message, RangeError, Signal, UnknownNameError, BusError,
    Database, database, databases,
    decode, encode, message, messages,
    Frame, LogReader, read_log,
    Bus, BusState, PeriodicSend,
)

__all__ = [
    "Error", "FrameError", "LogError", "RangeError", "UnknownNameError", "BusError",
    "Database", "databases", "database",
    "Message", "Signal", "messages", "message", "decode", "encode",
    "decode_can_message", "make_can_message",
    "Frame", "LogReader", "read_log", "decode_log", "DecodedLog", "MessageColumns",
    "Bus", "BusState", "PeriodicSend",
]


def _decode_can_message(database, msg, raw):
    name = database.name
    is_fd = bool(getattr(msg, "is_fd", False))
    if is_fd and not database._has_fd:
        raise FrameError(f"a CAN FD frame (0x{msg.arbitration_id:x}) carries no {name} message "
                         f"({name} holds classic frames only)")
    if msg.is_error_frame or msg.is_remote_frame:
        raise FrameError(f"a {'error' if msg.is_error_frame else 'remote'} frame carries no {name} message")
    if msg.is_extended_id and not database._has_extended:
        raise FrameError(f"extended identifier 0x{msg.arbitration_id:08x}: {name} has standard identifiers only")
    if is_fd or msg.is_extended_id:
        return database._decode_frame(msg.arbitration_id, bytes(msg.data[:msg.dlc]), bool(msg.is_extended_id),
                                      is_fd, raw=raw)
    return database.decode(msg.arbitration_id, bytes(msg.data[:msg.dlc]), raw=raw)


def _make_can_message(database, message, values, raw, allow_out_of_range, channel, signals):
    import can  # only this function needs python-can

    info = database.message(message)
    data = info.encode(values, raw=raw, allow_out_of_range=allow_out_of_range, **signals)
    return can.Message(arbitration_id=info.frame_id, is_extended_id=info.is_extended_id, is_fd=info.is_fd,
                       data=data, channel=channel)


def decode_can_message(msg, *, raw=False):
    """Decodes a python-can ``can.Message``: returns (message name, {signal: value}).

        >>> import can
        >>> vxbus.decode_can_message(can.Message(arbitration_id=0x776, is_extended_id=False,
        ...                                      data=bytes.fromhex("DC0500003CF6FFFF")))
        ('inverter_velocity', {'inverter_1_velocity': 1.5, 'inverter_2_velocity': -2.5})

    Extended, remote, error and CAN FD frames carry no can1 message (can1 holds classic frames
    only, so an FD frame of a can1 identifier is not one of its messages): they raise FrameError,
    as unknown identifiers and short payloads do.
    """
    return _decode_can_message(_CAN1, msg, raw)


def make_can_message(message, values=None, /, *, raw=False, allow_out_of_range=False, channel=None, **signals):
    """Builds a python-can ``can.Message`` of a can1 message from its signal values.

        >>> msg = vxbus.make_can_message("inverter_velocity", inverter_1_velocity=1.5)
        >>> hex(msg.arbitration_id), msg.data.hex()
        ('0x776', 'dc05000000000000')
        >>> bus.send(msg)                    # any python-can bus

    Values as for encode(); channel is passed to can.Message.
    """
    return _make_can_message(_CAN1, message, values, raw, allow_out_of_range, channel, signals)


def _pandas():
    try:
        import pandas  # only the dataframe methods need pandas
    except ImportError as missing:
        raise ImportError("dataframe() needs pandas: install python3-pandas (Debian: apt install python3-pandas; "
                          "elsewhere: pip install pandas)") from missing
    return pandas


class MessageColumns:
    """The decoded columns of one message in a log: a mapping of signal name to NumPy array.

    ``timestamps`` (seconds, float64) has one entry per frame, as has every signal's array. Physical
    columns are float64, with NaN where a multiplexed signal was not in the frame; raw columns are
    int64 (uint64 for an unsigned 64-bit signal), with 0 there (select rows by the multiplexer's
    column).
    """

    def __init__(self, message, timestamps, columns):
        self.message = message
        self.timestamps = timestamps
        self._columns = columns

    def __getitem__(self, signal):
        try:
            return self._columns[signal]
        except KeyError:
            self.message.signal(signal)  # raises UnknownNameError naming the nearest signals
            raise

    def __iter__(self):
        return iter(self._columns)

    def __len__(self):
        return len(self._columns)

    def __contains__(self, signal):
        return signal in self._columns

    def keys(self):
        return self._columns.keys()

    def items(self):
        return self._columns.items()

    def values(self):
        return self._columns.values()

    def __repr__(self):
        return f"<MessageColumns {self.message.name}: {len(self.timestamps)} frames, {len(self._columns)} signals>"

    def dataframe(self, time_index=True):
        """A pandas DataFrame: one column per signal, indexed by time stamp.

        time_index=True (default): seconds since the epoch (float64); "datetime": a DatetimeIndex of
        datetime64[ns, UTC] to the microsecond, for resample() and plots with wall-clock axes;
        False: 'timestamp' (seconds) is a column and the index counts the rows."""
        pandas = _pandas()
        if time_index not in (True, False, "datetime"):
            raise ValueError("time_index must be True, False or 'datetime'")
        frame = pandas.DataFrame(dict(self._columns), copy=False)
        if time_index == "datetime":
            # Seconds as float64 hold microseconds exactly enough; finer digits would be noise.
            microseconds = _numpy.rint(_numpy.asarray(self.timestamps, dtype="float64") * 1e6).astype("int64")
            frame.index = pandas.DatetimeIndex(pandas.to_datetime(microseconds * 1000, unit="ns", utc=True),
                                               name="timestamp")
        elif time_index:
            frame.index = pandas.Index(self.timestamps, name="timestamp")
        else:
            frame.insert(0, "timestamp", self.timestamps)
        return frame


class DecodedLog:
    """A whole log decoded column-wise: a mapping of message name to MessageColumns.

    Only messages that occur in the log (and were selected) are keys. Besides:
    ``lines`` (lines read), ``frames`` (frames decoded), ``malformed`` [(line, reason)] of lines that
    are not frames, ``rejected`` [(line, reason)] of frames too short for their message,
    ``unknown`` {identifier: count} of data frames of no message of the database (``database``),
    ``other_frames`` (count of remote and error frames, and of extended and CAN FD frames of no
    message of the database), ``fd_frames`` (the CAN FD frames among them: a CAN FD frame carries
    only a message longer than 8 bytes; can1 holds classic frames only, so for can1 none is
    decoded, not even one with a can1 identifier).
    """

    def __init__(self, path, native, database):
        self.path = path
        self.database = database
        self.lines = native["lines"]
        self.frames = native["frames"]
        self.malformed = native["malformed"]
        self.rejected = native["rejected"]
        self.unknown = native["unknown"]
        self.other_frames = native["other_frames"]
        self.fd_frames = native["fd_frames"]
        self._messages = {name: MessageColumns(database.message(name), timestamps, columns)
                          for name, (timestamps, columns) in native["messages"].items()}

    def __getitem__(self, name):
        try:
            return self._messages[name]
        except KeyError:
            self.database.message(name)  # an unknown name raises UnknownNameError with suggestions
            raise KeyError(f"{name} does not occur in {self.path}") from None

    def __iter__(self):
        return iter(self._messages)

    def __len__(self):
        return len(self._messages)

    def __contains__(self, name):
        return name in self._messages

    def keys(self):
        return self._messages.keys()

    def items(self):
        return self._messages.items()

    def values(self):
        return self._messages.values()

    def dataframe(self, message, time_index=True):
        """The pandas DataFrame of one message (see MessageColumns.dataframe; time_index="datetime"
        gives a datetime64[ns, UTC] index)."""
        return self[message].dataframe(time_index=time_index)

    def __repr__(self):
        return (f"<DecodedLog {self.path}: {self.frames} frames of {len(self._messages)} messages, "
                f"{len(self.malformed)} malformed lines" +
                (f", {self.fd_frames} CAN FD frames not decoded" if self.fd_frames else "") + ">")


def _decode_log(database, path, messages, raw, errors, progress, threads):
    if errors not in ("raise", "warn", "ignore"):
        raise ValueError("errors must be 'raise', 'warn' or 'ignore'")
    selected = [] if messages is None else [database.message(m) for m in
                                            ([messages] if isinstance(messages, (str, int, Message)) else messages)]
    path = _os.fsdecode(path)  # a TypeError for anything but a str, bytes or path, as read_log gives
    native = database._decode_log(path, selected, raw, errors == "raise", progress, threads or 0)
    log = DecodedLog(path, native, database)
    # stacklevel 3: the warnings name the caller of decode_log, not this module.
    if log.malformed and errors == "warn":
        line, reason = log.malformed[0]
        _warnings.warn(f"{path}: {len(log.malformed)} malformed line(s) skipped; first at line {line}: {reason}",
                       stacklevel=3)
    if log.fd_frames and errors != "ignore":
        reason = ("holds classic frames only" if not database._has_fd
                  else "has no CAN FD message of their identifiers")
        _warnings.warn(f"{path}: {log.fd_frames} CAN FD frame(s) not decoded: {database.name} {reason}",
                       stacklevel=3)
    return log


def decode_log(path, messages=None, *, raw=False, errors="warn", progress=None, threads=None):
    """Decodes a whole candump log column-wise in C++: returns a DecodedLog.

        >>> log = vxbus.decode_log("examples/logs/sample.log")
        >>> log["inverter_velocity"]["inverter_1_velocity"]      # numpy.ndarray of float64
        >>> log["inverter_velocity"].timestamps                  # seconds, float64
        >>> log.dataframe("inverter_velocity").plot()           # pandas, when installed

    Reads candump log lines ("(1436509052.249713) vcan0 776#DC0500003CF6FFFF") and the other
    formats the project's log parser knows. messages: names (or identifiers) to keep, all by default.
    raw=True gives the raw integers as int64 columns (uint64 for unsigned 64-bit signals, exact past
    2^63 - 1). A malformed line never stops the decoding unless errors="raise" (LogError with .path
    and .line); with "warn" (default) one warning sums them up, with "ignore" none; either way they
    are in .malformed with their line numbers.
    Extended and CAN FD frames (123##1...) of the database's messages decode like the others; CAN
    FD frames of no message longer than 8 bytes (all of them for can1, which holds classic frames
    only) are counted in .fd_frames, and unless errors="ignore" one warning tells how many there were.
    progress: a callable given (bytes read, bytes in total) now and then. Ctrl-C interrupts.
    threads: how many parts of a large file are decoded at once (default: the machine's cores, at
    most 8); the result is the same for any number.
    """
    return _decode_log(_CAN1, path, messages, raw, errors, progress, threads)


def _database_decode_log(self, path, messages=None, *, raw=False, errors="warn", progress=None, threads=None):
    """Decodes a whole log column-wise with this database's messages, as vxbus.decode_log() does
    with can1's: returns a DecodedLog (whose .database is this one)."""
    return _decode_log(self, path, messages, raw, errors, progress, threads)


def _database_decode_can_message(self, msg, *, raw=False):
    """Decodes a python-can ``can.Message`` with this database, as vxbus.decode_can_message() does
    with can1."""
    return _decode_can_message(self, msg, raw)


def _database_make_can_message(self, message, values=None, /, *, raw=False, allow_out_of_range=False, channel=None,
                               **signals):
    """Builds a python-can ``can.Message`` of a message of this database, as
    vxbus.make_can_message() does for can1."""
    return _make_can_message(self, message, values, raw, allow_out_of_range, channel, signals)


# The parts written in Python become methods of the native Database.
for _name, _method in (("decode_log", _database_decode_log), ("decode_can_message", _database_decode_can_message),
                       ("make_can_message", _database_make_can_message)):
    _method.__name__, _method.__qualname__ = _name, "Database." + _name
    setattr(Database, _name, _method)
del _name, _method

_CAN1 = database("can1")
