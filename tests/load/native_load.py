#!/usr/bin/env python3
"""The load and fault checks of load_checks.py against the native build of the helper.

Starts the built norvale-helper (the native stand-in of the service host: SIGTERM is the stop
control) with a private ProgramData, runs every check, stops it under load and expects a clean
exit, which under a sanitizer also means no report. Port 47991 is machine-wide, so the run holds
/tmp/norvale-port-47991.lock.
"""

import argparse
import asyncio
import fcntl
import hashlib
import os
import signal
import subprocess
import sys
import tempfile

import load_checks as checks

PORT_LOCK = "/tmp/norvale-port-47991.lock"


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as file:
            return file.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as file:
        return int(file.read().rsplit(")", 1)[1].split()[1])


class NativeHelper(checks.Target):
    def __init__(self, helper, core, sanitized, work_dir):
        self.core_path = os.path.realpath(core)
        with open(self.core_path, "rb") as file:
            self.digest = hashlib.sha256(file.read()).hexdigest()
        self.check_memory = not sanitized
        self.log = open(os.path.join(work_dir, "helper-output.log"), "w+")
        environment = dict(os.environ, ProgramData=os.path.join(work_dir, "ProgramData"))
        self.process = subprocess.Popen([helper], env=environment, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)
        self.cores_seen = set()

    def rss_kb(self):
        with open(f"/proc/{self.process.pid}/status") as file:
            for line in file:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise checks.Fault("no VmRSS")

    def resource_counts(self):
        pid = self.process.pid
        return {"descriptors": len(os.listdir(f"/proc/{pid}/fd")),
                "threads": len(os.listdir(f"/proc/{pid}/task"))}

    def core_processes(self):
        """The helper's live children running the demo core (other tests may run their own)."""
        found = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                if (os.path.realpath(f"/proc/{entry}/exe") == self.core_path and
                        parent_of(entry) == self.process.pid and process_alive(entry)):
                    found.append(int(entry))
            except OSError:
                continue
        self.cores_seen.update(found)
        return found

    def request_stop(self):
        self.core_processes()  # remember the cores that will outlive the helper
        self.process.send_signal(signal.SIGTERM)

    def wait_stopped(self, timeout):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise checks.Fault(f"the helper did not end within {timeout} s") from None
        if code != 0:
            raise checks.Fault(f"the helper ended with exit code {code}")

    def end(self):
        if self.process.poll() is None:
            self.core_processes()  # cores outlive the helper: remember them to end them too
            self.process.kill()
            self.process.wait()
        for pid in self.cores_seen:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def output(self):
        self.log.seek(0)
        return self.log.read()


async def serving(helper):
    for _ in range(200):
        if helper.process.poll() is not None:
            raise checks.Fault(f"the helper ended at start: {helper.output()}")
        if connection := await checks.Connection.open():
            connection.close()
            return
        await asyncio.sleep(0.05)
    raise checks.Fault("the helper did not start serving")


async def run(args, work_dir):
    if connection := await checks.Connection.open():
        connection.close()
        raise checks.Fault(f"port {checks.PORT} already answers: another helper is running")
    helper = NativeHelper(args.helper, args.core, args.sanitized, work_dir)
    try:
        await serving(helper)
        await checks.run_all(helper, checks.FULL if args.scale == "full" else checks.SMALL,
                             args.drain_bound)
    except BaseException:
        output = helper.output()
        print(f"helper output (last 4000 characters):\n{output[-4000:]}", file=sys.stderr)
        raise
    finally:
        helper.end()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--core", required=True)
    parser.add_argument("--scale", choices=("full", "small"), default="full")
    parser.add_argument("--sanitized", action="store_true",
                        help="the helper runs under a sanitizer: skip the memory checks")
    parser.add_argument("--drain-bound", type=float, default=8.0,
                        help="seconds from the stop control to the stopped helper")
    args = parser.parse_args()
    checks.raise_descriptor_limit()
    with open(PORT_LOCK, "a") as lock, tempfile.TemporaryDirectory() as work_dir:
        fcntl.flock(lock, fcntl.LOCK_EX)
        asyncio.run(run(args, work_dir))
    print("load checks passed")


if __name__ == "__main__":
    sys.exit(main())
