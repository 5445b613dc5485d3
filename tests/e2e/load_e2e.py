#!/usr/bin/env python3
"""The load and fault checks of tests/load/load_checks.py against the helper running as
NorvaleHelperService under Wine's service control manager, ending with `sc stop` under load.

Uses the prefix, port lock and service control of service_e2e.py. Handles are counted with
norvale-handle-count.exe from the system's handle table, threads and memory on the Wine process
that runs the service.
"""

import argparse
import asyncio
import hashlib
import os
import re
import sys
import traceback

import service_e2e as harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "load"))
import load_checks as checks  # noqa: E402

HELPER = "norvale-helper.exe"
CORE = "norvale-demo-core.exe"


class WineService(checks.Target):
    # The threads library makes a lock's wait event on the lock's first contention and keeps it;
    # with a few of the helper's locks first contended during a storm, that is seen as +1 or +2
    # (measured over repeated storms: never more, and never growing from one storm to the next).
    one_time_handles = 2

    def __init__(self):
        core = os.path.join(harness.args.bin_dir, CORE)
        self.core_path = harness.wine.windows_path(core)
        with open(core, "rb") as file:
            self.digest = hashlib.sha256(file.read()).hexdigest()

    def helper_process(self):
        # The handle counter names the helper on its command line too.
        found = [pid for pid in harness.prefix_processes(HELPER)
                 if harness.process_alive(pid) and "handle-count" not in open_cmdline(pid)]
        if len(found) != 1:
            raise checks.Fault(f"{len(found)} processes of {HELPER} run: {found}")
        return found[0]

    def rss_kb(self):
        with open(f"/proc/{self.helper_process()}/status") as file:
            return int(re.search(r"^VmRSS:\s+(\d+)", file.read(), re.MULTILINE).group(1))

    def resource_counts(self):
        tool = os.path.join(harness.args.bin_dir, "norvale-handle-count.exe")
        result = harness.wine.run("wine", tool, HELPER)
        match = re.fullmatch(r"handles=(\d+)\s*", result.stdout)
        if not match:
            raise checks.Fault(f"no handle count: {result.stdout!r} {result.stderr!r}")
        threads = len(os.listdir(f"/proc/{self.helper_process()}/task"))
        return {"handles": int(match.group(1)), "threads": threads}

    def core_processes(self):
        return [pid for pid in harness.prefix_processes(CORE) if harness.process_alive(pid)]

    def request_stop(self):
        code, output = harness.wine.sc("stop", harness.SERVICE)
        if code != 0:
            raise checks.Fault(f"sc stop failed ({code}): {output}")

    def wait_stopped(self, timeout):
        try:
            status = harness.wait_until(
                lambda: (lambda s: s if s["state"] == harness.STOPPED else None)(
                    harness.wine.query()), timeout, "the stopped report")
        except AssertionError as error:
            raise checks.Fault(str(error)) from None
        codes = (status["win32_exit_code"], status["service_exit_code"])
        if codes != (0, 0):
            raise checks.Fault(f"stopped with exit codes {codes}")


def open_cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as file:
            return file.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def run_checks():
    code, output = harness.wine.sc("start", harness.SERVICE)
    if code != 0:
        print(f"sc start failed ({code}): {output}", file=sys.stderr)
        return False
    try:
        harness.wait_until(harness.ping_answer, 30, "GET /ping to answer")
        asyncio.run(checks.run_all(WineService(), checks.FULL, harness.args.drain_bound))
    except Exception:
        traceback.print_exc()
        return False
    print("load checks passed")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bin-dir", required=True, help="folder of the built .exe files")
    parser.add_argument("--work-dir", required=True, help="folder for the prefix and scratch files")
    parser.add_argument("--drain-bound", type=float, default=10.0,
                        help="seconds from sc stop to the stopped report")
    harness.args = parser.parse_args()
    harness.args.bin_dir = os.path.abspath(harness.args.bin_dir)
    harness.args.work_dir = os.path.abspath(harness.args.work_dir)
    # Before the prefix starts: the wineserver holds every socket of the service.
    checks.raise_descriptor_limit()
    return harness.run_in_service_prefix(run_checks)


if __name__ == "__main__":
    sys.exit(main())
