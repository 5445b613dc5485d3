#!/usr/bin/env python3
"""The helper as an installed Windows service under Wine's service control manager.

Each run makes a fresh Wine prefix under --work-dir, keeps it alive with one long-lived Wine
process, registers the built norvale-helper.exe as NorvaleHelperService with `sc create`, and
drives it with `sc start/query/stop`, HTTP on 127.0.0.1:47991 and, for the controls `sc` cannot
send, norvale-service-control.exe. Port 47991 is machine-wide, so the whole run holds
/tmp/norvale-port-47991.lock; at the end every process of the prefix is ended.
"""

import argparse
import fcntl
import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

SERVICE = "NorvaleHelperService"
PORT = 47991
MARKER = "[helper] startup marker ZX_HELPER_PORT=47991\n"
PORT_LOCK = "/tmp/norvale-port-47991.lock"

STOPPED, STOP_PENDING, RUNNING = 1, 3, 4

args = None
wine = None


class Wine:
    """Runs Wine commands in one private prefix."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=prefix,
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=",
            LANG="C.UTF-8",
        )
        self.keep_alive = None

    def run(self, *command, timeout=120):
        # Output goes through files, not pipes: a command may start the prefix's background
        # processes (wineserver, services.exe), which inherit its output and outlive it.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run(
                list(command), env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                timeout=timeout,
            ).returncode
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(
                command, code, out.read().decode(errors="replace"),
                err.read().decode(errors="replace"))

    def create(self):
        shutil.rmtree(self.prefix, ignore_errors=True)
        os.makedirs(os.path.dirname(self.prefix), exist_ok=True)
        self.run("wineboot", "--init", timeout=300)
        # Without this wait a second services.exe starts beside the first one.
        self.run("wineserver", "-w", timeout=300)
        # Wine ends services.exe, and every service, with the prefix's last ordinary process.
        self.keep_alive = subprocess.Popen(
            ["wine", "cmd", "/c", "ping -n 100000 127.0.0.1 >nul"],
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )

    def end(self):
        if self.keep_alive is not None:
            self.keep_alive.terminate()
            try:
                self.keep_alive.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.keep_alive.kill()
                self.keep_alive.wait()
        self.run("wineserver", "-k", timeout=60)
        self.run("wineserver", "-w", timeout=60)

    def windows_path(self, path):
        return self.run("winepath", "-w", path).stdout.strip()

    def sc(self, *arguments):
        result = self.run("wine", "sc", *arguments)
        return result.returncode, result.stdout + result.stderr

    def query(self):
        """The service's status fields as `sc query` shows them."""
        code, output = self.sc("query", SERVICE)
        if code != 0:
            raise AssertionError(f"sc query failed ({code}): {output}")
        return parse_status(output)

    def control(self, code):
        """Sends a control through the control manager: ("answered", state) or ("refused", error)."""
        tool = os.path.join(args.bin_dir, "norvale-service-control.exe")
        result = self.run("wine", tool, SERVICE, str(code))
        match = re.match(r"(answered) state=(\d+)|(refused) error=(\d+)", result.stdout)
        if not match:
            raise AssertionError(f"unexpected answer: {result.stdout!r} {result.stderr!r}")
        if match.group(1):
            return "answered", int(match.group(2))
        return "refused", int(match.group(4))


def parse_status(output):
    fields = {}
    for name, key in (
        ("TYPE", "type"),
        ("STATE", "state"),
        ("WIN32_EXIT_CODE", "win32_exit_code"),
        ("SERVICE_EXIT_CODE", "service_exit_code"),
        ("WAIT_HINT", "wait_hint"),
    ):
        match = re.search(rf"^\s*{name}\s*:\s*(0x[0-9a-fA-F]+|\d+)", output, re.MULTILINE)
        if match:
            # sc shows the type in hexadecimal without a prefix.
            fields[key] = int(match.group(1), 16 if key == "type" else 0)
    if "state" not in fields:
        raise AssertionError(f"no status in: {output!r}")
    return fields


def request(method, path, body=None, timeout=30):
    """One request on a fresh connection; (status, headers, body text)."""
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        headers = {"Content-Type": "application/json"} if body is not None else {}
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read().decode()
    finally:
        connection.close()


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


