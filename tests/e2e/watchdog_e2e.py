#!/usr/bin/env python3
"""The proxy watchdog of the installed service under Wine, against a simulated GUI.

Uses the prefix, port lock and service control of service_e2e.py. The GUI is
norvale-gui-sim.exe, which sets the user's proxy in the prefix's registry, writes the ownership
marker, holds the liveness lock and listens on the proxy port; the tests read what the watchdog
decided from helper.log and what it did from the registry and the marker file. The watchdog's
first pass comes 60 s after the start and the passes then run 30 s apart, in real time.
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

import service_e2e as harness

SID = "S-1-5-21-0-0-0-1000"
INTERNET_SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
# Wine starts services with ProgramData set to C:\users\Public, ordinary programs with
# C:\ProgramData (Windows gives both C:\ProgramData): the GUI is pointed at the service's folder.
SERVICE_PROGRAM_DATA = r"C:\users\Public"
# First pass after 60 s, then one every 30 s (plus the pass's own time): generous bounds.
FIRST_PASS = 120
NEXT_PASS = 75


def data_directory():
    return os.path.join(harness.wine.prefix, "drive_c", "users", "Public", "Norvale")


def marker_file():
    return os.path.join(data_directory(), "proxy_owner.json")


def registry_value(name):
    """A value of the user's Internet Settings as `reg query` shows it, or None when absent."""
    result = harness.wine.run("wine", "reg", "query", INTERNET_SETTINGS, "/v", name)
    match = re.search(rf"^\s*{re.escape(name)}\s+REG_\w+\s*(.*?)\s*$", result.stdout, re.MULTILINE)
    if result.returncode != 0 or not match:
        return None
    return match.group(1)


class WatchdogLog:
    """The watchdog messages appended to helper.log since this object was made."""

    def __init__(self):
        self.path = os.path.join(data_directory(), "helper.log")
        self.offset = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def messages(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, "rb") as file:
            file.seek(self.offset)
            text = file.read().decode()
        messages = []
        for line in text.splitlines():
            stamp, _, record = line.partition("\t")
            if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", stamp):
                raise AssertionError(f"malformed log record: {line!r}")
            if not record.startswith("[watchdog] "):
                raise AssertionError(f"log record without the watchdog prefix: {line!r}")
            messages.append(record[len("[watchdog] "):])
        return messages

    def wait_for(self, pattern, timeout):
        """Waits for a message fully matching `pattern`; returns its match."""
        def found():
            for message in self.messages():
                match = re.fullmatch(pattern, message)
                if match:
                    return match
            return None
        return harness.wait_until(found, timeout, f"a log line matching {pattern!r}")


