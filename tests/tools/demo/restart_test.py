import hashlib
import os
import re
import tempfile
import time
import unittest
import unittest.mock

import restart

STORE = "drv/reliable_data_storage/"
DRAFTS = "drv/reliable_data_storage.tmp"


class DamageTest(unittest.TestCase):
    """The restart model's damage of named stores, and what it asks of the life that starts on them, over a data
    folder of its own, without the middleware."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        work = self.folder.name
        self.run = restart.Run(os.path.join(work, "build"), 7, 2, work)
        self.stores = [STORE + "FDRoot/app_data/app_table.dat", STORE + "FDRoot/ovhd/met.dat",
                       STORE + "timeout_counter.txt", "drv/.guid"]
        for relative in self.stores:
            os.makedirs(os.path.dirname(self.path(relative)), exist_ok=True)
            with open(self.path(relative), "w") as file:
                file.write("stored\n")
        os.makedirs(self.path(DRAFTS))
        self.log = open(os.path.join(work, "host.log"), "w+")
        self.run.log, self.run.log_start = self.log, 0

    def tearDown(self):
        self.log.close()
        self.folder.cleanup()

    def path(self, relative):
        return os.path.join(self.run.data, relative)

    def damage(self, *forced):
        self.run.forced = [tuple(text.rsplit("=", 1)) for text in forced]
        self.run.damage(1)

    def test_a_pattern_replaces_each_item_that_it_names_a_file_by_a_folder_and_a_folder_by_a_file(self):
        self.damage(STORE + "FDRoot/*/*.dat=directory", "drv/*.tmp=directory")
        self.assertEqual(sorted(self.run.damaged), [(DRAFTS, "a file"),
                                                    (STORE + "FDRoot/app_data/app_table.dat", "directory"),
                                                    (STORE + "FDRoot/ovhd/met.dat", "directory")])
        self.assertTrue(os.path.isdir(self.path(STORE + "FDRoot/ovhd/met.dat")))
        self.assertTrue(os.path.isfile(self.path(DRAFTS)))
        self.assertTrue(os.path.isfile(self.path("drv/.guid")))

    def test_an_mpd_counts_as_whole_only_as_a_document_whose_mpd_holds_a_period(self):
        whole = (b'<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="dynamic">'
                 b'<BaseURL>http://127.0.0.1/service_2/</BaseURL><Period id="1"/></MPD>\n')
        self.assertTrue(restart.whole_mpd(whole))
        for damaged in (whole[:len(whole) // 2], b"", b"x" * len(whole), whole.replace(b"Period", b"Perioo"),
                        bytes(range(256))):
            self.assertFalse(restart.whole_mpd(damaged), damaged)

    def test_a_pattern_that_names_nothing_fails_the_run_and_damages_nothing(self):
        self.run.damaged_since = {}
        with self.assertRaisesRegex(restart.Fault, "names none of the 5 stored items"):
            self.damage("drv/.guid=removed", STORE + "absent*=removed")
        self.assertEqual((self.run.damaged, self.run.damaged_since), ([], {}))
        self.assertTrue(os.path.isfile(self.path("drv/.guid")))

    def test_a_damaged_or_removed_store_that_no_line_names_fails_the_life_but_one_read_when_used(self):
        met, table = (STORE + "FDRoot/ovhd/met.dat", "removed"), (STORE + "FDRoot/app_data/app_table.dat", "directory")
        mpd = (STORE + "data/drv/service_discovery/mpd_0.mpd", "removed")
        sd_log_dropped = ("E/ozu_sd: The log of changes /data/drv/reliable_data_storage.changes/"
                          "service_discovery_persist.xml.log cannot be read, or passes its bound: it is dropped\n")
        cases = [("E/ozu_fdm: met.dat is damaged and deleted\n", [met], None),
                 # Removed, a log of changes reads as no change; damaged, it must be named.
                 ("", [("drv/reliable_data_storage.changes/met.dat.log", "flipped")], "damaged .*met.dat.log$"),
                 # So does one in whose place another log stands that holds no record; one that holds records, or a
                 # link, must be named.
                 ("", [("drv/reliable_data_storage.changes/met.dat.log",
                        f"hard-to-drv/reliable_data_storage.changes/x.log, {restart.NO_RECORD}")], None),
                 ("", [("drv/reliable_data_storage.changes/met.dat.log",
                        "hard-to-drv/reliable_data_storage.changes/x.log")], "damaged .*met.dat.log$"),
                 # A log of changes goes with the table that a line names.
                 ("E/ozu_fdm: met.dat is damaged and deleted\n",
                  [met, ("drv/reliable_data_storage.changes/FDRoot/ovhd/met.dat.log", "grown")], None),
                 ("E/ozu_fdm: app_table.dat is damaged\n", [met, table], "damaged .*met.dat$"),
                 ("", [table, met], "damaged .*app_table.dat, .*met.dat$"),
                 # A line that names the store but tells of no drop, or names a longer name, names nothing dropped.
                 ("E/ozu_mgr: Writing to File .guid failed\nE/ozu_fdm: The log of changes x/met.dat.log is damaged\n",
                  [("drv/.guid", "truncated"), met], "damaged drv/.guid, .*met.dat$"),
                 # The storage's own line tells of the damage it found, and of what it moved aside.
                 ("D/vkosal: file corrupted in the internal memory MD5 doesn't match :/data/drv/.guid : 2\n"
                  "D/vkosal: /data/FDRoot/ovhd/met.dat held no file of the storage and is moved aside to x\n",
                  [("drv/.guid", "flipped"), met], None),
                 # The device's own line on its copy checked against the stored one.
                 ("E/ozu_mgr: /data/drv/.guid differs from its checked copy: x, written to it anew\n",
                  [("drv/.guid", "truncated")], None),
                 # A cached body is read only when a fetch needs it, which a life may not make.
                 ("", [(STORE + "unicastfilecache/h%3A80/bootstrap.multipart", "grown")], None),
                 # A received file, as the announcement that the service descriptions were taken from.
                 ("", [("drv/FDRoot/service_0/example_com/announcement/sa.multipart", "truncated")], None),
                 # A stored MPD, named by the whole path of the service discovery folder, that a start finds gone.
                 ("E/ozu_sd: The stored announcement file /data/drv/service_discovery/mpd_0.mpd of "
                  "http://example.com/tv/manifest.mpd is missing: the announcement is taken again\n", [mpd], None),
                 ("", [mpd], "damaged .*mpd_0.mpd$"),
                 # Removed, it goes with the dropped log of the database that alone named it; damaged, the sweep of
                 # the files that the database does not name must name it.
                 (sd_log_dropped, [mpd], None),
                 (sd_log_dropped, [(mpd[0], "flipped")], "damaged .*mpd_0.mpd$")]
        for text, damaged, fault in cases:
            with self.subTest(text=text):
                self.run.damaged = damaged + [(STORE + "timeout_counter.txt", "flipped"),
                                              ("drv/reliable_data_storage.changes/fdt_table.dat.log", "removed")]
                self.log.seek(0)
                self.log.truncate()
                self.log.write(text)
                self.log.flush()
                self.run.events = []
                if fault:
                    with self.assertRaisesRegex(restart.Fault, "no line names the " + fault):
                        self.run.said_what_dropped(1)
                else:
                    self.run.said_what_dropped(1)
                self.assertIn("timeout_counter.txt, read only when", " ".join(self.run.events))
                self.assertIn("fdt_table.dat.log, a log of changes", " ".join(self.run.events))

    def test_a_log_whose_last_two_records_are_swapped_keeps_each_whole_and_needs_no_line(self):
        log = "drv/reliable_data_storage.changes/FDRoot/ovhd/met.dat.log"
        os.makedirs(os.path.dirname(self.path(log)))

        def frame(body):
            return len(body).to_bytes(4, "little") + hashlib.md5(body).hexdigest().encode() + body
        head, first, second = frame(b"0" * 32), frame(b"first change"), frame(b"second")
        with open(self.path(log), "wb") as file:
            file.write(head + first + second)
        self.damage(log + "=log-swap-last")
        with open(self.path(log), "rb") as file:
            self.assertEqual(file.read(), head + second + first)
        self.assertEqual(self.run.damaged, [(log, f"log-swap-last of its 2 records, {restart.REORDERED}")])
        self.run.events = []
        self.run.said_what_dropped(1)
        self.assertIn("met.dat.log, a log of changes", " ".join(self.run.events))

    def test_a_life_on_stores_that_no_damage_touched_fails_on_a_line_of_a_store_found_damaged_and_on_no_other(self):
        table = self.path(STORE + "FDRoot/ovhd/met.dat")
        log = self.path("drv/reliable_data_storage.changes/FDRoot/ovhd/met.dat.log")
        # What a stop may leave, a log that follows the table's earlier whole write, is no damage.
        kept = [f"E/ozu_fdm: The log of changes {log} follows another whole write of the stored table {table}: its 2 "
                "records are set aside", f"E/ozu_fdm: The log of changes {log} cannot be read now (error 24)"]
        for damage in ("", f"E/ozu_fdm: The log of changes {log} is damaged: its record at byte 40 and all after it "
                           "are dropped",
                       f"D/vkosal: [ERROR]  file corrupted in the internal memory MD5 doesn't match :{table} : 3 "):
            with self.subTest(damage=damage):
                self.log.seek(0)
                self.log.truncate()
                self.log.write("\n".join(kept + [damage]) + "\n")
                self.log.flush()
                if damage:
                    with self.assertRaisesRegex(restart.Fault, "life 1 started on stores that no damage touched"):
                        self.run.said_no_damage(1)
                else:
                    self.run.said_no_damage(1)

    def test_what_the_storage_moved_aside_is_no_store_to_damage(self):
        for relative in (STORE + "FDRoot/ovhd/met.dat.aside",
                         STORE + "unicastfilecache/h/bootstrap.multipart.aside/inside"):
            os.makedirs(os.path.dirname(self.path(relative)), exist_ok=True)
            open(self.path(relative), "w").close()
        self.assertEqual(self.run.stored_files(), sorted(self.stores))

    def test_the_lock_files_that_hold_the_data_folder_and_the_external_one_are_no_stores(self):
        os.makedirs(self.path("external"), exist_ok=True)
        for lock in ("middleware.lock", "external/middleware.lock"):
            open(self.path(lock), "w").close()
        self.assertEqual(self.run.stored_files(), sorted(self.stores))

    def test_what_the_run_put_below_a_folder_in_a_stores_place_is_no_store_in_a_later_life(self):
        counter = STORE + "timeout_counter.txt"
        self.damage(counter + "=directory")
        # Read only when used, the store stays a folder into later lives, whose damage draws from the stored files.
        self.run.damaged = []
        self.assertEqual(self.run.stored_files(), sorted(set(self.stores) - {counter}))
        with self.assertRaisesRegex(restart.Fault, "names none"):
            self.damage(counter + "/inside=truncated")

    def test_what_took_a_stores_place_must_be_gone_by_the_end_of_the_run(self):
        self.damage(STORE + "FDRoot/ovhd/met.dat=directory", DRAFTS + "=directory")
        with self.assertRaisesRegex(restart.Fault, "directory in .*met.dat's place, a file in .*tmp's place"):
            self.run.taken_back()
        # Moved aside and written again, or the folder of drafts made anew.
        os.rename(self.path(STORE + "FDRoot/ovhd/met.dat"), self.path(STORE + "FDRoot/ovhd/met.dat.aside"))
        os.remove(self.path(DRAFTS))
        os.makedirs(self.path(DRAFTS))
        self.run.taken_back()

    def test_what_a_download_of_an_earlier_life_left_in_a_scratch_folder_fails_the_end_of_the_run(self):
        scratch = "drv/sd/scratch1/"
        for name, left in [("12", True), ("12_3", True), ("7_1c0a0002_5/1_rod", True), ("12_3.part", False)]:
            with self.subTest(name=name):
                os.makedirs(os.path.dirname(self.path(scratch + name)), exist_ok=True)
                with open(self.path(scratch + name), "w") as file:
                    file.write("received\n")
                os.utime(self.path(scratch + name), (1, 1))
                self.run.life_began = time.time()
                if left:
                    with self.assertRaisesRegex(restart.Fault, re.escape(scratch + name)):
                        self.run.no_download_of_an_earlier_life()
                else:
                    self.run.no_download_of_an_earlier_life()
                # What the last life itself received is its own, still to be moved.
                self.run.life_began = 0
                self.run.no_download_of_an_earlier_life()
                os.remove(self.path(scratch + name))

    def test_a_fifo_takes_a_stores_place_and_must_be_gone_by_the_end_of_the_run(self):
        self.damage(STORE + "FDRoot/ovhd/met.dat=fifo")
        self.assertEqual(self.run.damaged, [(STORE + "FDRoot/ovhd/met.dat", "fifo")])
        self.assertTrue(restart.is_fifo(self.path(STORE + "FDRoot/ovhd/met.dat")))
        with self.assertRaisesRegex(restart.Fault, "fifo in .*met.dat's place"):
            self.run.taken_back()
        os.rename(self.path(STORE + "FDRoot/ovhd/met.dat"), self.path(STORE + "FDRoot/ovhd/met.dat.aside"))
        self.run.taken_back()

    def test_a_store_that_an_earlier_damage_left_a_fifo_is_linked_to_an_empty_file_of_the_users_own(self):
        met = STORE + "FDRoot/ovhd/met.dat"
        self.damage(met + "=fifo")
        self.damage(met + "=file-link")
        self.assertEqual(self.run.damaged, [(met, "file-link")])
        own = os.path.realpath(self.path(met))
        self.assertTrue(own.startswith(os.path.join(self.run.work, "outside-file") + os.sep))
        with open(own) as file:
            self.assertEqual(file.read(), "\nthe user's own file\n")

    def test_a_removal_of_every_file_that_tells_of_an_earlier_start_spares_one_and_a_removal_of_fewer_none(self):
        identity = [STORE + "ozu_plmn.xml", STORE + ".guid"]
        for relative in identity:
            with open(self.path(relative), "w") as file:
                file.write("stored\n")
        self.damage(STORE + "*=removed", "drv/.guid=removed")
        self.assertNotIn(("drv/.guid", "removed"), self.run.damaged)
        self.assertIn((STORE + "FDRoot/ovhd/met.dat", "removed"), self.run.damaged)
        self.assertEqual([os.path.exists(self.path(relative)) for relative in identity + ["drv/.guid"]],
                         [False, False, True])
        self.damage("drv/.guid=removed")
        self.assertEqual(self.run.damaged, [], "the last of them")
        with open(self.path(identity[0]), "w") as file:
            file.write("stored\n")
        self.damage("drv/.guid=removed")
        self.assertEqual(self.run.damaged, [("drv/.guid", "removed")])

    def test_a_store_of_another_layout_is_named_if_this_build_drops_it_and_never_if_it_reads_it(self):
        met, ids = STORE + "FDRoot/ovhd/met.dat", STORE + "FDRoot/app_data/service_ids.dat"
        counter = STORE + "timeout_counter.txt"
        for relative in (met, ids, counter):
            with open(self.path(relative), "w") as file:
                file.write("0" * 32 + "\n2\n2\ndata")
        # Another major version: the element table and the service ids drop it, the counter reads any version.
        cases = [("layout-2-1", [met, ids], [counter]),
                 ("layout-1-2", [met], [ids, counter]),  # an older minor: the element table drops it
                 ("layout-7-2", [], [met, ids, counter])]
        for kind, dropped, kept in cases:
            with self.subTest(kind=kind):
                self.damage(f"{met}={kind}", f"{ids}={kind}", f"{counter}={kind}", f"drv/.guid={kind}")
                self.assertEqual(self.run.damaged, [(relative, kind) for relative in dropped])
                self.assertEqual(self.run.layout_kept, kept)
                minor, major = kind.split("-")[1:]
                with open(self.path(met), "rb") as file:
                    head = file.read().split(b"\n")
                self.assertEqual(head[1:], [minor.encode(), major.encode(), b"data"])
                self.assertEqual(head[0].decode(), restart.hashlib.md5(b"\n".join(head[1:])).hexdigest())
                with open(self.path("drv/.guid")) as file:
                    self.assertEqual(file.read(), "stored\n", "a file without the storage's head stays")
        self.assertFalse(restart.layout_dropped(STORE + "data/drv/service_discovery/initSeg_0.is", "2", "1"),
                         "a stored init segment is read whatever its versions")
        # A store that this build reads as it is may go with another that it depends on, but not for its versions.
        self.log.write("E/ozu_sd: timeout_counter.txt is deleted with the table that it counts for\n")
        self.log.flush()
        self.run.said_what_dropped(1)
        self.log.write("E/ozu_sd: The stored timeout counter timeout_counter.txt is of major version 7: it is not "
                       "used\n")
        self.log.flush()
        with self.assertRaisesRegex(restart.Fault, "tells of .*timeout_counter.txt as dropped for its versions"):
            self.run.said_what_dropped(1)


class RepeatTest(unittest.TestCase):
    """Which repeated notices of a file the lone run of one retained app accepts after a damaged first start."""

    class Connection:
        def send(self, message):
            pass

    def test_a_file_comes_again_once_after_the_damage_of_what_the_app_was_told_of_and_never_else(self):
        met, counter = STORE + "FDRoot/ovhd/met.dat", STORE + "timeout_counter.txt"
        # The damaged store, and the lives of the file's notices: None where it is accepted, else the fault's life.
        cases = [(met, [0, 2], None),  # told again in the life after the damaged one
                 (met, [0, 1], None),
                 (STORE + "FDRoot/app_data/app_table.dat", [0, 1], None),
                 (met, [0, 1, 2], 2),  # a second repeat
                 (met, [1, 2], 2),  # it came after the damage
                 (counter, [0, 1], 1),  # a store that keeps nothing that the app was told of
                 (counter, [0, 2], 2)]
        for damaged, lives, fault in cases:
            with self.subTest(damaged=damaged, lives=lives), tempfile.TemporaryDirectory() as work:
                run = restart.Run(os.path.join(work, "build"), 7, 2, work, lone=True)
                app = run.apps[0]
                app.connection = self.Connection()
                run.check_whole = lambda uri, location, size, what: "sum"
                run.stopped_at = None  # each life ended by SIGTERM once the app had every file
                # What the damage of the first restart leaves, as run.damage(1) does.
                run.damaged, run.damage_life, run.damaged_since = [(damaged, "directory")], 1, {app.name: True}
                notice = {"uri": restart.demo.BASE_URI + "note.txt", "downloadLocation": "note.txt", "fileSize": 1}
                for life in lives:
                    run.life_number = life
                    if life == fault:
                        with self.assertRaisesRegex(restart.Fault, f"life {life}: .* got note.txt again"):
                            run.take(app, notice)
                    else:
                        run.take(app, notice)
    def test_a_file_acknowledged_while_its_table_was_read_only_comes_again_once_the_middleware_said_so(self):
        self.assertTrue(restart.holds_acknowledgements(STORE + "FDRoot"))
        self.assertTrue(restart.holds_acknowledgements("drv/reliable_data_storage.changes/FDRoot/ovhd"))
        self.assertFalse(restart.holds_acknowledgements(STORE + "FDRoot/app_data"))
        said = "The acknowledgement of " + restart.demo.BASE_URI + "note.txt by APP {} could not be stored in met.dat"
        # The read-only span (first life, last life or None), the lives in which the middleware said that the
        # acknowledgement could not be stored, the lives of the file's notices, and the life of the fault or None.
        cases = [((1, None), [1], [1, 2], None),
                 ((1, 1), [1], [1, 2], None),  # read-only during the life of the acknowledgement
                 ((1, None), [], [1, 2], 2),  # the middleware said nothing
                 ((1, None), [1, 2], [1, 2, 3], None),
                 ((1, None), [1], [1, 2, 3], 3),  # said of the first acknowledgement alone
                 ((1, None), [1], [0, 2], 2),  # acknowledged before the folder turned read-only
                 ((1, 1), [1], [2, 3], 3)]  # acknowledged once it was writable again
        # A line of another file's acknowledgement tells of this one only as the first of a stretch of them.
        other = said.replace("note.txt", "other.txt")
        stretch = other + ": it is held in memory until the table is written again, and a restart before then tells " \
            "the file again; so is every such change after it until then, each told at DEBUG"
        # A stretch is open until the line that tells its changes stored, which stores this acknowledgement too, and
        # any made after it.
        stored = "The file element table FDRoot/ovhd/met.dat stores the 2 acknowledgements and lost lent copies held " \
            "in memory alone"
        cases = [case + (said,) for case in cases] + [((1, None), [1], [1, 2], None, stretch),
                                                      ((1, None), [1], [1, 2], 2, other),
                                                      ((1, None), [1], [1, 2], 2, stretch + "\n" + stored),
                                                      ((1, None), [1], [1, 2], 2, said + "\n" + stored),
                                                      ((1, None), [1], [1, 2], None, stored + "\n" + stretch)]
        for (first, last), told, lives, fault, line in cases:
            with self.subTest(first=first, last=last, told=told, lives=lives), \
                    tempfile.TemporaryDirectory() as work:
                run = restart.Run(os.path.join(work, "build"), 7, 3, work, lone=True)
                app = run.apps[0]
                app.connection = self.Connection()
                run.check_whole = lambda uri, location, size, what: "sum"
                run.stopped_at = None
                run.read_only_told = [(first, 0.0, last)]
                with open(os.path.join(work, "host.log"), "w+") as log:
                    for life in range(4):
                        log.write(f"--- life {life}\n" + (line.format(app.name) + "\n" if life in told else ""))
                    log.flush()
                    run.log = log
                    notice = {"uri": restart.demo.BASE_URI + "note.txt", "downloadLocation": "note.txt",
                              "fileSize": 1}
                    for life in lives:
                        run.life_number = life
                        if life == fault:
                            with self.assertRaisesRegex(restart.Fault, f"life {life}: .* got note.txt again"):
                                run.take(app, notice)
                        else:
                            run.take(app, notice)

    def test_a_capture_is_forgiven_only_after_a_life_that_ended_with_the_app_table_unwritable_as_a_line_said(self):
        failed = restart.APP_TABLE_UNSTORED + "error 30): the capture of ... is held in memory alone"
        stored = restart.APP_TABLE_STORED + ": the changes held in memory alone are stored"
        # The lines of lives 0 to 2, whether a capture of life 1 may be lost, and the lines of a quick start before
        # life 1, which the capture did not see.
        cases = [([[], [failed], []], True, None),
                 ([[], [failed, stored], []], False, None),  # written again before the life ended
                 ([[], [failed, stored, failed], []], True, None),  # failed again after that
                 ([[failed], [], []], False, None),  # in another life
                 ([[], [], [failed]], False, None),
                 ([[], ["The app table could not be read"], []], False, None),
                 ([[], [], []], False, [failed]),  # the life's own start wrote the table
                 ([[], [failed], []], True, [])]
        for lives, lost, quick in cases:
            with self.subTest(lives=lives, quick=quick), tempfile.TemporaryDirectory() as work:
                run = restart.Run(os.path.join(work, "build"), 7, 3, work, lone=True)
                with open(os.path.join(work, "host.log"), "w+") as log:
                    for life, lines in enumerate(lives):
                        if life == 1 and quick is not None:
                            log.write(f"--- life {life}, quick start 0\n" +
                                      "".join(f"D/vkosal: [ERROR] {line}\n" for line in quick))
                        log.write(f"--- life {life}\n" + "".join(f"D/vkosal: [ERROR] {line}\n" for line in lines))
                    log.flush()
                    run.log = log
                    self.assertEqual(run.app_table_unstored_at_end(1), lost)


class LogLevelsTest(unittest.TestCase):
    """The middleware's levels that the model sets: each line that a check reads is written at them. A check that
    misses a line that ends what another began (a table written again) holds on to the beginning, and lets pass what
    the line would have failed."""
    SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src")
    LEVELS = {"FATAL": 1, "ERROR": 2, "WARN": 3, "EVENT": 4, "INFO": 5, "DEBUG": 6, "TRACE": 7}

    @staticmethod
    def arguments(statement):
        """The arguments of a log statement, split at its own commas."""
        pieces, depth, quoted, start = [], 0, False, 0
        for at, char in enumerate(statement):
            if quoted:
                quoted = not (char == '"' and statement[at - 1] != "\\")
            elif char == '"':
                quoted = True
            elif char in "([{":
                depth += 1
            elif char in ")]}":
                depth -= 1
            elif char == "," and depth == 0:
                pieces.append(statement[start:at].strip())
                start = at + 1
        return pieces + [statement[start:].strip()]

    def statements(self):
        """Each log statement of the sources: its file, level, logger, the pattern of the lines that it writes, where
        an argument that is not a literal stands for any text, and how much of it the literals fix."""
        for folder, _, names in os.walk(self.SOURCES):
            for name in names:
                if not name.endswith(".cpp") or name.endswith("_test.cpp"):
                    continue
                path = os.path.join(folder, name)
                with open(path, errors="replace") as source:
                    text = source.read()
                for found in re.finditer(r"OZU_([A-Z]+)\(", text):
                    if found.group(1) not in self.LEVELS:
                        continue
                    end = text.find(");", found.end())
                    logger, *parts = self.arguments(text[found.end():end])
                    literal = [re.fullmatch(r'(\s*"(?:[^"\\]|\\.)*"\s*)+', part) for part in parts]
                    texts = ["".join(re.findall(r'"((?:[^"\\]|\\.)*)"', part)) if whole else None
                             for part, whole in zip(parts, literal)]
                    pattern = "".join(".*?" if text is None else re.escape(text) for text in texts)
                    yield path, self.LEVELS[found.group(1)], logger, re.compile(pattern), \
                        sum(len(text) for text in texts if text)

    def module_of(self, path, logger):
        """The module of a logger of the file: the tag that the file, or the file of its class, takes its loggers
        by."""
        folder, stem = os.path.split(path[:-len(".cpp")])
        for name in sorted(os.listdir(folder), key=len, reverse=True):
            if name.endswith(".cpp") and stem.startswith(name[:-len(".cpp")]):
                with open(os.path.join(folder, name), errors="replace") as source:
                    tags = re.findall(r"log_tag::(\w+)", source.read())
                if tags:
                    return tags[0]
        self.fail(f"no module for {logger} in {path}")

    def test_every_line_that_a_check_reads_is_logged_at_the_levels_of_the_run(self):
        levels = {module: int(level) for module, level in
                  (setting.split("=") for setting in restart.LOG_LEVELS.split(";"))}
        # A line of each kind that the checks read, as the middleware writes it.
        lines = [restart.APP_TABLE_UNSTORED + "error 30): every change of the apps until a write succeeds is held in "
                 "memory alone and lost at a restart",
                 restart.APP_TABLE_STORED + ": the changes held in memory alone are stored",
                 "The acknowledgement of " + restart.demo.BASE_URI + "note.txt by APP com.example.news could not be "
                 "stored in FDRoot/ovhd/met.dat: it is held in memory until the table is written again, and a restart "
                 "before then tells the file again; " + restart.UNSTORED_STRETCH + ", each told at DEBUG",
                 "The file element table FDRoot/ovhd/met.dat stores the 2 acknowledgements and lost lent copies held "
                 "in memory alone"]
        statements = list(self.statements())
        for line in lines:
            with self.subTest(line=line):
                self.assertTrue(any(pattern.search(line) for pattern in
                                    (restart.UNSTORED_STORED, re.compile(re.escape(restart.APP_TABLE_STORED)),
                                     re.compile(re.escape(restart.APP_TABLE_UNSTORED)),
                                     re.compile(re.escape(restart.UNSTORED_STRETCH)))), "no check reads it")
                # The statement whose literals fix the most of it; one of a text built elsewhere matches any line.
                fixed, path, level, logger = max(((fixed, path, level, logger)
                                                  for path, level, logger, pattern, fixed in statements
                                                  if pattern.fullmatch(line)), default=(0, None, None, None))
                self.assertGreater(fixed, 20, "no statement writes it")
                module = self.module_of(path, logger)
                self.assertGreaterEqual(levels.get(module, -1), level,
                                        f"{os.path.relpath(path, self.SOURCES)} writes it at {level} through {module}")


class ProgressTest(unittest.TestCase):
    """The progress reports that the last life owes a retained app whose restored capture asked for them, where
    another app was told of a file's progress meanwhile."""

    def test_a_restored_capture_is_owed_a_report_from_its_pending_answer_unless_the_restore_was_held_back(self):
        uri = restart.demo.BASE_URI + "large.bin"
        # Whether the pools' requests were held at the pending answer; seconds after it: the reports to the other
        # app, the app's own report or None, and when the file came to it; whether a report was owed and missed.
        cases = [(False, [1, 3.5], None, 5, True),  # well after the answer, though long before the checks' end
                 (False, [1, 2.5], None, 5, False),  # within the reporting period and its slack
                 (False, [3.5], 4, 5, False),  # it got one
                 (False, [3.5], None, 3, False),  # after the file had come to it
                 (True, [3.5], None, 5, False)]  # the restore waits for the pools' answers, which were not given
        for held, others, own, told, missed in cases:
            with self.subTest(held=held, others=others, own=own, told=told), tempfile.TemporaryDirectory() as work:
                run = restart.Run(os.path.join(work, "build"), 7, 2, work, lone=True)
                run.life_number, run.held = 2, [] if held else None
                app = run.apps[0]
                other = restart.App(run, "com.example.other", False, False)
                run.apps.append(other)
                app.progress_asked = other.progress_asked = True
                run.request = lambda *_: {"body": {"pendingDownloadsList": [{"sourceUri": restart.demo.BASE_URI}]}}
                self.assertTrue(run.pending(app, 0))
                answered = time.monotonic()
                run.reports = [(2, answered + at, other.name, uri) for at in others]
                other.progress_lives = {2: len(others)}
                app.progress_lives = {2: 1} if own is not None else {}
                app.told_at = {(2, uri): answered + told}
                with unittest.mock.patch.object(restart, "PROGRESS", True):
                    if missed:
                        with self.assertRaisesRegex(restart.Fault, "life 2: .* got none, though reports of a file"):
                            run.check_progress()
                    else:
                        run.check_progress()