def ping_answer():
    try:
        return request("GET", "/ping", timeout=5)
    except OSError:
        return None


def file_sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def prefix_processes(fragment, prefix=None):
    """Ids of the processes of a Wine prefix (this run's unless given) whose command line
    contains `fragment` (any case)."""
    prefix = prefix or wine.prefix
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as file:
                environ = file.read().split(b"\0")
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                cmdline = file.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if f"WINEPREFIX={prefix}".encode() in environ and fragment.lower() in cmdline.lower():
            found.append(int(entry))
    return found


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


class ServiceTest(unittest.TestCase):
    """Every test starts with the service stopped and leaves it stopped."""

    def start_service(self):
        code, output = wine.sc("start", SERVICE)
        self.assertEqual(code, 0, output)
        self.addCleanup(self.stop_if_running)
        # Running is reported before the port is bound: poll until the server answers.
        return wait_until(ping_answer, 30, "GET /ping to answer")

    def stop_if_running(self):
        if wine.query()["state"] != STOPPED:
            wine.sc("stop", SERVICE)
            self.wait_for_stopped()

    def wait_for_stopped(self):
        return wait_until(
            lambda: (lambda status: status if status["state"] == STOPPED else None)(wine.query()),
            60,
            "the stopped report",
        )

    def test_running_service_answers_and_holds_only_the_startup_marker(self):
        status, _, digest = self.start_service()
        self.assertEqual(status, 200)
        self.assertEqual(digest, file_sha256(os.path.join(args.bin_dir, "norvale-demo-core.exe")))
        self.assertEqual(request("GET", "/logs")[2], MARKER)
        running = wine.query()
        self.assertEqual((running["type"], running["state"]), (0x10, RUNNING))

        code, output = wine.sc("stop", SERVICE)
        self.assertEqual(code, 0, output)
        stopped = self.wait_for_stopped()
        self.assertEqual((stopped["win32_exit_code"], stopped["service_exit_code"]), (0, 0))

    def test_controls_pass_the_control_manager_as_on_windows(self):
        self.start_service()
        # INTERROGATE and user codes reach the handler; the control manager answers the rest.
        self.assertEqual(wine.control(4), ("answered", RUNNING))
        # A user code reaches the handler, which refuses it and changes nothing; Wine's control
        # manager does not pass that answer (120) back to the sender, Windows does.
        self.assertIn(wine.control(200), (("answered", RUNNING), ("refused", 120)))
        self.assertEqual(wine.control(2), ("refused", 1052))
        self.assertEqual(wine.control(15), ("refused", 87))
        self.assertEqual(wine.query()["state"], RUNNING)
        self.assertEqual(ping_answer()[0], 200)

    def test_stop_answers_the_request_in_progress_before_stopped(self):
        self.start_service()
        # The request's work is hashing a pipe whose writer is this test: it cannot end before
        # the test closes the pipe, so the stop finds it in progress for as long as needed.
        fifo = os.path.join(args.work_dir, "slow-core")
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)
        writer = os.open(fifo, os.O_RDWR)
        try:
            os.write(writer, b"first half ")
            connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
            body = json.dumps({"path": wine.windows_path(fifo), "arg": ""})
            connection.request("POST", "/start", body=body,
                               headers={"Content-Type": "application/json"})
            wait_until(lambda: unread_bytes(writer) == 0, 30, "the helper to read the pipe")

            code, output = wine.sc("stop", SERVICE)
            self.assertEqual(code, 0, output)
            pending = wine.query()
            self.assertEqual((pending["state"], pending["wait_hint"]), (STOP_PENDING, 5000))

            # Stop pending accepts no controls: the control manager refuses a second stop.
            code, output = wine.sc("stop", SERVICE)
            self.assertNotEqual(code, 0, output)
            self.assertEqual(wine.control(1), ("refused", 1061))
            self.assertEqual(wine.query()["state"], STOP_PENDING)

            os.write(writer, b"second half")
        finally:
            os.close(writer)
            os.unlink(fifo)
        response = connection.getresponse()
        answer = response.read().decode()
        self.assertEqual(response.status, 200)
        self.assertEqual(response.getheader("Connection"), "close")
        self.assertIn(hashlib.sha256(b"first half second half").hexdigest(), answer)
        connection.close()
        stopped = self.wait_for_stopped()
        self.assertEqual(stopped["win32_exit_code"], 0)

    def test_core_started_through_the_api_outlives_the_service(self):
        self.start_service()
        core = os.path.join(args.bin_dir, "norvale-demo-core.exe")
        body = json.dumps({"path": wine.windows_path(core), "arg": "from e2e"})
        self.assertEqual(request("POST", "/start", body=body)[:1], (200,))
        wait_until(lambda: "argument [from e2e]" in request("GET", "/logs")[2], 30,
                   "the core's first lines")
        cores = prefix_processes("norvale-demo-core.exe")
        self.assertEqual(len(cores), 1, cores)
        helpers = prefix_processes("norvale-helper.exe")
        self.assertTrue(helpers)

        wine.sc("stop", SERVICE)
        self.wait_for_stopped()
        wait_until(lambda: not any(process_alive(pid) for pid in helpers), 30,
                   "the helper process to exit")
        self.assertTrue(process_alive(cores[0]))

        # The port went with the helper, not with the core: the service starts again.
        self.assertEqual(self.start_service()[0], 200)

    def test_taken_port_ends_the_service_stopped_with_its_exit_code(self):
        with socket.socket() as taken:
            # Earlier tests leave connections of the port in TIME_WAIT; a listener still excludes
            # every other one.
            taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            taken.bind(("127.0.0.1", PORT))
            taken.listen()
            code, output = wine.sc("start", SERVICE)
            self.assertEqual(code, 0, output)
            stopped = self.wait_for_stopped()
        # ERROR_SERVICE_SPECIFIC_ERROR with the helper's code 1: the control port was unavailable.
        self.assertEqual((stopped["win32_exit_code"], stopped["service_exit_code"]), (1066, 1))

    def test_started_from_a_console_it_prints_1063_and_exits_1(self):
        data_directory = os.path.join(wine.prefix, "drive_c", "ProgramData", "Norvale")
        before = sorted(os.listdir(data_directory)) if os.path.isdir(data_directory) else None
        result = wine.run("wine", os.path.join(args.bin_dir, "norvale-helper.exe"))
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("Error: "), result.stderr)
        self.assertIn("1063", result.stderr)
        self.assertTrue(result.stderr.endswith("\n"))
        after = sorted(os.listdir(data_directory)) if os.path.isdir(data_directory) else None
        self.assertEqual(before, after)


