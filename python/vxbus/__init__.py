"""vxbus: the can1 bus database, codec, logs and bus of the vx CAN library, from Python."""
from ._vxbus import *  # noqa: F401,F403
from ._vxbus import Error, FrameError, LogError, Message, RangeError, Signal, UnknownNameError  # noqa: F401
