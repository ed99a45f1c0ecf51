"""The flood runs, run by scripts/flood in a private network: one middleware in its Java host, with a DASH service
started, meets one flood after the other while its memory, descriptors and threads are sampled each second, or ten times a
run if it is shorter.

- unnamed: objects under ever new TOIs that no FDT names, their FEC parameters in band, never decodable;
- faster: new objects, each named by an FDT instance of its own, sent through loss as fast as the sender can, far
  faster than any decoder;
- faster small: the same with objects of SMALL_OBJECT bytes, so that what the middleware keeps for each new file, and
  not what it decodes, is what the run measures; it lasts SMALL_SECONDS at least;
- FDT ids: FDT instances under ever new ids, each one packet that announces 16 MiB and never completes;
- app socket: a connection that registers ever new application instances and asks for the services, and never
  reads an answer, and another as soon as the middleware has shut it down past its bound of unsent bytes;
- HTTP: clients that ask the local server for a large segment and for the stream's segments, and never read;
- HTTP held: twice as many connections as the DASH server's pool, half of them silent and half asking for answers
  that they never read, opened afresh before each GET of a player, which must be served within PLAYER_SECONDS. What the
  pool holds swings its descriptors by a socket and a file for each handler, so they are counted at rest instead,
  once all are closed: after the first round and after the last, no more than COUNT_SLACK apart (see watch.py).
- idle sockets: a thousand connections to the app socket that never register, a third of them with a message begun
  and never ended, each replaced as the middleware closes it to make room for the next (see crowd.py), while an app
  connects every half second and must be answered within ANSWER_SECONDS. Its descriptors at rest after the attack are
  no more than COUNT_SLACK above those before it.
- HTTP slow: as many clients as the DASH server's pool that read the large segment steadily but at SLOW_RATE, far
  below the server's bound, through small segments that keep the server's buffers small; each must be closed within
  SLOW_CLOSE_SECONDS, while a player's GET is served within PLAYER_SECONDS. It lasts until they are, whatever S.
- fd apps: connections that each register 256 new app instances for file delivery, read every answer and close;
  no more than FD_APPS of them may be taken at a time, the rest refused with 27, and once they close a new app
  registers again within ANSWER_SECONDS.
- deaf apps: app connections that register, ask for answers in a burst and never read, while an app connects every
  half second and must be answered within ANSWER_SECONDS; each must be closed within DEAF_CLOSE_SECONDS of its
  burst, and together they must not raise memory past the limit. It lasts at least DEAF_CLOSE_SECONDS.

Each run states its targets (objects to send, connections to open, apps to connect, ...) and says how far it came.
One that has not reached them by its end goes on until it has, up to BOUND times its seconds in all, and fails if it
still came short: an attack that a slow machine could not carry out proves nothing. Each run fails if memory grows by
more than GROWTH_LIMIT_MB over its start, or if a measure does not level off over the run (see watch.py), its
descriptors counted apart from its ends of the attack's own connections. The middleware must still serve the stream
afterwards.

Then the hostile servers, a few seconds each: a middleware of its own for each, whose bootstrap server misbehaves on
the first request (drips, answers "100 Continue" for ever, sends a body without end, ends within its head, sends
header lines for ever, redirects to itself, or asks to come back in a day with "Retry-After") and serves the file
afterwards. Each fails unless the host gives that request up within its
time-out and a second, the retry fetches the file, memory grows by no more than GROWTH_LIMIT_MB and the host's
folder of bodies stays within its bound of 64 MiB."""

if __name__ == "__main__":
    # Before the rest is imported, so that a Ctrl-C then ends the program in a line too.
    import interrupt
    interrupt.arm()


import argparse
import os
import queue
import socket
import subprocess
import threading
import time
import urllib.parse

import watch
from crowd import Crowd
from demo import (LIMIT_SECONDS, PROVISIONING_FILE, QUIET_LOGS, STREAM_APP, Connection, in_work_folder,
                  interruptible, interrupted, json_values, message, operator, running_host)
from stream import DEBUG_FILE, Stream, fetch

