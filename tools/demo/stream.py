"""The demo's DASH road, run by scripts/demo --stream in a private network: a generated clip, packaged into 2 s
segments, is announced with its MPD and init segment and its media segments broadcast with RaptorQ through loss. The
application registers for streaming over TCP, lists and starts the service, and ffmpeg plays the listed URL; every
decoded frame must match the source's."""

if __name__ == "__main__":
    # Before the rest is imported, so that a Ctrl-C then ends the program in a line too.
    import interrupt
    interrupt.arm()


import argparse
import http.client
import os
import queue
import subprocess
import sys
import time
import urllib.request

import airtime

from demo import (APP, LIMIT_SECONDS, Connection, air_options, interruptible, interrupted, kept_folder, listed,
                  message, operator, parse, running_host)

SECONDS = 6
REPAIR_PERCENT = 50  # what "ozu-broadcast-stream send" adds to each segment
# A fixed 2 s GOP at 10 frames a second, cut into 2 s segments numbered from 1.
SOURCE = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", str(SECONDS), "-c:v", "libx264", "-g", "20",
          "-keyint_min", "20", "-sc_threshold", "0", "-pix_fmt", "yuv420p"]
PACKAGER = ["-c", "copy", "-f", "dash", "-use_template", "1", "-use_timeline", "0", "-seg_duration", "2",
            "-init_seg_name", "init.mp4", "-media_seg_name", "seg-$RepresentationID$-$Number$.m4s"]
DEBUG_FILE = """<PRYLDebugParams xmlns="urn:3gpp:norvane:PRYL:DebugFile">
  <LogLevels>{levels}</LogLevels>
  <DASHServerHostname>127.0.0.1</DASHServerHostname>
</PRYLDebugParams>
"""


def ffmpeg(*arguments, cwd=None, log=None):
    """What ffmpeg writes to standard output. Its complaints go to `log`, or without one to standard error once it has
    failed: what it says as it is interrupted with its caller is not told."""
    try:
        return subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", *arguments], cwd=cwd, check=True,
                              stdout=subprocess.PIPE, stderr=log or subprocess.PIPE, timeout=120).stdout.decode()
    except subprocess.CalledProcessError as failure:
        if failure.stderr and not interrupted.is_set():
            sys.stderr.write(failure.stderr.decode(errors="replace"))
        raise


def frame_digests(source, log=None):
    """The digest of each decoded frame, in order."""
    lines = ffmpeg("-i", source, "-fps_mode", "passthrough", "-f", "framemd5", "-", log=log).splitlines()
    return [line.rsplit(",", 1)[1].strip() for line in lines if line and not line.startswith("#")]


def fetch(url):
    """The body at the URL; None when it cannot be had whole, over a broken connection or a broken answer alike."""
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return answer.read()
    except (OSError, http.client.HTTPException):
        return None


