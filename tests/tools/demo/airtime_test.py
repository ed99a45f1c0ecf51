import math
import random
import unittest

import airtime


def sent(size, fec, blocks=None):
    return airtime.Sent("u", size, blocks or max(1, math.ceil(size / airtime.SYMBOL / 3008)), fec)


def rounds_until_every_packet_came(packets, loss, generator):
    missing, rounds = packets, 0
    while missing:
        missing = sum(generator.random() < loss for _ in range(missing))
        rounds += 1
    return rounds


class ParseTest(unittest.TestCase):
    def test_the_sender_lines_of_one_and_of_many(self):
        cases = [("sending http://e/a 1 byte in 1 block", "raptor", (1, 1, "raptor")),
                 ("sending http://e/a 26 bytes in 1 block without a code", "raptor", (26, 1, "none")),
                 ("sending http://e/b 200000000 bytes in 48 blocks", "raptorq", (200000000, 48, "raptorq")),
                 ("sending http://e/c 3000 bytes in 1 block", "none", (3000, 1, "none"))]
        for line, fec, expected in cases:
            file = airtime.Sent.parse(line, fec)
            self.assertEqual(expected, (file.size, file.blocks, file.fec), line)
        with self.assertRaises(ValueError):
            airtime.Sent.parse("rounds 3", "none")


class EstimateTest(unittest.TestCase):
    def test_without_a_code_the_limit_outlasts_the_rounds_that_every_packet_needs(self):
        # A fixed minute stopped a file of 20 MB at 99 %: at 8 Mbit/s one round takes 20 s, and it needs several.
        estimate = airtime.Estimate([sent(20_000_000, "none")], 0.1, 8e6)
        self.assertGreaterEqual(estimate.likely_rounds, 5)
        self.assertGreater(estimate.limit_seconds(), (estimate.rounds + 1) * estimate.round_seconds)
        self.assertIn("--fec raptorq", " ".join(estimate.advice("none")))

    def test_the_limit_rounds_cover_what_loss_does_to_every_packet(self):
        generator = random.Random(5)
        for packets, loss in [(2000, 0.1), (300, 0.5)]:
            estimate = airtime.Estimate([sent(packets * airtime.SYMBOL, "none")], loss, 8e6)
            worst = max(rounds_until_every_packet_came(packets, loss, generator) for _ in range(200))
            self.assertLessEqual(worst, estimate.rounds, (packets, loss))

    def test_a_code_needs_one_round_until_the_repair_no_longer_makes_up_for_the_loss(self):
        for loss, rounds in [(0, 1), (0.1, 1), (0.19, 1), (0.3, 2), (0.5, 3)]:
            estimate = airtime.Estimate([sent(200_000_000, "raptorq")], loss, 8e6)
            self.assertEqual(rounds, estimate.likely_rounds, loss)
            self.assertLess(estimate.rounds, math.inf)

    def test_every_file_has_an_end_however_small_its_blocks(self):
        for size in [1, 1400, 4200]:
            for fec in ["none", "raptor", "raptorq"]:
                estimate = airtime.Estimate([sent(size, fec)], 0.1, 8e6)
                self.assertLess(estimate.limit_seconds(), 60, (size, fec))

    def test_two_hundred_megabytes_at_the_defaults_have_time_to_come(self):
        estimate = airtime.Estimate([sent(200_000_000, "raptorq")], 0.1, 8e6)
        # Bytes of 200 MB with a quarter more in repair, at 1 MB/s: one round of about 4 minutes.
        self.assertAlmostEqual(253, estimate.round_seconds, delta=5)
        self.assertGreater(estimate.limit_seconds(), 2 * estimate.round_seconds)


if __name__ == "__main__":
    unittest.main()
