"""What the long runs measure of the middleware's process: its resident memory, descriptors and threads over time,
and whether they level off."""

import os
import signal
import socket
import struct
import threading
import time

# Memory levels off when the last third's highest is within this share of the second third's. Threads when theirs
# is no more than this many above it: pools follow the most requests at once, and more threads than that fail the
# run even if they end again (the JVM starts and ends compiler threads at will unless told to keep them fixed).
# Descriptors when the last third's fewest are no more than this many above the second third's: files in flight swing
# the highest by ten or more within seconds, but a descriptor that is never closed raises the fewest for good. The
# process's ends of the connections that an attack holds are the attack's doing, and are counted apart (see `Peers`).
MEMORY_TOLERANCE = 0.05
COUNT_SLACK = 2
# The host's HTTP client answers failures and looks names up on small pools of fixed size (4 and 32), which start their
# threads with the first requests of their kind and end them when idle: the middleware's timers may make those first
# requests in any third of a run. Their bounds are held by the host's own tests, so they are not counted here.
FIXED_POOLS = ("http answers", "http lookup")
# The state of a TCP socket whose peer has closed its end, in the kernel's tables: the other end is then this one's to
# close, whoever the peer was.
CLOSE_WAIT = 8
# A run whose descriptors in flight swing by design checks them at rest instead: the count once it has held for
# REST_SECONDS, waited for no longer than REST_LIMIT_SECONDS.
REST_SECONDS = 1
REST_LIMIT_SECONDS = 10


def thread_names(pid):
    """How many threads of `pid` bear each name."""
    names = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                name = comm.read().rstrip("\n")
        except OSError:
            continue  # the thread ended while we looked
        names[name] = names.get(name, 0) + 1
    return names


class Peers:
    """The ends of the connections that an attack holds to the process watched, so that its descriptors are counted
    apart from the process's own ends of them. Safe to use from any thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._held = {}  # socket: (address, port) of its own end, taken while it was open

    def add(self, connection):
        """Counts `connection`, once it has an address of its own (a connect has begun), until `discard`."""
        with self._lock:
            self._held[connection] = connection.getsockname()[:2]

    def discard(self, connection):
        with self._lock:
            self._held.pop(connection, None)

    def ends(self):
        with self._lock:
            return set(self._held.values())


def endpoint(text, version6):
    """The (address, port) of an endpoint of /proc/net/tcp or tcp6 ("0100007F:1390"); an IPv4 address mapped into
    IPv6 as its IPv4 form."""
    address, port = text.split(":")
    packed = b"".join(struct.pack("=I", int(address[i:i + 8], 16)) for i in range(0, len(address), 8))
    if version6 and packed[:12] == bytes(10) + b"\xff\xff":
        packed, version6 = packed[12:], False
    return socket.inet_ntop(socket.AF_INET6 if version6 else socket.AF_INET, packed), int(port, 16)


def tcp_peers(pid):
    """The TCP sockets of the network of `pid`, by inode: the (address, port) of their peer and their state."""
    table = {}
    for name, version6 in (("tcp", False), ("tcp6", True)):
        try:
            with open(f"/proc/{pid}/net/{name}") as lines:
                next(lines, None)
                for line in lines:
                    fields = line.split()
                    table[fields[9]] = (endpoint(fields[2], version6), int(fields[3], 16))
        except (OSError, IndexError, ValueError):
            continue
    return table


def own_descriptors(targets, table, ends):
    """Of the descriptors that lead to `targets` (as /proc/PID/fd reads them), those that the process owns: all but
    its ends of the connections whose peers are `ends`, as `tcp_peers` gives `table`. An end whose peer has closed its
    own is the process's all the same, for it alone can close it."""
    count = 0
    for target in targets:
        if ends and target.startswith("socket:["):
            peer, state = table.get(target[len("socket:["):-1], (None, None))
            if peer in ends and state != CLOSE_WAIT:
                continue
        count += 1
    return count


def descriptors_of(pid, peers=None):
    """The descriptors of `pid`, less its ends of the connections of `peers` when given."""
    before = peers.ends() if peers else set()
    names = os.listdir(f"/proc/{pid}/fd")
    if peers is None:
        return len(names)
    targets = []
    for name in names:
        try:
            targets.append(os.readlink(f"/proc/{pid}/fd/{name}"))
        except OSError:
            pass  # closed while we looked
    table = tcp_peers(pid)
    # Connections that the attack opened or closed while this was read are its own all the same.
    return own_descriptors(targets, table, before | peers.ends())


def sample(pid, peers=None):
    """Resident memory in KB, open descriptors (less the ends of the connections of `peers`, as `descriptors_of`
    counts them), threads and the threads' names of `pid`, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
        descriptors = descriptors_of(pid, peers)
        names = thread_names(pid)
    except OSError:
        return None
    return int(fields["VmRSS"].split()[0]), descriptors, int(fields["Threads"]), names


class Watch:
    """Samples a process every `period` seconds on a thread of its own, from its start until `stop`. One that grows
    past `ceiling_kb` is killed, to spare the machine. With `peers`, its descriptors are counted apart from its ends of
    the attack's connections (see `descriptors_of`)."""

    def __init__(self, pid, period, ceiling_kb=None, peers=None):
        self.pid, self.period, self.ceiling_kb, self.peers = pid, period, ceiling_kb, peers
        self.killed = False
        self.samples = []  # (seconds since the start, KB, descriptors, threads, {thread name: count})
        self._stopped = threading.Event()
        self._begun = time.monotonic()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stopped.is_set():
            taken = sample(self.pid, self.peers)
            if taken is not None:
                self.samples.append((time.monotonic() - self._begun, *taken))
                if self.ceiling_kb and taken[0] > self.ceiling_kb:
                    self.killed = True
                    os.kill(self.pid, signal.SIGKILL)
                    return
            self._stopped.wait(self.period)

    def stop(self):
        self._stopped.set()
        self._thread.join()
        return self.samples


