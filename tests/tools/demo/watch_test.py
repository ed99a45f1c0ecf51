import random
import unittest

import flood
import watch

SERVER = ("127.0.0.1", 5008)
ESTABLISHED = 1
OWN_FILES = ["pipe:[7]", "pipe:[8]", "/data/host.log", "socket:[1]"]  # the listener is socket 1


class Middleware:
    """A server that holds at most `room` connections and closes the one waiting longest to make room for the next,
    as the app socket does for connections that never register; a `leaky` one keeps the descriptor of each one that
    it ends: its peer sees the end and closes its own, and the descriptor waits for a close that never comes. It shows
    itself as /proc does: the targets of its descriptors and its sockets' table."""

    def __init__(self, room, leaky):
        self.room, self.leaky = room, leaky
        self.held = []  # (inode, the peer's end)
        self.left = []  # the inodes of the closed ones whose descriptor it kept
        self.table = {}
        self.inode = 100

    def accept(self, peer):
        """Takes a connection from `peer`; the peer that it closed to make room, if it did."""
        self.inode += 1
        self.held.append((self.inode, peer))
        self.table[str(self.inode)] = (peer, ESTABLISHED)
        if len(self.held) <= self.room:
            return None
        inode, closed = self.held.pop(0)
        if self.leaky:
            self.left.append(inode)
            self.table[str(inode)] = (closed, watch.CLOSE_WAIT)
        else:
            del self.table[str(inode)]
        return closed

    def targets(self):
        sockets = [inode for inode, _ in self.held] + self.left
        return OWN_FILES + [f"socket:[{inode}]" for inode in sockets]


def idle_sockets_flood(room, leaky, seed, samples=30):
    """The idle-sockets flood against a Middleware, sampled each second as the Watch does: its descriptors as they
    are and apart from the ends of the attack's connections, each in samples of the Watch's shape."""
    generator, peers, port = random.Random(seed), set(), 40000
    middleware = Middleware(room, leaky)
    whole, own = [], []
    for second in range(samples):
        # A crowd that the machine's load paces: now a few, now none.
        for _ in range(generator.choice([0, 1, 3, 4, 5])):
            port += 1
            peers.add(("127.0.0.1", port))
            closed = middleware.accept(("127.0.0.1", port))
            if closed:
                peers.discard(closed)  # the attack sees the end, or gives up on it, and closes its own
        targets = middleware.targets()
        whole.append((second, 50000, len(targets), 40, {}))
        own.append((second, 50000, watch.own_descriptors(targets, middleware.table, peers), 40, {}))
    return whole, own


class OwnDescriptorsTest(unittest.TestCase):
    def test_the_endpoints_of_the_kernels_tables(self):
        cases = [("0100007F:1390", False, ("127.0.0.1", 5008)),
                 ("0000000000000000FFFF00000100007F:9C41", True, ("127.0.0.1", 40001)),
                 ("00000000000000000000000001000000:0050", True, ("::1", 80))]
        for text, version6, expected in cases:
            self.assertEqual(expected, watch.endpoint(text, version6), text)

    def test_the_ends_of_the_attacks_connections_are_counted_apart(self):
        peer, other = ("127.0.0.1", 40001), ("127.0.0.1", 40002)
        table = {"2": (peer, ESTABLISHED), "3": (other, ESTABLISHED), "4": (SERVER, ESTABLISHED)}
        targets = OWN_FILES + ["socket:[2]", "socket:[3]", "socket:[4]", "socket:[9]"]
        self.assertEqual(len(targets), watch.own_descriptors(targets, table, set()))
        self.assertEqual(len(targets) - 2, watch.own_descriptors(targets, table, {peer, other}))
        # The end of a connection whose peer has closed is the process's to close, even if the peer's address is
        # the attack's again.
        table["2"] = (peer, watch.CLOSE_WAIT)
        self.assertEqual(len(targets) - 1, watch.own_descriptors(targets, table, {peer, other}))


class LevelsOffTest(unittest.TestCase):
    def test_the_recorded_swing_of_the_attacks_own_connections_is_not_growth(self):
        # Descriptors of a busy run of the idle sockets, as they were taken whole: the middleware's ends of the
        # attack's connections, opened and closed, raised the fewest of the last third by six.
        recorded = [120] * 4 + [120, 126, 126, 126, 120, 126, 120, 126] + [126, 126, 126, 126, 126, 126, 126, 126]
        samples = [(second, 50000, count, 40, {}) for second, count in enumerate(recorded)]
        self.assertTrue(any("descriptors still rise" in c for c in watch.levels_off(samples)))
        own = [(second, 50000, 120, 40, {}) for second, _ in enumerate(recorded)]
        self.assertEqual([], watch.levels_off(own))

    def test_a_crowd_paced_by_the_load_levels_off_unless_a_descriptor_is_kept_for_each_connection(self):
        for seed in range(20):
            # Still filling the middleware's room in the last third: the ends of the attack's connections rise.
            whole, own = idle_sockets_flood(60, leaky=False, seed=seed)
            self.assertIn("descriptors still rise", " ".join(watch.levels_off(whole)), seed)
            self.assertEqual([], watch.levels_off(own), seed)
            # A room that is full within seconds, and a descriptor left of each connection that it closes after.
            _, own = idle_sockets_flood(6, leaky=True, seed=seed)
            self.assertIn("descriptors still rise", " ".join(watch.levels_off(own)), seed)
            _, own = idle_sockets_flood(6, leaky=False, seed=seed)
            self.assertEqual([], watch.levels_off(own), seed)

    def test_the_descriptors_at_rest_after_the_attack_hold_the_leak(self):
        before = (21, {"pipe:[N]": 10, "socket:[N]": 6})
        self.assertEqual([], watch.rest_rises(before, (22, {"pipe:[N]": 10, "socket:[N]": 7})))
        complaints = watch.rest_rises(before, (271, {"pipe:[N]": 10, "socket:[N]": 256}), before="before",
                                      after="after")
        self.assertEqual(["descriptors at rest still rise: 21 before, 271 after; socket:[N] +250"], complaints)


class ReachTest(unittest.TestCase):
    def test_an_attack_goes_on_past_its_end_to_its_bound_and_says_how_far_it_came(self):
        now = [0.0]
        reach = flood.Reach(10, {"connections opened": 1000, "apps answered": 20}, clock=lambda: now[0])
        reach.set("connections opened", 61)
        reach.count("apps answered", 20)
        now[0] = 10 * flood.BOUND - 0.1
        self.assertTrue(reach.going())
        now[0] = 10 * flood.BOUND
        self.assertFalse(reach.going())
        self.assertEqual(["the attack came short in 30 s: 61 of 1000 connections opened, 20 of 20 apps answered"],
                         reach.shortfall(30))
        reach.set("connections opened", 1000)
        self.assertEqual([], reach.shortfall(30))

    def test_one_that_has_reached_its_targets_lasts_its_seconds_or_its_least(self):
        now = [0.0]
        reach = flood.Reach(10, {"rounds": 1}, least=35, clock=lambda: now[0])
        reach.count("rounds")
        now[0] = 34.9
        self.assertTrue(reach.going())
        now[0] = 35
        self.assertFalse(reach.going())


if __name__ == "__main__":
    unittest.main()
