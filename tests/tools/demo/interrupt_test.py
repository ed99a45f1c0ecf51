"""Ctrl-C in each command that runs the middleware, while it runs: the command ends in one line that says where its
folder is, with no traceback, as SIGINT ends a program, and leaves none of its processes. SIGINT goes to the command's
process group, as a terminal sends it, twice, so that the second comes while the first one's clean-up goes on."""

import contextlib
import glob
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.environ.get("OZU_SOURCE", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BUILD = os.environ.get("OZU_BUILD", os.path.join(ROOT, "build", "debug"))
TOOLS = os.path.join(ROOT, "tools", "demo")
# Generous, for a machine several times slower than a quiet one: the host's start, and the clean-up of a run.
LIMIT_SECONDS = 120
HOST = "ozu-host.jar"
STARTED = "STARTED state is received"  # in the host's log


def session(leader):
    """The command lines of the processes of the session that `leader` leads."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/cmdline") as cmdline:
                line = cmdline.read().replace("\0", " ").strip()
        except OSError:
            continue  # it ended while we looked
        # A zombie, or one whose exit has freed its memory (its command line is then empty), has ended; where nothing
        # reaps orphans, as on some machines' init, zombies of the session stay.
        if int(fields[3]) == leader and fields[0] != "Z" and line:
            found.append(line)
    return found


def session_after(leader, seconds):
    """What is left of the session of `leader` once it has had `seconds` to end: a process that the signal reached
    as the leader ended may still be on its way out."""
    deadline = time.monotonic() + seconds
    while (left := session(leader)) and time.monotonic() < deadline:
        time.sleep(0.05)
    return left


class InterruptTest(unittest.TestCase):
    def interrupt(self, program, *arguments, line=None, hosts=1, network=True, ready=lambda temporary: True):
        """Runs tools/demo/PROGRAM in a private network (or, without `network`, as one that makes its own), in a
        session of its own and with a temporary folder of its own, until it prints a line that begins with `line` (if
        given), `hosts` of its hosts run and `ready` holds of its temporary folder; then sends SIGINT twice. Returns the line that it printed after, once it
        has ended, and the folders that the line names."""
        temporary = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, temporary, ignore_errors=True)
        command = [sys.executable, os.path.join(TOOLS, program), "--build", BUILD, *arguments]
        if network:
            command.insert(0, os.path.join(ROOT, "scripts", "private-network"))
        run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True, env=dict(os.environ, TMPDIR=temporary))
        try:
            return self.interrupted(program, run, temporary, line, hosts, ready)
        finally:
            # However the test ends, even by a Ctrl-C of its own, which does not reach another session; and what the
            # command left, which fails the test, goes too.
            if run.poll() is None or session(run.pid):
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(run.pid, signal.SIGKILL)
                run.wait()
            run.stdout.close()
            run.stderr.close()

    def interrupted(self, program, run, temporary, line, hosts, ready):
        """Waits for the `line` and the `hosts` of the command `run`, interrupts it and checks how it ended."""
        lines = queue.Queue()

        def read():
            for printed in run.stdout:
                lines.put(printed)
            lines.put(None)
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        deadline = time.monotonic() + LIMIT_SECONDS
        said = []
        while line and not (said and said[-1].startswith(line)):
            said.append(lines.get(timeout=max(0, deadline - time.monotonic())))
            self.assertIsNotNone(said[-1], f"{program} ended before it said {line!r}: {''.join(said[:-1])}")
        while sum(HOST in process for process in session(run.pid)) < hosts or not ready(temporary):
            self.assertLess(time.monotonic(), deadline, f"no host of {program} runs: {''.join(said)}")
            self.assertIsNone(run.poll(), f"{program} ended before its host ran: {''.join(said)}")
            time.sleep(0.05)
        os.killpg(run.pid, signal.SIGINT)
        os.killpg(run.pid, signal.SIGINT)
        run.wait(LIMIT_SECONDS)
        reader.join(LIMIT_SECONDS)
        errors = run.stderr.read()
        left = session_after(run.pid, 10)
        after = []
        while (printed := lines.get_nowait()) is not None:
            after.append(printed)
        # Lines that were on their way when the signal came may come before its own.
        self.assertTrue(after, f"{program} said nothing when interrupted")
        self.assertEqual(("", -signal.SIGINT, []), (errors, run.returncode, left))
        self.assertTrue(after[-1].startswith("interrupted: "), after[-1])
        self.assertFalse(any(printed.startswith("interrupted") for printed in after[:-1]), after)
        folders = re.split(r", ", after[-1].split(" are in ", 1)[1].strip())
        for folder in folders:
            self.assertTrue(os.path.isdir(folder) and folder.startswith(temporary), folder)
        return after[-1], folders

    def test_demo_while_it_receives(self):
        said, _ = self.interrupt("demo.py", line="capturing http://example.com/demo/")
        self.assertRegex(said, r"^interrupted: the log and the data folder so far are in \S+/ozu-demo\.\w+\n$")

    def test_demo_stream_while_it_broadcasts(self):
        said, _ = self.interrupt("demo.py", "--stream", line="broadcasting the media segments")
        self.assertRegex(said, r"/ozu-stream\.\w+\n$")

    def test_flood_while_apps_connect_beside_the_attack(self):
        said, _ = self.interrupt("flood.py", "--seconds", "60", "--only", "idle-sockets", line="idle sockets:")
        self.assertRegex(said, r"^interrupted: the log and the data folder so far are in \S+/ozu-flood\.\w+\n$")

    def test_soak_while_files_and_the_stream_go(self):
        said, _ = self.interrupt("soak.py", "--minutes", "5", line="the stream is served and the rounds of files")
        self.assertRegex(said, r"/ozu-soak\.\w+\n$")

    def test_roads_while_steady(self):
        said, _ = self.interrupt("roads.py", "segment", "--seconds", "60", line="steady for")
        self.assertRegex(said, r"/ozu-roads\.\w+\n$")

    def test_crash_run_while_its_runs_go(self):
        def started(temporary):
            """Whether the middleware of each of the two runs has started, as its log says."""
            logs = glob.glob(os.path.join(temporary, "ozu-crash.*", "host.log"))
            return sum(1 for log in logs if STARTED in open(log, errors="replace").read()) >= 2
        said, folders = self.interrupt("crash.py", "--root", ROOT, "--count", "8", "--jobs", "2", "--seed", "1",
                                       hosts=2, network=False, ready=started)
        self.assertRegex(said, r"^interrupted: the logs and the data folders of the runs so far are in ")
        self.assertEqual(2, len(folders), said)


if __name__ == "__main__":
    unittest.main()
