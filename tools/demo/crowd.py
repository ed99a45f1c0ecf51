"""A crowd of silent connections to one listener, kept up from one thread: connects that do not wait, a selector over
all of them, and a pace that leaves room in the listener's queue of connections that it has not yet taken, so that
the crowd floods what the server holds, not the kernel's queue in front of it. A queue that is full drops the next
SYN, and its sender tries again only after a second and longer: a crowd that filled it would stall itself, and every
app that connects beside it."""

import selectors
import socket
import struct
import time

# The kernel's socket diagnostics over netlink, which tell a listener's queue without walking every socket.
NETLINK_SOCK_DIAG = 4
SOCK_DIAG_BY_FAMILY = 20
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
NLMSG_ERROR, NLMSG_DONE = 2, 3
TCP_LISTEN = 10
# Where an answer's fields lie: the netlink header, then the family, state, timer and retransmits, the socket's id
# (its port first) and its expiry, then the queue.
PORT_OFFSET, QUEUE_OFFSET = 16 + 4, 16 + 4 + 48 + 4
# The connections that the crowd lets wait in the listener's queue at most, with those it is still making; the
# smallest queue that a server asks for (5) holds six, and the rest is left to the apps beside it.
ROOM = 3


class ListenQueue:
    """The connections waiting in the queue of the TCP listener on 127.0.0.1:`port`, for the accept that has not come.
    One netlink socket for the object's life; a question costs one exchange with the kernel about that listener alone."""

    def __init__(self, port):
        self.port = port
        self.diag = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_SOCK_DIAG)
        self.sequence = 0

    def close(self):
        self.diag.close()

    def waiting(self):
        """The connections in the queue, or None where the kernel does not tell (no such listener)."""
        self.sequence += 1
        request = struct.pack("=BBBBI", socket.AF_INET, socket.IPPROTO_TCP, 0, 0, 1 << TCP_LISTEN)
        request += struct.pack(">HH", self.port, 0) + bytes(32 + 4 + 8)  # the port asked about; any address
        header = struct.pack("=IHHII", 16 + len(request), SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP,
                             self.sequence, 0)
        self.diag.send(header + request)
        found = None
        while True:
            answer = self.diag.recv(65536)
            offset = 0
            while offset + 16 <= len(answer):
                length, kind = struct.unpack_from("=IH", answer, offset)
                if kind in (NLMSG_DONE, NLMSG_ERROR) or length < 16:
                    return found
                if length >= QUEUE_OFFSET + 4 and struct.unpack_from(">H", answer, offset + PORT_OFFSET)[0] == self.port:
                    found = struct.unpack_from("=I", answer, offset + QUEUE_OFFSET)[0]
                offset += (length + 3) & ~3


class Crowd:
    """Connections to 127.0.0.1:`port` that never register, each held until the server closes it and then replaced,
    no more than `most` at a time and `rate` opened a second. Every third sends the start of a message and never ends
    it. Each one is in `peers` (a watch.Peers) while it is held. Runs on the caller's thread, in `run`."""

    def __init__(self, port, peers, most, rate):
        self.port, self.peers, self.most, self.rate = port, peers, most, rate
        self.queue = ListenQueue(port)
        self.selector = selectors.DefaultSelector()
        self.connecting, self.held = set(), set()
        self.opened = self.closed_by_server = self.failed = 0

    def run(self, going):
        """Keeps the crowd up while `going()` is true, then closes it."""
        begun = time.monotonic()
        try:
            while going():
                room = self.most - len(self.connecting) - len(self.held)
                due = int((time.monotonic() - begun) * self.rate) + 1 - self.opened - len(self.connecting)
                waiting = self.queue.waiting() if room > 0 and due > 0 else None
                free = ROOM - len(self.connecting) - (waiting or 0)
                for _ in range(max(0, min(room, due, free))):
                    self.connect()
                # A short wait while only the server's queue holds the crowd back, to look at it again soon.
                self.events(0.002 if room > 0 and due > 0 else 0.05)
        finally:
            self.close()

    def connect(self):
        connection = socket.socket()
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        connection.setblocking(False)
        connection.connect_ex(("127.0.0.1", self.port))
        self.connecting.add(connection)
        self.peers.add(connection)
        self.selector.register(connection, selectors.EVENT_WRITE)

    def events(self, timeout):
        for key, _ in self.selector.select(timeout):
            connection = key.fileobj
            if connection in self.connecting:
                self.connecting.discard(connection)
                if connection.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    self.failed += 1
                    self.drop(connection)
                    continue
                self.opened += 1
                self.held.add(connection)
                self.selector.modify(connection, selectors.EVENT_READ)
                if self.opened % 3 == 0:
                    try:
                        connection.send(b'{"message":{"appInstanceId":"')  # begun, never ended
                    except OSError:
                        pass
                continue
            try:
                ended = connection.recv(4096) == b""  # what the server sends is left at that
            except BlockingIOError:
                continue
            except OSError:
                ended = True
            if ended:
                self.held.discard(connection)
                self.closed_by_server += 1
                self.drop(connection)

    def drop(self, connection):
        self.selector.unregister(connection)
        self.peers.discard(connection)
        connection.close()

    def close(self):
        for connection in self.connecting | self.held:
            self.drop(connection)
        self.connecting.clear()
        self.held.clear()
        self.selector.close()
        self.queue.close()
