"""The soak run, run by scripts/soak in a private network: file delivery and a DASH stream through one middleware in
its Java host for some minutes, while its memory, descriptors and threads are sampled. Files go round in a carousel
with RaptorQ through loss, a new round of them once an application has captured, checked, acknowledged and deleted
the last; a client fetches the stream's MPD and segments from the local server all the while. It fails if a round of
files is not delivered whole, if more than 2 % of the stream's fetches miss or none is served in the last 30 s, or if
a measure does not level off (see watch.py)."""

if __name__ == "__main__":
    # Before the rest is imported, so that a Ctrl-C then ends the program in a line too.
    import interrupt
    interrupt.arm()


import argparse
import os
import queue
import random
import subprocess
import threading
import time

import watch
from demo import (BASE_URI, LIMIT_SECONDS, QUIET_LOGS, SERVICE_ID, STREAM_APP, Connection, Demo,
                  in_work_folder, interruptible, md5, message, running_host)
from stream import DEBUG_FILE, Stream, fetch

# Small files and a pause between rounds keep a long run within a few hundred MB of disk.
FILE_SIZES = [100_000, 250_000, 40]
ROUND_PAUSE_SECONDS = 1
RATE = "20000000"
FETCH_PERIOD = 1
# The stream's segments go again in a new round this often, as a broadcast would send new ones, since the store lets
# a segment go once it is older than the time-shift depth.
STREAM_ROUND_SECONDS = 120
MISSED_SHARE = 0.02
# The host's Java heap is fixed and touched whole before the middleware starts, so that resident memory measures the
# middleware and not the JVM walking a young generation of its own choosing for the first time. The host's live
# objects take a few MB; 64 MB leaves room for a young generation that collects only now and then. The JVM compiles
# the host's Java with its quick compiler alone: the optimising one takes MB of scratch memory for a compile minutes
# in, which the allocator keeps, and would be counted as the middleware's. Its compiler threads are all started at
# once and kept, where by default it starts up to three more for a burst of compiles and ends them when idle, which
# would be counted as threads that come and go; every other thread is counted as it is.
HOST_JVM = "-Xms64m -Xmx64m -XX:+AlwaysPreTouch -XX:TieredStopAtLevel=1 -XX:-UseDynamicNumberOfCompilerThreads"


class FileApp(Demo):
    """The demo's application, quiet, and taking round after round of new files, each deleted once checked."""

    def __init__(self, options, work, host):
        super().__init__(options, work)
        self.host, self.generator = host, random.Random(24)
        self.sent_dir = os.path.join(work, "sent")
        os.makedirs(self.sent_dir)
        self.rounds = 0
        self.sizes, self.rate = FILE_SIZES, RATE

    def start(self, port):
        self.app = Connection(port, self.inbox)
        self.service_handle = self.register()
        self.app.send(message(9, "startCapture", {"serviceHandle": self.service_handle, "uri": BASE_URI}))
        self.await_reply(30)

    def show(self, uri, share, note, done=False):
        pass

    def deliver_round(self, program):
        """Sends a round of new files until the application has them all; the complaint, or None."""
        number = self.rounds + 1
        files = {}
        for index, size in enumerate(self.sizes):
            path = os.path.join(self.sent_dir, f"r{number}-{index}.bin")
            with open(path, "wb") as file:
                file.write(self.generator.randbytes(size))
            files[BASE_URI + os.path.basename(path)] = path
        command = [program, "send", "--fec", "raptorq", "--loss", str(self.options.loss / 100), "--rate", self.rate,
                   "--round", str(number), "--seed", str(number)]
        sender = subprocess.Popen(command + [f"{path}={uri}" for uri, path in files.items()], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=self.log, text=True)
        try:
            self.results = {}
            self.receive(files)
        finally:
            sender.stdin.close()
            sender.wait(LIMIT_SECONDS)
        complaint = None
        for uri, path in files.items():
            place = self.results.get(uri)
            if place is None or md5(place) != md5(path):
                complaint = f"round {number}: {uri} {'not received' if place is None else 'damaged'}"
            if place:
                # Done with it, as an application would be: the middleware lets its record of the file go.
                self.app.send(message(12, "deleteFile", {"serviceHandle": self.service_handle, "uri": uri}))
                os.remove(place)
            os.remove(path)
        self.rounds += complaint is None
        return complaint


class Fetcher:
    """A client of the stream: the MPD and every segment from the local server, again and again."""

    def __init__(self, mpd, segments):
        self.urls = [mpd] + [mpd.rsplit("/", 1)[0] + "/" + name for name in segments]
        self.served, self.missed, self.last_served = 0, 0, None
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stopped.wait(FETCH_PERIOD):
            for url in self.urls:
                if fetch(url) is None:
                    self.missed += 1
                else:
                    self.served += 1
                    self.last_served = time.monotonic()

    def stop(self):
        self._stopped.set()
        self._thread.join()