class QuickStartTest(unittest.TestCase):
    """The status that a quick start stopped by SIGTERM must end with: 0, but before the host has set its shutdown
    hook, which it does before it loads the library."""

    def test_only_a_start_stopped_before_the_library_loaded_may_end_by_the_signal(self):
        loaded = "I/OZU-JNI: JNI_OnLoad called 05:00:00\n"
        # The status, what the start had reached, the log of earlier starts and of this one; whether that is a fault.
        cases = [(0, "a new app registered", "", loaded, False),
                 (143, "no port", loaded, "", False),  # the library of an earlier start
                 (-15, "no port", "", "", False),
                 (143, "no port", "", loaded, True),  # the hook was there, and did not end it with 0
                 (143, "its port", "", "", True),
                 (1, "no port", "", "", True)]
        for status, reached, before, during, fault in cases:
            with self.subTest(status=status, reached=reached, during=during), \
                    tempfile.TemporaryDirectory() as work:
                run = restart.Run(os.path.join(work, "build"), 7, 2, work)
                with open(os.path.join(work, "host.log"), "w+") as log:
                    run.log = log
                    log.write(before + "--- life 1, quick start 0\n")
                    log.flush()
                    mark = os.path.getsize(log.name)
                    log.write(during)
                    log.flush()
                    if fault:
                        with self.assertRaisesRegex(restart.Fault, f"ended with status {status} on SIGTERM"):
                            run.judge_quick_term(1, 0, status, reached, mark)
                    else:
                        run.judge_quick_term(1, 0, status, reached, mark)


if __name__ == "__main__":
    unittest.main()
