"""Load and fault checks against a helper serving 127.0.0.1:47991, whatever runs it.

The checks talk plain HTTP/1.1 over asyncio streams so that every byte of every answer is seen:
an exchange ends either answered (a whole response), refused (the connection could not be made,
or closed before the first byte of an answer), or as a fault (a partial or malformed answer, a
wrong status or body, or no answer in time). Loopback only; every loop is bounded in count and
time.

A `Target` says how to observe and stop the helper: the runner for the native build and the one
for the service under Wine each provide one.
"""

import asyncio
import dataclasses
import json
import re
import resource
import time

HOST, PORT = "127.0.0.1", 47991
ANSWER_TIMEOUT = 30.0
BIG_BODY = 10 * 1024 * 1024
RING_CAPACITY = 100


class Fault(Exception):
    """The helper answered wrongly, partly, or not at all."""


@dataclasses.dataclass
class Scale:
    keep_alive_connections: int
    keep_alive_seconds: float
    storm_requests: int
    flood_lines_per_second: int
    flood_seconds: int
    idle_connections: int
    hostile_seconds: float
    stop_after_seconds: float


FULL = Scale(1000, 60, 200, 10_000, 30, 500, 10, 5)
# Under the sanitizers everything runs several times slower: the same checks, less load.
SMALL = Scale(100, 10, 40, 2_000, 5, 100, 6, 3)


class Target:
    """How a runner lets the checks observe the helper."""

    core_path = ""  # the demo core as the helper names it
    digest = ""  # what GET /ping must answer
    check_memory = True  # False where a sanitizer's allocator holds freed memory on purpose
    # Handles the platform may create once and keep, whatever the number of requests (a lock's
    # wait event, made on its first contention); a leak grows with the requests.
    one_time_handles = 0

    def rss_kb(self):
        raise NotImplementedError

    def resource_counts(self):
        """Open handles or descriptors, and threads, of the helper process: a dict."""
        raise NotImplementedError

    def core_processes(self):
        """Live processes of the demo core."""
        raise NotImplementedError

    def request_stop(self):
        raise NotImplementedError

    def wait_stopped(self, timeout):
        """Waits for the helper to end; raises Fault unless it reported a clean stop."""
        raise NotImplementedError