GROWTH_LIMIT_MB = 150
CEILING_MB = 1500  # the middleware is killed past this, to spare the machine
LARGE_SEGMENT = 16 << 20
HTTP_CLIENTS = 200
HTTP_POOL = 50  # MaxNumberOfHTTPClients by default
# A player or an app that the attack has locked out waits for a time-out of 20 s at the least: these bounds catch
# that on a machine several times slower than a quiet one, or busy beside; how fast they are served is measured in
# scripts/bench (a second for a player, on a quiet machine).
PLAYER_SECONDS = 5
IDLE_SOCKETS = 1000
IDLE_RATE = 200  # connections a second that the idle crowd opens at most, so that a long run does not churn for nothing
APP_PERIOD = 0.5  # seconds between two apps that connect beside an attack
ANSWER_SECONDS = 10
SLOW_RATE = 8 * 1024  # bytes a second that a slow HTTP client reads
SLOW_CLOSE_SECONDS = 30  # 20 s, and the time that what it read earns at 64 KiB a second, and room
DEAF_APPS = 40
DEAF_BURST = 1000  # requests each: answers that fill the socket buffers, all of them under the bound of the queues
DEAF_CLOSE_SECONDS = 25  # 20 s without taking any of what waits for it, the sweep's second, and room
FD_APPS = 64  # the app instances that file delivery keeps
# What each run sets out to do, chosen so that a machine several times slower than a quiet one, and under load,
# still does it within BOUND times ten seconds; the apps beside the idle sockets are one every APP_PERIOD instead.
BOUND = 3
UNNAMED_OBJECTS = 1000  # a quiet machine of 15 processors sends over 20,000 in 10 s
NAMED_OBJECTS = 100  # over 1,500
SMALL_OBJECT = 100  # bytes
SMALL_OBJECTS = 10000  # over 400,000
# Half a MB a second that a file kept for each small object adds shows past watch.MEMORY_TOLERANCE only over a minute.
SMALL_SECONDS = 60
FDT_INSTANCES = 10000  # over 1,500,000
APP_SOCKET_REGISTRATIONS = 10000  # over 250,000
# Connections shut down past the bound of unsent bytes (8 in 10 s) or at the latest after the write deadline of 20 s:
# memory rises through each, so the second third must end after the first.
APP_SOCKET_SHUT = 2
APP_SOCKET_LONGEST = 2 * 21 + 5
HTTP_REQUESTS = HTTP_CLIENTS  # so that the crowd is once whole
HELD_ROUNDS = 5  # 18 in 10 s
SLOW_PLAYERS = 20  # GETs of the MPD beside the slow readers: over 200
DEAF_BESIDE = 10  # apps answered, one after the other, beside the deaf ones: 40 in 21 s
FD_ROUNDS = 8  # 64 in 10 s
FLOODS = ["unnamed", "faster", "faster-small", "fdt-ids", "app-socket", "http", "http-held", "idle-sockets",
          "http-slow", "deaf-apps", "fd-apps"]
HOSTILE_MODES = ["drip", "continue", "endless", "unfinished", "endless-head", "redirect", "retry-after"]
HOSTILE_TIMEOUT = 2  # seconds: the HTTPClientTimeout of the hosts that meet the hostile servers
BODY_FOLDER_LIMIT = (64 << 20) + (1 << 20)  # the host's bound of a whole document in a file, and a little
HOSTILE_CONFIG = """<PRYLConfigParams xmlns="urn:3gpp:norvane:PRYL:ConfigFile" Version="1"><Unicast>
  <HTTPRetryAttempts>1</HTTPRetryAttempts><HTTPRetryPeriod>PT1S</HTTPRetryPeriod>
  <HTTPClientTimeout>PT{timeout}S</HTTPClientTimeout>
</Unicast></PRYLConfigParams>
"""


def silent_socket(port):
    """A connection to the middleware that is never read, with small buffers so that it fills early."""
    connection = socket.socket()
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    connection.connect(("127.0.0.1", port))
    connection.setblocking(False)
    return connection


def peer_has_closed(connection):
    """Whether the peer has ended the connection, read from the kernel's state and not by reading what it sent."""
    state = connection.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]
    return state not in (1, 2, 3)  # established, SYN sent, SYN received


def registered_for_files(port, apps):
    """Registers each of `apps` for file delivery on one new connection, then closes it: the answers' codes, as many
    as came within ANSWER_SECONDS."""
    text, codes = "", []
    with socket.create_connection(("127.0.0.1", port), timeout=ANSWER_SECONDS) as connection:
        connection.sendall("".join(message(3, "register", {"timeToLive": 3600}, app) for app in apps).encode())
        try:
            while len(codes) < len(apps):
                chunk = connection.recv(65536)
                if not chunk:
                    break
                values, text = json_values(text + chunk.decode("utf-8"))
                codes += [value["message"]["header"]["typeId"] for value in values]
        except OSError:
            pass
    return codes