class Stream:
    def __init__(self, options, work):
        self.options, self.work = options, work
        self.clip = os.path.join(work, "clip")
        self.inbox = queue.Queue()
        self.app_id = APP
        self.limit = LIMIT_SECONDS  # for the segments to be served, which `play` reckons from the clip

    def package(self):
        os.makedirs(self.clip)
        ffmpeg(*SOURCE, "clip.mp4", cwd=self.clip)
        ffmpeg("-i", "clip.mp4", *PACKAGER, "manifest.mpd", cwd=self.clip)
        self.segments = sorted(name for name in os.listdir(self.clip) if name.startswith("seg-"))
        print(f"packaged a {SECONDS} s clip of 320x240 at 10 frames a second into {len(self.segments)} segments "
              f"of 2 s, an MPD and an init segment")

    def run(self):
        self.package()
        build, data = self.options.build, os.path.join(self.work, "data")
        program = os.path.join(build, "bin", "ozu-broadcast-stream")
        levels = self.options.log_levels
        with operator([program, "air"], self.work, data, [self.clip]) as (said, bootstrap):
            self.service_id, self.service_class = said.split()[:2]
            print(f"serving the bootstrap file at {bootstrap}")
            print(f"announcing {self.service_id}, a DASH service, with its MPD and init segment over FLUTE")
            with running_host(build, data, self.work, DEBUG_FILE, levels, self.inbox) as (_, self.log, port):
                return self.play(program, port)

    def play(self, program, port):
        """Starts the service, broadcasts its segments and compares what a player decodes with the source."""
        sender = None
        try:
            self.app = Connection(port, self.inbox)
            handle, mpd = self.start_service()
            rate = self.options.rate * 1e6
            command = [program, "send", "--loss", str(self.options.loss / 100), "--rate", str(int(rate)), self.clip]
            sender = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.log,
                                      text=True)
            segments = [airtime.Sent(name, os.path.getsize(os.path.join(self.clip, name)), 1, "raptorq", REPAIR_PERCENT)
                        for name in self.segments]
            self.limit = max(LIMIT_SECONDS, airtime.Estimate(segments, self.options.loss / 100, rate).limit_seconds())
            print(f"broadcasting the media segments with RaptorQ through {self.options.loss:g} % loss at "
                  f"{self.options.rate:g} Mbit/s")
            if not self.receive(handle, mpd):
                return 1
            return self.compare(mpd)
        finally:
            if sender:
                sender.stdin.close()
                sender.wait(LIMIT_SECONDS)

    def start_service(self):
        # The first registration makes the middleware fetch its bootstrap file, which names the announcement's session.
        print("registering for streaming")
        self.app.send(message(1, "register", {"timeToLive": 3600}, self.app_id))
        self.await_reply(30)
        self.app.send(message(15, "setServiceClassFilter",
                              {"serviceClassList": [{"serviceClass": self.service_class}]}, self.app_id))
        self.await_reply(30)
        found = listed(self, message(5, "getStreamingServices", app=self.app_id), 18, self.service_id)
        handle, mpd = found["serviceHandle"], found["mpdUri"]
        print(f"{self.service_id} has handle {handle} and its MPD at {mpd}")
        self.app.send(message(6, "startStreamingService", {"serviceHandle": handle}, self.app_id))
        self.await_reply(30)
        print(f"started service {handle}")
        return handle, mpd

    def receive(self, handle, mpd):
        """Waits for "serviceStarted" and for every segment to be served byte-exact."""
        base = mpd.rsplit("/", 1)[0] + "/"
        begun = time.monotonic()
        deadline = begun + self.limit
        started, served = False, set()
        while time.monotonic() < deadline and not (started and len(served) == len(self.segments)):
            try:
                value = self.inbox.get(timeout=0.2)
                header = value["message"]["header"]
                if header["typeId"] == 19 and value["message"].get("body", {}).get("serviceHandle") == handle:
                    started = True
                    print(f"  serviceStarted after {time.monotonic() - begun:.1f} s")
            except queue.Empty:
                pass
            for name in self.segments:
                if name not in served:
                    with open(os.path.join(self.clip, name), "rb") as sent:
                        if fetch(base + name) == sent.read():
                            served.add(name)
                            print(f"  {name} served byte-exact after {time.monotonic() - begun:.1f} s")
        if not started or len(served) < len(self.segments):
            print(f"gave up: {'started' if started else 'not started'}, {len(served)} of {len(self.segments)} "
                  f"segments served")
            return False
        return True

    def compare(self, mpd):
        source = frame_digests(os.path.join(self.clip, "clip.mp4"))
        # The player's complaints while it probes the MPD go to the log; only the frames count.
        try:
            played = frame_digests(mpd, self.log)
        except subprocess.SubprocessError:
            print(f"ffmpeg could not play {mpd}: see {self.log.name}")
            return 1
        same = sum(1 for a, b in zip(source, played) if a == b)
        print(f"ffmpeg played {mpd}: {len(played)} frames decoded, {len(source)} in the source")
        if played == source:
            print("every decoded frame matches the source's")
            return 0
        print(f"FRAMES DO NOT MATCH: {same} of {len(source)} equal")
        return 1

    def await_reply(self, type_id):
        deadline = time.monotonic() + LIMIT_SECONDS
        while True:
            value = self.inbox.get(timeout=max(0, deadline - time.monotonic()))
            if value["message"]["header"]["typeId"] == type_id:
                return value["message"]


def main():
    parser = argparse.ArgumentParser(prog="scripts/demo --stream", description="Plays a DASH clip broadcast to libozu.",
                                     epilog="The clip's segments always go with RaptorQ: FILE and --fec go with "
                                            "scripts/demo alone.")
    parser.add_argument("--stream", action="store_true", help=argparse.SUPPRESS)
    air_options(parser)
    # Taken, to be refused in words.
    parser.add_argument("files", nargs="*", help=argparse.SUPPRESS)
    parser.add_argument("--fec", help=argparse.SUPPRESS)
    options = parse(parser)
    if options.fec is not None:
        parser.error("--fec does not go with --stream: the clip's segments always go with RaptorQ")
    if options.files:
        parser.error(f"FILE does not go with --stream, which sends a clip of its own: leave out {options.files[0]}, "
                     "or --stream")
    work = kept_folder("stream")
    begun = time.monotonic()
    status = Stream(options, work).run()
    print(f"done in {time.monotonic() - begun:.0f} s; the clip, the data folder and the log are in {work}, which the "
          "next scripts/demo --stream removes")
    sys.exit(status)


if __name__ == "__main__":
    interruptible(main)
