#!/usr/bin/python3
"""`vxbus serve` on a real virtual bus: frames sent with can-utils' cansend appear in the event stream
with the values packed by hand here, frames of no message and CAN FD frames are counted, and frames the kernel drops
while the server stalls show as the drop count; each interface's controller line (a vcan has none) and, with two
interfaces, the interface each message came from; with VXBUS_WITH_SECOND_BUS (tests/vxbus' copy), interfaces on
two databases in one page. Runs inside tools/vbus/run-on-vcan with vcan0 and vcan1.

usage: bus_test.py VXBUS [VXBUS_WITH_SECOND_BUS]"""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

VXBUS = "vxbus"
VXBUS_WITH_SECOND_BUS = None
INTERFACE = "vcan0"
SECOND = "vcan1"


class EventStream:
    """Reads the server's event stream on a thread, keeping every update."""

    def __init__(self, host, port):
        self.updates = []
        self.lock = threading.Lock()
        self.connection = socket.create_connection((host, port), timeout=30)
        self.connection.sendall(b"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        buffer = b""
        try:
            while True:
                chunk = self.connection.recv(65536)
                if not chunk:
                    return
                buffer += chunk
                # Events end with an empty line; the first one follows the response's headers.
                *events, buffer = buffer.split(b"\n\n")
                for event in events:
                    for line in event.split(b"\n"):
                        if line.startswith(b"data: "):
                            with self.lock:
                                self.updates.append(json.loads(line[6:]))
        except OSError:
            return

    def mark(self):
        """A place in the stream, for wait_for: take it before causing what to wait for."""
        with self.lock:
            return len(self.updates)

    def wait_for(self, condition, since=None, timeout=20):
        """The first update after `since` (default: from now on) for which condition holds."""
        deadline = time.monotonic() + timeout
        seen = self.mark() if since is None else since
        while time.monotonic() < deadline:
            with self.lock:
                fresh = self.updates[seen:]
                seen = len(self.updates)
            for update in fresh:
                if condition(update):
                    return update
            time.sleep(0.05)
        raise AssertionError("no such update in the stream")

    def latest(self):
        with self.lock:
            return self.updates[-1] if self.updates else None

    def close(self):
        self.connection.close()


def cansend(frame, interface=INTERFACE):
    subprocess.run(["cansend", interface, frame], check=True)


class ServeOnBusTest(unittest.TestCase):
    INTERFACES = [INTERFACE]

    @classmethod
    def tool(cls):
        return VXBUS

    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen([cls.tool(), "serve", *cls.INTERFACES, "--port", "0"], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        match = re.search(r"http://([\d.]+):(\d+)/", line)
        if not match:
            cls.server.kill()
            raise AssertionError(f"no address from vxbus serve: {line!r} {cls.server.stderr.read()}")
        cls.host, cls.port = match.group(1), int(match.group(2))
        with urllib.request.urlopen(f"http://{cls.host}:{cls.port}/api/catalog", timeout=10) as response:
            cls.catalog = json.load(response)["messages"]
        cls.index = {message["name"]: i for i, message in enumerate(cls.catalog)}
        cls.stream = EventStream(cls.host, cls.port)
        cls.stream.wait_for(lambda update: True)  # the snapshot on joining

    @classmethod
    def tearDownClass(cls):
        cls.stream.close()
        cls.server.send_signal(signal.SIGINT)
        cls.server.wait(timeout=20)

    def row_of(self, update, name):
        for row in update["messages"]:
            if row[0] == self.index[name]:
                return row
        return None

    def values_of(self, update, name):
        row = self.row_of(update, name)
        return row[3] if row else None

    def test_the_controller_is_the_drivers(self):
        # A vcan has no controller: the page says so instead of assuming a state.
        latest = self.stream.latest()
        buses = latest["buses"]
        self.assertEqual([bus["name"] for bus in buses], self.INTERFACES)
        for bus in buses:
            self.assertTrue(bus["controller"].startswith("none (vcan"), bus)
        self.assertEqual(sum(bus["drops"] for bus in buses), latest["drops"])

    def test_sent_frames_arrive_decoded(self):
        self.assertEqual(self.stream.latest()["source"], INTERFACE)
        self.assertEqual(self.stream.latest()["state"], "error-active")
        # ssu_message: pressure 1013 (0x03F5), air temperature 205 x 0.1, both little-endian
        mark = self.stream.mark()
        cansend("500#F503CD00")
        update = self.stream.wait_for(lambda u: self.values_of(u, "ssu_message") is not None, mark)
        self.assertEqual(self.values_of(update, "ssu_message"), [1013, 20.5])
        # ams_status: state 3, shutdown circuit closed, soc 92, big-endian 4100 mV and 400 x 0.0625 degC
        mark = self.stream.mark()
        cansend("00A#835C100401908100")
        update = self.stream.wait_for(lambda u: self.values_of(u, "ams_status") is not None, mark)
        self.assertEqual(self.values_of(update, "ams_status"), [3, 1, 92, 4.1, 25, 1, 1])
        before = self.stream.latest()["unknown"]
        mark = self.stream.mark()
        cansend("7FF#00")        # no such message
        cansend("12345678#00")   # extended identifier
        cansend("500#F503")      # ssu_message too short
        update = self.stream.wait_for(lambda u: u["unknown"] == before + 2 and u["short"] >= 1, mark)
        self.assertEqual(self.values_of(update, "ssu_message"), None, "a short frame changes no value")

    def test_fd_frames_are_counted_and_never_decoded(self):
        # vcan's default MTU is the FD one. ssu_message's identifier as CAN FD: can1 is classic.
        before = self.stream.latest()
        mark = self.stream.mark()
        cansend("500##1F503CD00")
        cansend("123##0" + "AB" * 64)
        cansend("7FF#00")  # after them: once it is counted, the FD frames have been read
        update = self.stream.wait_for(lambda u: u["unknown"] == before["unknown"] + 1, mark)
        self.assertEqual(update["fd"], before["fd"] + 2)
        self.assertEqual(update["frames"], before["frames"] + 3)
        with self.stream.lock:
            since = self.stream.updates[mark:]
        self.assertTrue(all(self.values_of(u, "ssu_message") is None for u in since),
                        "an FD frame was decoded as ssu_message")

    def test_drops_while_stalled_show_in_the_stream(self):
        mark = self.stream.mark()
        frames_before = self.stream.latest()["frames"]
        drops_before = self.stream.latest()["drops"]
        sent = 6000
        # A stalled server reads nothing; its receive queue overflows and the kernel counts the rest.
        os.kill(self.server.pid, signal.SIGSTOP)
        try:
            subprocess.run(["cangen", INTERFACE, "-g", "0", "-n", str(sent), "-I", "500", "-L", "4", "-D", "i"],
                           check=True)
        finally:
            os.kill(self.server.pid, signal.SIGCONT)
        update = self.stream.wait_for(
            lambda u: u["frames"] + u["drops"] - frames_before - drops_before >= sent, mark, timeout=30)
        self.assertGreater(update["drops"], drops_before)
        # Every frame is either shown or counted as dropped.
        self.assertEqual(update["frames"] - frames_before + update["drops"] - drops_before, sent)


class ServeTwoInterfacesTest(ServeOnBusTest):
    """Two interfaces in one page: each listed with its controller, each row naming where it came from."""
    INTERFACES = [INTERFACE, SECOND]

    def test_rows_name_their_interface(self):
        mark = self.stream.mark()
        cansend("500#F503CD00", SECOND)
        cansend("00A#835C100401908100", INTERFACE)
        update = self.stream.wait_for(lambda u: self.row_of(u, "ssu_message") is not None, mark)
        self.assertEqual(update["source"], "vcan0, vcan1")
        self.assertEqual(update["buses"][self.row_of(update, "ssu_message")[4]]["name"], SECOND)
        update = self.stream.wait_for(lambda u: self.row_of(u, "ams_status") is not None, mark)
        self.assertEqual(update["buses"][self.row_of(update, "ams_status")[4]]["name"], INTERFACE)

    # Frames, FD and drops on one interface are the base class's; here they need not run again.
    test_sent_frames_arrive_decoded = None
    test_fd_frames_are_counted_and_never_decoded = None
    test_drops_while_stalled_show_in_the_stream = None


@unittest.skipUnless(len(sys.argv) > 2, "needs VXBUS_WITH_SECOND_BUS")
class ServeTwoDatabasesTest(ServeOnBusTest):
    """vcan0 on can1 and vcan1 on second_bus in one page: each interface's frames decode by its own."""
    INTERFACES = [INTERFACE, SECOND + "@second_bus"]

    @classmethod
    def tool(cls):
        return VXBUS_WITH_SECOND_BUS

    def row_in(self, update, database, name):
        for row in update["messages"]:
            if (self.catalog[row[0]].get("database"), self.catalog[row[0]]["name"]) == (database, name):
                return row
        return None

    def test_each_interface_decodes_by_its_database(self):
        databases = [message.get("database") for message in self.catalog]
        self.assertEqual(sorted(set(databases)), ["can1", "second_bus"])
        mark = self.stream.mark()
        cansend("259#EB02", SECOND)      # second_bus climate: cabin -21 degC, fan 2
        cansend("259#EB02", INTERFACE)   # no message of can1
        cansend("500#F503CD00", INTERFACE)
        update = self.stream.wait_for(lambda u: self.row_in(u, "second_bus", "climate") is not None, mark)
        self.assertEqual(self.row_in(update, "second_bus", "climate")[3], [-21, 2])
        self.assertEqual(update["buses"][self.row_in(update, "second_bus", "climate")[4]]["name"], SECOND)
        update = self.stream.wait_for(lambda u: self.row_in(u, "can1", "ssu_message") is not None, mark)
        self.assertEqual(self.row_in(update, "can1", "ssu_message")[3], [1013, 20.5])
        self.stream.wait_for(lambda u: u["unknown"] >= 1, mark)

    # The base class's, shown with one database already.
    test_the_controller_is_the_drivers = None
    test_sent_frames_arrive_decoded = None
    test_fd_frames_are_counted_and_never_decoded = None
    test_drops_while_stalled_show_in_the_stream = None


if __name__ == "__main__":
    VXBUS = sys.argv[1]
    VXBUS_WITH_SECOND_BUS = sys.argv[2] if len(sys.argv) > 2 else None
    unittest.main(argv=sys.argv[:1], verbosity=2)