class HostileServer:
    """A bootstrap server that misbehaves in one way on its first request and serves `good` on the later ones. It
    notes how long the client held that first request, from the request to the client's close, and what it sent."""

    def __init__(self, mode, good):
        self.mode, self.good = mode, good
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/bootstrap.multipart"
        self.first = None  # (seconds held, bytes sent) once the client has closed it
        self.served = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.listener.close()

    def _accept(self):
        hostile = True
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client, hostile), daemon=True).start()
            hostile = False

    def _serve(self, client, hostile):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            if not hostile:
                with open(self.good, "rb") as good:
                    body = good.read()
                client.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) +
                               body)
                self.served += 1
                return
            begun, sent = time.monotonic(), 0
            try:
                for piece in self._misbehaviour():
                    client.sendall(piece)
                    sent += len(piece)
                client.shutdown(socket.SHUT_WR)
                while client.recv(4096):
                    pass
            except OSError:
                pass
            self.first = (time.monotonic() - begun, sent)

    def _misbehaviour(self):
        if self.mode == "drip":
            yield b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"
            while True:
                time.sleep(0.2)
                yield b"x"
        elif self.mode == "continue":
            while True:
                yield b"HTTP/1.1 100 Continue\r\n\r\n" * 64
        elif self.mode == "endless":
            yield b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"
            zeros = bytes(1 << 16)
            while True:
                yield zeros
        elif self.mode == "redirect":
            yield b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % self.url.encode()
        elif self.mode == "retry-after":
            yield b"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 86400\r\nContent-Length: 0\r\n\r\n"
        elif self.mode == "unfinished":
            yield b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Pad: unfin"
        else:
            yield b"HTTP/1.1 200 OK\r\n"
            while True:
                yield b"X-Pad: more\r\n" * 64


def folder_bytes(folder):
    total = 0
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        try:
            total += os.path.getsize(os.path.join(folder, name))
        except OSError:
            pass  # removed meanwhile
    return total


class Reach:
    """The targets of an attack and how far it has come: counts against targets, and its times. It lasts `seconds`,
    or `least` if that is longer, and goes on past that while a target is not reached, for BOUND - 1 times `seconds`
    more at most, or to `longest` past its start if that is later."""

    def __init__(self, seconds, targets, least=0, longest=0, clock=time.monotonic):
        self.clock = clock
        self.begun = clock()
        self.end = self.begun + max(seconds, least)
        self.bound = max(self.end + (BOUND - 1) * seconds, self.begun + longest)
        self.targets = dict(targets)  # what is counted, as "apps answered": how many the attack set out to reach
        self.done = dict.fromkeys(self.targets, 0)

    def count(self, what, more=1):
        self.done[what] += more

    def set(self, what, done):
        self.done[what] = done

    def reached(self):
        return all(self.done[what] >= target for what, target in self.targets.items())

    def going(self):
        """Whether the attack goes on: until its end, and then until it has reached its targets or its bound; not
        once the run is interrupted."""
        now = self.clock()
        return not interrupted.is_set() and (now < self.end or (now < self.bound and not self.reached()))

    def aims(self):
        return ", ".join(f"{target} {what}" for what, target in self.targets.items())

    def came(self):
        return ", ".join(f"{self.done[what]} of {target} {what}" for what, target in self.targets.items())

    def shortfall(self, seconds):
        if self.reached():
            return []
        return [f"the attack came short in {seconds:.0f} s: {self.came()}"]


