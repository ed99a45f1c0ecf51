"""The application of the demo: it starts the operator's side (a web server for the bootstrap file, and the
broadcaster of the announcement), then the middleware, registers over TCP, lists the services, captures the demo
service's files into files of its own that it lends through the host, and checks each file that arrives against the
one that was sent.

Run by scripts/demo, in a private network."""

if __name__ == "__main__":
    # Before the rest is imported, so that a Ctrl-C then ends the program in a line too.
    import interrupt
    interrupt.arm()

import argparse
import concurrent.futures
import contextlib
import fcntl
import functools
import glob
import hashlib
import http.server
import json
import os
import queue
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import airtime
import interrupt
from interrupt import interrupted

SERVICE_ID = "urn:example:demo"
SERVICE_CLASS = "urn:example:class:files"
BASE_URI = "http://example.com/demo/"
APP = "com.example.demo"
STREAM_APP = "com.example.player"  # the application of the stream in the long runs
SYMBOL = 1400
LIMIT_SECONDS = 60  # for each step but the broadcast of the files, whose limit follows from their sizes
RATE_MBIT = 8  # by default; slow enough for the progress of the samples to show
BAR = 30
# Without the text of every event, a log of a long run stays small.
QUIET_LOGS = "ozu_mgr=2;kordi_log_events=2;log_events=2"
# Progress every second, and the log levels of the modules of the road.
DEBUG_FILE = """<PRYLDebugParams xmlns="urn:3gpp:norvane:PRYL:DebugFile">
  <LogLevels>{levels}</LogLevels>
  <FileDownloadProgressReportingPeriodictyInSeconds>1</FileDownloadProgressReportingPeriodictyInSeconds>
</PRYLDebugParams>
"""


# The bootstrap file is fetched from the demo's web server, and nothing else is changed.
PROVISIONING_FILE = """<PRYLProvisioningParams xmlns="urn:3gpp:norvane:PRYL:ProvisioningFile-1" Version="1.0">
  <ServiceAnnouncement><ServiceDiscoveryBootstrap>
    <BootstrapURI>{uri}</BootstrapURI>
  </ServiceDiscoveryBootstrap></ServiceAnnouncement>
</PRYLProvisioningParams>
"""


def message(type_id, kind, body=None, app=APP):
    envelope = {"appInstanceId": app, "header": {"version": "1.0", "typeId": type_id, "type": kind}}
    if body is not None:
        envelope["body"] = body
    return json.dumps({"message": envelope}, separators=(",", ":"))


class WebFiles(http.server.SimpleHTTPRequestHandler):
    """Serves the operator's web folder, with a line for each answer and nothing on standard error."""

    def log_request(self, code="-", size="-"):
        print(f"the middleware fetched {self.path} over HTTP: {code}")

    def log_message(self, format, *args):
        pass


@contextlib.contextmanager
def operator(command, work, data, arguments=()):
    """Starts the broadcaster of the announcement, which writes the bootstrap file into a web folder, and a web server
    that serves it, and points the middleware's provisioning file there. Yields the broadcaster's first line."""
    web = os.path.join(work, "www")
    os.makedirs(web)
    os.makedirs(os.path.join(data, "drv"))
    log = open(os.path.join(work, "air.log"), "w")
    air = subprocess.Popen(command + [web, *arguments], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                           text=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(WebFiles, directory=web))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        said = air.stdout.readline().strip()
        if not said:
            raise SystemExit(f"the broadcaster of the announcement did not start: see {log.name}")
        uri = f"http://127.0.0.1:{server.server_port}/bootstrap.multipart"
        with open(os.path.join(data, "drv", "provisioning_params.xml"), "w") as provisioning:
            provisioning.write(PROVISIONING_FILE.format(uri=uri))
        yield said, uri
    finally:
        server.shutdown()
        air.stdin.close()
        air.wait(LIMIT_SECONDS)
        log.close()


def listed(client, request, reply, service_id):
    """Asks, through the client's connection, for the services until `service_id` is among them, which it is once its
    announcement has arrived. Returns its entry."""
    deadline = time.monotonic() + LIMIT_SECONDS
    while time.monotonic() < deadline:
        client.app.send(request)
        services = client.await_reply(reply)["body"].get("serviceInfoList", [])
        found = [service for service in services if service["serviceId"] == service_id]
        if found:
            print(f"announcement received over FLUTE; services: {', '.join(s['serviceId'] for s in services)}")
            return found[0]
        time.sleep(0.2)
    raise SystemExit(f"{service_id} is not listed: no announcement arrived")


