"""Kills the middleware with SIGKILL at random moments and checks what each restart finds.

A run is one private network: the broadcaster carousels the demo service's files, one of them large, with FEC through
loss, and the service asks for reception reports, which a server of this program takes. The middleware runs in its
Java host on a data folder that outlives it; this program is its application: it registers, captures, checks and
acknowledges each file that arrives. At a seeded moment, during the reading of the announcement, the download, the
decoding and writing, an acknowledgement or a report, while it is away and the middleware downloads for it, or just
after a line of the middleware's log, it kills the host's JVM and starts it again on the same folder; between lives the
broadcast mostly changes. Each restart must reach STARTED in time, keep every file that was acknowledged and every
service that was stored, clear the scratch files that the kill left, never announce or list a file whose bytes do not
match, and the last one must complete the download of the current versions.

Run by scripts/crash-run, which starts each run in a network of its own."""

if __name__ == "__main__":
    # Before the rest is imported, so that a Ctrl-C then ends the program in a line too.
    import interrupt
    interrupt.arm()


import argparse
import glob
import http.server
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

import demo

STARTED_LIMIT = 30  # seconds from the start of the JVM to its port
FINAL_LIMIT = 90  # seconds for the last life to complete the download
KILLS_PER_RUN = 2
REPORT_LIMIT = 6  # seconds that the last life waits for its report
RATE = "8000000"
# The moments of a kill. "away": the application deregisters or drops its connection during the capture, and the kill
# comes while the middleware downloads for it. The others, but for the first four, are lines of the middleware's log,
# which the kill follows within a few milliseconds.
MOMENTS = ["announcement", "download", "acknowledgement", "report", "away", "fdt", "decode", "write", "store",
           "database"]
LOG_MOMENTS = {
    "fdt": ("process fdt fragments has been called",),
    "decode": ("raptor decoder prepare and initialize called", "decode block executed"),
    "write": ("write completed for block", "no more pages to be written"),
    "store": ("store_file() service_id", "FDM:renamed file"),
    "database": (" persist_data", "service description database is updated"),
}
LOG_LEVELS = "ozu_mgr=2;fdc_ddf=5;fdc_fec=5;ozu_fdm=6;ozu_sd=5;log_events=6"
LOG_KILL_DELAY = 0.03  # seconds at most from the log line to the kill
AWAY_LIMIT = 12  # seconds that an absent application waits for a log moment before the kill
CHANGES = ["version", "version", "new file"]  # what changes in the broadcast between lives
SAME_LENGTH = 0.4  # of the new versions: the same size as the one before, with other bytes
EXTRA_FILES = 2  # new files at most in a run
NEW_TOIS = 0.3  # the share of changes that also resend each unchanged file under a new TOI
STORED_SERVICES = "drv/reliable_data_storage/service_discovery_persist.xml"
# The files that the middleware and its host write for their own use and remove or replace a moment later: answers of
# the host's HTTP client, bootstrap copies, repair intermediates, consumption reports, private copies and inflations.
# Once a life has started and registered its application, none may be left from an earlier one.
SCRATCH = ["http/*", "drv/service_discovery/sa_bootstrap_broadcast_*", "drv/file_repair/fr_*",
           "drv/consumption_report/*", "**/*_temp.draft[0-9]*"]


class Fault(Exception):
    pass


class Killed(Exception):
    """The life ended in the middle of a request."""


class ReportServer:
    """Takes reception reports, each answered after a while, and tells the run of each one as it arrives."""

    def __init__(self, arrived):
        """`arrived` is called with each report as it arrives."""
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                arrived({"report": self.path})
                time.sleep(0.3)
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()
                owner.count += 1

            def log_message(self, *arguments):
                pass

        self.count = 0
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/report"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


