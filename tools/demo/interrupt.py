"""How the demo's programs end on Ctrl-C: in one line, in place of a traceback, once what they started has stopped, as
SIGINT ends a program. It imports little, so that a program can take it up before anything else."""

import os
import signal
import sys
import threading

# Set at the first SIGINT of a program run through `interruptible`: what loops on threads of its own, or goes on until
# a time, stops at it.
interrupted = threading.Event()


def arm():
    """For the first lines of a program, before it imports the rest: SIGINT meanwhile ends it at once in one line, as
    `interruptible` does later, for nothing has started yet that would have to stop. Where SIGINT was ignored when the
    program began, as for a job in the background of a script, it stays so."""
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _early)


def _early(signum, frame):
    _end("interrupted")


def interruptible(main, where=lambda: ""):
    """Runs `main`. SIGINT (Ctrl-C) ends it in one line, "interrupted" and what `where()` says then, once the `with`
    blocks and `finally` clauses that it leaves have stopped its processes; a second SIGINT meanwhile is ignored, so
    that none is left running. What fails in that clean-up, or on another thread, once the run is interrupted, is the
    interrupt's doing, and is not told. Then the program ends as SIGINT ends one, which a shell reports as status 130.
    Where SIGINT was ignored when the program began, it stays so."""
    if signal.getsignal(signal.SIGINT) not in (signal.default_int_handler, _early):
        return main()

    def first(signum, frame):
        # A later SIGINT is ignored here, the handler staying in place: one that came while the handler was being
        # changed would be tripped for a handler gone, and reported on stderr as ignored "due to race condition".
        if interrupted.is_set():
            return
        interrupted.set()
        raise KeyboardInterrupt

    def quiet_once_interrupted(hook):
        return lambda *failure: None if interrupted.is_set() else hook(*failure)

    threading.excepthook = quiet_once_interrupted(threading.excepthook)
    signal.signal(signal.SIGINT, first)
    try:
        result = main()
    except BaseException:
        if not interrupted.is_set():
            raise
    else:
        if not interrupted.is_set():
            return result
    _end(f"interrupted{where()}")


def _end(said):
    # After the terminal's "^C", on a line of its own.
    print(("\n" if sys.stdout.isatty() else "") + said, flush=True)
    # Held back while the default comes back, for the same race; the one sent here then ends the program.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGINT)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    sys.exit(128 + signal.SIGINT)