def announce_stream_and_files(options, work):
    """Packages the clip and announces its DASH service beside the file service. Returns the stream, the data folder
    and the programs that send the files and the segments."""
    stream = Stream(options, work)
    stream.package()
    data = os.path.join(work, "data")
    files_program = os.path.join(options.build, "bin", "ozu-broadcast")
    stream_program = os.path.join(options.build, "bin", "ozu-broadcast-stream")
    announced = subprocess.run([stream_program, "announce", data, stream.clip, "--with-files"], check=True,
                               stdout=subprocess.PIPE, text=True).stdout.split()
    stream.service_id, stream.service_class, stream.app_id = announced[0], announced[1], STREAM_APP
    return stream, data, files_program, stream_program


class Soak:
    def __init__(self, options, work):
        self.options, self.work = options, work

    def run(self):
        stream, data, files_program, stream_program = announce_stream_and_files(self.options, self.work)
        build = self.options.build
        print(f"announced {SERVICE_ID}, a file service, and a DASH service beside it")
        app = FileApp(self.options, self.work, None)
        levels = self.options.log_levels
        os.environ["JDK_JAVA_OPTIONS"] = " ".join(filter(None, [os.environ.get("JDK_JAVA_OPTIONS"), HOST_JVM]))
        with running_host(build, data, self.work, DEBUG_FILE, levels, app.inbox) as (host, log, port):
            app.host, app.log = host, log
            stream.log = log
            return self.soak(host, port, app, stream, stream_program, files_program)

    def stream_sender(self, program, stream, number, log):
        command = [program, "send", "--loss", str(self.options.loss / 100), "--round", str(number), stream.clip]
        return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log, text=True)

    @staticmethod
    def stop(sender):
        sender.stdin.close()
        sender.wait(LIMIT_SECONDS)

    def soak(self, host, port, app, stream, stream_program, files_program):
        period = min(5, self.options.minutes * 60 / 30)
        watched = watch.Watch(host.process.pid, period)
        sender, fetcher, complaints = None, None, []
        try:
            app.start(port)
            stream.app = Connection(port, stream.inbox)
            _, mpd = stream.start_service()
            stream_round = 1
            sender = self.stream_sender(stream_program, stream, stream_round, app.log)
            next_round = time.monotonic() + STREAM_ROUND_SECONDS
            fetcher = Fetcher(mpd, stream.segments)
            print("the stream is served and the rounds of files begin", flush=True)
            end = time.monotonic() + self.options.minutes * 60
            next_note = time.monotonic() + 60
            while time.monotonic() < end and not complaints:
                if time.monotonic() >= next_round:
                    next_round += STREAM_ROUND_SECONDS
                    stream_round += 1
                    self.stop(sender)
                    sender = self.stream_sender(stream_program, stream, stream_round, app.log)
                try:
                    complaint = app.deliver_round(files_program)
                except (OSError, ValueError, queue.Empty) as failure:
                    complaint = f"round {app.rounds + 1} failed: {failure!r}"
                if complaint:
                    complaints.append(complaint)
                time.sleep(ROUND_PAUSE_SECONDS)
                if time.monotonic() >= next_note:
                    next_note += 60
                    print(f"  {len(watched.samples) * period / 60:4.0f} min: {app.rounds} rounds of files, "
                          f"{fetcher.served} stream fetches served, {fetcher.missed} missed", flush=True)
        finally:
            if fetcher:
                fetcher.stop()
            if sender:
                self.stop(sender)
            samples = watched.stop()
            kinds = watch.descriptor_kinds(host.process.pid)
        if fetcher.last_served is None or time.monotonic() - fetcher.last_served > 30:
            complaints.append("the stream was not served in the last 30 s")
        if fetcher.missed > MISSED_SHARE * (fetcher.served + fetcher.missed):
            complaints.append(f"the stream missed more than {MISSED_SHARE:.0%} of its fetches")
        print(f"{app.rounds} rounds of {len(FILE_SIZES)} files delivered whole, acknowledged and deleted; "
              f"{fetcher.served} stream fetches served, {fetcher.missed} missed")
        print("\n".join(watch.table(samples)))
        changes = watch.thread_changes(samples)
        print("\n".join(["threads whose number changed, by name:"] + changes if changes else
                        ["no thread name's number changed"]))
        complaints += watch.levels_off(samples)
        for complaint in complaints:
            print(f"FAILED: {complaint}")
        if complaints:
            print("most descriptors: " + ", ".join(f"{count} {target}" for target, count in kinds))
        if not complaints:
            print("memory, descriptors and threads level off")
        return 1 if complaints else 0


def main():
    parser = argparse.ArgumentParser(prog="scripts/soak", description="File delivery and DASH together for a while.")
    parser.add_argument("--minutes", type=float, default=20, help="how long (default 20)")
    parser.add_argument("--loss", type=float, default=10, help="the percentage of packets lost (default 10)")
    parser.add_argument("--log-levels", default=QUIET_LOGS, help=argparse.SUPPRESS)
    parser.add_argument("--build", default="build/release", help=argparse.SUPPRESS)
    options = parser.parse_args()
    options.fec = "raptorq"
    if not 0 <= options.loss < 100 or options.minutes <= 0:
        parser.error("--loss is a percentage below 100, --minutes more than 0")
    in_work_folder("soak", lambda work: Soak(options, work).run(), f"soaking for {options.minutes:g} minutes; ",
                   verdict=f"soak: {options.minutes:g} minutes")


if __name__ == "__main__":
    interruptible(main)