def raise_descriptor_limit():
    """Lets this process, and the helper it starts, hold the connections of the load."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def request_bytes(method, path, body=b"", headers=()):
    lines = [f"{method} {path} HTTP/1.1", f"Host: {HOST}:{PORT}"]
    lines += list(headers)
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def start_body(path, arg):
    return request_bytes("POST", "/start", json.dumps({"path": path, "arg": arg}).encode(),
                         ["Content-Type: application/json"])


@dataclasses.dataclass
class Response:
    status: int
    headers: dict
    body: bytes

    @property
    def closes(self):
        return self.headers.get("connection", "").lower() == "close"


class Connection:
    """One client connection; `exchange` sends a request and reads its answer."""

    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer
        self.pending = bytearray()

    @classmethod
    async def open(cls):
        """A connection, or None when the helper refuses it."""
        try:
            return cls(*await asyncio.open_connection(HOST, PORT))
        except (ConnectionRefusedError, ConnectionResetError):
            return None

    async def read_some(self):
        try:
            return await self.reader.read(65536)
        except (ConnectionResetError, ConnectionAbortedError, BrokenPipeError):
            return b""

    async def send(self, data):
        """False when the helper has closed the connection."""
        try:
            self.writer.write(data)
            await self.writer.drain()
            return True
        except (ConnectionResetError, ConnectionAbortedError, BrokenPipeError):
            return False

    async def read_response(self):
        """The next whole response, or None when the connection ends before its first byte."""
        while (end := self.pending.find(b"\r\n\r\n")) < 0:
            chunk = await self.read_some()
            if not chunk:
                if self.pending:
                    raise Fault(f"connection ended inside a header: {bytes(self.pending)[:80]!r}")
                return None
            self.pending += chunk
        head = self.pending[:end].decode("latin-1").split("\r\n")
        match = re.fullmatch(r"HTTP/1\.1 (\d{3}) .*", head[0])
        if not match:
            raise Fault(f"bad status line {head[0]!r}")
        headers = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(self.pending) < end + 4 + length:
            chunk = await self.read_some()
            if not chunk:
                raise Fault(f"connection ended inside a body of {length} bytes")
            self.pending += chunk
        body = bytes(self.pending[end + 4:end + 4 + length])
        del self.pending[:end + 4 + length]
        return Response(int(match.group(1)), headers, body)

    async def exchange(self, data, timeout=ANSWER_TIMEOUT):
        """The answer to one request, or None when it was cleanly refused."""
        try:
            async with asyncio.timeout(timeout):
                if not await self.send(data):
                    return None
                while (response := await self.read_response()) and response.status == 100:
                    pass
                return response
        except TimeoutError:
            raise Fault(f"no answer within {timeout} s") from None

    async def ended(self, timeout):
        """True when the helper closes this connection (without an answer) within `timeout`."""
        try:
            async with asyncio.timeout(timeout):
                while chunk := await self.read_some():
                    self.pending += chunk
        except TimeoutError:
            return False
        if self.pending:
            raise Fault(f"unasked bytes on a closing connection: {bytes(self.pending)[:80]!r}")
        return True

    def close(self):
        self.writer.close()


def check_answer(path, response, target):
    """Raises Fault unless `response` is what the route must answer."""
    if path == "/ping":
        expected = (200, "text/plain; charset=utf-8", target.digest.encode())
        actual = (response.status, response.headers.get("content-type"), response.body)
        if actual != expected:
            raise Fault(f"GET /ping answered {actual!r}")
    elif path == "/logs":
        if (response.status, response.headers.get("content-type")) != (200, "text/plain"):
            raise Fault(f"GET /logs answered {response.status} {response.headers!r}")
    elif (response.status, response.body) != (200, b""):
        raise Fault(f"{path} answered {response.status} {response.body[:200]!r}")


@dataclasses.dataclass
class Tally:
    answered: int = 0
    refused: int = 0
    slowest: float = 0.0
    # Starts answered with the system's text for a failed process creation: a specified outcome
    # (the slot is left empty), which Wine produces now and then under a storm of starts.
    creation_failures: int = 0

    def note(self, started):
        self.answered += 1
        self.slowest = max(self.slowest, time.monotonic() - started)


async def keep_alive_client(target, paths, until, tally, stop_when_refused=False):
    """Sends `paths` in turn on one keep-alive connection until `until` (monotonic time),
    reconnecting when the helper asks to close. Without `stop_when_refused` a refusal is a
    fault; with it, the client ends at its first refusal."""
    connection = None
    turn = 0
    try:
        while time.monotonic() < until:
            if connection is None and (connection := await Connection.open()) is None:
                tally.refused += 1
                if stop_when_refused:
                    return
                raise Fault("connection refused")
            path = paths[turn % len(paths)]
            turn += 1
            started = time.monotonic()
            response = await connection.exchange(request_bytes("GET", path))
            if response is None:
                tally.refused += 1
                if stop_when_refused:
                    return
                raise Fault(f"GET {path}: connection closed without an answer")
            check_answer(path, response, target)
            tally.note(started)
            if response.closes:
                connection.close()
                connection = None
    finally:
        if connection:
            connection.close()


async def one_request(data, path, target, tally, stop_when_refused=False):
    """One request on a connection of its own."""
    connection = await Connection.open()
    started = time.monotonic()
    try:
        response = connection and await connection.exchange(data)
    finally:
        if connection:
            connection.close()
    if response is None:
        tally.refused += 1
        if not stop_when_refused:
            raise Fault(f"{path}: refused")
        return
    if (path == "/start" and response.status == 200 and
            CREATION_FAILURE.fullmatch(response.body.decode(errors="replace"))):
        tally.creation_failures += 1
    else:
        check_answer(path, response, target)
    tally.note(started)


CREATION_FAILURE = re.compile(r"[^\n]* \(os error \d+\)")


async def logs_entries(target):
    """The entries of GET /logs: the body is the entries, each ending in a line feed, joined
    with line feeds."""
    connection = await Connection.open()
    try:
        response = await connection.exchange(request_bytes("GET", "/logs"))
    finally:
        connection.close()
    check_answer("/logs", response, target)
    text = response.body.decode()
    return [entry + "\n" for entry in text[:-1].split("\n\n")] if text else []


async def stop_core(target):
    await one_request(request_bytes("POST", "/stop"), "/stop", target, Tally())


async def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if value := predicate():
            return value
        await asyncio.sleep(0.1)
    raise Fault(f"timed out after {timeout} s waiting for {what}")


def leaked(target, before, after):
    """What grew beyond what the platform may keep once: {name: growth}, empty when nothing."""
    return {name: after[name] - before[name] for name in before
            if after[name] - before[name] > (0 if name == "threads" else target.one_time_handles)}


async def settled_counts(target, before, timeout=15):
    """The helper's resource counts once nothing has leaked, or the last seen: the capture
    threads and connections of a storm end a moment after its last answer."""
    deadline = time.monotonic() + timeout
    while leaked(target, before, counts := target.resource_counts()) and \
            time.monotonic() < deadline:
        await asyncio.sleep(0.2)
    return counts


def report(name, **figures):
    print(f"[{name}] " + ", ".join(f"{key}={value}" for key, value in figures.items()), flush=True)


async def start_stop_storm(target, count, tally, stop_when_refused=False):
    """`count` starts and stops at once, each on a connection of its own."""
    start, stop = start_body(target.core_path, "storm"), request_bytes("POST", "/stop")
    await asyncio.gather(*(
        one_request(start, "/start", target, tally, stop_when_refused) if i % 2 == 0 else
        one_request(stop, "/stop", target, tally, stop_when_refused) for i in range(count)))


async def check_start_stop_storm(target, scale):
    """Concurrent starts and stops leave at most one core, the one the helper knows, and no
    leaked handle, descriptor or thread."""
    # A storm of the same size first, so that what the helper creates once already exists when
    # the counting starts: a lock's wait event, for one, is made on the lock's first contention.
    await start_stop_storm(target, scale.storm_requests, Tally())
    await stop_core(target)
    await wait_for(lambda: not target.core_processes(), 30, "the warm-up cores to end")
    await asyncio.sleep(1)  # the last core's capture thread ends with its pipe
    before = target.resource_counts()

    tally = Tally()
    began = time.monotonic()
    await start_stop_storm(target, scale.storm_requests, tally)
    seconds = time.monotonic() - began
    await asyncio.sleep(0.5)
    cores = target.core_processes()
    if len(cores) > 1:
        raise Fault(f"{len(cores)} cores run after the storm: {cores}")
    # The one left, if any, must be the one the helper holds: a stop ends it.
    await stop_core(target)
    await wait_for(lambda: not target.core_processes(), 30, "every core to end after a stop")
    after = await settled_counts(target, before)
    report("start-stop storm", requests=tally.answered, seconds=f"{seconds:.1f}",
           creation_failures=tally.creation_failures, cores_left_before_stop=len(cores),
           counts_before=before, counts_after=after)
    if tally.creation_failures * 100 > scale.storm_requests:
        raise Fault(f"{tally.creation_failures} starts failed to create the core")
    if grown := leaked(target, before, after):
        raise Fault(f"leaked {grown}: before {before}, after {after}")


async def check_keep_alive_load(target, scale):
    """Many keep-alive clients on GET /ping and GET /logs: no error, memory flat after
    warm-up."""
    tally = Tally()
    until = time.monotonic() + scale.keep_alive_seconds
    clients = [
        asyncio.create_task(keep_alive_client(
            target, ["/ping", "/logs"] if i % 2 else ["/logs", "/ping"], until, tally))
        for i in range(scale.keep_alive_connections)
    ]
    # Memory after warm-up (a third of the run), then every few seconds to the end.
    samples = []
    while not all(client.done() for client in clients):
        await asyncio.sleep(min(2.0, scale.keep_alive_seconds / 10))
        if time.monotonic() > until - scale.keep_alive_seconds * 2 / 3:
            samples.append(target.rss_kb())
        if any(client.done() and client.exception() for client in clients):
            break
    await asyncio.gather(*clients)
    report("keep-alive load", connections=scale.keep_alive_connections,
           seconds=scale.keep_alive_seconds, requests=tally.answered,
           slowest_s=f"{tally.slowest:.3f}", rss_kb=samples)
    if target.check_memory:
        check_flat(samples[0], samples[-1], "keep-alive load")


def check_flat(warm_kb, final_kb, what):
    # Allocator noise, not growth: a few pages per thread arena.
    allowance = max(1024, warm_kb // 20)
    if final_kb > warm_kb + allowance:
        raise Fault(f"{what}: resident memory grew from {warm_kb} kB to {final_kb} kB")


async def check_error_output_flood(target, scale):
    """A core writing thousands of lines a second: the ring keeps the last whole lines, memory
    stays flat and other requests keep being answered."""
    rate, seconds = scale.flood_lines_per_second, scale.flood_seconds
    total = rate * seconds
    done_line = f"norvale demo core: flood done {total}"
    last_line = "norvale demo core: running until ended\n"
    tally = Tally()
    await one_request(start_body(target.core_path, f"flood {rate} {seconds}"), "/start", target,
                      tally)
    began = time.monotonic()
    flood_done = asyncio.Event()

    async def pinger():
        while not flood_done.is_set():
            await keep_alive_client(target, ["/ping", "/logs"], time.monotonic() + 1, tally)

    pingers = [asyncio.create_task(pinger()) for _ in range(4)]
    try:
        await asyncio.sleep(seconds / 3)
        warm_kb = target.rss_kb()
        deadline = time.monotonic() + seconds * 4 + 30
        while (entries := await logs_entries(target))[-1:] != [last_line]:
            if time.monotonic() > deadline:
                raise Fault("the flood's last line never reached the logs")
            await asyncio.sleep(0.2)
        flood_seconds = time.monotonic() - began
        final_kb = target.rss_kb()
    finally:
        flood_done.set()
        await asyncio.gather(*pingers)
    await stop_core(target)
    report("error-output flood", lines=total, target_seconds=seconds,
           seconds_to_last_line=f"{flood_seconds:.1f}", requests_meanwhile=tally.answered,
           slowest_s=f"{tally.slowest:.3f}", rss_kb=(warm_kb, final_kb))
    # The last lines the core wrote, whole and in order: its last 98 numbered lines, then the
    # closing two.
    expected = [f"norvale demo core: flood line {n}\n" for n in range(total - 97, total + 1)]
    expected += [done_line + "\n", last_line]
    if entries != expected:
        wrong = [(i, e) for i, (e, x) in enumerate(zip(entries, expected)) if e != x][:3]
        raise Fault(f"ring holds {len(entries)} entries, first differences {wrong}")
    if target.check_memory:
        check_flat(warm_kb, final_kb, "error-output flood")


class HostileClients:
    """Clients that hold connections without finishing a request: idle ones, one sending a
    header a byte a second, and senders of a 10 MiB body."""

    SLOW_REQUEST = request_bytes("GET", "/ping")

    def __init__(self):
        self.idle = []
        self.slow = None
        self.slow_sender = None

    async def open(self, count):
        for _ in range(count):
            if (connection := await Connection.open()) is None:
                raise Fault("an idle connection was refused")
            self.idle.append(connection)
        self.slow = await Connection.open()
        self.slow_sender = asyncio.create_task(self.send_slowly())

    async def send_slowly(self):
        for byte in self.SLOW_REQUEST[:-1]:  # never the last byte
            if not await self.slow.send(bytes([byte])):
                return
            await asyncio.sleep(1)

    @staticmethod
    async def send_big_body(chunked):
        """Sends a 10 MiB start body while reading: the answer must be 413 before it is all
        sent, or a clean refusal."""
        headers = ["Content-Type: application/json"]
        headers.append("Transfer-Encoding: chunked" if chunked else f"Content-Length: {BIG_BODY}")
        connection = await Connection.open()
        if connection is None:
            return None
        head = ("\r\n".join([f"POST /start HTTP/1.1", f"Host: {HOST}:{PORT}"] + headers) +
                "\r\n\r\n").encode()
        answer = asyncio.create_task(connection.read_response())
        try:
            sent = 0
            if await connection.send(head):
                block = b"[" + b" " * 65534 + b"]"
                while sent < BIG_BODY and not answer.done():
                    data = b"%x\r\n%s\r\n" % (len(block), block) if chunked else block
                    if not await connection.send(data):
                        break
                    sent += len(block)
            async with asyncio.timeout(ANSWER_TIMEOUT):
                response = await answer
        except TimeoutError:
            raise Fault("no answer to a 10 MiB body") from None
        finally:
            answer.cancel()
            connection.close()
        if response is not None and (response.status, response.body) != (
                413, b"Request body too large"):
            raise Fault(f"10 MiB body answered {response.status} {response.body[:100]!r}")
        return response, sent

    def close(self):
        for connection in self.idle + [self.slow]:
            if connection:
                connection.close()
        if self.slow_sender:
            self.slow_sender.cancel()


async def check_hostile_clients(target, scale):
    """Idle, slow and oversized clients do not keep the helper from answering others."""
    hostile = HostileClients()
    try:
        await hostile.open(scale.idle_connections)
        tally = Tally()
        until = time.monotonic() + scale.hostile_seconds
        others = [keep_alive_client(target, ["/ping", "/logs"], until, tally) for _ in range(4)]
        big = await asyncio.gather(HostileClients.send_big_body(False),
                                   HostileClients.send_big_body(True), *others)
        if any(outcome is None or outcome[0] is None for outcome in big[:2]):
            raise Fault(f"a 10 MiB body was not answered 413: {big[:2]}")
        report("hostile clients", idle=scale.idle_connections, seconds=scale.hostile_seconds,
               answered_meanwhile=tally.answered, slowest_s=f"{tally.slowest:.3f}",
               big_body_bytes_sent_before_413=(big[0][1], big[1][1]))
    finally:
        hostile.close()


async def check_stop_under_load(target, scale, drain_bound):
    """Stops the helper while every kind of load above runs: each request is answered or
    cleanly refused, idle and slow connections are closed, and the helper reports stopped
    within `drain_bound` seconds."""
    tally = Tally()
    until = time.monotonic() + scale.stop_after_seconds + drain_bound + 30

    async def storm():
        while tally.refused == 0 and time.monotonic() < until:
            await start_stop_storm(target, 2, tally, stop_when_refused=True)

    async def big_bodies():
        while time.monotonic() < until:
            if await HostileClients.send_big_body(False) is None:
                return

    await one_request(start_body(target.core_path, f"flood {scale.flood_lines_per_second} 3600"),
                      "/start", target, tally)
    hostile = HostileClients()
    await hostile.open(scale.idle_connections)
    load = [asyncio.create_task(keep_alive_client(target, ["/ping", "/logs"], until, tally, True))
            for _ in range(scale.keep_alive_connections // 2)]
    load += [asyncio.create_task(storm()), asyncio.create_task(big_bodies())]
    try:
        await asyncio.sleep(scale.stop_after_seconds)
        answered_before_stop = tally.answered
        stop_began = time.monotonic()
        await asyncio.to_thread(target.request_stop)
        idle_closed = await asyncio.gather(*(c.ended(drain_bound) for c in hostile.idle))
        slow_closed = await hostile.slow.ended(drain_bound + 2)
        await asyncio.to_thread(target.wait_stopped, drain_bound + 30)
        stop_seconds = time.monotonic() - stop_began
        await asyncio.gather(*load)
    finally:
        hostile.close()
        for task in load:
            task.cancel()
    report("stop under load", answered_before_stop=answered_before_stop,
           answered=tally.answered, refused=tally.refused,
           creation_failures=tally.creation_failures, stop_seconds=f"{stop_seconds:.2f}",
           idle_closed=sum(idle_closed), slow_closed=slow_closed)
    if not all(idle_closed):
        raise Fault(f"{idle_closed.count(False)} idle connections were left open by the stop")
    if not slow_closed:
        raise Fault("the byte-a-second client was not closed after the grace period")
    if stop_seconds > drain_bound:
        raise Fault(f"stopped after {stop_seconds:.1f} s, bound {drain_bound} s")
    # The flood core outlives the helper by design; the runner ends it.


async def run_all(target, scale, drain_bound):
    await check_start_stop_storm(target, scale)
    await check_keep_alive_load(target, scale)
    await check_error_output_flood(target, scale)
    await check_hostile_clients(target, scale)
    await check_stop_under_load(target, scale, drain_bound)