class LogWatch:
    """Reads the host's log as it grows and calls `seen` with the moment of each line that marks one."""

    def __init__(self, path, seen):
        self.file = open(path, errors="replace")
        self.file.seek(0, os.SEEK_END)
        self.stopped = threading.Event()
        self.seen = seen
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = ""
        while not self.stopped.is_set():
            chunk = self.file.read()
            if not chunk:
                time.sleep(0.002)
                continue
            *lines, pending = (pending + chunk).split("\n")
            for line in lines:
                for moment, texts in LOG_MOMENTS.items():
                    if any(text in line for text in texts):
                        self.seen(moment)

    def stop(self):
        self.stopped.set()


class Run:
    def __init__(self, build, seed, kills, work):
        self.build, self.seed, self.kills, self.work = build, seed, kills, work
        self.random = random.Random(seed)
        self.toi_random = random.Random(seed * 7 + 1)  # apart, so that a seed's other choices stay as they were
        self.data = os.path.join(work, "data")
        self.temp_root = os.path.join(work, "app", "tmp")
        os.makedirs(self.temp_root)
        # The application lends its own files in some runs and lets the middleware store them in the others.
        self.lends = self.random.random() < 0.5
        self.sent_folder = tempfile.mkdtemp(dir=work)
        self.generation = 1  # of the broadcast: its FDT instance, and the hundreds of the TOIs of its new files
        self.announcement_version = 1
        self.files = {}  # uri: the file sent now
        self.tois = {}  # uri: the TOI of the file sent now
        self.sums = {}  # uri: the MD5 of each version ever sent
        for name, size in [("picture.bin", 150_000), ("large.bin", 5_000_000), ("hello.txt", 0)]:
            self.publish(name, size)
        self.acknowledged = {}  # uri: (where the middleware said it is, its MD5)
        self.stored_services = False
        self.lent = 0
        self.events = []
        self.sender = None

    def note(self, text):
        self.events.append(text)

    def publish(self, name, size):
        uri = demo.BASE_URI + name
        path = demo.sample_file(os.path.join(self.sent_folder, f"{self.generation}.{name}"), size, self.random,
                                f"Hello from broadcast {self.generation}.\n")
        self.files[uri] = path
        self.tois[uri] = self.generation * 100 + len(self.sums)
        self.sums.setdefault(uri, []).append(demo.md5(path))

    def current(self, uri):
        return self.sums[uri][-1]

    def complete(self):
        return all(uri in self.acknowledged and self.acknowledged[uri][1] == self.current(uri) for uri in self.files)

    def run(self):
        self.inbox = queue.Queue()
        self.reports = ReportServer(lambda report: self.inbox.put(report))
        self.broadcast = os.path.join(self.build, "bin", "ozu-broadcast")
        self.announce()
        self.announcement = os.path.join(self.data, "drv", "sa_ota.txt")
        self.kept_announcement = self.announcement + ".kept"
        shutil.copy(self.announcement, self.kept_announcement)
        self.log_path = os.path.join(self.work, "host.log")
        log = open(self.log_path, "w")
        try:
            for life in range(self.kills + 1):
                if life and (self.complete() or self.random.random() < 0.8):
                    self.change()
                if self.sender is None:
                    self.send(log)
                self.live(life, log, last=life == self.kills)
            for uri, (location, _) in self.acknowledged.items():
                self.check_whole(uri, location, None, "acknowledged")
        finally:
            self.stop_sender()
        self.note(f"{self.reports.count} reports taken")

    def announce(self):
        subprocess.run([self.broadcast, "announce", self.data, "--report", self.reports.url, "--version",
                        str(self.announcement_version)], check=True, stdout=subprocess.DEVNULL)

    def send(self, log):
        command = [self.broadcast, "send", "--fec", "raptorq", "--loss", "0.1", "--rate", RATE,
                   "--seed", str((self.seed + self.generation) % 100000), "--round", str(self.generation)]
        for uri, path in self.files.items():
            command += ["--toi", str(self.tois[uri]), path + "=" + uri]
        self.sender = subprocess.Popen(command,
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log)

    def stop_sender(self):
        if self.sender:
            self.sender.stdin.close()
            self.sender.wait(30)
            self.sender = None

    def change(self):
        """While the middleware is down, a new version of a file or a new file, sometimes with a new version of the
        announcement, so that the next life has a download to interrupt."""
        self.stop_sender()
        self.generation += 1
        kind = self.random.choice(CHANGES)
        extra = sum(1 for uri in self.files if "/extra" in uri)
        if kind == "new file" and extra < EXTRA_FILES:
            name = f"extra{self.generation}.bin"
            self.publish(name, self.random.randint(20_000, 1_500_000))
        else:
            uri = self.random.choice(sorted(self.files))
            name = uri.rsplit("/", 1)[-1]
            size = os.path.getsize(self.files[uri])
            if size and self.random.random() < SAME_LENGTH:
                kind = "version of the same length"
            else:
                size = size and max(1000, size + self.random.randint(-size // 10, size // 10))
            self.publish(name, size)
        text = f"broadcast {self.generation}: {kind} {name}"
        if self.toi_random.random() < NEW_TOIS:
            # Unchanged files too are sent under new TOIs, as a sender that numbers each carousel afresh does.
            unchanged = sorted(uri for uri in self.files if self.tois[uri] < self.generation * 100)
            for index, uri in enumerate(unchanged):
                self.tois[uri] = self.generation * 100 + 50 + index
            text += ", the unchanged files under new TOIs"
        if self.random.random() < 0.3:
            self.announcement_version += 1
            self.announce()
            shutil.copy(self.announcement, self.kept_announcement)
            text += f", announcement version {self.announcement_version}"
        self.note(text)

    def live(self, life, log, last):
        moment = None if last else self.random.choice(MOMENTS)
        # After a first life that stored the service, some lives go without the announcement: the service must then
        # come from the store.
        if life and self.stored_services and self.random.random() < 0.5:
            os.path.exists(self.announcement) and os.remove(self.announcement)
            without_announcement = True
        else:
            shutil.copy(self.kept_announcement, self.announcement)
            without_announcement = False
        with open(os.path.join(self.data, "drv", "debug_params.xml"), "w") as debug:
            debug.write(demo.DEBUG_FILE.format(levels=LOG_LEVELS))
        log.write(f"--- life {life}, moment {moment}\n")
        log.flush()
        self.inbox = queue.Queue()
        self.killed = None  # what the kill came after
        self.kill_at = None
        self.armed = moment if moment in LOG_MOMENTS else None
        self.away = False
        self.born = time.time()
        host = demo.Host(self.build, self.data, log, self.inbox)
        self.host = host
        watch = LogWatch(self.log_path, self.seen)
        started = time.monotonic()
        if moment == "announcement":
            self.kill_at = started + self.random.uniform(0.05, 1.5)
        try:
            self.life(life, moment, last, without_announcement, started)
        except (Killed, OSError, queue.Empty):
            if not self.killed:
                raise
            self.note(f"life {life}: killed after {self.killed} in the middle of a request")
        finally:
            watch.stop()
            self.remember_stored_services()
            if host.process.poll() is None:
                if last:
                    host.stop()
                else:
                    self.kill("the end of the life")
            host.process.wait(30)

    def life(self, life, moment, last, without_announcement, started):
        port = self.await_port()
        if port is None:
            self.note(f"life {life}: killed after {self.killed} before STARTED")
            return
        self.note(f"life {life}: STARTED after {time.monotonic() - started:.1f} s"
                  + (" without the announcement" if without_announcement else ""))
        self.app = demo.Connection(port, self.inbox)
        handle = self.register(without_announcement)
        if handle is None:
            self.note(f"life {life}: killed after {self.killed} while registering")
            return
        self.check_stored_files()
        self.check_scratch(life)
        if moment == "download":
            self.kill_at = time.monotonic() + self.random.uniform(0, 9)
        self.request(9, "startCapture", {"serviceHandle": handle, "uri": demo.BASE_URI,
                                         "reportDownloadProgress": True}, 30)
        self.request(77, "reportDownloadProgress", {"serviceHandle": handle, "sourceUri": demo.BASE_URI,
                                                    "enable": True}, 78)
        done = self.receive(handle, moment, last)
        if last and not done:
            missing = sorted(uri for uri in self.files if not self.complete_for(uri))
            raise Fault(f"the download did not complete in {FINAL_LIMIT} s: {', '.join(missing)} missing")
        if not last:
            self.note(f"life {life}: killed after {self.killed or moment}, {time.monotonic() - started:.1f} s after"
                      f" the start ({self.progress_text()})")

    def complete_for(self, uri):
        return uri in self.acknowledged and self.acknowledged[uri][1] == self.current(uri)

    def seen(self, moment):
        """From the log's reader: the kill follows an armed moment at once."""
        if moment == self.armed and not self.killed:
            time.sleep(self.random.uniform(0, LOG_KILL_DELAY))
            self.kill(f"the log's {moment} line")

    def kill(self, reason):
        if not self.killed and self.host.process.poll() is None:
            self.killed = reason
            self.host.process.send_signal(signal.SIGKILL)

    def due(self):
        """Whether the life is over: killed, or its kill is due, which it then makes."""
        if self.kill_at and not self.killed and time.monotonic() >= self.kill_at:
            self.kill("its time")
        return bool(self.killed)

    def await_port(self):
        limit = time.monotonic() + STARTED_LIMIT
        while time.monotonic() < limit:
            if self.due():
                return None
            try:
                port = self.host.ready.get(timeout=0.02)
            except queue.Empty:
                continue
            if port is None:
                if self.killed:
                    return None
                raise Fault("the middleware stopped before STARTED")
            return port
        raise Fault(f"STARTED not reached in {STARTED_LIMIT} s")

    def remember_stored_services(self):
        try:
            with open(os.path.join(self.data, STORED_SERVICES)) as stored:
                self.stored_services = self.stored_services or demo.SERVICE_ID in stored.read()
        except OSError:
            pass

    def register(self, without_announcement):
        self.request(3, "register", {"timeToLive": 3600}, 30)
        if self.lends:
            self.request(66, "setTempFileRootDirectory", {"tempFileRootDirectory": self.temp_root}, 67)
        self.request(15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30)
        limit = time.monotonic() + (5 if without_announcement else demo.LIMIT_SECONDS)
        while time.monotonic() < limit:
            if self.due():
                return None
            services = self.request(8, "getServiceList", None, 17)["body"]["serviceInfoList"]
            found = [service for service in services if service["serviceId"] == demo.SERVICE_ID]
            if found:
                return found[0]["serviceHandle"]
            time.sleep(0.1)
        if without_announcement:
            raise Fault(f"the stored service {demo.SERVICE_ID} is not known after the restart")
        raise Fault(f"{demo.SERVICE_ID} is not listed")

    def check_stored_files(self):
        """Every file acknowledged before is still there, whole; no file listed is damaged. A file listed whole, which
        the middleware may have stored while the application was away, is the application's from now on."""
        reply = self.request(11, "getCapturedFileList", None, 29)
        for group in reply.get("body", {}).get("fileInfoMap", []):
            for entry in group.get("fileInfoList", []):
                uri, location = entry["uri"], entry["downloadLocation"]
                if not location:
                    continue  # a lent file, the application's own, which the list does not name
                found = self.check_whole(uri, location, int(entry["fileSize"]), "listed")
                if not self.complete_for(uri) and (uri not in self.acknowledged or found == self.current(uri)):
                    self.acknowledged[uri] = (location, found)
        for uri, (location, _) in self.acknowledged.items():
            self.check_whole(uri, location, None, "acknowledged")

    def check_scratch(self, life):
        """No scratch file of an earlier life is left: each start clears what a kill left, so that the data folder
        does not grow with the kills."""
        left = []
        for pattern in SCRATCH:
            for path in glob.glob(os.path.join(self.data, pattern), recursive=True):
                try:
                    if os.path.getmtime(path) < self.born:
                        left.append(os.path.relpath(path, self.data))
                except FileNotFoundError:
                    pass  # removed just now
        if left:
            raise Fault(f"life {life} started on what an earlier life left: {', '.join(sorted(left))}")

    def check_whole(self, uri, location, size, what):
        """Returns the MD5 of the version of `uri` that is at `location`, which must have been sent whole."""
        if uri not in self.sums:
            raise Fault(f"{what} {uri} was never sent")
        try:
            found = demo.md5(location, size)
        except OSError:
            found = None
        if found not in self.sums[uri]:
            raise Fault(f"{what} {uri} in {location} is damaged or gone: {size} bytes, MD5 {found}")
        return found

    def receive(self, handle, moment, last):
        """Until the kill, or in the last life until every file is in; once they all are, the capture stops, which
        ends the session and sends its report."""
        limit = time.monotonic() + (FINAL_LIMIT if last else 30)
        self.progress = {}
        stopped = False
        away_at = time.monotonic() + self.random.uniform(0, 4) if moment == "away" else None
        while time.monotonic() < limit:
            if not stopped and not self.away and self.complete():
                self.app.send(demo.message(10, "stopCapture", {"serviceHandle": handle, "uri": demo.BASE_URI}))
                stopped = True
                if last:
                    self.await_report()
                    return True
                if moment != "report" and not self.kill_at and not self.armed:
                    self.kill_at = time.monotonic() + self.random.uniform(0, 2)
            if away_at and time.monotonic() >= away_at:
                away_at = None
                self.leave()
            if self.due():
                return False
            try:
                value = self.inbox.get(timeout=0.02)
            except queue.Empty:
                continue
            event = self.handle(value)
            if event == "report" and moment == "report" and not self.kill_at:
                self.kill_at = time.monotonic() + self.random.uniform(0, 0.4)
            if event == "acknowledged" and moment == "acknowledgement" and not self.kill_at:
                self.kill_at = time.monotonic() + self.random.uniform(0, 0.05)
        if not last:
            self.note(f"  no kill moment came ({moment})")
        return False

    def leave(self):
        """The application deregisters, or its connection drops, and the kill comes while the middleware downloads
        in the background: after a while, or at a moment of its log."""
        self.away = True
        if self.random.random() < 0.5:
            self.app.send(demo.message(4, "deregister", {"timeToLive": 3600}))
            how = "deregistered"
        else:
            self.app.socket.shutdown(socket.SHUT_RDWR)
            self.app.socket.close()
            how = "dropped its connection"
        if self.random.random() < 0.5:
            self.armed = self.random.choice(sorted(LOG_MOMENTS))
            self.kill_at = time.monotonic() + AWAY_LIMIT
            self.note(f"  the application {how}; the kill waits for the log's {self.armed} line")
        else:
            self.kill_at = time.monotonic() + self.random.uniform(0, 8)
            self.note(f"  the application {how}")

    def await_report(self):
        """For a while, since a report is no condition of a pass."""
        limit = time.monotonic() + REPORT_LIMIT
        while time.monotonic() < limit:
            try:
                if self.handle(self.inbox.get(timeout=0.05)) == "report":
                    return
            except queue.Empty:
                pass

    def progress_text(self):
        if not self.progress:
            return "nothing received yet"
        return ", ".join(f"{uri.rsplit('/', 1)[-1]} {share:.0%}" for uri, share in self.progress.items())

    def request(self, type_id, kind, body, reply):
        self.app.send(demo.message(type_id, kind, body))
        limit = time.monotonic() + demo.LIMIT_SECONDS
        while True:
            if self.due():
                raise Killed()
            try:
                value = self.inbox.get(timeout=min(0.02, max(0, limit - time.monotonic())))
            except queue.Empty:
                if time.monotonic() < limit:
                    continue
                raise
            if "message" in value and value["message"]["header"]["typeId"] == reply:
                return value["message"]
            self.handle(value)

    def handle(self, value):
        if "report" in value:
            return "report"
        body = value["message"].get("body", {})
        type_id = value["message"]["header"]["typeId"]
        if type_id == 64:
            self.lend(body)
        elif type_id == 54:
            target = max(1, int(body.get("receivedBytesTarget", 0)))
            self.progress[body.get("fileUri", "")] = min(target, int(body.get("receivedBytes", 0))) / target
        elif type_id == 22:
            return self.take(body)
        return None

    lend = demo.Demo.lend  # the demo's files, lent through the host

    def take(self, body):
        """Checks a file that has arrived, and acknowledges it unless the application has dropped its connection:
        then it came through the host, and is the application's all the same."""
        uri, location = body["uri"], body["downloadLocation"]
        found = self.check_whole(uri, location, int(body.get("fileSize", 0)), "available")
        self.acknowledged[uri] = (location, found)
        self.progress[uri] = 1
        if self.app.socket.fileno() < 0:
            return None
        self.app.send(demo.message(75, "fileAvailableResponse",
                                   {"serviceId": body.get("serviceId", ""), "fileUri": uri,
                                    "sourceUri": body.get("sourceUri", ""), "result": "SUCCESS"}))
        return "acknowledged"


def one(options):
    try:
        work = demo.kept = tempfile.mkdtemp(prefix=f"ozu-crash.{options.one}.")
        run = Run(options.build, options.one, options.kills, work)
    except OSError as failure:
        print(f"run {options.one}: FAIL: cannot prepare it: {failure}")
        return 1
    try:
        run.run()
        status, verdict = 0, "pass"
    except (Fault, queue.Empty, OSError, KeyError, ValueError, subprocess.SubprocessError) as fault:
        status, verdict = 1, f"FAIL: {type(fault).__name__} {fault}"
    mode = "lent files" if run.lends else "stored files"
    print(f"run {options.one} ({mode}): {verdict}")
    for event in run.events:
        print(f"  {event}")
    if status or options.keep:
        print(f"  the data folder and the log are in {work}")
    if status:
        print(f"  again: scripts/private-network python3 tools/demo/crash.py --build {options.build}"
              f" --one {options.one} --kills {options.kills}")
    elif not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    return status


def many(options):
    """Each run in a network namespace of its own, at most `jobs` at once."""
    kills = [KILLS_PER_RUN] * (options.count // KILLS_PER_RUN)
    if options.count % KILLS_PER_RUN:
        kills.append(options.count % KILLS_PER_RUN)
    seeds = [options.seed * 1000 + index for index in range(len(kills))]
    print(f"{options.count} kills in {len(kills)} runs from seed {options.seed} (runs {seeds[0]} to {seeds[-1]})",
          flush=True)
    runs = [["--build", options.build, "--one", str(seed), "--kills", str(count)] for seed, count in zip(seeds, kills)]
    failed = demo.runs_apart(options.root, __file__, runs, options.jobs)
    print(f"crash-run: {len(kills) - failed} of {len(kills)} runs passed, {options.count} kills, seed {options.seed}: "
          + ("pass" if not failed else "FAIL"))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(prog="scripts/crash-run", description="Kills the middleware and restarts it.")
    parser.add_argument("--count", type=int, default=200, help="the number of kills (default 200)")
    parser.add_argument("--seed", type=int, default=None, help="the seed of the first run (default: the time)")
    parser.add_argument("--jobs", type=int, default=3, help="runs at once, at most 3 (default 3)")
    parser.add_argument("--build", default="build/release", help=argparse.SUPPRESS)
    parser.add_argument("--root", default=".", help=argparse.SUPPRESS)
    parser.add_argument("--one", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--keep", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--kills", type=int, default=KILLS_PER_RUN, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.one is not None:
        sys.exit(one(options))
    if options.seed is None:
        options.seed = int(time.time()) % 100000
    options.jobs = max(1, min(3, options.jobs))
    sys.exit(many(options))


if __name__ == "__main__":
    demo.interruptible(main)
