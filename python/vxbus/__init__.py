"""vxbus: the can1 bus database, codec, logs and bus of the vx CAN library, from Python.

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

Frames of a log one at a time: ``for frame in vxbus.read_log(path): frame.decode()``.

The bus (SocketCAN, through the library's channel):

    with vxbus.Bus("can0") as bus:
        bus.send("inverter_velocity", inverter_1_velocity=1.5)
        for frame in bus:                    # Ctrl-C ends the wait
            print(frame.timestamp, *frame.decode())

python-can: ``decode_can_message(msg)`` and ``make_can_message(name, **values)``.
Errors derive from vxbus.Error: UnknownNameError, RangeError, FrameError, LogError, BusError.
"""
import os as _os
import warnings as _warnings

from . import _vxbus
from ._vxbus import (  # noqa: F401
    Error, FrameError, LogError, Message, RangeError, Signal, UnknownNameError, BusError,
    decode, encode, message, messages,
    Frame, LogReader, read_log,
    Bus, BusState, PeriodicSend,
)

__all__ = [
    "Error", "FrameError", "LogError", "RangeError", "UnknownNameError", "BusError",
    "Message", "Signal", "messages", "message", "decode", "encode",
    "decode_can_message", "make_can_message",
    "Frame", "LogReader", "read_log", "decode_log", "DecodedLog", "MessageColumns",
    "Bus", "BusState", "PeriodicSend",
]


def decode_can_message(msg, *, raw=False):
    """Decodes a python-can ``can.Message``: returns (message name, {signal: value}).

        >>> import can
        >>> vxbus.decode_can_message(can.Message(arbitration_id=0x776, is_extended_id=False,
        ...                                      data=bytes.fromhex("DC0500003CF6FFFF")))
        ('inverter_velocity', {'inverter_1_velocity': 1.5, 'inverter_2_velocity': -2.5})

    Extended, remote and error frames carry no can1 message: they raise FrameError, as unknown
    identifiers and short payloads do.
    """
    if msg.is_error_frame or msg.is_remote_frame:
        raise FrameError(f"a {'error' if msg.is_error_frame else 'remote'} frame carries no can1 message")
    if msg.is_extended_id:
        raise FrameError(f"extended identifier 0x{msg.arbitration_id:08x}: can1 has standard identifiers only")
    return decode(msg.arbitration_id, bytes(msg.data[:msg.dlc]), raw=raw)


def make_can_message(message, values=None, /, *, raw=False, allow_out_of_range=False, channel=None, **signals):
    """Builds a python-can ``can.Message`` of a can1 message from its signal values.

        >>> msg = vxbus.make_can_message("inverter_velocity", inverter_1_velocity=1.5)
        >>> hex(msg.arbitration_id), msg.data.hex()
        ('0x776', 'dc05000000000000')
        >>> bus.send(msg)                    # any python-can bus

    Values as for encode(); channel is passed to can.Message.
    """
    import can  # only this function needs python-can

    info = _vxbus.message(message)
    data = info.encode(values, raw=raw, allow_out_of_range=allow_out_of_range, **signals)
    return can.Message(arbitration_id=info.frame_id, is_extended_id=False, data=data, channel=channel)


class MessageColumns:
    """The decoded columns of one message in a log: a mapping of signal name to NumPy array.

    ``timestamps`` (seconds, float64) has one entry per frame, as has every signal's array. Physical
    columns are float64, with NaN where a multiplexed signal was not in the frame; raw columns are
    int64, with 0 there (select rows by the multiplexer's column).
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
        """A pandas DataFrame: one column per signal, indexed by time stamp (seconds) unless
        time_index=False (then 'timestamp' is a column). Convert the index with
        ``pandas.to_datetime(df.index, unit="s")`` for wall-clock times."""
        import pandas  # only this method needs pandas

        frame = pandas.DataFrame(dict(self._columns), copy=False)
        if time_index:
            frame.index = pandas.Index(self.timestamps, name="timestamp")
        else:
            frame.insert(0, "timestamp", self.timestamps)
        return frame


class DecodedLog:
    """A whole log decoded column-wise: a mapping of message name to MessageColumns.

    Only messages that occur in the log (and were selected) are keys. Besides:
    ``lines`` (lines read), ``frames`` (frames decoded), ``malformed`` [(line, reason)] of lines that
    are not frames, ``rejected`` [(line, reason)] of frames too short for their message,
    ``unknown`` {identifier: count} of data frames of no can1 message,
    ``other_frames`` (count of remote, error, extended and CAN FD frames).
    """

    def __init__(self, path, native):
        self.path = path
        self.lines = native["lines"]
        self.frames = native["frames"]
        self.malformed = native["malformed"]
        self.rejected = native["rejected"]
        self.unknown = native["unknown"]
        self.other_frames = native["other_frames"]
        self._messages = {name: MessageColumns(_vxbus.message(name), timestamps, columns)
                          for name, (timestamps, columns) in native["messages"].items()}

    def __getitem__(self, name):
        try:
            return self._messages[name]
        except KeyError:
            _vxbus.message(name)  # an unknown name raises UnknownNameError with suggestions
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
        """The pandas DataFrame of one message (see MessageColumns.dataframe)."""
        return self[message].dataframe(time_index=time_index)

    def __repr__(self):
        return (f"<DecodedLog {self.path}: {self.frames} frames of {len(self._messages)} messages, "
                f"{len(self.malformed)} malformed lines>")


def decode_log(path, messages=None, *, raw=False, errors="warn", progress=None, threads=None):
    """Decodes a whole candump log column-wise in C++: returns a DecodedLog.

        >>> log = vxbus.decode_log("examples/logs/sample.log")
        >>> log["inverter_velocity"]["inverter_1_velocity"]      # numpy.ndarray of float64
        >>> log["inverter_velocity"].timestamps                  # seconds, float64
        >>> log.dataframe("inverter_velocity").plot()           # pandas, when installed

    Reads candump log lines ("(1436509052.249713) vcan0 776#DC0500003CF6FFFF") and the other
    formats the project's log parser knows. messages: names (or identifiers) to keep, all by default.
    raw=True gives the raw integers as int64 columns. A malformed line never stops the decoding
    unless errors="raise" (LogError with .path and .line); with "warn" (default) one warning sums
    them up, with "ignore" none; either way they are in .malformed with their line numbers.
    progress: a callable given (bytes read, bytes in total) now and then. Ctrl-C interrupts.
    threads: how many parts of a large file are decoded at once (default: the machine's cores, at
    most 8); the result is the same for any number.
    """
    if errors not in ("raise", "warn", "ignore"):
        raise ValueError("errors must be 'raise', 'warn' or 'ignore'")
    selected = [] if messages is None else [_vxbus.message(m) for m in
                                            ([messages] if isinstance(messages, (str, int, Message)) else messages)]
    path = _os.fsdecode(path)  # a TypeError for anything but a str, bytes or path, as read_log gives
    native = _vxbus._decode_log(path, selected, raw, errors == "raise", progress, threads or 0)
    log = DecodedLog(path, native)
    if log.malformed and errors == "warn":
        line, reason = log.malformed[0]
        _warnings.warn(f"{path}: {len(log.malformed)} malformed line(s) skipped; first at line {line}: {reason}",
                       stacklevel=2)
    return log
