import contextlib
import fcntl
import io
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import unittest.mock

import demo

# A program that runs its main through the demo's `interruptible`. Its main waits for a line, and its `finally` clause
# for another, through which a second SIGINT may come.
INTERRUPTED = textwrap.dedent("""
    import sys
    import demo

    def main():
        demo.kept = "/tmp/ozu-demo.x"
        try:
            print("waiting", flush=True)
            print("read " + sys.stdin.readline(), end="", flush=True)
        finally:
            print("cleaning up", flush=True)
            sys.stdin.readline()
            print("cleaned up", flush=True)

    demo.interruptible(main)
""")


def interrupted(**options):
    """The program, started, once it waits."""
    program = subprocess.Popen([sys.executable, "-c", INTERRUPTED], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, PYTHONPATH=os.path.dirname(demo.__file__)), **options)
    assert program.stdout.readline() == "waiting\n"
    return program


def interrupt(program):
    """SIGINT, again until the program says that it cleans up: a signal that comes as the program is about to block in
    a read is taken only once the read returns, so one alone can wait for good on a loaded machine. The handler ignores
    those that come after it."""
    program.send_signal(signal.SIGINT)
    while not select.select([program.stdout], [], [], 0.5)[0]:
        program.send_signal(signal.SIGINT)


class KeptFolderTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.saved = tempfile.tempdir
        tempfile.tempdir = self.root
        self.addCleanup(setattr, tempfile, "tempdir", self.saved)

    def earlier(self, name, size=0, age=2 * demo.QUIET_SECONDS):
        folder = os.path.join(self.root, name)
        os.makedirs(os.path.join(folder, "data"))
        with open(os.path.join(folder, "data", "log"), "wb") as log:
            log.write(b"x" * size)
        then = time.time() - age
        for place in (os.path.join(folder, "data", "log"), os.path.join(folder, "data"), folder):
            os.utime(place, (then, then))
        return folder

    def kept_folder(self, name="demo"):
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            work = demo.kept_folder(name)
        self.addCleanup(os.close, demo._kept_lock)
        return work, said.getvalue()

    def test_removes_the_ended_runs_of_its_name_and_says_what_they_held(self):
        ended = [self.earlier("ozu-demo.a", 1_500_000), self.earlier("ozu-demo.b", 1_000_000)]
        stream = self.earlier("ozu-stream.c")
        work, said = self.kept_folder()
        self.assertEqual([os.path.basename(work), "ozu-stream.c"], sorted(os.listdir(self.root)))
        self.assertRegex(said, rf"^removed the folders of 2 earlier runs from {self.root}, 2\.[5-6] MB in all\n$")
        self.assertFalse(any(os.path.exists(folder) for folder in ended))
        self.assertTrue(os.path.isdir(stream))
        # The new run's own folder is locked while the run lasts, so the next run leaves it.
        _, said = self.kept_folder()
        self.assertTrue(os.path.isdir(work))
        self.assertEqual("", said)

    def test_leaves_a_running_or_a_recent_run_and_a_link(self):
        running = self.earlier("ozu-demo.running")
        held = os.open(running, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX)
        recent = self.earlier("ozu-demo.recent", age=1)
        elsewhere = self.earlier("elsewhere")
        os.symlink(elsewhere, os.path.join(self.root, "ozu-demo.link"))
        work, said = self.kept_folder()
        self.assertEqual(sorted([os.path.basename(work), "elsewhere", "ozu-demo.link", "ozu-demo.recent",
                                 "ozu-demo.running"]), sorted(os.listdir(self.root)))
        self.assertEqual("", said)
        self.assertTrue(os.path.isdir(recent) and os.path.isfile(os.path.join(elsewhere, "data", "log")))


class RunsApartTest(unittest.TestCase):
    ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))

    @unittest.skipIf(subprocess.run([os.path.join(ROOT, "scripts", "private-network"), "--check"],
                                    capture_output=True).returncode, "no network namespace can be made here")
    def test_each_run_has_a_network_of_its_own_also_when_called_in_a_private_network(self):
        with tempfile.TemporaryDirectory() as folder:
            script = os.path.join(folder, "network.py")
            with open(script, "w") as file:
                file.write("import os, sys\nprint(sys.argv[1], os.readlink('/proc/self/ns/net'))\n")
            out = io.StringIO()
            with unittest.mock.patch.dict(os.environ, {"OZU_PRIVATE_NETWORK": "1"}), \
                    contextlib.redirect_stdout(out):
                failed = demo.runs_apart(self.ROOT, script, [["a"], ["b"]], 2)
        self.assertEqual(0, failed)
        networks = dict(line.split() for line in out.getvalue().splitlines())
        self.assertEqual(["a", "b"], sorted(networks))
        self.assertNotIn(os.readlink("/proc/self/ns/net"), networks.values())
        self.assertNotEqual(networks["a"], networks["b"])


class InterruptibleTest(unittest.TestCase):
    def test_sigint_ends_it_in_one_line_after_its_cleanup_even_through_a_second(self):
        program = interrupted()
        interrupt(program)
        self.assertEqual("cleaning up\n", program.stdout.readline())
        program.send_signal(signal.SIGINT)
        out, err = program.communicate("go on\n", timeout=60)
        self.assertEqual("cleaned up\ninterrupted: the log and the data folder so far are in /tmp/ozu-demo.x\n", out)
        self.assertEqual("", err)
        self.assertEqual(-signal.SIGINT, program.returncode)

    def test_a_sigint_that_was_ignored_stays_so(self):
        program = interrupted(preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        program.send_signal(signal.SIGINT)
        out, err = program.communicate("x\nmore\n", timeout=60)
        self.assertEqual(("read x\ncleaning up\ncleaned up\n", ""), (out, err))
        self.assertEqual(0, program.returncode)


if __name__ == "__main__":
    unittest.main()
