"""The two main roads through the middleware in its Java host, one at a time and held steady for a while, for a
profiler to watch: run by scripts/roads in a private network.

- file: round after round of new files with RaptorQ through loss, each received, checked, acknowledged and deleted
  by an application, the next round sent as soon as the last has arrived;
- segment: the DASH stream's media segments broadcast again and again, under new TOIs every few seconds, into the DASH
  store, while a player fetches the MPD and the segments from the local server without a pause.

Once the road is steady it prints the host's process id, and at the end how much went through. It fails if a round of
files is not delivered whole, or if a fetch of the stream misses."""

if __name__ == "__main__":
    # Before the rest is imported, so that a Ctrl-C then ends the program in a line too.
    import interrupt
    interrupt.arm()


import argparse
import http.client
import subprocess
import threading
import time
import urllib.parse

from demo import LIMIT_SECONDS, Connection, in_work_folder, interruptible, running_host
from soak import FileApp, announce_stream_and_files
from stream import DEBUG_FILE

FILE_SIZES = [4_000_000, 1_000_000, 100_000]
FILE_RATE = "200000000"
SEGMENT_RATE = "20000000"
# A new round of the segments this often, so that they are received and stored anew.
SEGMENT_ROUND_SECONDS = 3


class Player:
    """Fetches the MPD and every segment from the local server again and again, without a pause, over one persistent
    connection as a player does, opened again only when the server closes it."""

    def __init__(self, mpd, segments):
        address = urllib.parse.urlsplit(mpd)
        self.address, base = (address.hostname, address.port), address.path.rsplit("/", 1)[0]
        self.paths = [address.path] + [f"{base}/{name}" for name in segments]
        self.served, self.missed = 0, 0
        self._stopped = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        connection = None
        while not self._stopped.is_set():
            for path in self.paths:
                try:
                    connection = connection or http.client.HTTPConnection(*self.address, timeout=5)
                    connection.request("GET", path)
                    answer = connection.getresponse()
                    answer.read()
                    ok = answer.status == 200
                    if answer.will_close:
                        connection = connection.close()
                except (OSError, http.client.HTTPException):
                    ok, connection = False, connection and connection.close()
                self.served += ok
                self.missed += not ok

    def stop(self):
        self._stopped.set()
        self._thread.join()


class Roads:
    def __init__(self, options, work):
        self.options, self.work = options, work

    def run(self):
        stream, data, self.files_program, self.stream_program = announce_stream_and_files(self.options, self.work)
        build = self.options.build
        app = FileApp(self.options, self.work, None)
        app.sizes, app.rate = FILE_SIZES, FILE_RATE
        with running_host(build, data, self.work, DEBUG_FILE, self.options.log_levels, app.inbox) as (host, log, port):
            app.host, app.log, stream.log = host, log, log
            road = self.file_road if self.options.road == "file" else self.segment_road
            return road(host, port, app, stream)

    def steady(self, host):
        print(f"steady for {self.options.seconds:g} s: the host is process {host.process.pid}", flush=True)
        return time.monotonic() + self.options.seconds

    def file_road(self, host, port, app, stream):
        app.start(port)
        complaint = app.deliver_round(self.files_program)
        end, rounds = self.steady(host), app.rounds
        while not complaint and time.monotonic() < end:
            complaint = app.deliver_round(self.files_program)
        rounds = app.rounds - rounds
        print(f"{rounds} rounds of {len(FILE_SIZES)} files, {rounds * sum(FILE_SIZES) / 1e6:.0f} MB, delivered whole in "
              f"{self.options.seconds:g} s")
        if complaint:
            print(f"FAILED: {complaint}")
        return 1 if complaint else 0

    def sender(self, stream, number, log):
        command = [self.stream_program, "send", "--loss", str(self.options.loss / 100), "--rate", SEGMENT_RATE,
                   "--round", str(number), stream.clip]
        return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log, text=True)

    def segment_road(self, host, port, app, stream):
        stream.app = Connection(port, stream.inbox)
        handle, mpd = stream.start_service()
        number = 1
        sender = self.sender(stream, number, app.log)
        fetcher = None
        try:
            # The first round in the store before the player starts, so that every fetch is served.
            if not stream.receive(handle, mpd):
                return 1
            fetcher = Player(mpd, stream.segments)
            end = self.steady(host)
            while time.monotonic() < end:
                time.sleep(min(SEGMENT_ROUND_SECONDS, max(0, end - time.monotonic())))
                sender.stdin.close()
                sender.wait(LIMIT_SECONDS)
                number += 1
                sender = self.sender(stream, number, app.log)
        finally:
            if fetcher:
                fetcher.stop()
            sender.stdin.close()
            sender.wait(LIMIT_SECONDS)
        print(f"{number} rounds of {len(stream.segments)} segments broadcast; {fetcher.served} fetches served, "
              f"{fetcher.missed} missed, in {self.options.seconds:g} s")
        return 1 if fetcher.missed else 0


def main():
    parser = argparse.ArgumentParser(prog="scripts/roads", description="One main road held steady for a while.")
    parser.add_argument("road", choices=["file", "segment"], help="the road")
    parser.add_argument("--seconds", type=float, default=30, help="how long it is held steady (default 30)")
    parser.add_argument("--loss", type=float, default=10, help="the percentage of packets lost (default 10)")
    parser.add_argument("--log-levels", default="ozu_mgr=2", help=argparse.SUPPRESS)
    parser.add_argument("--build", default="build/release", help=argparse.SUPPRESS)
    options = parser.parse_args()
    options.fec = "raptorq"
    if not 0 <= options.loss < 100 or options.seconds <= 0:
        parser.error("--loss is a percentage below 100, --seconds more than 0")
    in_work_folder("roads", lambda work: Roads(options, work).run(), verdict=f"roads: {options.road}")


if __name__ == "__main__":
    interruptible(main)
