"""Kills the middleware with SIGKILL at random moments and checks what each restart finds.

A run is one private network: the broadcaster carousels the demo service's files, one of them large, with FEC through
loss, and the service asks for reception reports, which a server of this program takes. The middleware runs in its
Java host on a data folder that outlives it; this program is its application: it registers, captures, checks and
acknowledges each file that arrives. At a seeded moment, during the reading of the announcement, the download, the
decoding and writing, an acknowledgement or a report, it kills the host's JVM and starts it again on the same folder.
Each restart must reach STARTED in time, keep every file that was acknowledged and every service that was stored,
never announce a file whose bytes do not match, and the last one must complete the download.

Run by scripts/crash-run, which starts each run in a network of its own."""

import argparse
import concurrent.futures
import hashlib
import http.server
import json
import os
import queue
import random
import shutil
import signal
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
MOMENTS = ["announcement", "download", "acknowledgement", "report"]
STORED_SERVICES = "drv/reliable_data_storage/service_discovery_persist.xml"


class Fault(Exception):
    pass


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


def md5_of(path, size=None):
    try:
        with open(path, "rb") as file:
            return hashlib.md5(file.read() if size is None else file.read(size)).hexdigest()
    except OSError:
        return None


def sample_files(folder, generator):
    files = {}
    for name, size in [("picture.bin", 150_000), ("large.bin", 5_000_000), ("hello.txt", 0)]:
        path = os.path.join(folder, name)
        with open(path, "wb") as file:
            file.write(generator.randbytes(size) if size else b"Hello from the broadcast.\n")
        files[demo.BASE_URI + name] = path
    return files