class Host:
    """The middleware in its JVM. Messages that it prints, and those that arrive by TCP, go to one queue."""

    def __init__(self, build, data, log, inbox, wrapper=()):
        """`wrapper`: a command and its arguments that run the host, such as one that drops some of its rights."""
        self.process = subprocess.Popen([*wrapper, os.path.join(build, "bin", "ozu-host"), "--data", data],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True)
        self.ready = queue.Queue()
        threading.Thread(target=self._read, args=(inbox,), daemon=True).start()

    def _read(self, inbox):
        for line in self.process.stdout:
            if line.startswith("ready port="):
                self.ready.put(int(line.split("=")[1]))
            elif line.strip():
                inbox.put(json.loads(line))
        self.ready.put(None)

    def tell(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()

    def stop(self):
        self.process.terminate()
        return self.process.wait(LIMIT_SECONDS)


@contextlib.contextmanager
def running_host(build, data, work, debug_file, log_levels, inbox):
    """Writes the debug parameters, starts the host with its log in WORK and waits for its port; stops it after."""
    with open(os.path.join(data, "drv", "debug_params.xml"), "w") as debug:
        debug.write(debug_file.format(levels=log_levels))
    log = open(os.path.join(work, "host.log"), "w")
    host = Host(build, data, log, inbox)
    try:
        port = host.ready.get(timeout=LIMIT_SECONDS)
        if port is None:
            raise SystemExit(f"the middleware did not start: see {log.name}")
        print(f"libozu.so is running in the JVM host; applications connect to port {port}")
        yield host, log, port
    finally:
        host.stop()


def json_values(text):
    """The whole JSON values at the start of `text`, one after another, and what is left of it."""
    decoder, values = json.JSONDecoder(), []
    while text.strip():
        try:
            value, end = decoder.raw_decode(text.lstrip())
        except ValueError:
            break
        values.append(value)
        text = text.lstrip()[end:]
    return values, text


class Connection:
    """The TCP connection to the middleware, which writes a stream of JSON values."""

    def __init__(self, port, inbox):
        self.socket = socket.create_connection(("127.0.0.1", port))
        threading.Thread(target=self._read, args=(inbox,), daemon=True).start()

    def _read(self, inbox):
        text = ""
        while chunk := self.socket_read():
            values, text = json_values(text + chunk.decode("utf-8"))
            for value in values:
                inbox.put(value)

    def socket_read(self):
        """What comes next, or b"" once the connection has ended, broken or closed alike."""
        try:
            return self.socket.recv(65536)
        except OSError:
            return b""

    def send(self, text):
        self.socket.sendall(text.encode("utf-8"))


class Demo:
    def __init__(self, options, work):
        self.options, self.work = options, work
        self.inbox = queue.Queue()
        self.temp_root = os.path.join(work, "app", "tmp")
        self.received_dir = os.path.join(work, "received")
        os.makedirs(self.temp_root)
        os.makedirs(self.received_dir)
        self.lent = 0
        self.shown = None
        self.results = {}
        self.progress = {}  # of each file by its URI: the time and share of its first notice, and its last share
        self.estimate = None
        self.limit = LIMIT_SECONDS
        self.sizes = {}  # of the files by their URIs
        self.received_after = None  # seconds from the start of the host until every file had arrived

    def run(self, files):
        build, data = self.options.build, os.path.join(self.work, "data")
        broadcast = os.path.join(build, "bin", "ozu-broadcast")
        levels = self.options.log_levels
        with operator([broadcast, "air"], self.work, data) as (said, bootstrap):
            print(f"serving the bootstrap file at {bootstrap}")
            print(said)
            self.begun = time.monotonic()
            with running_host(build, data, self.work, DEBUG_FILE, levels, self.inbox) as (host, self.log, port):
                self.run_with(host, port, broadcast, files)
        if self.options.figure:
            # For scripts/bench: from the start of the host to the last file, in the form of bench/figure.h; with a
            # file missing there is no such time, and the figure fails.
            measured = "nan" if self.received_after is None else f"{self.received_after:.6g}"
            print(f"FIGURE demo/start_to_all_received {measured} s nan <{LIMIT_SECONDS}")
        return self.report(files)

    def run_with(self, host, port, broadcast, files):
        """Registers, broadcasts the files, captures and receives them, then stops and leaves."""
        sender = None
        try:
            self.host, self.app = host, Connection(port, self.inbox)
            handle = self.register()
            sender = self.broadcast(broadcast, files)
            self.capture(handle)
            if self.receive(files, self.limit):
                self.received_after = time.monotonic() - self.begun
            else:
                self.explain(files)
            self.app.send(message(10, "stopCapture", {"serviceHandle": handle, "uri": BASE_URI}))
            self.await_reply(79)
            self.app.send(message(4, "deregister", {"timeToLive": 0}))
            self.await_reply(30)
        finally:
            if sender:
                sender.stdin.close()
                sender.wait(LIMIT_SECONDS)

    def register(self):
        # The first registration makes the middleware fetch its bootstrap file, which names the announcement's session.
        print(f"registering as {APP}")
        self.app.send(message(3, "register", {"timeToLive": 3600}))
        self.await_reply(30)
        self.app.send(message(66, "setTempFileRootDirectory", {"tempFileRootDirectory": self.temp_root}))
        self.await_reply(67)
        # A registered application sees only the classes of services that it names.
        self.app.send(message(15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": SERVICE_CLASS}]}))
        self.await_reply(30)
        handle = listed(self, message(8, "getServiceList"), 17, SERVICE_ID)["serviceHandle"]
        print(f"{SERVICE_ID} has handle {handle}")
        return handle

    def broadcast(self, program, files):
        """Starts the sender, and from what it says of the files, the time that they may take."""
        rate = self.options.rate * 1e6
        command = [program, "send", "--fec", self.options.fec, "--loss", str(self.options.loss / 100), "--rate",
                   str(int(rate))]
        sender = subprocess.Popen(command + [path + "=" + uri for uri, path in files.items()], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=self.log, text=True)
        sent = []
        for _ in files:
            line = sender.stdout.readline().strip()
            if not line:
                raise SystemExit(f"the sender did not start: see {self.log.name}")
            print(line)
            sent.append(airtime.Sent.parse(line, self.options.fec))
            self.sizes[sent[-1].uri] = sent[-1].size
        self.estimate = airtime.Estimate(sent, self.options.loss / 100, rate)
        self.limit = self.estimate.limit_seconds()
        print(f"broadcasting {with_code(self.options.fec)} through {self.options.loss:g} % loss at "
              f"{self.options.rate:g} Mbit/s: {self.estimate.summary()}")
        if airtime.is_long(self.estimate):
            for line in self.estimate.advice(self.options.fec):
                print(f"  {line}")
        return sender

    def capture(self, handle):
        uri = BASE_URI
        self.app.send(message(9, "startCapture", {"serviceHandle": handle, "uri": uri, "reportDownloadProgress": True}))
        self.await_reply(30)
        self.app.send(message(77, "reportDownloadProgress", {"serviceHandle": handle, "sourceUri": uri, "enable": True}))
        self.await_reply(78)
        print(f"capturing {uri}")

    def receive(self, files, limit=LIMIT_SECONDS):
        """Whether every file arrived within `limit` seconds."""
        self.waited = time.monotonic()
        deadline = self.waited + limit
        while not files.keys() <= self.results.keys():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                if self.shown:
                    print()
                    self.shown = None
                print("gave up waiting for the files")
                return False
            try:
                self.handle(self.inbox.get(timeout=remaining), files)
            except queue.Empty:
                pass
        return True

    def await_reply(self, type_id):
        deadline = time.monotonic() + LIMIT_SECONDS
        while True:
            value = self.inbox.get(timeout=max(0, deadline - time.monotonic()))
            if value["message"]["header"]["typeId"] == type_id:
                return value["message"]
            self.handle(value, {})

    def handle(self, value, files):
        body = value["message"].get("body", {})
        type_id = value["message"]["header"]["typeId"]
        if type_id == 64:
            self.lend(body)
        elif type_id == 54:
            self.show_progress(body)
        elif type_id == 22:
            self.take(body, files)
        elif type_id == 39:
            self.shown = None
            print(f"\n  {body.get('uri')} failed: {body.get('failureReason', '')}")

    def lend(self, request):
        """Files of this program, lent through the host, which opens them for the middleware."""
        free = []
        for _ in range(int(request.get("count", 0))):
            self.lent += 1
            path = os.path.join(self.temp_root, str(self.lent))
            open(path, "wb").close()
            free.append({"fileUri": path})
        used = [{"fileUri": entry["fileUri"]} for entry in request.get("usedTempFileUriList", [])]
        self.host.tell(message(65, "tempFileResponse",
                               {"serviceId": request.get("serviceId", ""), "freeList": free, "usedList": used}))

    def show_progress(self, body):
        """How far, and how fast since its first notice, in the bytes of the file. The middleware counts those of
        whole symbols."""
        uri = body.get("fileUri", "")
        target = max(1, int(body.get("receivedBytesTarget", 0)))
        share = min(target, int(body.get("receivedBytes", 0))) / target
        size = self.sizes.get(uri, target)
        now = time.monotonic()
        begun, first, _ = self.progress.get(uri, (now, share, 0))
        self.progress[uri] = (begun, first, share)
        speed = f" at {amount((share - first) * size / (now - begun))}/s" if now - begun >= 1 else ""
        self.show(uri, share, f"{amount(share * size, size)}{speed}")

    def show(self, uri, share, note, done=False):
        """A line a file, its bar redrawn while it is the last line of a terminal; in a file, a line each time."""
        name = uri.rsplit("/", 1)[-1]
        if self.shown not in (None, name):
            print()
        redrawn = sys.stdout.isatty() and not done
        self.shown = name if redrawn else None
        filled = int(BAR * share)
        print(f"\r  {name:<16} [{'#' * filled}{'.' * (BAR - filled)}] {int(100 * share):3d} % {note}",
              end="" if redrawn else "\n", flush=True)

    def take(self, body, files):
        uri = body["uri"]
        location = body["downloadLocation"]
        size = int(body.get("fileSize", 0))
        place = os.path.join(self.received_dir, uri.rsplit("/", 1)[-1])
        with open(location, "rb") as lent, open(place, "wb") as kept:
            kept.write(lent.read(size))
        self.results[uri] = place
        self.show(uri, 1, f"fileAvailable, {airtime.count(size, 'byte')} in {location}", done=True)
        self.app.send(message(75, "fileAvailableResponse",
                              {"serviceId": body.get("serviceId", ""), "fileUri": uri,
                               "sourceUri": body.get("sourceUri", ""), "result": "SUCCESS"}))

    def explain(self, files):
        """Says how far each missing file came, and what would have brought it."""
        estimate = self.estimate
        print(f"after {airtime.seconds(time.monotonic() - self.waited)}, the limit for these files at "
              f"{self.options.rate:g} Mbit/s through {self.options.loss:g} % loss {with_code(self.options.fec)} "
              f"({airtime.seconds(estimate.round_seconds)} a round of the carousel):")
        for uri in files.keys() - self.results.keys():
            if uri in self.progress:
                came = f"{int(100 * self.progress[uri][2])} % received"
            else:
                came = "no notice of its progress"
            print(f"  {uri.rsplit('/', 1)[-1]}: {came}")
        for line in estimate.advice(self.options.fec):
            print(f"  {line}")
        print(f"  the middleware's log is {self.log.name}")

    def report(self, files):
        ok = True
        for uri, path in files.items():
            place = self.results.get(uri)
            if place is None:
                print(f"{path}: not received")
                ok = False
                continue
            same = md5(place) == md5(path)
            ok = ok and same
            print(f"{place}: MD5 {'matches' if same else 'DOES NOT MATCH'}")
        return 0 if ok else 1


def with_code(fec):
    """"with raptorq", or for "none" "without a code"."""
    return "without a code" if fec == "none" else f"with {fec}"


def amount(size, whole=None):
    """Bytes in kB or MB, and "of" the whole, if there is one, in the same unit; a part is rounded down, so that
    only the whole reads as much as the whole."""
    scale, unit = (1e6, "MB") if (whole or size) >= 1e6 else (1e3, "kB")
    if (whole or size) < 1e3:
        return f"{int(size)} of {airtime.count(int(whole), 'byte')}" if whole else airtime.count(int(size), "byte")
    text = f"{int(size / scale * 10) / 10:.1f}" if whole and size < whole else f"{size / scale:.1f}"
    return f"{text} of {whole / scale:.1f} {unit}" if whole else f"{text} {unit}"


def md5(path, size=None):
    """The MD5 of the file, or of its first `size` bytes."""
    with open(path, "rb") as file:
        return hashlib.md5(file.read(size)).hexdigest()


def sample_file(path, size, generator, greeting="Hello from the broadcast.\n"):
    """Writes `size` random bytes of `generator` to `path`, or the greeting for 0, and returns the path."""
    with open(path, "wb") as file:
        file.write(generator.randbytes(size) if size else greeting.encode())
    return path


def sample_files(folder):
    generator = random.Random(17)
    return [sample_file(os.path.join(folder, name), size, generator)
            for name, size in [("picture.bin", 200_000), ("update.bin", 3_000_000), ("hello.txt", 0)]]


def sendable(paths, fec, parser, samples=False):
    """The files by their URIs, less those that cannot be received, with a word on each of these: a file of the user's
    by the name that the user gave, and a sample by its own."""
    files = {}
    for path in paths:
        name = os.path.basename(path) if samples else path
        if not os.path.isfile(path) or not os.access(path, os.R_OK):
            parser.error(f"{name} is not a file that can be read")
        size = os.path.getsize(path)
        if size == 0:
            print(f"{name} is empty, and an empty file cannot be received: left out")
            continue
        if fec == "raptor" and size <= 3 * SYMBOL:
            print(f"{name} has fewer than the four symbols that Raptor needs: it goes without a code")
        # The broadcaster takes what follows the last "=" for the URI.
        uri = BASE_URI + os.path.basename(path).replace("=", "%3D")
        if uri in files:
            print(f"{name} has the name of another file: left out")
            continue
        files[uri] = os.path.abspath(path)
    return files


# The folder of this run, once it has one, or a list of those of the runs of a program that starts several, and the
# descriptor that holds the lock on it while the run lasts.
kept = None
_kept_lock = None
# A folder in which something changed this recently may be that of a run that has only just begun, and not yet taken
# its lock, or of a run of an older demo, which takes none.
QUIET_SECONDS = 60


def kept_folder(name):
    """A new folder "ozu-NAME.*" in the temporary folder, for a run that keeps it when it ends. First the folders of
    the earlier runs of NAME that have ended are removed, with a line that says how many and how much they held, so
    that only the last run's stays. A run holds a lock on its folder while it lasts, and lets go of it however it
    ends, even when killed; folders of other users, and links, are left alone."""
    global kept, _kept_lock
    work = tempfile.mkdtemp(prefix=f"ozu-{name}.")
    _kept_lock = os.open(work, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(_kept_lock, fcntl.LOCK_EX)
    kept = work
    removed, freed = 0, 0
    for earlier in sorted(glob.glob(os.path.join(glob.escape(tempfile.gettempdir()), f"ozu-{name}.*"))):
        if earlier == work or not is_unlocked(earlier):
            continue
        used, changed = disk_use(earlier)
        if time.time() - changed > QUIET_SECONDS:
            shutil.rmtree(earlier, ignore_errors=True)
            removed, freed = removed + 1, freed + used
    if removed:
        print(f"removed the folders of {airtime.count(removed, 'earlier run')} from {tempfile.gettempdir()}, "
              f"{amount(freed)} in all")
    return work


def is_unlocked(folder):
    """Whether `folder` is a folder of this user's, not a link, whose lock no run holds."""
    try:
        descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    except OSError:
        return False
    try:
        if os.fstat(descriptor).st_uid != os.getuid():
            return False
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False
    finally:
        os.close(descriptor)


def disk_use(folder):
    """The bytes that `folder` and what is below it take on the disk, and the time when the last of them changed.
    Links are not followed."""
    status = os.lstat(folder)
    used, changed = status.st_blocks * 512, status.st_mtime
    for place, folders, files in os.walk(folder):
        for entry in folders + files:
            with contextlib.suppress(OSError):
                status = os.lstat(os.path.join(place, entry))
                used, changed = used + status.st_blocks * 512, max(changed, status.st_mtime)
    return used, changed


def interruptible(main):
    """Runs `main`, which SIGINT ends in one line that says where the run's folder is, or those of its runs are (see
    `interrupt.interruptible`)."""
    interrupt.interruptible(main, where_kept)


# What an interrupted run prints before the place of its folder.
INTERRUPTED_AT = "the log and the data folder so far are in "


def where_kept():
    if isinstance(kept, str):
        return f": {INTERRUPTED_AT}{kept}"
    if kept:
        return f": the logs and the data folders of the runs so far are in {', '.join(sorted(kept))}"
    return ""


def runs_apart(root, script, runs, jobs):
    """Runs the program `script` once for each list of arguments in `runs`, each run in a private network of its own
    and at most `jobs` at once, and prints each run's output whole when it ends. Returns the number of runs that
    failed. Interrupted, the runs under way stop as they would on their own SIGINT, no other begins, and the folders
    that the stopped ones kept are told (see `where_kept`)."""
    global kept
    network = os.path.join(root, "scripts", "private-network")
    # Called inside a private network, the script would run each in that one, where the runs hear each other's air.
    environment = {name: value for name, value in os.environ.items() if name != "OZU_PRIVATE_NETWORK"}
    running, lock = set(), threading.Lock()

    def start(arguments):
        """The run's status; None for one that was interrupted, or never began for it."""
        command = [network, sys.executable, os.path.abspath(script), *arguments]
        with lock:
            if interrupted.is_set():
                return None
            child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     env=environment)
            running.add(child)
        output = child.communicate()[0]
        with lock:
            running.discard(child)
        if interrupted.is_set() or child.returncode == -signal.SIGINT:
            if INTERRUPTED_AT in output:
                kept.append(output.rsplit(INTERRUPTED_AT, 1)[1].strip())
            return None
        print(output, end="", flush=True)
        return child.returncode

    kept = []
    pool = concurrent.futures.ThreadPoolExecutor(jobs)
    try:
        return sum(1 for status in pool.map(start, runs) if status)
    finally:
        if interrupted.is_set():
            with lock:
                for child in running:
                    child.send_signal(signal.SIGINT)
        pool.shutdown(cancel_futures=True)


def in_work_folder(name, run, preface="", verdict=None):
    """Exits with what `run` returns for a new work folder, which is removed if it passes and kept to be looked into if
    it fails. With a `verdict`, the last line says it and "pass" or "FAIL", also when the run stops early."""
    global kept
    work = kept = tempfile.mkdtemp(prefix=f"ozu-{name}.")
    print(f"{preface}the log and the data folder are in {work}, removed if it passes")
    status = 1
    try:
        status = run(work)
    finally:
        # An interrupted run has no verdict, only the line that says where it stopped.
        if verdict and not interrupted.is_set():
            print(f"{verdict}: " + ("pass" if status == 0 else "FAIL"), flush=True)
    if status == 0:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(status)


def air_options(parser):
    """The options of the broadcast, which the files and the stream share."""
    parser.add_argument("--loss", type=float, default=10, metavar="PERCENT",
                        help="the percentage of packets lost (default 10)")
    parser.add_argument("--rate", type=float, default=RATE_MBIT, metavar="MBIT",
                        help=f"the rate of the broadcast in Mbit/s (default {RATE_MBIT:g})")
    parser.add_argument("--log-levels", default="ozu_mgr=2", help=argparse.SUPPRESS)
    parser.add_argument("--build", default="build/release", help=argparse.SUPPRESS)


def parse(parser):
    """The options, checked. Standard output is flushed at each line from now on, so that it keeps its order with
    standard error when both go to one file."""
    sys.stdout.reconfigure(line_buffering=True)
    options = parser.parse_args()
    if not 0 <= options.loss < 100:
        parser.error("--loss is a percentage below 100")
    if not 0.01 <= options.rate <= 10_000:
        parser.error("--rate is from 0.01 to 10000 Mbit/s")
    return options


def main():
    if "--stream" in sys.argv[1:]:
        import stream
        stream.main()
    parser = argparse.ArgumentParser(
        prog="scripts/demo", description="Receives files broadcast to libozu.",
        epilog="scripts/demo --stream [--loss PERCENT] [--rate MBIT] broadcasts a DASH clip instead, with RaptorQ, and "
               "checks each frame that ffmpeg plays from the middleware; FILE and --fec do not go with it.")
    parser.add_argument("files", nargs="*", metavar="FILE", help="files to send; by default three samples")
    parser.add_argument("--fec", choices=["raptorq", "raptor", "none"], default="raptorq",
                        help="the code (default raptorq)")
    air_options(parser)
    parser.add_argument("--stream", action="store_true", help="broadcast a DASH clip instead; see below")
    parser.add_argument("--figure", action="store_true", help=argparse.SUPPRESS)
    options = parse(parser)
    # A mistake in the files costs no earlier run its folder.
    if options.files:
        files = sendable(options.files, options.fec, parser)
        if not files:
            parser.error("no file can be sent")
        work = kept_folder("demo")
    else:
        work = kept_folder("demo")
        samples = os.path.join(work, "samples")
        os.makedirs(samples)
        files = sendable(sample_files(samples), options.fec, parser, samples=True)
    status = Demo(options, work).run(files)
    print(f"the received files, the data folder and the log are in {work}, which the next scripts/demo removes")
    sys.exit(status)


if __name__ == "__main__":
    # One module, whether run or imported by name, as the stream's program does: it shares the folder of the run.
    sys.modules["demo"] = sys.modules[__name__]
    interruptible(main)
