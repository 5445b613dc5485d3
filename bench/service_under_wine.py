#!/usr/bin/env python3
"""Figures of the helper as a service under Wine.

1. Time from `wine sc start NorvaleHelperService` returning to the first answer of GET /ping
   (the running report precedes the bind), over --runs starts: median, minimum, maximum.
2. Size of norvale-helper.exe once stripped.
3. Resident memory of the service's process when idle (--idle seconds after the first ping).

Uses its own Wine prefix, build/bench/wineprefix, and the Windows build in build/windows (built
when missing). Holds /tmp/norvale-port-47991.lock while the port is in use.
"""

import argparse
import fcntl
import http.client
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from service_e2e import prefix_processes  # noqa: E402

SERVICE = "NorvaleHelperService"
PORT = 47991
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "windows", "bin")
PREFIX = os.path.join(ROOT, "build", "bench", "wineprefix")

ENV = dict(os.environ, WINEPREFIX=PREFIX, WINEDEBUG="-all",
           WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8")


def run(*command):
    # Output through files: the prefix's background processes may inherit it and outlive us.
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(list(command), env=ENV, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT).returncode
        out.seek(0)
        return code, out.read().decode(errors="replace")


def state():
    _, output = run("wine", "sc", "query", SERVICE)
    for line in output.splitlines():
        if line.strip().startswith("STATE"):
            return int(line.split(":")[1].split()[0])
    return None


def ping():
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=2)
    try:
        connection.request("GET", "/ping")
        return connection.getresponse().status == 200
    except OSError:
        return False
    finally:
        connection.close()


def helper_process():
    found = prefix_processes("norvale-helper.exe", PREFIX)
    return found[0] if found else None


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as file:
        for line in file:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                fields[name] = value.strip()
    return fields


def wait_for_stopped():
    for _ in range(300):
        if state() == 1:
            return
        time.sleep(0.1)
    raise RuntimeError("the service did not stop")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--idle", type=float, default=10.0)
    args = parser.parse_args()

    helper = os.path.join(BIN, "norvale-helper.exe")
    if not os.path.exists(helper):
        subprocess.run(["cmake", "--preset", "windows"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "windows", "--target", "norvale-helper"],
                       cwd=ROOT, check=True, stdout=subprocess.DEVNULL)

    with tempfile.TemporaryDirectory() as scratch:
        stripped = os.path.join(scratch, "norvale-helper.exe")
        subprocess.run(["x86_64-w64-mingw32-strip", "-o", stripped, helper], check=True)
        print(f"norvale-helper.exe: {os.path.getsize(helper)} bytes as built, "
              f"{os.path.getsize(stripped)} bytes stripped")

    lock = open("/tmp/norvale-port-47991.lock", "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if ping():
        sys.exit("port 47991 already answers: another helper is running")
    subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix.sh"), PREFIX], env=ENV, check=True)
    run("wineserver", "-k")
    run("wineserver", "-w")
    keep_alive = subprocess.Popen(["wine", "cmd", "/c", "ping -n 100000 127.0.0.1 >nul"], env=ENV,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
    try:
        path = run("winepath", "-w", helper)[1].strip()
        run("wine", "sc", "delete", SERVICE)
        code, output = run("wine", "sc", "create", SERVICE, "binpath=", path)
        if code != 0:
            sys.exit(f"sc create failed: {output}")

        samples = []
        for index in range(args.runs):
            code, output = run("wine", "sc", "start", SERVICE)
            returned = time.monotonic()
            if code != 0:
                sys.exit(f"sc start failed: {output}")
            while not ping():
                if time.monotonic() - returned > 30:
                    sys.exit("no answer within 30 s")
                time.sleep(0.0005)
            samples.append((time.monotonic() - returned) * 1000)
            if index == args.runs - 1:
                time.sleep(args.idle)
                pid = helper_process()
                figures = memory(pid) if pid else {}
                print(f"idle service process, {args.idle:g} s after its first ping: " +
                      ", ".join(f"{name} {value}" for name, value in figures.items()))
            run("wine", "sc", "stop", SERVICE)
            wait_for_stopped()

        print(f"sc start returned -> GET /ping answered, {len(samples)} starts: "
              f"median {statistics.median(samples):.1f} ms, min {min(samples):.1f} ms, "
              f"max {max(samples):.1f} ms")
        print("samples (ms): " + " ".join(f"{sample:.1f}" for sample in samples))
    finally:
        keep_alive.terminate()
        keep_alive.wait()
        run("wineserver", "-k")
        run("wineserver", "-w")


if __name__ == "__main__":
    main()