class Run:
    def __init__(self, build, seed, kills, work):
        self.build, self.seed, self.kills, self.work = build, seed, kills, work
        self.random = random.Random(seed)
        self.data = os.path.join(work, "data")
        self.temp_root = os.path.join(work, "app", "tmp")
        os.makedirs(self.temp_root)
        # The application lends its own files in some runs and lets the middleware store them in the others.
        self.lends = self.random.random() < 0.5
        self.files = sample_files(tempfile.mkdtemp(dir=work), self.random)
        self.sums = {uri: md5_of(path) for uri, path in self.files.items()}
        self.acknowledged = {}  # uri: where the middleware said it is
        self.stored_services = False
        self.lent = 0
        self.events = []

    def note(self, text):
        self.events.append(text)

    def run(self):
        self.inbox = queue.Queue()
        reports = ReportServer(lambda report: self.inbox.put(report))
        broadcast = os.path.join(self.build, "bin", "ozu-broadcast")
        subprocess.run([broadcast, "announce", self.data, "--report", reports.url], check=True,
                       stdout=subprocess.DEVNULL)
        self.announcement = os.path.join(self.data, "drv", "sa_ota.txt")
        self.kept_announcement = self.announcement + ".kept"
        shutil.copy(self.announcement, self.kept_announcement)
        log = open(os.path.join(self.work, "host.log"), "w")
        command = [broadcast, "send", "--fec", "raptorq", "--loss", "0.1", "--rate", RATE,
                   "--seed", str(self.seed % 100000)]
        sender = subprocess.Popen(command + [path + "=" + uri for uri, path in self.files.items()],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log)
        try:
            for life in range(self.kills + 1):
                self.live(life, log, last=life == self.kills)
            for uri, location in self.acknowledged.items():
                self.check_whole(uri, location, os.path.getsize(self.files[uri]), "acknowledged")
        finally:
            sender.stdin.close()
            sender.wait(30)
        self.note(f"{reports.count} reports taken")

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
            debug.write(demo.DEBUG_FILE.format(levels="ozu_mgr=2"))
        log.write(f"--- life {life}, moment {moment}\n")
        log.flush()
        self.inbox = queue.Queue()
        host = demo.Host(self.build, self.data, log, self.inbox)
        started = time.monotonic()
        kill_at = None
        if moment == "announcement":
            kill_at = started + self.random.uniform(0.05, 1.5)
        try:
            self.host = host
            port = self.await_port(host, kill_at)
            if port is None:
                self.note(f"life {life}: killed at {moment} before STARTED")
                return
            self.note(f"life {life}: STARTED after {time.monotonic() - started:.1f} s"
                      + (" without the announcement" if without_announcement else ""))
            self.app = demo.Connection(port, self.inbox)
            handle = self.register(without_announcement, kill_at)
            if handle is None:
                self.note(f"life {life}: killed at {moment} while registering")
                return
            self.check_stored_files()
            if moment == "download":
                kill_at = time.monotonic() + self.random.uniform(0, 9)
            self.request(9, "startCapture", {"serviceHandle": handle, "uri": demo.BASE_URI,
                                             "reportDownloadProgress": True}, 30)
            self.request(77, "reportDownloadProgress", {"serviceHandle": handle, "sourceUri": demo.BASE_URI,
                                                        "enable": True}, 78)
            done = self.receive(handle, moment, kill_at, last)
            if last and not done:
                missing = sorted(set(self.files) - set(self.acknowledged))
                raise Fault(f"the download did not complete in {FINAL_LIMIT} s: {', '.join(missing)} missing")
            if not last:
                self.note(f"life {life}: killed at {moment}, {time.monotonic() - started:.1f} s after the start"
                          f" ({self.progress_text()})")
        finally:
            self.remember_stored_services()
            if host.process.poll() is None:
                if last:
                    host.stop()
                else:
                    host.process.send_signal(signal.SIGKILL)
                    host.process.wait(30)

    def await_port(self, host, kill_at):
        limit = time.monotonic() + STARTED_LIMIT
        while time.monotonic() < limit:
            if kill_at and time.monotonic() >= kill_at:
                return None
            try:
                port = host.ready.get(timeout=0.02)
            except queue.Empty:
                continue
            if port is None:
                raise Fault("the middleware stopped before STARTED")
            return port
        raise Fault(f"STARTED not reached in {STARTED_LIMIT} s")

    def remember_stored_services(self):
        try:
            with open(os.path.join(self.data, STORED_SERVICES)) as stored:
                self.stored_services = self.stored_services or demo.SERVICE_ID in stored.read()
        except OSError:
            pass

    def register(self, without_announcement, kill_at):
        self.request(3, "register", {"timeToLive": 3600}, 30)
        if self.lends:
            self.request(66, "setTempFileRootDirectory", {"tempFileRootDirectory": self.temp_root}, 67)
        self.request(15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30)
        limit = time.monotonic() + (5 if without_announcement else demo.LIMIT_SECONDS)
        while time.monotonic() < limit:
            if kill_at and time.monotonic() >= kill_at:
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
        """Every file acknowledged before is still there, whole; no file listed is damaged."""
        listed = {}
        if not self.lends:
            reply = self.request(11, "getCapturedFileList", None, 29)
            for group in reply.get("body", {}).get("fileInfoMap", []):
                for entry in group.get("fileInfoList", []):
                    listed[entry["uri"]] = entry
                    self.check_whole(entry["uri"], entry["downloadLocation"], int(entry["fileSize"]), "listed")
        for uri, location in self.acknowledged.items():
            self.check_whole(uri, location, os.path.getsize(self.files[uri]), "acknowledged")

    def check_whole(self, uri, location, size, what):
        if uri not in self.sums:
            raise Fault(f"{what} {uri} was never sent")
        found = md5_of(location, size)
        if found != self.sums[uri] or size != os.path.getsize(self.files[uri]):
            raise Fault(f"{what} {uri} in {location} is damaged: {size} bytes, MD5 {found}")

    def receive(self, handle, moment, kill_at, last):
        """Until the kill, or in the last life until every file is in; once they all are, the capture stops, which
        ends the session and sends its report."""
        limit = time.monotonic() + (FINAL_LIMIT if last else 30)
        self.progress = {}
        stopped = False
        while time.monotonic() < limit:
            if not stopped and set(self.acknowledged) >= set(self.files):
                self.app.send(demo.message(10, "stopCapture", {"serviceHandle": handle, "uri": demo.BASE_URI}))
                stopped = True
                if last:
                    self.await_report()
                    return True
                if moment != "report" and not kill_at:
                    kill_at = time.monotonic() + self.random.uniform(0, 2)
            if kill_at and time.monotonic() >= kill_at:
                return False
            try:
                value = self.inbox.get(timeout=0.02)
            except queue.Empty:
                continue
            event = self.handle(value)
            if event == "report" and moment == "report" and not kill_at:
                kill_at = time.monotonic() + self.random.uniform(0, 0.4)
            if event == "acknowledged" and moment == "acknowledgement" and not kill_at:
                kill_at = time.monotonic() + self.random.uniform(0, 0.05)
        if not last:
            self.note(f"  no kill moment came ({moment})")
        return False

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
            value = self.inbox.get(timeout=max(0, limit - time.monotonic()))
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
        uri, location = body["uri"], body["downloadLocation"]
        self.check_whole(uri, location, int(body.get("fileSize", 0)), "available")
        self.app.send(demo.message(75, "fileAvailableResponse",
                                   {"serviceId": body.get("serviceId", ""), "fileUri": uri,
                                    "sourceUri": body.get("sourceUri", ""), "result": "SUCCESS"}))
        self.acknowledged[uri] = location
        self.progress[uri] = 1
        return "acknowledged"


def one(options):
    try:
        work = tempfile.mkdtemp(prefix=f"ozu-crash.{options.one}.")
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
    else:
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
    network = os.path.join(options.root, "scripts", "private-network")

    def start(seed, count):
        command = [network, sys.executable, os.path.abspath(__file__), "--build", options.build, "--one", str(seed),
                   "--kills", str(count)]
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        print(done.stdout, end="", flush=True)
        return done.returncode

    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        failed = sum(1 for status in pool.map(start, seeds, kills) if status)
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
    main()