class GuiSim:
    """A running simulated GUI: proxy set, fresh version 2 marker, lock held, port listening."""

    def __init__(self, port):
        tool = os.path.join(harness.args.bin_dir, "norvale-gui-sim.exe")
        self.process = subprocess.Popen(
            ["wine", tool, "run", "--program-data", SERVICE_PROGRAM_DATA, "--sid", SID,
             "--port", str(port)],
            env=harness.wine.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.fullmatch(r"ready pid=(\d+)\n", line)
        if not match:
            self.process.kill()
            raise AssertionError(f"the GUI simulator did not start: {line!r} "
                                 f"{self.process.stderr.read()!r}")
        self.pid = int(match.group(1))

    def crash(self):
        self.process.stdin.write("crash\n")
        self.process.stdin.flush()
        self.process.wait(timeout=30)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                stream.close()
            except OSError:
                pass


def gui_sim(*arguments):
    tool = os.path.join(harness.args.bin_dir, "norvale-gui-sim.exe")
    result = harness.wine.run("wine", tool, *arguments)
    if result.returncode != 0:
        raise AssertionError(f"norvale-gui-sim {arguments} failed: {result.stderr}")


class WatchdogTest(unittest.TestCase):
    """Every test starts the service with fresh watchdog state and leaves it stopped."""

    def setUp(self):
        if os.path.exists(marker_file()):
            os.unlink(marker_file())
        self.log = WatchdogLog()

    def start_service(self):
        code, output = harness.wine.sc("start", SERVICE)
        self.assertEqual(code, 0, output)
        self.addCleanup(self.stop_service)
        harness.wait_until(harness.ping_answer, 30, "GET /ping to answer")

    def stop_service(self):
        if harness.wine.query()["state"] != harness.STOPPED:
            harness.wine.sc("stop", SERVICE)
            harness.wait_until(lambda: harness.wine.query()["state"] == harness.STOPPED, 60,
                               "the stopped report")

    def start_gui(self, port):
        gui = GuiSim(port)
        self.addCleanup(gui.end)
        return gui

    def assert_messages(self, patterns):
        messages = self.log.messages()
        self.assertEqual(len(messages), len(patterns), messages)
        for message, pattern in zip(messages, patterns):
            self.assertRegex(message, "^" + pattern + "$")

    def test_leftover_proxy_of_a_crashed_gui_is_switched_off_after_confirmation(self):
        port = 47981
        gui = self.start_gui(port)
        proxy = f"127.0.0.1:{port}"
        self.start_service()
        self.log.wait_for(r"bail\(Startup\): gui-alive", FIRST_PASS)
        self.log.wait_for(r"bail\(Periodic\): gui-alive", NEXT_PASS)
        gui.crash()
        self.log.wait_for(r"pending\(Periodic\): residue suspected, awaiting 30s confirmation",
                          NEXT_PASS)
        pending_seen = time.monotonic()
        cleaned = self.log.wait_for(
            r"cleaned ProxyEnable=0 \(after-confirmation\): observed alive (\d+)ms ago pid=(\d+)",
            NEXT_PASS)
        self.assertGreaterEqual(time.monotonic() - pending_seen, 25)
        # Observed on the last pass that saw the GUI alive, two passes (30 s apart) earlier.
        self.assertTrue(55000 <= int(cleaned.group(1)) <= 120000, cleaned.group(0))
        self.assertEqual(int(cleaned.group(2)), gui.pid)

        observed = rf"observed alive: sid={SID} pid={gui.pid} proxy={re.escape(proxy)}"
        self.assert_messages([
            observed, r"bail\(Startup\): gui-alive",
            observed, r"bail\(Periodic\): gui-alive",
            r"pending\(Periodic\): residue suspected, awaiting 30s confirmation",
            re.escape(cleaned.group(0)),
        ])
        self.assertEqual(registry_value("ProxyEnable"), "0x0")
        self.assertEqual(registry_value("ProxyServer"), proxy)
        self.assertFalse(os.path.exists(marker_file()))

    def test_proxy_stays_on_when_the_port_has_an_alien_owner_or_the_proxy_left_loopback(self):
        port = 47982
        proxy = f"127.0.0.1:{port}"
        gui = self.start_gui(port)
        self.start_service()
        self.log.wait_for(r"bail\(Startup\): gui-alive", FIRST_PASS)

        # Something else takes the port once the GUI is gone, and no core runs.
        gui.crash()
        with socket.socket() as alien:
            alien.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            alien.bind(("127.0.0.1", port))
            alien.listen()
            self.log.wait_for(r"bail\(Periodic\): alien-owner-on-same-port", NEXT_PASS)
        self.assertEqual(registry_value("ProxyEnable"), "0x1")
        self.assertEqual(registry_value("ProxyServer"), proxy)

        # The GUI comes back, then the user points the proxy elsewhere and the GUI crashes.
        gui = self.start_gui(port)
        harness.wait_until(lambda: len(self.log.messages()) >= 5, NEXT_PASS,
                           "the pass that sees the GUI again")
        gui.crash()
        gui_sim("proxy", "--proxy-server", "proxy.example.net:8080")
        self.log.wait_for(r"bail\(Periodic\): non-loopback-proxy", NEXT_PASS)

        observed = rf"observed alive: sid={SID} pid=\d+ proxy={re.escape(proxy)}"
        self.assert_messages([
            observed, r"bail\(Startup\): gui-alive",
            r"bail\(Periodic\): alien-owner-on-same-port",
            observed, r"bail\(Periodic\): gui-alive",
            r"bail\(Periodic\): non-loopback-proxy",
        ])
        self.assertEqual(registry_value("ProxyEnable"), "0x1")
        self.assertEqual(registry_value("ProxyServer"), "proxy.example.net:8080")
        self.assertTrue(os.path.exists(marker_file()))

    def test_preshutdown_pass_switches_a_live_guis_proxy_off_within_its_limit(self):
        port = 47983
        proxy = f"127.0.0.1:{port}"
        gui = self.start_gui(port)
        # The control manager will not send pre-shutdown: the handler gets it directly.
        tool = os.path.join(harness.args.bin_dir, "norvale-preshutdown-control.exe")
        result = harness.wine.run("wine", tool, SERVICE_PROGRAM_DATA)
        answer = re.fullmatch(r"answered (\d+) in (\d+)ms stop=(\d)\r?\n", result.stdout)
        self.assertTrue(answer, (result.stdout, result.stderr))
        self.assertEqual((answer.group(1), answer.group(3)), ("0", "1"))
        self.assertLessEqual(int(answer.group(2)), 5000)

        self.assert_messages([
            rf"observed alive: sid={SID} pid={gui.pid} proxy={re.escape(proxy)}",
            rf"cleaned ProxyEnable=0 \(direct\): observed alive \d+ms ago pid={gui.pid}",
        ])
        self.assertEqual(registry_value("ProxyEnable"), "0x0")
        self.assertEqual(registry_value("ProxyServer"), proxy)
        self.assertFalse(os.path.exists(marker_file()))


SERVICE = harness.SERVICE


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True, help="folder of the built .exe files")
    parser.add_argument("--work-dir", required=True, help="folder for the prefix and scratch files")
    parser.add_argument("unittest_args", nargs="*")
    harness.args = parser.parse_args()
    harness.args.bin_dir = os.path.abspath(harness.args.bin_dir)
    harness.args.work_dir = os.path.abspath(harness.args.work_dir)
    return harness.run_in_service_prefix(
        lambda: unittest.main(argv=[sys.argv[0], "-v"] + harness.args.unittest_args,
                              exit=False).result.wasSuccessful())


if __name__ == "__main__":
    sys.exit(main())
