"""How long the carousel of ozu-broadcast takes to bring files through loss, from their sizes, the rate, the loss and
the code: the time that the demo waits for them, and the advice that it gives when that time is long or has passed."""

import math
import re

SYMBOL = 1400
PACKET = SYMBOL + 16  # a symbol with its LCT header and payload id, as the sender's rate counts it
REPAIR_PERCENT = 25  # of each block's source symbols, what "ozu-broadcast send" adds to each round by default
# What a decoder needs beyond a block's source symbols: RaptorQ almost never more than two, Raptor a few more.
OVERHEAD = {"raptorq": lambda k: 2, "raptor": lambda k: 10 + k // 50}
# The chance, at most, that a file is not yet whole after the rounds that the limit allows, and the standard
# deviations of a block's received symbols below their mean that leave it that chance. The rounds expected are those
# after which a file is whole as often as not.
MISS, SPREAD = 0.001, 3.1
LIKELY_MISS, LIKELY_SPREAD = 0.5, 0
SLACK_SECONDS = 30  # for the middleware to take in the FDT, to decode, and to write the files
MARGIN = 1.25  # on the rounds' time, for a busy machine
LONG_SECONDS = 300


class Sent:
    """A file as the sender cuts it up into `blocks`, with `fec` "none", "raptor" or "raptorq"."""

    LINE = re.compile(r"sending (?P<uri>\S+) (?P<size>\d+) bytes? in (?P<blocks>\d+) blocks?"
                      r"(?P<bare> without a code)?$")

    def __init__(self, uri, size, blocks, fec, repair_percent=REPAIR_PERCENT):
        self.uri, self.size, self.blocks, self.fec, self.repair_percent = uri, size, blocks, fec, repair_percent

    @classmethod
    def parse(cls, line, fec):
        """From the line of "ozu-broadcast send": "sending URI N bytes in Z blocks", then " without a code"."""
        found = cls.LINE.match(line)
        if not found:
            raise ValueError(f"not a line of the sender: {line}")
        bare = found["bare"] or fec == "none"
        return cls(found["uri"], int(found["size"]), int(found["blocks"]), "none" if bare else fec)

    def symbols(self):
        return math.ceil(self.size / SYMBOL)

    def block_symbols(self):
        """The source symbols of its largest block."""
        return math.ceil(self.symbols() / max(1, self.blocks))

    def packets(self):
        """Those of one round."""
        if self.fec == "none":
            return self.symbols()
        return self.symbols() + self.blocks * math.ceil(self.block_symbols() * self.repair_percent / 100)


def coded_rounds(k, loss, fec, miss, spread, repair_percent):
    """The rounds after which a block of `k` source symbols has, but for a chance of `miss`, enough of its symbols to
    be decoded. Every round sends the same ones, so a round adds only those that the rounds before lost."""
    sent = k + math.ceil(k * repair_percent / 100)
    needed = k + OVERHEAD[fec](k)
    if needed >= sent:
        # A small block: every packet must come, and then its source symbols have.
        return bare_rounds(sent, loss, miss)
    for rounds in range(1, 10_000):
        share = 1 - loss**rounds
        if sent * share - spread * math.sqrt(sent * share * (1 - share)) >= needed:
            return rounds
    return math.inf


def bare_rounds(packets, loss, miss):
    """The rounds after which each of so many packets has come at least once, but for a chance of `miss`."""
    if packets == 0 or loss == 0:
        return 1
    return max(1, math.ceil(math.log(packets / miss) / math.log(1 / loss)))


class Estimate:
    """For files sent together, `loss` a fraction and `rate` in bits a second."""

    def __init__(self, sent, loss, rate):
        self.sent, self.loss, self.rate = sent, loss, rate
        self.round_seconds = sum(file.packets() for file in sent) * PACKET * 8 / rate
        self.bare_packets = sum(file.symbols() for file in sent if file.fec == "none")
        self.likely_rounds = self._rounds(LIKELY_MISS, LIKELY_SPREAD)
        self.rounds = self._rounds(MISS, SPREAD)

    def _rounds(self, miss, spread):
        bare = bare_rounds(self.bare_packets, self.loss, miss) if self.bare_packets else 0
        coded = [coded_rounds(file.block_symbols(), self.loss, file.fec, miss, spread, file.repair_percent)
                 for file in self.sent if file.fec != "none"]
        return max([bare, *coded])

    def seconds(self):
        """What the files are likely to take."""
        return self.likely_rounds * self.round_seconds

    def limit_seconds(self):
        """After which the demo gives up. A round more, as the FDT that opens each round may be lost."""
        return (self.rounds + 1) * self.round_seconds * MARGIN + SLACK_SECONDS

    def summary(self):
        return (f"{seconds(self.round_seconds)} a round; expect {count(self.likely_rounds, 'round')}, "
                f"{seconds(self.seconds())}, and at most {seconds(self.limit_seconds())}")

    def advice(self, fec):
        """What would make the files come sooner, line by line."""
        lines = []
        bare = bare_rounds(self.bare_packets, self.loss, LIKELY_MISS) if self.bare_packets else 0
        if bare > 1:
            lines.append(f"without a code each of the {self.bare_packets:,} packets must come, and at "
                         f"{100 * self.loss:g} % loss that takes about {count(bare, 'round')} of the carousel")
        if fec == "none" and bare > 1:
            coded = Estimate([with_code(file) for file in self.sent], self.loss, self.rate)
            lines.append(f"--fec raptorq makes up for lost packets: about {seconds(coded.seconds())}")
        lines.append("a lower --loss or a higher --rate makes it shorter")
        return lines


def with_code(file):
    return Sent(file.uri, file.size, max(1, file.blocks), "raptorq")


def count(number, noun):
    """"1 round", "2 rounds"."""
    return f"{number} {noun}" + ("" if number == 1 else "s")


def seconds(value):
    if value == math.inf:
        return "forever"
    if value < 100:
        return f"{value:.1f} s" if value < 10 else f"{value:.0f} s"
    if value < 6000:
        return f"{value / 60:.1f} min" if value < 600 else f"{value / 60:.0f} min"
    return f"{value / 3600:.1f} h"


def is_long(estimate):
    return estimate.seconds() > LONG_SECONDS