def descriptor_kinds(pid, shown=5):
    """What the most descriptors of `pid` lead to, with numbers in their targets made "N", and how many lead there;
    every kind when `shown` is None."""
    kinds = {}
    try:
        for name in os.listdir(f"/proc/{pid}/fd"):
            target = "".join("N" if c.isdigit() else c for c in os.readlink(f"/proc/{pid}/fd/{name}"))
            kinds[target] = kinds.get(target, 0) + 1
    except OSError:
        pass
    return sorted(kinds.items(), key=lambda kind: -kind[1])[:shown]


def at_rest(pid):
    """The descriptors of `pid` once their count has not changed for REST_SECONDS, or as they are after
    REST_LIMIT_SECONDS, with what they lead to as `descriptor_kinds` tells; None once it has gone."""
    count, since = None, time.monotonic()
    end = since + REST_LIMIT_SECONDS
    while True:
        try:
            now = len(os.listdir(f"/proc/{pid}/fd"))
        except OSError:
            return None
        if now != count:
            count, since = now, time.monotonic()
        if time.monotonic() - since >= REST_SECONDS or time.monotonic() >= end:
            return count, dict(descriptor_kinds(pid, None))
        time.sleep(0.05)


def rest_rises(first, last, shown=5, before="after the first round", after="after the last"):
    """The complaint, none if the descriptors at rest `last` are no more than COUNT_SLACK above `first` (each as
    `at_rest` gives them), with the kinds that rose; `before` and `after` say when each was taken."""
    if first is None or last is None:
        return ["the process ended before its descriptors came to rest"]
    if last[0] <= first[0] + COUNT_SLACK:
        return []
    risen = sorted(((count - first[1].get(kind, 0), kind) for kind, count in last[1].items()
                    if count > first[1].get(kind, 0)), reverse=True)[:shown]
    return [f"descriptors at rest still rise: {first[0]} {before}, {last[0]} {after}; "
            + ", ".join(f"{kind} +{more}" for more, kind in risen)]


def thirds(samples):
    third = len(samples) // 3
    return samples[third:2 * third], samples[2 * third:]


def risen_names(second, last):
    """The thread names whose count was higher at some time of the last third than at any of the second."""
    most = [{}, {}]
    for index, part in enumerate((second, last)):
        for taken in part:
            for name, count in taken[4].items():
                most[index][name] = max(most[index].get(name, 0), count)
    risen = {name: (most[0].get(name, 0), count) for name, count in most[1].items() if count > most[0].get(name, 0)}
    return ", ".join(f"{name} {before} -> {after}" for name, (before, after) in sorted(risen.items())) or "none"


def levels_off(samples, descriptors=True):
    """The complaints, none if each measure levels off: the last third's highest memory within MEMORY_TOLERANCE of
    the second third's, its highest threads and its fewest descriptors no more than COUNT_SLACK above the second
    third's. Without `descriptors` for a run that checks them at rest (see `at_rest`)."""
    if len(samples) < 6:
        return ["too few samples to tell"]
    second, last = thirds(samples)
    complaints = []
    memory = [max(s[1] for s in part) for part in (second, last)]
    if memory[1] > memory[0] * (1 + MEMORY_TOLERANCE):
        complaints.append(f"memory still grows: {memory[0] // 1024} MB at most in the second third, "
                          f"{memory[1] // 1024} MB in the last")
    def threads(taken):
        return taken[3] - sum(taken[4].get(pool, 0) for pool in FIXED_POOLS)

    measures = [(threads, "threads", max, "at most")]
    if descriptors:
        measures.insert(0, (lambda taken: taken[2], "descriptors", min, "at least"))
    for measure, name, pick, word in measures:
        counts = [pick(measure(s) for s in part) for part in (second, last)]
        if counts[1] > counts[0] + COUNT_SLACK:
            complaints.append(f"{name} still rise: {word} {counts[0]} in the second third, {counts[1]} in the last")
            if name == "threads":
                complaints.append(f"threads by name, the last third's most against the second's: "
                                  f"{risen_names(second, last)}")
    return complaints


def table(samples, rows=10):
    """About `rows` evenly spaced samples and the last, as lines of text."""
    lines = [f"{'seconds':>8} {'memory MB':>10} {'descriptors':>12} {'threads':>8}"]
    step = max(1, len(samples) // rows)
    chosen = samples[::step]
    if samples and chosen[-1] is not samples[-1]:
        chosen.append(samples[-1])
    for seconds, kilobytes, descriptors, threads, _ in chosen:
        lines.append(f"{seconds:8.0f} {kilobytes / 1024:10.1f} {descriptors:12d} {threads:8d}")
    return lines


def thread_changes(samples, shown=6):
    """A line for each thread name whose count varied: its fewest and most, and when it changed, as text."""
    names = sorted({name for s in samples for name in s[4]})
    lines = []
    for name in names:
        counts = [s[4].get(name, 0) for s in samples]
        if min(counts) == max(counts):
            continue
        changes = [f"{after - before:+d} at {s[0]:.0f} s" for before, after, s in zip(counts, counts[1:], samples[1:])
                   if after != before]
        more = f" and {len(changes) - shown} more" if len(changes) > shown else ""
        lines.append(f"  {name!r}: {min(counts)} to {max(counts)}; {', '.join(changes[:shown])}{more}")
    return lines
