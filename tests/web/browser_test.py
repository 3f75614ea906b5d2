#!/usr/bin/python3
"""The live page in headless Chromium, served by `vxbus serve --replay` from a log of a short drive:
the table shows the log's values in each signal's precision, out-of-range values marked, groups fold;
a signal added to a plot gets a growing line and, on a page opened late, its past from the server;
the visible window downloads as csv; at the log's end the clock stops. On vcan0 and vcan1 (inside
tools/vbus/run-on-vcan, with VXBUS_WITH_SECOND_BUS: tests/vxbus' copy, vcan1 on its second_bus) the
page lists both interfaces with their controller line, each database's messages under its name, and
each row names the interface its frames came from. With VXBUS_WITH_WIDE_BUS (the copy of vxbus that has tests/logs'
wide_bus database), a replay of extended and CAN FD frames shows their identifiers, float values in
shortest form and a plot. Leaves screenshots next to the test results.

usage: browser_test.py SERVER_COMMAND... -- RESULTS_DIRECTORY [TEST_NAME...]"""

import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import drive_log

SERVER_COMMAND = []
RESULTS = "."


def start_server(arguments, directory, command=None):
    """Starts the server on a free port in `directory`; returns the process and the page's address."""
    process = subprocess.Popen((command or SERVER_COMMAND) + arguments + ["--port", "0"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, cwd=directory)
    line = process.stdout.readline()
    match = re.search(r"(http://\S+)", line)
    if not match:
        process.kill()
        raise AssertionError(f"no address from the server: {line!r} {process.stderr.read()}")
    return process, match.group(1)


def start_browser(profile, one_process=False):
    """Headless Chromium under chromedriver; with `one_process`, the whole browser in one process
    (the renderer, the network and the compositor as its threads, no zygote)."""
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("CANLIB_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1600,1000", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox; users are not root, so only then.
    no_sandbox = hasattr(os, "geteuid") and os.geteuid() == 0
    if no_sandbox:
        options.add_argument("--no-sandbox")
    if one_process:
        options.add_argument("--single-process")
        # With the renderer inside the browser, a zygote would have nothing to fork.
        if no_sandbox:
            options.add_argument("--no-zygote")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = os.environ.get("CANLIB_CHROMEDRIVER") or shutil.which("chromedriver") or "/usr/bin/chromedriver"
    return webdriver.Chrome(service=Service(driver), options=options)


# Rechecks the condition in the page every 50 ms and answers with its first true value.
_WAIT_SCRIPT = """
const done = arguments[arguments.length - 1];
const check = () => { try { return %s; } catch (error) { return false; } };
const first = check();
if (first) { done(first); } else {
  const timer = setInterval(() => { const value = check(); if (value) { clearInterval(timer); done(value); } }, 50);
}"""


def wait_in_page(browser, condition, timeout, message):
    """Waits until the script expression `condition` is true in the page and returns its value. One
    WebDriver command for the whole wait: each poll from here would be a round trip through
    chromedriver, some 20 ms of processor time (far more in a user-mode Linux guest)."""
    browser.set_script_timeout(timeout)
    try:
        return browser.execute_async_script(_WAIT_SCRIPT % condition)
    except TimeoutException as error:
        raise AssertionError(f"{message}: not within {timeout} s ({condition})") from error


def signal_text(signal):
    """The script expression of a signal's value cell's text."""
    return f'document.querySelector(\'td.value[data-signal="{signal}"]\').textContent'


def stop_replay_page(test_class):
    """Ends a test class's browser and replaying server; a clean end on SIGTERM, with nothing said
    about the log (and no sanitizer report)."""
    test_class.browser.quit()
    test_class.server.terminate()
    status = test_class.server.wait(timeout=20)
    errors = test_class.server.stderr.read()
    shutil.rmtree(test_class.work, ignore_errors=True)
    if status != 0 or errors:
        raise AssertionError(f"vxbus serve ended with {status}: {errors}")


class LivePageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="live-page-")
        log = os.path.join(cls.work, "drive.log")
        cls.log_start = 1766400000.0
        cls.expected, cls.frame_count = drive_log.write(log, seconds=30.0, start=cls.log_start)
        cls.log_end = cls.log_start + 29.99
        # The browser first: on a busy machine it takes seconds to start, which the replay must not
        # spend. At the log's own pace the replay runs 30 s, long enough to watch a plot grow and
        # pause, reload and plot its history while frames still arrive.
        cls.browser = start_browser(os.path.join(cls.work, "profile"))
        cls.server, cls.url = start_server(["--replay", "drive.log", "--speed", "1"], cls.work)

    @classmethod
    def tearDownClass(cls):
        stop_replay_page(cls)

    def wait_for(self, condition, timeout=60, message=""):
        return wait_in_page(self.browser, condition, timeout, message)

    def ages(self):
        return [cell.text for cell in self.browser.find_elements(By.CSS_SELECTOR, "tr.message-row td.age")]

    def value_of(self, signal):
        cell = self.browser.find_element(By.CSS_SELECTOR, f'td.value[data-signal="{signal}"]')
        return cell.get_attribute("textContent")

    def test_live_page(self):
        browser = self.browser
        browser.get(self.url)
        self.assertEqual(browser.title, "vx CAN live")
        self.wait_for(f'{signal_text("ams_status.soc")} !== "–"', message="first values")
        self.assertEqual(browser.find_element(By.ID, "stream-state").text, "live")
        self.assertEqual(browser.find_element(By.ID, "bus-state").text, "replay")
        self.assertTrue(browser.find_element(By.ID, "source").text.startswith("replay of drive.log"))

        # A signal into the plot: its line grows while the replay runs.
        browser.find_element(By.CSS_SELECTOR, 'button[data-plot="inverter_velocity.inverter_1_velocity"]').click()
        browser.find_element(By.CSS_SELECTOR, 'button[data-plot="inverter_velocity.inverter_2_velocity"]').click()
        self.assertEqual(browser.execute_script("return vxLive.chartKeys()"),
                         [["inverter_velocity.inverter_1_velocity", "inverter_velocity.inverter_2_velocity"]])
        first = self.wait_for("vxLive.chartPoints()[0]", message="points in the chart")
        self.wait_for(f"vxLive.chartPoints()[0] > {first + 20}", message="the chart's data grows")
        # Pause freezes the chart while data goes on arriving; resume catches up. The click comes
        # straight after an update, whose new points still wait for their frame to be drawn: that
        # frame must leave the paused chart as it was.
        points = lambda: browser.execute_script("return vxLive.chartPoints()[0]")
        frozen, updates = browser.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const observer = new MutationObserver(() => {
              observer.disconnect();
              document.getElementById("pause").click();
              done([vxLive.chartPoints()[0], vxLive.updates()]);
            });
            observer.observe(document.getElementById("frames"),
                             { childList: true, characterData: true, subtree: true });
        """)
        self.wait_for(f"vxLive.updates() > {updates + 10}", message="updates")
        self.assertEqual(points(), frozen)
        browser.find_element(By.ID, "pause").click()
        self.wait_for(f"vxLive.chartPoints()[0] > {frozen}", message="the chart after resume")
        browser.find_element(By.CSS_SELECTOR, 'button[data-plot="shunt_current.shunt_current"]').click()
        browser.find_element(By.ID, "add-chart").click()
        browser.find_element(By.CSS_SELECTOR, 'button[data-plot="x_sens_acceleration.x_sens_acc_x"]').click()
        browser.find_element(By.CSS_SELECTOR, 'button[data-plot="x_sens_acceleration.x_sens_acc_y"]').click()
        # The picture for people, while the replay runs.
        time.sleep(2)
        os.makedirs(RESULTS, exist_ok=True)
        browser.save_screenshot(os.path.join(RESULTS, "live-page.png"))

        # Values in their signal's precision; a value outside its signal's range is marked.
        self.assertRegex(self.value_of("ams_status.min_cell_volt"), r"^\d+\.\d{3}$")
        self.assertRegex(self.value_of("ams_status.max_cell_temp"), r"^\d+\.\d{4}$")
        state = browser.find_element(By.CSS_SELECTOR, 'td.value[data-signal="ams_status.ams_state"]')
        self.assertIn("out-of-range", state.get_attribute("class"))  # 3, the database allows 0 to 1
        soc = browser.find_element(By.CSS_SELECTOR, 'td.value[data-signal="ams_status.soc"]')
        self.assertNotIn("out-of-range", soc.get_attribute("class"))
        # ISO times in the legend and the status bar.
        iso = r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}$"
        self.assertRegex(browser.find_element(By.ID, "bus-time").text, iso)

        # The visible window as csv: a header, then rows inside the window with ISO times.
        lines = browser.execute_script("return vxLive.chartCsv(0)").splitlines()
        self.assertEqual(lines[0], "time,unix_time,inverter_velocity.inverter_1_velocity,"
                                   "inverter_velocity.inverter_2_velocity,shunt_current.shunt_current")
        low, high = browser.execute_script("return vxLive.chartRange(0)")
        self.assertGreater(len(lines), 20)
        for line in lines[1:]:
            stamp, unix_time, *values = line.split(",")
            self.assertRegex(stamp, iso)
            self.assertTrue(low <= float(unix_time) <= high)
            self.assertEqual(len(values), 3)
        self.assertEqual(len(browser.find_elements(By.CSS_SELECTOR, ".chart button.csv")), 2)

        # Groups fold and unfold.
        ams = 'tr.signal-row[data-signal^="ams_status."]'
        browser.find_element(By.CSS_SELECTOR, 'tr.message-row[data-message="ams_status"] td.fold').click()
        self.assertTrue(all(row.get_attribute("hidden") for row in browser.find_elements(By.CSS_SELECTOR, ams)))
        browser.find_element(By.CSS_SELECTOR, 'tr.message-row[data-message="ams_status"] td.fold').click()
        self.assertFalse(any(row.get_attribute("hidden") for row in browser.find_elements(By.CSS_SELECTOR, ams)))

        # Search narrows the table to matching messages and signals.
        search = browser.find_element(By.ID, "search")
        search.send_keys("cell")
        visible = [row.get_attribute("data-signal") for row in
                   browser.find_elements(By.CSS_SELECTOR, "tr.signal-row:not([hidden])")]
        self.assertEqual(visible, ["ams_status.min_cell_volt", "ams_status.max_cell_temp"])
        search.send_keys(Keys.CONTROL + "a", Keys.BACKSPACE)
        search.send_keys("0x521")
        visible = [row.get_attribute("data-signal") for row in
                   browser.find_elements(By.CSS_SELECTOR, "tr.signal-row:not([hidden])")]
        self.assertEqual(visible, ["shunt_current.shunt_current"])
        search.send_keys(Keys.CONTROL + "a", Keys.BACKSPACE)
        # Back to every signal of the messages received so far.
        self.assertEqual(len(browser.find_elements(By.CSS_SELECTOR, "tr.signal-row:not([hidden])")),
                         sum(len(values) for values in self.expected.values()))

        # A page opened late shows a newly plotted signal's past at once, from the server's history.
        browser.refresh()
        self.wait_for(f'{signal_text("ams_status.soc")} !== "–"', message="values after the reload")
        opened_at = browser.execute_script("return vxLive.serverNow()")
        browser.find_element(By.CSS_SELECTOR, 'button[data-plot="ams_status.soc"]').click()
        self.wait_for(f"(vxLive.firstTime('ams_status.soc') ?? Infinity) < {opened_at - 5!r}",
                      message="the signal's history")
        self.assertLess(browser.execute_script("return vxLive.firstTime('ams_status.soc')"), self.log_start + 2)

        # At the end of the replay every message shows the last values of the log.
        self.wait_for('document.getElementById("source").textContent.includes("finished")', timeout=120,
                      message="the replay's end")
        time.sleep(0.3)  # one more update after the end
        for can_id, values in self.expected.items():
            message = browser.find_element(
                By.XPATH, f'//tr[@class="message-row" or contains(@class,"message-row")][td[2]="0x{can_id:03x}"]')
            name = message.get_attribute("data-message")
            for signal, value in values.items():
                with self.subTest(signal=f"{name}.{signal}"):
                    self.assertTrue(math.isclose(float(self.value_of(f"{name}.{signal}")), value, rel_tol=1e-9,
                                                 abs_tol=1e-12))
        self.assertEqual(browser.find_element(By.ID, "frames").text, str(self.frame_count))
        self.assertEqual(browser.find_element(By.ID, "drops").text, "0")

        # The clock stops at the log's end: time, ages and the chart's window stand still.
        clock, ages = browser.find_element(By.ID, "bus-time").text, self.ages()
        window = browser.execute_script("return vxLive.chartRange(0)")
        updates = browser.execute_script("return vxLive.updates()")
        self.wait_for(f"vxLive.updates() > {updates + 10}", message="updates")
        self.assertEqual(browser.find_element(By.ID, "bus-time").text, clock)
        self.assertEqual(self.ages(), ages)
        self.assertEqual(browser.execute_script("return vxLive.chartRange(0)"), window)
        self.assertTrue(clock.startswith(time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(self.log_end))))
        browser.save_screenshot(os.path.join(RESULTS, "live-page-end.png"))


        # No script error, refused resource or policy violation on the way.
        severe = [entry["message"] for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(severe, [])


def write_wide_bus_log(path, start):
    """Twenty rounds of engine_extended (29-bit 18FEF100, engine_speed 1000.125 rpm and up) and
    fd_telemetry (a 64-byte CAN FD frame, its float cell_temperature 21.25 degC and up)."""
    lines = []
    for i in range(20):
        speed = 8001 + i  # 0.125 rpm a step
        lines.append(f"({start + i * 0.1:.6f}) vcan0 18FEF100#{speed & 0xFF:02X}{speed >> 8:02X}C40000000000")
        payload = bytearray(64)
        payload[0] = i
        payload[24:28] = struct.pack("<f", 21.25 + i)
        lines.append(f"({start + i * 0.1 + 0.01:.6f}) vcan0 4B0##0{payload.hex().upper()}")
    with open(path, "w") as log:
        log.write("\n".join(lines) + "\n")


@unittest.skipUnless(os.environ.get("VXBUS_WITH_WIDE_BUS"), "needs VXBUS_WITH_WIDE_BUS, the copy with wide_bus")
class LivePageOfAWideBusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="live-page-wide-")
        write_wide_bus_log(os.path.join(cls.work, "wide.log"), 1766400000.0)
        cls.browser = start_browser(os.path.join(cls.work, "profile"))
        cls.server, cls.url = start_server(["--replay", "wide.log", "--fast"], cls.work,
                                           [os.environ["VXBUS_WITH_WIDE_BUS"], "--database", "wide_bus", "serve"])

    @classmethod
    def tearDownClass(cls):
        stop_replay_page(cls)

    def test_extended_and_can_fd_messages(self):
        browser = self.browser
        browser.get(self.url)
        value_of = lambda signal: browser.find_element(
            By.CSS_SELECTOR, f'td.value[data-signal="{signal}"]').get_attribute("textContent")
        wait_in_page(browser, f'{signal_text("fd_telemetry.cell_temperature")} === "40.25 degC"', 60,
                     "the last values")
        self.assertEqual(value_of("engine_extended.engine_speed"), "1002.500 rpm")
        self.assertEqual(value_of("engine_extended.coolant"), "-20 degC")
        self.assertEqual(value_of("fd_telemetry.sequence"), "19")
        id_of = lambda message: browser.find_element(
            By.CSS_SELECTOR, f'tr.message-row[data-message="{message}"] td:nth-child(2)').text
        self.assertEqual(id_of("engine_extended"), "0x18fef100")
        self.assertEqual(id_of("fd_telemetry"), "0x4b0")
        self.assertEqual(browser.find_element(By.ID, "fd-frames").text, "0")
        self.assertEqual(browser.find_element(By.ID, "unknown").text, "0")
        # An extended identifier finds its message.
        browser.find_element(By.ID, "search").send_keys("0x18FEF100")
        visible = [row.get_attribute("data-signal") for row in
                   browser.find_elements(By.CSS_SELECTOR, "tr.signal-row:not([hidden])")]
        self.assertEqual(visible, ["engine_extended.engine_speed", "engine_extended.coolant"])
        browser.find_element(By.ID, "search").send_keys(Keys.CONTROL + "a", Keys.BACKSPACE)
        # The float signal plots its history (each second's lowest, highest and last), the csv in
        # shortest form too.
        browser.find_element(By.CSS_SELECTOR, 'button[data-plot="fd_telemetry.cell_temperature"]').click()
        wait_in_page(browser, "vxLive.chartPoints()[0] >= 4", 60, "the plotted history")
        lines = browser.execute_script("return vxLive.chartCsv(0)").splitlines()
        self.assertEqual([line.split(",")[2] for line in (lines[1], lines[-1])], ["21.25", "40.25"])
        os.makedirs(RESULTS, exist_ok=True)
        browser.save_screenshot(os.path.join(RESULTS, "live-page-wide-bus.png"))
        severe = [entry["message"] for entry in browser.get_log("browser") if entry["level"] == "SEVERE"]
        self.assertEqual(severe, [])


@unittest.skipUnless(os.path.exists("/sys/class/net/vcan1") and os.environ.get("VXBUS_WITH_SECOND_BUS"),
                     "needs vcan0 and vcan1 (tools/vbus/run-on-vcan) and VXBUS_WITH_SECOND_BUS")
class LivePageOnInterfacesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="live-page-bus-")
        cls.server, cls.url = start_server(["vcan0", "vcan1@second_bus"], cls.work,
                                           [os.environ["VXBUS_WITH_SECOND_BUS"], "serve"])
        # In a user-mode Linux guest every process start and page fault is slow: one browser process
        # costs there about two thirds of the processor time of Chromium's usual eight. The replays
        # above, whose pages stay open for half a minute, keep the eight: there one costs more.
        cls.browser = start_browser(os.path.join(cls.work, "profile"), one_process=True)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.terminate()
        cls.server.wait(timeout=20)
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_interfaces_and_their_controllers(self):
        browser = self.browser
        browser.get(self.url)
        wait_in_page(browser, 'document.querySelectorAll("#buses li").length === 2', 60, "both interfaces listed")
        for name in ("vcan0", "vcan1"):
            item = browser.find_element(By.CSS_SELECTOR, f'#buses li[data-bus="{name}"]')
            self.assertEqual(item.find_element(By.CLASS_NAME, "bus-name").text, name)
            # A vcan has no controller: said so, never an assumed "error-active".
            self.assertTrue(item.find_element(By.CLASS_NAME, "bus-controller").text.startswith("controller none (vcan"))
            self.assertEqual(item.find_element(By.CLASS_NAME, "bus-drops").text, "dropped 0")
        subprocess.run(["cansend", "vcan1", "259#EB02"], check=True)  # second_bus climate: -21 °C, fan 2
        subprocess.run(["cansend", "vcan0", "00A#835C100401908100"], check=True)
        bus_of = lambda database, message: (f"document.querySelector('tr.message-row[data-database=\"{database}\"]"
                                            f"[data-message=\"{message}\"] td.bus')?.textContent")
        wait_in_page(browser, f'{bus_of("second_bus", "climate")} === "vcan1" && '
                              f'{bus_of("can1", "ams_status")} === "vcan0"', 60, "rows name their interface")
        # Each database's received messages under its heading, values decoded by its own.
        headings = [heading.text for heading in browser.find_elements(By.CSS_SELECTOR, "tr.database-row:not([hidden])")]
        self.assertEqual(headings, ["database can1", "database second_bus"])
        cabin = browser.find_element(By.CSS_SELECTOR, 'td.value[data-signal="second_bus.climate.cabin"]')
        self.assertEqual(cabin.get_attribute("textContent"), "-21 °C")
        os.makedirs(RESULTS, exist_ok=True)
        browser.save_screenshot(os.path.join(RESULTS, "live-page-interfaces.png"))


if __name__ == "__main__":
    separator = sys.argv.index("--")
    SERVER_COMMAND = sys.argv[1:separator]
    RESULTS = sys.argv[separator + 1]
    unittest.main(argv=sys.argv[:1] + sys.argv[separator + 2:], verbosity=2)