def unread_bytes(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


def run_in_service_prefix(run_tests):
    """Runs `run_tests` (which answers whether they passed) with the port lock held, in a fresh
    prefix where the built helper is registered as the service; answers the exit status."""
    global wine
    os.makedirs(args.work_dir, exist_ok=True)
    with open(PORT_LOCK, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if ping_answer() is not None:
            print(f"port {PORT} already answers: another helper is running", file=sys.stderr)
            return 1
        wine = Wine(os.path.join(args.work_dir, "wineprefix"))
        passed = False
        try:
            wine.create()
            helper = wine.windows_path(os.path.join(args.bin_dir, "norvale-helper.exe"))
            code, output = wine.sc("create", SERVICE, "binpath=", helper)
            if code != 0:
                print(f"sc create failed ({code}): {output}", file=sys.stderr)
                return 1
            passed = run_tests()
        finally:
            wine.end()
        # A prefix is large and made afresh on every run; it is kept only to look into a failure.
        if passed:
            shutil.rmtree(wine.prefix, ignore_errors=True)
        return 0 if passed else 1


def main():
    global args
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True, help="folder of the built .exe files")
    parser.add_argument("--work-dir", required=True, help="folder for the prefix and scratch files")
    parser.add_argument("unittest_args", nargs="*")
    args = parser.parse_args()
    args.bin_dir = os.path.abspath(args.bin_dir)
    args.work_dir = os.path.abspath(args.work_dir)
    return run_in_service_prefix(
        lambda: unittest.main(argv=[sys.argv[0], "-v"] + args.unittest_args,
                              exit=False).result.wasSuccessful())


if __name__ == "__main__":
    sys.exit(main())