class Flood:
    def __init__(self, options, work):
        self.options, self.work = options, work
        self.results = []

    def run(self):
        chosen = self.options.only or FLOODS + ["hostile-servers"]
        floods = [name for name in chosen if name in FLOODS]
        served = self.flood(floods) if floods else True
        if "hostile-servers" in chosen:
            self.hostile_servers()
        ok = served and all(not complaints for _, _, complaints in self.results)
        for name, samples, complaints in self.results:
            first, highest = samples[0][1], max(s[1] for s in samples)
            print(f"{name}: {first / 1024:.1f} MB at the start, {highest / 1024:.1f} MB at most, "
                  f"{samples[-1][1] / 1024:.1f} MB at the end; descriptors {samples[0][2]} to "
                  f"{max(s[2] for s in samples)} at most; threads {samples[0][3]} to {max(s[3] for s in samples)}")
            for complaint in complaints:
                print(f"  FAILED: {complaint}")
        if not served:
            print("FAILED: the MPD is no longer served after the floods")
        print("flood runs passed" if ok else "flood runs FAILED")
        return 0 if ok else 1

    def flood(self, chosen):
        """The floods, on one middleware with a DASH service; true if it still serves the MPD afterwards."""
        self.stream = Stream(self.options, self.work)
        self.stream.package()
        build, data = self.options.build, os.path.join(self.work, "data")
        self.program = os.path.join(build, "bin", "ozu-broadcast-stream")
        announced = subprocess.run([self.program, "announce", data, self.stream.clip, "--with-files"], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout.split()
        stream = self.stream
        stream.service_id, stream.service_class, stream.app_id = announced[0], announced[1], STREAM_APP
        levels = self.options.log_levels
        with running_host(build, data, self.work, DEBUG_FILE, levels, stream.inbox) as (host, log, port):
            self.log, self.port, self.pid = log, port, host.process.pid
            stream.log = log
            stream.app = Connection(port, stream.inbox)
            _, self.mpd = stream.start_service()
            for name in chosen:
                getattr(self, name.replace("-", "_"))()
                if host.process.poll() is not None:
                    break
            return fetch(self.mpd) is not None

    def hostile_servers(self):
        broadcast = os.path.join(self.options.build, "bin", "ozu-broadcast")
        for mode in HOSTILE_MODES:
            work = os.path.join(self.work, "hostile", mode)
            data = os.path.join(work, "data")
            os.makedirs(work)
            with operator([broadcast, "air"], work, data):
                server = HostileServer(mode, os.path.join(work, "www", "bootstrap.multipart"))
                with open(os.path.join(data, "drv", "provisioning_params.xml"), "w") as provisioning:
                    provisioning.write(PROVISIONING_FILE.format(uri=server.url))
                with open(os.path.join(data, "drv", "config_params.xml"), "w") as config:
                    config.write(HOSTILE_CONFIG.format(timeout=HOSTILE_TIMEOUT))
                try:
                    self.meet(mode, server, data, work)
                finally:
                    server.close()

    def meet(self, mode, server, data, work):
        """One middleware that fetches its bootstrap file from `server`, watched until the retry has fetched it."""
        print(f"hostile server: {mode}", flush=True)
        with running_host(self.options.build, data, work, DEBUG_FILE, self.options.log_levels, queue.Queue()) \
                as (host, _, port):
            watched = watch.Watch(host.process.pid, 0.2, CEILING_MB * 1024)
            # The first application's registration starts the discovery.
            Connection(port, queue.Queue()).send(message(3, "register", {"timeToLive": 3600}, STREAM_APP))
            bodies, most = os.path.join(data, "http"), 0
            deadline = time.monotonic() + LIMIT_SECONDS
            while not server.served and time.monotonic() < deadline and host.process.poll() is None:
                most = max(most, folder_bytes(bodies))
                time.sleep(0.05)
            samples = watched.stop()
        complaints = []
        if server.first is None or server.first[0] > HOSTILE_TIMEOUT + 1:
            held = "for good" if server.first is None else f"for {server.first[0]:.1f} s"
            complaints.append(f"the first request was held {held}, past its time-out of {HOSTILE_TIMEOUT} s and 1 s")
        if not server.served:
            complaints.append("the retry did not fetch the bootstrap file")
        growth = (max(s[1] for s in samples) - samples[0][1]) / 1024
        if growth > GROWTH_LIMIT_MB:
            complaints.append(f"memory grew by {growth:.0f} MB, more than {GROWTH_LIMIT_MB}")
        if most > BODY_FOLDER_LIMIT:
            complaints.append(f"{most} bytes of bodies on disk, past the bound")
        if watched.killed:
            complaints.append(f"killed, as its memory passed {CEILING_MB} MB")
        if server.first:
            print(f"  held {server.first[0]:.1f} s, {server.first[1]} bytes sent; at most {most} bytes on disk")
        self.results.append((f"hostile server {mode}", samples, complaints))

    def measured(self, name, work, targets, descriptors=True, least=0, longest=0):
        """Runs `work` (a function of a Reach of `targets` and `least`, whose connections it adds to `self.peers`)
        while the reach goes on, sampling, and records the verdict; without `descriptors` for a run that checks them
        at rest itself."""
        self.peers = watch.Peers()
        reach = Reach(self.options.seconds, targets, least, longest)
        seconds = max(self.options.seconds, least)
        span = f"up to {seconds:g} s" if least > self.options.seconds else f"{seconds:g} s"
        print(f"{name}: {span}, to reach {reach.aims()} (within {reach.bound - reach.begun:g} s)", flush=True)
        began = time.monotonic()
        watched = watch.Watch(self.pid, min(1, self.options.seconds / 10), CEILING_MB * 1024, self.peers)
        note = ""
        try:
            note = work(reach) or ""
        finally:
            samples = watched.stop()
        print(f"  came to {reach.came()} in {time.monotonic() - began:.1f} s", flush=True)
        complaints = reach.shortfall(time.monotonic() - began) + watch.levels_off(samples, descriptors)
        if watched.killed:
            complaints.append(f"killed, as its memory passed {CEILING_MB} MB")
        growth = (max(s[1] for s in samples) - samples[0][1]) / 1024
        if growth > GROWTH_LIMIT_MB:
            complaints.append(f"memory grew by {growth:.0f} MB, more than {GROWTH_LIMIT_MB}")
        if complaints:
            print("\n".join(watch.table(samples)))
            print("  most descriptors: " + ", ".join(f"{n} {t}" for t, n in watch.descriptor_kinds(self.pid)))
        if note:
            print(f"  {note}")
        self.results.append((name, samples, complaints))

    def sender(self, *options):
        return subprocess.Popen([self.program, "flood", *options, self.stream.clip], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=self.log, text=True)

    def flooding(self, what, *options):
        """The work of a sender that counts `what` it has sent, which it tells for each line that it reads."""
        def work(reach):
            sender = self.sender(*options)
            try:
                while reach.going():
                    time.sleep(0.2)
                    sender.stdin.write("\n")
                    sender.stdin.flush()
                    told = sender.stdout.readline().split()
                    if not told:
                        break  # the sender has ended
                    reach.set(what, int(told[-1]))
            finally:
                sender.stdin.close()
                sent = sender.stdout.read().split()
                sender.wait(LIMIT_SECONDS)
            reach.set(what, max(reach.done[what], int(sent[-1]) if sent else 0))
        return work

    def unnamed(self):
        self.measured("unnamed", self.flooding("objects sent", "--size", "200000"),
                      {"objects sent": UNNAMED_OBJECTS})

    def faster(self):
        self.measured("faster", self.flooding("objects sent", "--named", "--loss", "0.2"),
                      {"objects sent": NAMED_OBJECTS})

    def faster_small(self):
        self.measured("faster small",
                      self.flooding("objects sent", "--named", "--loss", "0.2", "--size", str(SMALL_OBJECT)),
                      {"objects sent": SMALL_OBJECTS}, least=SMALL_SECONDS)

    def fdt_ids(self):
        self.measured("FDT ids", self.flooding("FDT instances sent", "--fdt-ids"), {"FDT instances sent": FDT_INSTANCES})

    def app_socket(self):
        def work(reach):
            connection = self.silent(self.port)
            number, pending = 0, b""
            try:
                while reach.going():
                    if not pending:
                        number += 1
                        app = f"com.example.flood.{number}"
                        pending = (message(1, "register", {"timeToLive": 3600}, app) +
                                   message(5, "getStreamingServices", app=app)).encode()
                    try:
                        pending = pending[connection.send(pending):]
                        if not pending:
                            reach.count("registrations sent")
                    except BlockingIOError:
                        time.sleep(0.01)
                    except ConnectionError:
                        # The middleware shuts a client down past its bound of unsent bytes: a new one comes.
                        self.closed(connection)
                        reach.count("connections shut down by the middleware")
                        connection, pending = self.silent(self.port), b""
            finally:
                self.closed(connection)
        self.measured("app socket", work, {"registrations sent": APP_SOCKET_REGISTRATIONS,
                                           "connections shut down by the middleware": APP_SOCKET_SHUT},
                      longest=APP_SOCKET_LONGEST)

    def silent(self, port):
        """A silent_socket to `port`, counted among the attack's connections until `closed`."""
        connection = silent_socket(port)
        self.peers.add(connection)
        return connection

    def closed(self, connection):
        self.peers.discard(connection)
        connection.close()

    def large_segment(self):
        """The path of a large segment, sent once before the first run that needs it; its sender then ends, so that
        only the clients are measured."""
        base = self.mpd.rsplit("/", 1)[0] + "/"
        if not getattr(self, "large_sent", False):
            sender = self.sender("--named", "--size", str(LARGE_SEGMENT), "--rate", "100000000")
            deadline = time.monotonic() + LIMIT_SECONDS
            while fetch(base + "flood-1.m4s") is None and time.monotonic() < deadline:
                time.sleep(0.5)
            sender.stdin.close()
            sender.wait(LIMIT_SECONDS)
            self.large_sent = True
        return urllib.parse.urlsplit(base + "flood-1.m4s").path

    def http(self):
        base = self.mpd.rsplit("/", 1)[0] + "/"
        host, port = urllib.parse.urlsplit(self.mpd).netloc.split(":")
        paths = [self.large_segment()] + [urllib.parse.urlsplit(base + name).path for name in self.stream.segments]

        def work(reach):
            clients, refused, number = [], 0, 0
            try:
                while reach.going():
                    number += 1
                    path = paths[number % 2 and number % len(paths)]  # every other one the large segment
                    try:
                        client = socket.create_connection((host, int(port)), timeout=1)
                        self.peers.add(client)
                        clients.append(client)
                        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                        client.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
                        reach.count("requests never read")
                    except OSError:
                        refused += 1
                    if len(clients) >= HTTP_CLIENTS:
                        self.closed(clients.pop(0))
                    time.sleep(0.02)
            finally:
                for client in clients:
                    self.closed(client)
            return f"{refused} refused or timed out"
        self.measured("HTTP", work, {"requests never read": HTTP_REQUESTS})

    def http_held(self):
        host, port = urllib.parse.urlsplit(self.mpd).netloc.split(":")
        path = urllib.parse.urlsplit(self.mpd).path
        asked = f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode()
        late = []

        def connect(deaf):
            client = socket.create_connection((host, int(port)), timeout=1)
            if deaf:
                # Answers piled up unread: far more than the socket buffers hold.
                client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                client.sendall(asked * 200)
            return client

        def work(reach):
            held, refused, served = [], 0, 0
            try:
                while reach.going() or served < 2:
                    for client in held:
                        self.closed(client)
                    held = []
                    if served == 1:
                        rests.append(watch.at_rest(self.pid))
                    for number in range(2 * HTTP_POOL):
                        try:
                            held.append(connect(number >= HTTP_POOL))
                            self.peers.add(held[-1])
                            reach.count("connections held")
                        except OSError:
                            refused += 1
                    self.player_served(late)
                    served += 1
                    reach.count("rounds")
            finally:
                for client in held:
                    self.closed(client)
            rests.append(watch.at_rest(self.pid))
            return (f"each round a GET of the MPD beside {HTTP_POOL} new silent and {HTTP_POOL} new deaf "
                    f"connections; {refused} of those refused or timed out; descriptors at rest "
                    f"{' and '.join(str(rest and rest[0]) for rest in rests)}")
        rests = []
        self.measured("HTTP held", work, {"rounds": HELD_ROUNDS, "connections held": HELD_ROUNDS * 2 * HTTP_POOL},
                      descriptors=False)
        self.results[-1][2].extend(watch.rest_rises(*rests) if len(rests) == 2 else ["no rest after the first round"])
        self.late_players(late)


    def idle_sockets(self):
        late = []

        def work(reach):
            apps = threading.Thread(target=self.apps_beside, args=(reach, "idle", late))
            apps.start()
            crowd = Crowd(self.port, self.peers, IDLE_SOCKETS, IDLE_RATE)

            def going():
                reach.set("silent connections opened", crowd.opened)
                return reach.going()
            try:
                crowd.run(going)
            finally:
                reach.set("silent connections opened", crowd.opened)
                apps.join()
            rests.append(watch.at_rest(self.pid))
            return (f"{crowd.closed_by_server} of them closed by the middleware, {crowd.failed} refused; "
                    f"{len(late)} apps not answered in time; descriptors at rest "
                    f"{' and '.join(str(rest and rest[0]) for rest in rests)}")
        rests = [watch.at_rest(self.pid)]
        self.measured("idle sockets", work, {"silent connections opened": IDLE_SOCKETS,
                                             "apps answered": int(self.options.seconds / APP_PERIOD)})
        self.results[-1][2].extend(late[:5] + watch.rest_rises(*rests, before="before the attack",
                                                                after="after it"))

    def apps_beside(self, reach, name, late, going=None, together=True):
        """Connects an app every APP_PERIOD while `going()` (by default `reach.going()`) is true, and counts in `reach`
        those answered within ANSWER_SECONDS. `together`, each on a thread of its own, so that one that waits for its
        answer delays none after it; else one after the other. Returns once the last has been answered or has failed."""
        going, apps, lock = going or reach.going, [], threading.Lock()

        def connect(number):
            if self.app_answered(f"{name}.{number}", late):
                with lock:
                    reach.count("apps answered")
        while going():
            began = time.monotonic()
            apps.append(threading.Thread(target=connect, args=(len(apps) + 1,)))
            apps[-1].start()
            if not together:
                apps[-1].join()
            time.sleep(max(0, began + APP_PERIOD - time.monotonic()))
        for app in apps:
            app.join()

    def fd_apps(self):
        late = []

        def work(reach):
            rounds, number, refused = 0, 0, 0
            while reach.going():
                apps = [f"com.example.fd.{number + k}" for k in range(1, 257)]
                number += len(apps)
                codes = registered_for_files(self.port, apps)
                rounds += 1
                refused += codes.count(27)
                if len(codes) < len(apps):
                    late.append(f"round {rounds}: {len(codes)} of {len(apps)} registrations answered")
                else:
                    reach.count("rounds answered whole")
                if codes.count(30) > FD_APPS:
                    late.append(f"round {rounds}: {codes.count(30)} app instances taken, past {FD_APPS}")
            # The connections before it have closed, and their apps have gone with them.
            after = time.monotonic() + ANSWER_SECONDS
            while registered_for_files(self.port, ["com.example.fd.after"]) != [30]:
                if time.monotonic() > after:
                    late.append(f"no new app registered for file delivery within {ANSWER_SECONDS} s after the flood")
                    break
                time.sleep(0.2)
            return f"{number} registrations in {rounds} rounds, {refused} refused"
        self.measured("fd apps", work, {"rounds answered whole": FD_ROUNDS})
        self.results[-1][2].extend(late)

    def app_answered(self, name, late):
        """Connects the app com.example.NAME, which must be answered within ANSWER_SECONDS; notes in `late` when it
        is not. Whether it was."""
        began = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=ANSWER_SECONDS) as app:
                app.sendall(message(37, "register", app=f"com.example.{name}").encode())
                answered = app.recv(65536) != b""
        except OSError:
            answered = False
        if not answered or time.monotonic() - began > ANSWER_SECONDS:
            late.append(f"app {name} was not answered within {ANSWER_SECONDS} s")
            return False
        return True

    def player_served(self, late):
        """GETs the MPD as a player would; notes in `late` how long it took when that was past PLAYER_SECONDS or it
        failed. The time it took."""
        start = time.monotonic()
        served_whole = fetch(self.mpd) is not None
        took = time.monotonic() - start
        if not served_whole or took > PLAYER_SECONDS:
            late.append(f"{took:.2f} s" + ("" if served_whole else " and failed"))
        return took

    def late_players(self, late):
        if late:
            self.results[-1][2].append(f"{len(late)} GETs not served within {PLAYER_SECONDS} s: {', '.join(late[:10])}")

    def http_slow(self):
        host, port = urllib.parse.urlsplit(self.mpd).netloc.split(":")
        path = self.large_segment()
        complaints, late = [], []

        def work(reach):
            readers, served, refused = [], 0, 0
            try:
                for _ in range(HTTP_POOL):
                    client = socket.socket()
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG, 536)
                    client.settimeout(ANSWER_SECONDS)
                    try:
                        client.connect((host, int(port)))
                        client.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
                    except OSError:
                        client.close()
                        refused += 1
                        continue
                    self.peers.add(client)
                    client.setblocking(False)
                    readers.append([client, time.monotonic(), None])
                    reach.count("slow readers")
                while reach.going() and (any(closed is None for _, _, closed in readers) or not reach.reached()):
                    for reader in readers:
                        if reader[2] is not None:
                            continue
                        try:
                            if reader[0].recv(SLOW_RATE // 10) == b"":
                                reader[2] = time.monotonic()
                        except BlockingIOError:
                            pass
                        except OSError:
                            reader[2] = time.monotonic()
                    took = self.player_served(late)
                    served += 1
                    reach.count("GETs of the MPD")
                    time.sleep(max(0, 0.1 - took))
            finally:
                for client, _, _ in readers:
                    self.closed(client)
            held = [closed - opened if closed else None for _, opened, closed in readers]
            if any(h is None or h > SLOW_CLOSE_SECONDS for h in held):
                longest = "for good" if None in held else f"for {max(held):.1f} s"
                complaints.append(f"a client reading {SLOW_RATE} bytes a second was held {longest}, past "
                                  f"{SLOW_CLOSE_SECONDS} s")
            known = [h for h in held if h is not None]
            return (f"the slow readers closed after {min(known, default=0):.1f} to {max(known, default=0):.1f} s; "
                    f"{refused} refused or timed out")
        self.measured("HTTP slow", work, {"slow readers": HTTP_POOL, "GETs of the MPD": SLOW_PLAYERS},
                      least=SLOW_CLOSE_SECONDS + 5)
        self.results[-1][2].extend(complaints)
        self.late_players(late)

    def deaf_apps(self):
        late, held = [], []

        def work(reach):
            deaf, done = [], threading.Event()
            # One app at a time, as the bursts go on, on a thread of its own, so that the closes are seen when they
            # come however long an app waits.
            apps = threading.Thread(target=self.apps_beside,
                                    args=(reach, "beside", late, lambda: not done.is_set(), False))
            try:
                for number in range(DEAF_APPS):
                    connection = self.silent(self.port)
                    app = f"com.example.deaf.{number}"
                    pending = (message(1, "register", {"timeToLive": 3600}, app) +
                               message(5, "getStreamingServices", app=app) * DEAF_BURST).encode()
                    deaf.append([connection, pending, None, None])  # what is left to send, burst's end, closed
                apps.start()
                while reach.going() and (any(d[3] is None for d in deaf) or not reach.reached()):
                    for d in deaf:
                        if d[1]:
                            try:
                                d[1] = d[1][d[0].send(d[1]):]
                            except BlockingIOError:
                                pass
                            except ConnectionError:
                                d[1], d[3] = b"", time.monotonic()
                            if not d[1]:
                                d[2] = time.monotonic()
                                reach.count("bursts sent")
                        elif d[3] is None and peer_has_closed(d[0]):
                            d[3] = time.monotonic()
                    time.sleep(0.05)
            finally:
                done.set()
                if apps.ident:
                    apps.join()
                for d in deaf:
                    self.closed(d[0])
            for connection, pending, burst_end, closed in deaf:
                if burst_end is None:
                    held.append("a deaf app's burst was never taken whole")
                elif closed is None or closed - burst_end > DEAF_CLOSE_SECONDS:
                    span = "for good" if closed is None else f"for {closed - burst_end:.1f} s"
                    held.append(f"a deaf app was held {span} after its burst, past {DEAF_CLOSE_SECONDS} s")
            spans = [closed - burst_end for _, _, burst_end, closed in deaf if closed and burst_end]
            return (f"{len(deaf)} deaf apps of {DEAF_BURST} requests each, closed {min(spans, default=0):.1f} to "
                    f"{max(spans, default=0):.1f} s after their burst")
        self.measured("deaf apps", work, {"bursts sent": DEAF_APPS, "apps answered": DEAF_BESIDE},
                      least=DEAF_CLOSE_SECONDS + 5)
        self.results[-1][2].extend(late + held[:5])


def main():
    parser = argparse.ArgumentParser(prog="scripts/flood", description="Floods the middleware and watches it.")
    parser.add_argument("--seconds", type=float, default=120, help="how long each run lasts (default 120)")
    parser.add_argument("--only", action="append", choices=FLOODS + ["hostile-servers"],
                        help="this run only; may be repeated")
    parser.add_argument("--log-levels", default=QUIET_LOGS, help=argparse.SUPPRESS)
    parser.add_argument("--build", default="build/release", help=argparse.SUPPRESS)
    options = parser.parse_args()
    options.loss = 10
    in_work_folder("flood", lambda work: Flood(options, work).run())


if __name__ == "__main__":
    interruptible(main)
