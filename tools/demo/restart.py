"""The restart model: seeded runs of apps that register, capture, share captures, lend files and take files, while
the middleware in its Java host is stopped at a random point by SIGTERM or SIGKILL and started again on the same data
folder, some starts with one or two of its stored files damaged.

A run is one private network. The operator serves the bootstrap file over HTTP and repeats the announcement in the
session that it names; the broadcaster carousels the demo service's files, which mostly change between lives. The
run's apps each keep a connection of their own: some register with a timeToLive (retained), some with none; some lend
temporary files of their own, the others let the middleware store the files; every one captures the same path, so
that they share one download. In some runs a crowd of retained apps, that capture a path on which nothing comes and
then leave, fills every file-delivery place in the first life, which is the crowd's alone; its keeper lends files and
captures the demo's path and a path of its own, whose file comes to it alone before the first stop and is never
acknowledged, so that its pool keeps files in use across the restarts. After each restart the new app registers
before the pools' requests for those files are answered. The restore starts when the first pool is done, which is at
once for a pool that holds no file in use: in a life where every pool holds files in use, as the keeper's, the only
one at the first restart, the new app meets the stored apps in every place. Before some starts one or two of the
files that the middleware keeps in its data folder (its databases and tables, whatever is there by then, but the
keeper's pool) are truncated, emptied, grown, have bytes flipped, are removed, are replaced by a directory or a FIFO,
or are rewritten as the previous minor version of their layout; a quarter of them are instead a link to another store
(symbolic or hard), a log of changes cut within its last record, or a link to a file outside or to nothing.

In a run without a crowd, some stops come as a new retained app registers, or registers and captures the demo's path
(a few milliseconds after its request, answered or not), and some SIGKILLs and SIGTERMs at the first writes into a
draft of the stores, a whole write under way (a SIGTERM must end the middleware with status 0 all the same); in half
of those an app of the kill's own drives the app table's log past its room meanwhile, so that the kill comes amid the
table's whole write, and the next life must find its capture as its last
answered change (or the one cut into) left it. The next life serves that app again at once: a capture that was answered is pending
again, but where the damage of the store of the captures took it, and nothing that it never asked for is. A life whose
start found no store damaged by the run must have no line of a store that found itself damaged: a stop, whatever it
cut, leaves every store whole.

After each restart, within RESTART_LIMIT seconds of the port: the service on the air is listed, every retained app's
capture is pending again without a new request, and a new app registers and captures. Each file that arrives must be
whole, and an app that lends its files is told of a file that it lent; no app gets one version of a file twice, but
after a kill that came right after its acknowledgement or a damaged store; and in the last life each app that asked
gets the current version of every file. By the end, nothing that a download of an earlier life received (symbols in a
session's folder, an object in a scratch folder) is left. A damaged or removed store must be named, by its whole file name, in a line of
the life that starts on it that tells of its damage, its absence or its moving aside (DROPPED), but for a store read
only when it is used (LAZY) or a removed one whose absence reads as empty (EMPTY_WHEN_ABSENT).

With --each-store, one run for each item stored after a first life (every file, and the folder of drafts) of one
retained app over two restarts: at the first, that item is replaced by a folder (the folder of drafts by a file). A file
that came before it comes again once, in either later life, where the item kept what the app was told of
(TOLD_STORES), and never else; by the end what took the item's place is gone from it. Six more runs find the folder of
received files, of the apps' stored pools or of the drafts replaced by a link: to a folder outside the data folder that
holds the user's own files, which the start moves aside, and to the folder of the stores, which is written through;
nothing that either link led to is deleted. Two more find every store as another layout writes it: of another major
version, which each store that judges versions drops with a line that names it and the others read as it is, and of
this major version with an older minor one, which only the stores whose format says so drop, and the others read.

The announcement of each run but a lone one also holds a DASH service, whose MPD and init segment it carries and whose
media segments nothing sends. In each life its player registers for streaming, starts it and must be served the MPD
and the init segment whole within DASH_LIMIT seconds; in some lives one of the copies that players read (the MPD as
served, the init segment's copy) is then cut, emptied, removed, overwritten with other bytes of its size and its times
set back, or replaced, and the player must again be served it whole within DASH_LIMIT. No answer may ever be a damaged
copy: one that cannot be had is answered as missing.

Run by scripts/crash-run --restart, which starts each run in a network of its own. OZU_RESTART_TRACE=1 keeps every
message that the apps receive in the run's messages.log; OZU_RESTART_LOG_LEVELS sets the middleware's log levels.
OZU_RESTART_HTTP=1 has the files served over the local HTTP server: the apps that lend set their temporary file
root as ever, but in this mode the middleware keeps every app's files in its own folder of received files, and each
notice must name a file there. Before each stop of a life without a crowd, a retained app is away while a new version
comes, and lists it on its return; each file that a list names is fetched from its downloadHttpUrl within the limit
of the checks, and must come whole, the bytes of the version of its size that was sent, and after each restart each
URL so fetched of a version still current must be served whole again (see `refetch_served`).
While a life runs once its apps have every file (OZU_RESTART_LIVE_LIFE, default 0, of a lone run):
OZU_RESTART_LIVE=PATTERN=KIND;... damages those stores (a removal of every file that tells a start of an earlier
start's data spares one, see EARLIER_START), OZU_RESTART_LIVE_APPFILES=KIND the files the apps were told of,
OZU_RESTART_LIVE_FILL=1 fills the stores' own file system (--damage drv/reliable_data_storage=full-KiB) until the next
life, and fails unless a whole write of a store then gave up its draft in its middle; then a new version of a
file is sent and a new app captures (OZU_RESTART_LIVE_TAKER=1: and takes every file). OZU_RESTART_QUICK=N starts
the middleware N times before each later life, each killed (or stopped by SIGTERM) in its first seconds.
OZU_RESTART_LONE_LENDS=1 has a lone run's app lend its files; OZU_RESTART_BIG=BYTES sizes large.bin,
OZU_RESTART_RATE the air's rate, OZU_RESTART_PAIR_PAUSE the pause before a pair's first app leaves.
In that life too: OZU_RESTART_LIVE_SECOND=term|kill|late-term|late-kill[-SECONDS] starts a second middleware on the
same data folder, ended SECONDS after its port (late-: once the new version has come to every app), and
OZU_RESTART_SECOND_THEN=kill then kills the first before any change of its own; OZU_RESTART_LIVE_RO=FOLDER turns that
folder of the data folder read-only until the next life. --damage PATTERN=link-to-OTHER|hard-to-OTHER puts
a symbolic or a hard link to another store in a store's place. OZU_RESTART_BEFORE_RESTORE=stop: in a crowd's later
life, a retained app that registers again before the restore stops its capture, which the restore must not bring back;
the stop must be answered as valid, but where the damage of the app table dropped that capture, when it must be
refused as invalid with the path pending no more; a run in which no stop before the restore was valid fails.
OZU_RESTART_PROGRESS=1: each capture of the run's apps asks for progress reports; in the last life, an app whose
capture asked for them must get one where a report of a file reached another app REPORT_SLACK seconds or more after
its capture was in place (its request answered; a restored capture, the answer that lists it pending once the
pools' requests are no longer held back) and before the file came to it: a download still on its way then
reports to each capture that shares it, and its own reports at least once a period. A capture that joins a download
after its last report, as one that has just completed, gets none. With OZU_RESTART_BIG some app must get one if a
file that no app had before came in that life to an app that asked (a file of an earlier life, told again, downloads
nothing).
OZU_RESTART_LIVE_FILL_LEAVE=BYTES leaves that much free of the filled file system, so that a store's whole write
fails in its middle (with OZU_RESTART_LIVE_RO=drv/reliable_data_storage.changes every change is such a write, and on
full1k-KiB, a disk of 1 KiB blocks, one of a few KiB fails so); OZU_RESTART_LIVE_TAKER_NAME names the life's taker,
which otherwise takes the id of the life's new app. --damage PATTERN=log-cut-last[-K] cuts a log of changes within
its last record (K bytes of its frame kept, else a drawn number), =log-head-only appends a record's length and MD5
without its body, =log-swap-last swaps its last two records, each whole, which no line need name.
OZU_RESTART_PAIR_NEW=1: once a pair that is to be killed captures, a new large.bin goes on the air, and the pair's
LEAVE killT kills OZU_RESTART_PAIR_KILL_AT seconds (drawn from 0 to 1 when unset) after its download first writes,
once both have every earlier file, and fails unless no app was told of it by then; a run with a pair to be killed
fails if no life reached the kill. OZU_RESTART_TB=1 prints the trace of a failed run.

With --aim, each life of a run without a crowd ends in a SIGKILL inside the whole write of one store (see AIMS), and
the next start finds that store or another damaged (see AIM_DAMAGES); --each-aim runs each target and each kind once."""

if __name__ == "__main__":
    # Before the rest is imported, so that a Ctrl-C then ends the program in a line too.
    import interrupt
    interrupt.arm()

import argparse
import ctypes
import errno
import fnmatch
import glob
import hashlib
import json
import os
import queue
import random
import re
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request
import xml.etree.ElementTree

import demo
from stream import fetch

STARTED_LIMIT = 30  # seconds from the start of the JVM to its port
PAIR_BEGIN_LIMIT = 20  # seconds for the download of a new version that a pair's kill waits for to begin
RESTART_LIMIT = 5  # seconds from the port of a restart to the service listed, captures pending and a new app served
FIRST_LIMIT = 60  # seconds for the first life to list the service, which it fetches
FINAL_LIMIT = 60  # seconds for the last life to give every app every file
DASH_LIMIT = 15  # seconds for the DASH service's player to be served its MPD and init segment whole
STREAM_ID = "urn:example:tv"  # the DASH service that "ozu-broadcast air --with-stream" announces
STREAM_CLASS = "urn:example:class:streaming"
STREAM_INIT = b"initialisation segment of tv"  # the bytes of its init segment
PLAYER = "com.example.player"
START_AGAIN = 2  # seconds after which a player that is not served starts its service again
# What a life may do to a copy that players read, once they have been served it whole.
COPY_DAMAGES = ["cut", "emptied", "removed", "same-size", "replaced"]
STOP_AFTER = (0.0, 6.0)  # seconds after the checks of a life when it is stopped, unless a file's moment comes first
TERM_LIMIT = 30  # seconds that a SIGTERM may take
# The library's first line, written as the host loads it, after the host has set its shutdown hook.
LIBRARY_LOADED = "JNI_OnLoad called"
KEEPER_POOL = "UsedFdPersistDir/com.example.keeper_"  # the stored pool of the crowd's keeper, one file a service
KEEPER_LIMIT = 30  # seconds past the drawn stop that a crowd's first life may wait for the keeper's first file
PLACES = 64  # the app instances that file delivery keeps
RATE = os.environ.get("OZU_RESTART_RATE", "8000000")
PROGRESS = os.environ.get("OZU_RESTART_PROGRESS") == "1"  # every capture of the run's apps asks for progress
REPORT_SLACK = 3  # seconds: the demo's reporting period of 1 s, and what a loaded machine may add to it
# Every module's warnings and errors, so that the line that tells what a start dropped shows.
MODULES = ("ozu_rr ozu_sd ozu_mgr ozu_embms ozu_app_authentication ozu_bcdgw ozu_netgw ozu_fss ozu_fr ozu_mcast ozu_fdm "
           "ozu_ddf ozu_http ozu_http_client ozu_service_mgr ozu_kordi ozu_time ozu_fdprg ozu_logging ozu_cr ozu_gcse "
           "ozu_fdpm fdc_ff fdc_fec fdc_se fdc_sm fdc_mc fdc_ddf fdc_bsm fdc_events ozi_tm ozi_pm ozi_intmgr "
           "ozi_cltconnmgr ozi_mgr ozu_vkosal").split()
# The modules whose INFO lines the checks read, logged at INFO, and those lines; the rest log at WARN. A check that
# reads a line the middleware does not write takes its absence as what that line would have ended.
INFO_MODULES = {"ozu_fdm": "the element table's line that the changes it held in memory alone are stored",
                "ozu_bcdgw": "the app table's line that it is written again"}
LOG_LEVELS = os.environ.get("OZU_RESTART_LOG_LEVELS",
                            ";".join(f"{module}={5 if module in INFO_MODULES else 3}" for module in MODULES))
OTHER_URI = "http://example.com/quiet/"  # the crowd's capture, on which nothing comes
KEEPER_URI = "http://example.com/keep/"  # the keeper's own capture, on which its file comes to it alone
KEEPER_TOI = 99  # below the TOIs of the demo's files, which begin at 100
DAMAGES = ["truncated", "grown", "flipped", "removed", "directory", "fifo", "zeroed", "older-layout"]
# The share of the drawn damages that is instead one of the kinds asked for by --damage alone: a link to another store
# of the run (symbolic or hard) in the store's place, a log of changes cut within its last record, a link to a file
# of the user's own, or one that leads nowhere. Drawn from the run's second generator, so that a seed's other draws
# stay as they were until one comes.
RARE_SHARE = 0.25
# "older-layout" is the store as this major version's previous minor one wrote it (layout-MINOR-MAJOR below), amid
# the other damages of a run with apps: a store whose format says so is dropped and named, the others are read.
# Asked for by --damage PATTERN=KIND alone, besides those: zeroed, cut-odd, flip-mid, file-link, stale-beside, stale,
# dangling (a link to a name outside that nothing holds), loop (a link to itself), layout-MINOR-MAJOR (other version
# lines, the MD5 made anew: a store that this build drops so must be named, one that it reads so must not be, and a
# file without the storage's head is left as it is), and for a folder linked or linked-in; readonly (the folder, or a
# file's folder, mounted read-only), full-KiB (on a tmpfs with KiB kilobytes to spare, shared by every folder so
# named) and full1k-KiB (the same on a loop-mounted ext2 of 1 KiB blocks) mount, in a mount namespace that the run
# makes its own: where it cannot, the run is skipped, or fails under OZU_RUN_EVERY_TEST.
# What the run writes into the data folder itself, or the host keeps for a moment, which is no stored file, and the
# lock files by which a running middleware keeps a second one off its folder and off the host's external folder in it,
# which nothing reads.
NOT_STORED = ("drv/provisioning_params.xml", "drv/debug_params.xml", "http/", "middleware.lock",
              "external/middleware.lock")
# A duplicate is forgiven after a kill this soon after the acknowledgement, which the middleware may not have stored.
ACK_GRACE = 2.0
# The share of the stops, in a run without a crowd, that come while a new retained app registers or captures: the
# signal follows its request by 0 to LATE_WINDOW seconds, before or after the middleware has stored and answered it.
LATE_SHARE = 0.3
LATE_WINDOW = 0.03
# The share of the SIGKILLs (and apart, of the SIGTERMs) of such a run that come, from the end of a life's checks, at
# the first write into a draft, a whole write of a store (a table folded with its log, a pool's file, a log begun anew)
# under way, as inotify tells of it; DRAFT_WAIT seconds past the moment drawn without one, the kill comes all the same.
DRAFT_SHARE = 0.3
DRAFT_WAIT = 5.0
DRAFT_WRITES = 6
# A life's own changes seldom bring a whole write into the window of such a kill: in half of them an app of the kill's
# own (FOLD_APP) retains itself and captures and stops a path of FOLD_PATH_BYTES, one change of the app table's log each
# time, until the log outgrows its room and folds into the table, a draft written whole, for up to FOLD_WAIT seconds.
# The next start must find the app stored, with the capture pending that its last answered change left, or the one
# that the kill cut into, and no store that tells of its own damage.
FOLD_SHARE = 0.5
FOLD_WAIT = 40.0
FOLD_PATH_BYTES = 1500
FOLD_APP = "com.example.fold"
# --aim: every life of a run without a crowd ends in a SIGKILL inside a whole write of one store, the TARGET's (AIMS,
# a pattern of the stores relative to the data folder; "draft" any store's), at the k-th write into its drafts (k drawn
# from 1 to DRAFT_WRITES), or AIM_WAIT seconds past the moment drawn without one; the app table's whole write is driven
# by a fold (see FOLD_SHARE). The next start finds that store, or another, damaged by one of AIM_DAMAGES. Its draws come
# from a generator of their own, and the old draws of a seed are as they were without the option. So that each draft
# names its store, the folder of drafts lies on a file system of its own: the storage then writes each draft beside
# its store. The host runs without the rights that let root read and write past a file's mode, so that a store made
# unreadable is so to it.
AIMS = {"draft": "*", "app-table": "drv/reliable_data_storage/FDRoot/app_data/app_table.dat",
        "element-table": "drv/reliable_data_storage/FDRoot/ovhd/met.dat",
        "service-database": "drv/reliable_data_storage/service_discovery_persist.xml",
        "pool": "drv/reliable_data_storage/UsedFdPersistDir/*",
        "log": "drv/reliable_data_storage.changes/*",
        "renumbering": "drv/reliable_data_storage*/FDRoot/URILocationMap_persist.dat*"}
# --aim=renumbering: after the life's kill, the service database is damaged so that it reads as damaged, and a start
# numbers the services anew: it moves the served files, then the elements, to their new handles before the stored
# service ids follow. That start is killed as one of those writes lands (see RENUMBERING_WRITES), or AIM_WAIT seconds
# in, and the life starts on what the kill left, with the service database (the last life's, where the killed start
# had deleted the damaged one) damaged once more, so that it numbers them anew again from what the killed start wrote.
# The map holds entries only where files are served over HTTP, OZU_RESTART_HTTP=1 (see HTTP), and a list has named
# them (see AWAY_WAIT).
RENUMBERING = "renumbering"
# A start numbers the services anew only where the service database reads as damaged (a database of an older minor
# version, or one that cannot be read for now, is kept as it is): the damages drawn before and after the killed start.
RENUMBERING_DAMAGES = ["truncated", "flipped", "zeroed", "emptied", "dev-zero"]
# Such a start writes, in this order, the map of served files with its moves, the element table with its own, and the
# stored service ids of the new numbering. Its kill comes as one of them has landed (renamed into place whole, or
# appended to its log), drawn: the map ("map", before the element table's write), or the element table after the map
# ("table", before the ids' write). The stores of each write, patterns relative to the data folder:
RENUMBERING_WRITES = {"map": ("drv/reliable_data_storage*/FDRoot/URILocationMap_persist.dat*",),
                      "table": ("drv/reliable_data_storage/FDRoot/ovhd/met.dat",
                                "drv/reliable_data_storage.changes/FDRoot/ovhd/met.dat.log"),
                      "ids": ("drv/reliable_data_storage*/FDRoot/app_data/service_ids.dat*",)}
# The map holds entries only once a list has named a file, and a list names only files that came while their app was
# away: where files are served over HTTP, before each stop of a life without a crowd, a retained app hangs up, a new
# version goes on the air, and the app comes back to list it (and fetch it) once the middleware holds it, or AWAY_WAIT
# seconds after.
AWAY_WAIT = 30.0
STEP = 0.0002  # seconds that a stopped start runs at a time, until the write drawn lands
# Files served over the local HTTP server: the middleware keeps every app's files in its own storage then, whatever
# storage the app asked for, lent files included, so each app is told of files in the folder of received files.
HTTP = bool(os.environ.get("OZU_RESTART_HTTP"))
AIM_WAIT = 20.0
# The damages drawn after an aimed kill: the old kinds, a store replaced by an empty file of its own (a new file, where
# "zeroed" cuts the file in place), made unreadable (mode 000), a link to /dev/zero, and a link to a folder outside.
AIM_DAMAGES = DAMAGES + ["emptied", "unreadable", "dev-zero", "folder-link"]
NO_DAC = ("setpriv", "--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search")


def draft_store(path, data):
    """The store, relative to the data folder, whose draft beside it is at `path`: ".NAME.draft.MARK" or "NAME.new"."""
    folder, name = os.path.split(path)
    if name.startswith(".") and ".draft." in name:
        name = name[1:name.rindex(".draft.")]
    elif name.endswith(".new"):
        name = name[:-len(".new")]
    return os.path.relpath(os.path.join(folder, name), data)


# What a store says of its own damage when it finds it at a start: a life whose start found none of the run's making
# must have none of these lines, as a stop by SIGTERM or SIGKILL, whatever it cut, leaves every store whole.
SELF_DAMAGE = re.compile(r"is damaged|damaged:|corrupt|MD5 does ?n.t match", re.IGNORECASE)

# The stores that hold the apps' captures themselves: only their damage may take a retained app's capture with it.
CAPTURE_STORES = ("drv/reliable_data_storage/FDRoot/app_data/app_table.",
                  "drv/reliable_data_storage.changes/FDRoot/app_data/app_table.")
# The stores that keep what the apps were told of, the element table and the captures: a file that came before their
# damage may come again once after it.
TOLD_STORES = ("drv/reliable_data_storage/FDRoot/ovhd/met.", "drv/reliable_data_storage.changes/FDRoot/ovhd/met.",
               *CAPTURE_STORES)


def holds_acknowledgements(folder):
    """Whether the folder, relative to the data folder, holds the store of the apps' acknowledgements: the element
    table, or its log of changes."""
    return any(store.startswith(folder.rstrip("/") + "/") for store in TOLD_STORES if store not in CAPTURE_STORES)


# What the app table says when its writes begin to fail, and when one succeeds again: the apps' changes between the
# two, a retained app's registration or capture among them, are held in memory alone and lost at a restart.
APP_TABLE_UNSTORED = "The app table FDRoot/app_data/app_table.dat could not be written ("
APP_TABLE_STORED = "The app table FDRoot/app_data/app_table.dat is written again"
# What the element table's line for the first change of a stretch that it cannot store says of those after it.
UNSTORED_STRETCH = "so is every such change after it until then"
# What it says once the changes that it held in memory alone are stored, which ends the stretch.
UNSTORED_STORED = re.compile(r"The file element table \S+ stores the \d+ acknowledgements and lost lent copies held in "
                             r"memory alone")
# What tells a start that an earlier one stored the data beside it: the PLMN lists, the provisioning copy of a
# side-loaded provisioning file, and the device identity with its checked copy.
EARLIER_START = ("drv/reliable_data_storage/ozu_plmn.xml", "drv/reliable_data_storage/Provisioning_params.xml",
                 "drv/reliable_data_storage/.guid", "drv/.guid")
ASIDE = ".aside"  # what the storage moved out of a store's place takes the store's name and this
DRAFTS = "drv/reliable_data_storage.tmp"  # the folder of the stores' drafts, a stored item of its own
POOLS = "drv/reliable_data_storage/UsedFdPersistDir"  # the folder of the apps' stored temporary file pools
RECEIVED = "drv/FDRoot"  # the folder of received files, which --damage may replace by a link ("linked", "linked-in")
STORES = "drv/reliable_data_storage"  # where a "linked-in" link leads
# The stores read only when they are used, which a life may not name though it started on their damage: a pattern,
# and why.
LAZY = {"drv/reliable_data_storage/timeout_counter.txt": "read only when a capture of the announcement fails",
        "drv/reliable_data_storage/UsedFdPersistDir/*": "a pool, read only when a download of its app needs a file",
        "drv/reliable_data_storage.changes/UsedFdPersistDir/*": "a pool's log of changes, read with its pool",
        "drv/reliable_data_storage/unicastfilecache/*": "a cached body, read only when a fetch of it needs it",
        "drv/FDRoot/service_*": "a received file, which no start reads: it is checked when it is handed out again",
        "drv/DashRoot/*": "a copy that players read, which each start empties and a start of its service writes anew",
        "drv/service_discovery/mpd_*": "the plain copy of a stored MPD, written again when a lookup finds it changed",
        "drv/service_discovery/initSeg_*": "the plain copy of a stored init segment, written again when a lookup "
                                           "finds it changed"}
# The stores whose absence reads as an empty one, which a life need not name once removed: a pattern, and why.
# What a log of changes linked to another that holds no record is told as, which reads as a log removed.
NO_RECORD = "which holds no record"
# What a log of changes whose whole records were swapped is told as: nothing in its frames tells it, so no line need
# name it.
REORDERED = "whole records out of order"
CHANGES = "drv/reliable_data_storage.changes/"
EMPTY_WHEN_ABSENT = {
    "drv/reliable_data_storage.changes/*": "a log of changes, whose absence reads as no change since its table"}
# What a download leaves in a scratch folder while it runs: an object's symbols in its session's folder, or the object
# itself, which its capture moves into the store once it is whole, under the name that its first capture to a path
# gives it as that capture is told ("<element>_<capture>"), as a copy for another store or a lent pair is named too.
RECEIVING = re.compile(r"(^|/)sd/scratch[^/]*/(\d+_[0-9A-Fa-f.:]+_\d+/\d+_rod|\d+|\d+_\d+)$")
# What the storage and the stores say of a store that they found damaged, absent or in the way, and dropped, deleted or
# moved aside, in any case ("Deleted 2 stored MPD and init segment files ..."): a line that names a store but says none
# of this, such as a failed write of it, tells of no drop.
DROPPED = re.compile(r"damaged|corrupted|aside|cannot be read|couldn.t read|not used|deleted|dropped|does ?not exists?"
                     r"|is gone|no file|missing|differs|no \w+ is restored|of (major|minor) version", re.IGNORECASE)
# The stored MPDs and init segments of service discovery. The storage names each by the whole path of the service
# discovery folder, so that the data folder's own path comes again below the storage's folder.
FRAGMENTS = ("drv/reliable_data_storage/*service_discovery/mpd_*",
             "drv/reliable_data_storage/*service_discovery/initSeg_*")
# The service description database and its log of changes, which name those files: one of them removed that only a
# dropped database or log named is told of by the line that drops it, as no start reads it or finds it gone.
SERVICE_DATABASE = ("drv/reliable_data_storage/service_discovery_persist.xml",
                    "drv/reliable_data_storage.changes/service_discovery_persist.xml.log")
# The versions that this build writes into every store, the stores that are read whatever versions they hold, and the
# stores whose own format drops an older minor version: a store of another major version is dropped but by the second,
# one of this major version and another minor is read as it is but by the third, which drop a minor below this build's.
LAYOUT = ("2", "2")
VERSION_REFUSED = re.compile(r"of (major|minor) version")
READS_ANY_VERSION = ("drv/reliable_data_storage/Config_params.xml", "drv/reliable_data_storage/Provisioning_params.xml",
                     "drv/reliable_data_storage/LifecyclePersistDir/LifecyclePersist.data",
                     "drv/reliable_data_storage/FDRoot/URILocationMap_persist.dat",
                     "drv/reliable_data_storage/FDRoot/ovhd/met.dat.floor",
                     "drv/reliable_data_storage/UsedFdPersistDir/*", "drv/service_discovery/mpd_*",
                     "drv/service_discovery/initSeg_*", *FRAGMENTS,
                     "drv/reliable_data_storage/timeout_counter.txt",
                     "drv/reliable_data_storage/file_repair_persistence/file_repair.dat",
                     "drv/reliable_data_storage/UnicastResponse_persist.xml",
                     "drv/reliable_data_storage/unicastfilecache/*")
DROPS_OLDER_MINOR = ("drv/reliable_data_storage/FDRoot/app_data/app_table.dat", "drv/reliable_data_storage/FDRoot/ovhd/met.dat",
                     "drv/reliable_data_storage/reception_report_persistence/service_*.dat")


def layout_dropped(relative, minor, major):
    """Whether the store, rewritten with these versions, is one that this build drops."""
    if any(fnmatch.fnmatch(relative, pattern) for pattern in READS_ANY_VERSION):
        return False
    if major != LAYOUT[1]:
        return True
    older = not minor.isdigit() or int(minor) < int(LAYOUT[0])
    return older and any(fnmatch.fnmatch(relative, pattern) for pattern in DROPS_OLDER_MINOR)


class Fault(Exception):
    pass


class NoMount(Exception):
    """What a run needs to mount cannot be mounted here."""


class App:
    """An app of the run, on a connection of its own in each life."""

    def __init__(self, run, name, retained, lends):
        self.run, self.name, self.retained, self.lends = run, name, retained, lends
        self.temp_root = os.path.join(run.work, "apps", name)
        os.makedirs(self.temp_root, exist_ok=True)
        self.got = {}  # (uri, MD5): the number of times that it came in this app's time
        self.acked = {}  # (uri, MD5): the life and the time of its acknowledgement
        self.listed = set()  # (uri, MD5): found in its list of files in this life, and not told of since
        self.capturing = False  # whether the middleware keeps a capture of it from an earlier life
        self.connection = None
        self.reply, self.awaited = None, ()


class PlatformSide:
    """What the middleware tells the platform's side of its apps, for the apps that are not connected, marked as such
    in the run's inbox."""

    def __init__(self, inbox):
        self.inbox = inbox

    def put(self, value):
        value["platform"] = True
        self.inbox.put(value)


class Run:
    def __init__(self, build, seed, restarts, work, forced=(), lone=False, aim=None):
        self.build, self.seed, self.restarts, self.work = build, seed, restarts, work
        # --aim: "drawn", or TARGET[:KIND[:PATTERN]], the store of each kill, and the damage and the store of the next
        # start (drawn where not given); its draws from a generator of their own.
        self.aim = aim
        self.aim_random = random.Random(seed * 15485863 + 48)
        self.aimed = None  # (the target of the last kill, the damage asked, the pattern asked) for the next start
        self.aim_hits = 0  # the kills that came inside the target's whole write
        self.windows = []  # of each start killed amid a renumbering: the window drawn, and whether the kill was in it
        self.fetched = 0  # the listed files fetched whole over HTTP
        self.served_urls = {}  # (app, uri, MD5): the URL that a retained app fetched the version from, and its size
        self.wrapper = NO_DAC if aim else ()
        # (pattern, damage): before every restart, or the first one of a lone run.
        self.forced = [tuple(text.rsplit("=", 1)) for text in forced]
        self.lone = lone
        self.random = random.Random(seed)
        # The stops amid a registration draw from a generator of their own, so that the rest of the run draws as it
        # did before them.
        self.late_random = random.Random(seed * 7919 + 48)
        self.late = None  # (the app, what it was doing) that a stop cut into, until the next life serves it again
        # The kills amid a fold draw from a generator of their own too; `fold` is (the app, the paths pending after
        # its last answered change, those after the change that the kill cut into) until the next life serves it.
        self.fold_random = random.Random(seed * 104729 + 48)
        self.fold = None
        # The SIGTERMs amid a whole write (see DRAFT_SHARE) draw from one of their own as well.
        self.term_random = random.Random(seed * 1299709 + 48)
        self.data = os.path.join(work, "data")
        self.broadcast = os.path.join(build, "bin", "ozu-broadcast")
        self.sent_folder = os.path.join(work, "sent")
        os.makedirs(self.sent_folder)
        self.generation = 1
        self.files, self.tois, self.sums, self.sizes = {}, {}, {}, {}
        # OZU_RESTART_BIG=BYTES: a large.bin of that size, whose copy into a lent pair takes many stretches.
        for name, size in [("picture.bin", 120_000), ("large.bin", int(os.environ.get("OZU_RESTART_BIG", 900_000))),
                           ("note.txt", 0)]:
            self.publish(name, size)
        count = self.random.randint(2, 4)
        self.apps = [App(self, f"com.example.r{k}", self.random.random() < 0.6, self.random.random() < 0.5)
                     for k in range(count)]
        if lone:
            # One retained app whose files the middleware stores, so that every kind of store is there.
            self.apps = [App(self, "com.example.r0", True, bool(os.environ.get("OZU_RESTART_LONE_LENDS")))]
        self.crowd = self.random.random() < 0.4 and not lone and not aim
        self.crowd_captures = self.random.random() < 0.5
        self.crowd_socket = None
        # The keeper's file, of a generator of its own, so that the rest of the run draws as it would without it.
        self.keeper_file = demo.sample_file(os.path.join(self.sent_folder, "hold.bin"), 20_000,
                                            random.Random(seed)) if self.crowd else None
        self.events = []
        self.sender = None
        self.inbox = queue.Queue()
        self.damaged_since = {}  # app name: whether a store was damaged since its files came
        self.damage_life = -1  # the last life that started on damaged stores
        # (first life, since, last life or None while it stays) of each read-only folder that holds the store of the
        # apps' acknowledgements
        self.read_only_told = []
        self._new = None
        self.lent = 0
        self.trace = open(os.path.join(work, "messages.log"), "w") if os.environ.get("OZU_RESTART_TRACE") else None
        self.locations = set()
        # (uri, MD5): the life in which the first app was told of it or listed it, whether by a notice, and whether
        # a notice of that life told it to an app whose capture of that life asked for progress.
        self.first_told = {}
        self.reports = []  # (life, when, app name, file URI) of each progress report that reached a run's app
        self.damaged = []
        self.layout_kept = []  # the stores rewritten with versions that this build reads as they are
        self.links = []  # (the folder that a link replaced, where it leads, the files there then)
        self.folders_placed = set()  # the stores' places in which a run put a folder, in any life
        self.held = None  # the pools' requests after a restart that wait for the new app, while they do
        self.keeper = None  # the crowd's app that keeps files in use across the restarts
        self.stopped_at = 0  # when the last life was stopped by a signal drawn; None after a SIGTERM with every file
        self.stale, self.stale_bytes, self.file_links, self.beside = [], {}, [], []
        self.dangling = []  # where the dangling links put in stores' places lead, which must stay absent
        self.kept = 0  # the files of its own path that the keeper was given and holds, unacknowledged, in its pool
        # The DASH service's player, which starts the service in each life; none in a lone run.
        self.player = None if lone else App(self, PLAYER, False, False)

    def note(self, text):
        self.events.append(text)

    def publish(self, name, size):
        uri = demo.BASE_URI + name
        # Each version of a file has a size of its own, by which a listed file is known.
        while size in self.sizes.get(uri, ()):
            size += 1
        path = demo.sample_file(os.path.join(self.sent_folder, f"{self.generation}.{name}"), size, self.random,
                                f"Hello from broadcast {self.generation}.\n")
        self.files[uri] = path
        self.tois[uri] = self.generation * 100 + len(self.sums)
        self.sums.setdefault(uri, []).append(demo.md5(path))
        self.sizes.setdefault(uri, []).append(os.path.getsize(path))

    def current(self):
        return {(uri, self.sums[uri][-1]) for uri in self.files}

    # The air.

    def send(self):
        command = [self.broadcast, "send", "--fec", "raptorq", "--loss", "0.05", "--rate", RATE,
                   "--seed", str((self.seed + self.generation) % 100000), "--round", str(self.generation)]
        for uri, path in self.files.items():
            command += ["--toi", str(self.tois[uri]), path + "=" + uri]
        if self.keeper_file:
            command += ["--toi", str(KEEPER_TOI), self.keeper_file + "=" + KEEPER_URI + "hold.bin"]
        self.sender = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=self.log)

    def stop_sender(self):
        if self.sender:
            self.sender.stdin.close()
            self.sender.wait(30)
            self.sender = None

    def change(self):
        """While the middleware is down: a new version of a file, or a new file."""
        self.stop_sender()
        self.generation += 1
        if self.random.random() < 0.3 and len(self.files) < 5:
            name = f"extra{self.generation}.bin"
            self.publish(name, self.random.randint(20_000, 400_000))
        else:
            uri = self.random.choice(sorted(self.files))
            name = uri.rsplit("/", 1)[-1]
            size = os.path.getsize(self.files[uri])
            self.publish(name, size and max(1000, size + self.random.randint(-size // 10, size // 10)))
        self.note(f"broadcast {self.generation}: a new {name}")

    # The run.

    def run(self):
        self.log = open(os.path.join(self.work, "host.log"), "w")
        kinds = ", ".join(f"{app.name} ({'retained' if app.retained else 'not retained'}, "
                          f"{'lends' if app.lends else 'stored files'})" for app in self.apps)
        self.note(f"apps: {kinds}" + ("; a crowd fills the places, alone in the first life" if self.crowd else ""))
        stream = () if self.player is None else ("--with-stream",)
        with demo.operator([self.broadcast, "air"], self.work, self.data, stream):
            if self.aim:
                # Its own file system, so that every draft lies beside its store and names it.
                drafts = os.path.join(self.data, DRAFTS)
                os.makedirs(drafts)
                subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", drafts], check=True)
            if HTTP:
                # Files served over the local HTTP server, so that the map of served files holds entries to move.
                provisioning = os.path.join(self.data, "drv", "provisioning_params.xml")
                with open(provisioning) as file:
                    text = file.read()
                with open(provisioning, "w") as file:
                    file.write(text.replace("</ServiceAnnouncement>",
                                            "</ServiceAnnouncement>\n  <FileDownload><HTTPFileDelivery/></FileDownload>"))
            try:
                for life in range(self.restarts + 1):
                    if getattr(self, "read_only", None):
                        subprocess.run(["umount", self.read_only], check=True)
                        self.read_only = None
                    if getattr(self, "filler", None):
                        os.remove(self.filler)
                        self.filler = None
                    if life:
                        if self.random.random() < 0.8:
                            self.change()
                        if self.aim:
                            database = self.aimed and self.aimed[0] == "service-database"
                            renumbering = self.aimed and self.aimed[0] == RENUMBERING
                            if renumbering:
                                kind = self.aimed[1]
                                self.aimed = (RENUMBERING, kind or self.aim_random.choice(RENUMBERING_DAMAGES),
                                              SERVICE_DATABASE[0])
                                database_path = os.path.join(self.data, SERVICE_DATABASE[0])
                                kept = (open(database_path, "rb").read() if os.path.isfile(database_path)
                                        and not os.path.islink(database_path) else None)
                            self.aimed_damage(life)
                            if database:
                                self.aimed_start_kill(life)
                            elif renumbering:
                                self.renumbering_start_kill(life)
                                if kept is not None and not os.path.lexists(database_path):
                                    # The killed start deleted the damaged database before it stored the new one:
                                    # the last life's comes back, to be damaged once more, so that the life numbers
                                    # the services anew again.
                                    with open(database_path, "wb") as file:
                                        file.write(kept)
                                self.aimed = (RENUMBERING, kind or self.aim_random.choice(RENUMBERING_DAMAGES),
                                              SERVICE_DATABASE[0])
                                self.aimed_damage(life)
                                self.renumbered_before = life
                        elif (self.random.random() < 0.5 or self.forced) and not (self.lone and life > 1):
                            self.damage(life)
                            for relative in self.stale:
                                with open(os.path.join(self.data, relative), "rb") as file:
                                    self.stale_bytes[relative] = file.read()
                        elif life == 2 and self.stale_bytes:
                            for relative, data in self.stale_bytes.items():
                                path = os.path.join(self.data, relative)
                                now = open(path, "rb").read() if os.path.isfile(path) else None
                                with open(path, "wb") as file:
                                    file.write(data)
                                self.stale_put_back = life
                                self.note(f"life 2 starts on the first restart's {relative}"
                                          f" ({'same as' if now == data else 'differs from'} the last life's)")
                    if life and os.environ.get("OZU_RESTART_APPFILES"):
                        self.damage_delivered(life, os.environ["OZU_RESTART_APPFILES"])
                    if self.sender is None:
                        self.send()
                    if life and os.environ.get("OZU_RESTART_QUICK"):
                        self.quick_kills(life, int(os.environ["OZU_RESTART_QUICK"]))
                    self.live(life, last=life == self.restarts)
                if self.lone:
                    self.taken_back()
                for own, digest in self.file_links:
                    if not os.path.isfile(own) or demo.md5(own) != digest:
                        raise Fault(f"the user's own file {own}, linked in a store's place, was changed or deleted")
                made = [target for target in self.dangling if os.path.lexists(target)]
                if made:
                    raise Fault(f"a store written through a dangling link made {', '.join(made)}, outside the data "
                                "folder")
                left = [extra for extra in self.beside if os.path.lexists(extra)]
                if left:
                    self.note(f"  left beside the stores at the end: {', '.join(left)}")
                self.nothing_deleted_behind_links()
                self.no_download_of_an_earlier_life()
                pair = os.environ.get("OZU_RESTART_PAIR", "")
                if "kill" in pair and getattr(self, "pair_killed", None) is None:
                    # A pair that is to be killed comes only in the first life, once it has given every file: of a lone
                    # run, or of one of no restart.
                    raise Fault(f"OZU_RESTART_PAIR={pair} is set, but no life reached the pair's kill")
                if os.environ.get("OZU_RESTART_BEFORE_RESTORE") and not getattr(self, "stops_before_restore", 0):
                    raise Fault("OZU_RESTART_BEFORE_RESTORE is set, but no life held the restore back with a retained "
                                "app capturing whose capture was kept: no stop before the restore was answered valid, "
                                "nor any app registered on two connections")
            finally:
                self.stop_sender()

    def stored_files(self):
        """The files that the middleware keeps in its data folder, but for the files that it delivered, what the
        storage moved aside from a store's place, which no store reads, and what the run itself put below a folder in
        a store's place, or a link that it left leading nowhere there, which stays where the store is read only when
        used."""
        delivered = {os.path.realpath(path) for path in self.locations}
        found = []
        for place, folders, names in os.walk(self.data):
            for name in names:
                path = os.path.join(place, name)
                relative = os.path.relpath(path, self.data)
                if (relative.startswith(NOT_STORED) or os.path.realpath(path) in delivered or
                        any(part.endswith(ASIDE) for part in relative.split("/")) or
                        any(relative.startswith(folder + "/") for folder in self.folders_placed) or
                        (os.path.islink(path) and not os.path.exists(path))):
                    continue
                found.append(relative)
        return sorted(found)

    def stored_items(self):
        """The stored files and the folder of drafts: what a --damage pattern may name, beside the folder of received
        files."""
        drafts = os.path.join(self.data, DRAFTS)
        return self.stored_files() + ([DRAFTS] if os.path.isdir(drafts) else [])

    def link_in_place(self, relative, kind):
        """Replaces the folder by a link: out of the data folder, to the user's own files, or to the stores' folder."""
        if kind == "linked":
            target = os.path.join(self.work, "outside")
            for name in ("photo.jpg", "sub/notes.txt"):
                os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
                with open(os.path.join(target, name), "w") as own:
                    own.write("the user's own file\n")
        else:
            target = os.path.join(self.data, STORES)
        path = os.path.join(self.data, relative)
        shutil.rmtree(path)
        os.symlink(target, path)
        self.links.append((relative, target, files_below(target)))

    def nothing_deleted_behind_links(self):
        for relative, target, before in self.links:
            gone = set(before) - set(files_below(target))
            if target == os.path.join(self.data, STORES):
                # Through a link to the stores' folder the stores go on as they do: the pool of an app that has
                # acknowledged every file of its service holds nothing in use, and goes, as it does without the link.
                done = {app.name for app in self.apps if self.current() <= app.acked.keys()}
                gone = {name for name in gone
                        if not any(name.startswith(f"UsedFdPersistDir/{app}_") for app in done)}
            gone = sorted(gone)
            if gone:
                raise Fault(f"{relative} was a link to {target}, and {', '.join(gone)} there is gone")
            self.note(f"  the {len(before)} files that {relative}'s link led to are there")

    def no_download_of_an_earlier_life(self):
        """Nothing of a download that an earlier life began is left at the end: the last life, in which every app got
        every file, resumed it or deleted what it had received, at its start or when its file came."""
        left = []
        for place, _, names in os.walk(self.data):
            for name in names:
                relative = os.path.relpath(os.path.join(place, name), self.data)
                try:
                    if RECEIVING.search(relative) and os.path.getmtime(os.path.join(place, name)) < self.life_began:
                        left.append(relative)
                except FileNotFoundError:
                    pass  # removed just now
        if left:
            raise Fault(f"at the end of the run, what an earlier life received is left: {', '.join(sorted(left))}")

    def damage(self, life):
        stored = self.stored_files()
        # The keeper's pool, whose files hold the restore back, is spared, so that every run of a crowd meets the
        # stored apps before the restore.
        drawable = [relative for relative in stored if KEEPER_POOL not in relative]
        if not drawable:
            return
        chosen = self.random.sample(drawable, min(len(drawable), self.random.choice([1, 1, 2])))
        kinds = [self.random.choice(DAMAGES) for _ in chosen]
        if not self.lone:
            kinds = [self.rare_damage(relative, stored) if self.late_random.random() < RARE_SHARE else kind
                     for relative, kind in zip(chosen, kinds)]
        if self.forced:
            # The damage asked for, of each item that a pattern names, in place of the drawn one. A pattern that
            # names nothing is a fault of the run's arguments, which damages nothing.
            items = self.stored_items() + ([RECEIVED] if os.path.isdir(os.path.join(self.data, RECEIVED)) else [])
            # The stores' own folders too, which a pattern may name to have them replaced by a link, or, with
            # OZU_RESTART_FOLDERS=1, by a file.
            folders = sorted(os.path.relpath(os.path.join(place, name), self.data)
                             for place, names, _ in os.walk(self.data) for name in names)
            asked = []
            for pattern, kind in self.forced:
                either = items + [folder for folder in folders if folder not in items and
                                  (kind in ("linked", "linked-in", "readonly") or kind.startswith("full") or
                                   os.environ.get("OZU_RESTART_FOLDERS"))]
                named = [relative for relative in either if fnmatch.fnmatch(relative, pattern)]
                if not named:
                    raise Fault(f"life {life}: --damage {pattern}={kind} names none of the {len(items)} stored items: "
                                "a fault of the run's arguments")
                asked += [(relative, kind) for relative in named]
            # A start that finds none of what tells of an earlier start's data is a first start, which clears what
            # another carrier left, the run's stores among them, as it must: one of them is spared such a removal.
            removed = {relative for relative, kind in asked if kind == "removed"}
            present = [relative for relative in EARLIER_START if os.path.lexists(os.path.join(self.data, relative))]
            if present and removed.issuperset(present):
                asked = [(relative, kind) for relative, kind in asked if relative != present[-1]]
                self.note(f"  {present[-1]} is spared the removal, so that the next start is no first start")
            chosen, kinds = [relative for relative, _ in asked], [kind for _, kind in asked]
        texts, self.damaged, self.layout_kept = [], [], []
        full = [(relative, kind) for relative, kind in zip(chosen, kinds) if kind.startswith("full")]
        if full:
            texts.append(self.small_disk(full))
        for relative, kind in zip(chosen, kinds):
            path = os.path.join(self.data, relative)
            if kind == "older-layout":
                kind = f"layout-{int(LAYOUT[0]) - 1}-{LAYOUT[1]}"
            if kind in ("linked", "linked-in"):
                self.link_in_place(relative, kind)
                texts.append(f"{relative} {kind}")
                # A link that leads out of the data folder is moved aside, with a line; one to another folder of the
                # data folder is that folder.
                if kind == "linked":
                    self.damaged.append((relative, kind))
                continue
            if kind.startswith("full"):
                continue  # on the small disk below, with every other folder put there
            if kind == "readonly":
                # The folder (or the file's folder) made read-only, as a user's disk meets it. It needs a mount
                # namespace of the run's own (see `own_mounts`); the mount stays for the later lives.
                folder = path if os.path.isdir(path) else os.path.dirname(path)
                subprocess.run(["mount", "--bind", folder, folder], check=True)
                subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)
                texts.append(f"{os.path.relpath(folder, self.data)} {kind}")
                if holds_acknowledgements(os.path.relpath(folder, self.data)):
                    self.read_only_told.append((life, time.monotonic(), None))
                continue
            if os.path.isdir(path):
                # A folder is replaced by a file, or removed.
                shutil.rmtree(path)
                if kind != "removed":
                    kind = "a file"
                    with open(path, "w") as file:
                        file.write("not a folder\n")
                texts.append(f"{relative} {kind}")
                self.damaged.append((relative, kind))
                continue
            size = os.path.getsize(path)
            if kind == "stale":
                # This item as the first restart found it, put back at the second.
                self.stale.append(relative)
                texts.append(f"{relative} kept to be put back")
                continue
            if kind == "zeroed":
                os.truncate(path, 0)
            elif kind == "cut-odd":
                os.truncate(path, (self.random.randrange(max(1, size - 1)) | 1) if size > 1 else 0)
            elif kind == "flip-mid":
                with open(path, "r+b") as file:
                    if size:
                        file.seek(size // 2)
                        byte = file.read(1)[0]
                        file.seek(size // 2)
                        file.write(bytes([byte ^ 0x10]))
            elif kind == "file-link":
                # A link to a file of the user's own, outside the data folder, in the store's place: one of its own
                # for each life, so that a store linked so again later leaves the earlier file as it was.
                own = os.path.join(self.work, "outside-file", f"life-{life}." + relative.replace("/", "_"))
                os.makedirs(os.path.dirname(own), exist_ok=True)
                if os.path.isfile(path):
                    shutil.copyfile(path, own)
                else:
                    open(own, "wb").close()  # a FIFO that an earlier damage left, which no start has read since
                with open(own, "ab") as file:
                    file.write(b"\nthe user's own file\n")
                os.remove(path)
                os.symlink(own, path)
                self.file_links.append((own, demo.md5(own)))
            elif kind.startswith(("link-to-", "hard-to-")):
                # A link to another store of the data folder in this store's place, as a copy of a data folder that
                # kept links, or a user's tidying, leaves it: a symbolic link (link-to-OTHER) or a hard link
                # (hard-to-OTHER), OTHER relative to the data folder.
                other = os.path.join(self.data, kind[len("link-to-"):])
                os.remove(path)
                if kind.startswith("link-to-"):
                    os.symlink(os.path.relpath(other, os.path.dirname(path)), path)
                else:
                    os.link(other, path)
                if (kind.startswith("hard-to-") and relative.startswith(CHANGES) and other.endswith(".log")
                        and len(log_frames(other)) < 2):
                    # A log of changes (a regular file, as a hard link is) in place of a log, that holds no record
                    # past its head, which follows another table: the start drops it without a line, as a log left by
                    # a stop right after its table's whole write, and it reads as no change, as a log removed.
                    kind += f", {NO_RECORD}"
            elif kind.startswith("layout-"):
                # The store as another layout writes it: other version lines (minor, major), its MD5 made anew, so
                # that only the versions tell it from this build's.
                _, minor, major = kind.split("-")
                with open(path, "rb") as file:
                    text = file.read()
                lines = text.split(b"\n", 3)
                if len(lines) != 4 or len(lines[0]) != 32:
                    texts.append(f"{relative} {kind}, which has no head of the storage to rewrite")
                    continue
                body = f"{minor}\n{major}\n".encode() + lines[3]
                with open(path, "wb") as file:
                    file.write(hashlib.md5(body).hexdigest().encode() + b"\n" + body)
                if not layout_dropped(relative, minor, major):
                    # Read as it is: no line may tell of it as dropped.
                    texts.append(f"{relative} {kind}, which is read as it is")
                    self.layout_kept.append(relative)
                    continue
            elif kind in ("dangling", "loop"):
                # A link in the store's place that leads nowhere: to a name outside the data folder that nothing
                # holds (which no write of the store may create), or to itself.
                os.remove(path)
                if kind == "dangling":
                    target = os.path.join(self.work, "outside-none", relative.replace("/", "_"))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    self.dangling.append(target)
                else:
                    target = os.path.basename(path)
                os.symlink(target, path)
            elif kind in ("log-cut-last", "log-head-only") or kind.startswith("log-cut-last-"):
                # A log of changes whose last record is cut within its frame (log-cut-last-K: K bytes of the frame
                # kept, a drawn one without K), or with a record's head (its length and MD5) and no body after
                # its records, as a power loss leaves an append.
                frames = log_frames(path)
                if kind == "log-head-only":
                    body = self.random.randbytes(64)
                    with open(path, "ab") as file:
                        file.write(len(body).to_bytes(4, "little") + hashlib.md5(body).hexdigest().encode())
                    kind = f"{kind} after {len(frames)} records"
                elif len(frames) < 2:
                    texts.append(f"{relative} {kind}, which holds no record past its head")
                    continue
                else:
                    start, length = frames[-1]
                    keep = int(kind.rsplit("-", 1)[1]) if kind[len("log-cut-last"):] else \
                        self.random.randrange(1, length)
                    keep = max(1, min(keep, length - 1))
                    os.truncate(path, start + keep)
                    kind = f"{kind} at byte {keep} of {length} of its record {len(frames) - 1}"
            elif kind == "log-swap-last":
                # A log of changes whose last two records are whole but swapped, as a copy that reordered its blocks
                # leaves it. Each record's frame holds, so no store can tell it: the start must read it and serve.
                frames = log_frames(path)
                if len(frames) < 3:
                    texts.append(f"{relative} {kind}, which holds fewer than two records past its head")
                    continue
                with open(path, "rb") as file:
                    text = file.read()
                (first, first_length), (second, second_length) = frames[-2], frames[-1]
                with open(path, "r+b") as file:
                    file.seek(first)
                    file.write(text[second:second + second_length] + text[first:first + first_length])
                kind = f"{kind} of its {len(frames) - 1} records, {REORDERED}"
            elif kind == "stale-beside":
                # Leftovers of a killed life beside the store: a draft of its log, a copy with .tmp.
                for extra in (path + ".tmp", path + ".new", path + ".log.new"):
                    with open(extra, "wb") as file:
                        file.write(self.random.randbytes(300))
                    self.beside.append(extra)
                continue
            elif kind == "emptied":
                os.remove(path)
                open(path, "wb").close()
            elif kind == "unreadable":
                os.chmod(path, 0)
            elif kind == "dev-zero":
                os.remove(path)
                os.symlink("/dev/zero", path)
            elif kind == "folder-link":
                # A link to a folder of the user's own, which no write of the store may empty.
                own = os.path.join(self.work, "outside-folder", f"life-{life}." + relative.replace("/", "_"))
                os.makedirs(own)
                with open(os.path.join(own, "photo.jpg"), "w") as file:
                    file.write("the user's own file\n")
                os.remove(path)
                os.symlink(own, path)
                self.file_links.append((os.path.join(own, "photo.jpg"), demo.md5(os.path.join(own, "photo.jpg"))))
            elif kind == "truncated":
                if os.environ.get("OZU_RESTART_TB"):
                    shutil.copyfile(path, os.path.join(self.work, os.path.basename(path) + f".before-{life}"))
                cut = self.random.randint(0, max(0, size - 1))
                if "reliable_data_storage.changes/" in relative:
                    # A log cut where a record begins holds fewer changes and reads as whole, as an append that never
                    # came: a cut within a record is the damage that its store must tell.
                    starts = {start for start, _ in log_frames(path)}
                    while cut in starts and cut > 0 and cut + 1 < size:
                        cut += 1
                with open(path, "r+b") as file:
                    file.truncate(cut)
                if os.environ.get("OZU_RESTART_TB"):
                    print(f"{relative} truncated to {cut} of {size} bytes", file=sys.stderr)
            elif kind == "grown":
                with open(path, "ab") as file:
                    file.write(self.random.randbytes(self.random.randint(1, 4096)))
            elif kind == "flipped":
                if not size:
                    kind = "grown"
                with open(path, "r+b") as file:
                    if size:
                        for _ in range(self.random.randint(1, 8)):
                            at = self.random.randrange(size)
                            file.seek(at)
                            byte = file.read(1)[0]
                            file.seek(at)
                            file.write(bytes([byte ^ (1 << self.random.randrange(8))]))
                    else:
                        file.write(b"\xff")
            elif kind == "removed":
                os.remove(path)
            elif kind == "fifo":
                # Whose open for reading would wait for a writer, and for writing for a reader.
                os.remove(path)
                os.mkfifo(path, 0o600)
            else:
                os.remove(path)
                os.makedirs(path)
                open(os.path.join(path, "inside"), "w").close()
                self.folders_placed.add(relative)
            texts.append(f"{relative} {kind}")
            self.damaged.append((relative, kind))
        self.damage_life = life
        for app in self.apps:
            self.damaged_since[app.name] = True
        self.note(f"life {life} starts on damaged stores: {', '.join(texts)}")

    def aimed_start_kill(self, life):
        """The service database is written whole as a start takes a service's description that it does not hold, as
        after its store's damage, before any app comes: after a life whose kill aimed at it, and the damage, a start of
        its own is killed at the write into its draft, or AIM_WAIT seconds in, and the life starts on what that
        kill left. A line of that start may name the damage."""
        store, what = AIMS["service-database"], "the service database"
        self.quick_mark = os.path.getsize(self.log.name)
        self.log.write(f"--- life {life}, a start killed inside the writes of {what}\n")
        self.log.flush()
        folders = [os.path.join(self.data, folder) for folder in (STORES, DRAFTS, "drv/reliable_data_storage.changes")]
        watch = DraftWatch([folder for folder in folders if os.path.isdir(folder)], os.path.join(self.data, DRAFTS))
        # Its draft is written in one piece: the kill comes at that write, before the draft is made durable and
        # renamed into place.
        writes, seen, hit = 1, [], []
        host = demo.Host(self.build, self.data, self.log, PlatformSide(queue.Queue()), self.wrapper)
        begun = time.monotonic()

        def kill(path):
            if fnmatch.fnmatch(draft_store(path, self.data), store):
                seen.append(path)
                if not hit and len(seen) >= writes:
                    hit.append(os.path.relpath(path, self.data))
                    os.kill(host.process.pid, signal.SIGKILL)
        watch.on_write = kill
        while not hit and time.monotonic() < begun + AIM_WAIT and host.process.poll() is None:
            time.sleep(0.02)
        watch.on_write = None
        watch.close()
        host.process.send_signal(signal.SIGKILL)
        host.process.wait(30)
        if hit:
            self.aim_hits += 1
        self.note(f"life {life}: a start killed {time.monotonic() - begun:.2f} s in, "
                  + (f"at write {writes} into {what}, of {hit[0]}" if hit else
                     f"with {len(seen)} of the {writes} writes drawn into {what}"))

    def write_state(self):
        """The size and time of change of each file of the renumbering's writes, by write."""
        state = {}
        for write, patterns in RENUMBERING_WRITES.items():
            found = []
            for pattern in patterns:
                for path in sorted(glob.glob(os.path.join(glob.escape(self.data), pattern))):
                    if os.path.isfile(path) and ".draft." not in path and not path.endswith((".new", ".floor")):
                        status = os.stat(path)
                        found.append((os.path.relpath(path, self.data), status.st_size, status.st_mtime_ns))
            state[write] = found
        return state

    def renumbering_start_kill(self, life):
        """A start on the service database damaged numbers the services anew, and is killed inside the window drawn:
        once its write of the map of served files has landed ("map"), before the element table's, or once the element
        table's has landed after it ("table"), before the stored ids'. The writes follow each other within
        microseconds, past what a kill that inotify sets off can reach: the start is stopped (SIGSTOP) as the map's
        write begins (its log opened, or its draft made), then let run in slices of STEP seconds (once the map's has
        landed, of the moment between two signals), each followed by a look at the stores, until the write drawn has
        landed, and killed then. Past AIM_WAIT seconds with no such
        write, it is killed all the same. Tells where the kill came: inside its window if the writes after it are as
        they were before the start."""
        window = self.aim_random.choice(["map", "table"])
        self.quick_mark = os.path.getsize(self.log.name)
        self.log.write(f"--- life {life}, a start killed inside a renumbering's writes, after the {window}'s\n")
        self.log.flush()
        folders = [os.path.join(self.data, folder) for folder in (STORES, DRAFTS, "drv/reliable_data_storage.changes")]
        watch = DraftWatch([folder for folder in folders if os.path.isdir(folder)], os.path.join(self.data, DRAFTS),
                           opens=True)
        before = self.write_state()
        begun_write = threading.Event()
        host = demo.Host(self.build, self.data, self.log, PlatformSide(queue.Queue()), self.wrapper)
        pid = host.process.pid
        begun = time.monotonic()

        def begin(path):
            relative = draft_store(path, self.data)
            if not begun_write.is_set() and any(fnmatch.fnmatch(relative, pattern)
                                                for pattern in RENUMBERING_WRITES["map"]):
                os.kill(pid, signal.SIGSTOP)
                begun_write.set()
        watch.on_begin = begin
        while not begun_write.is_set() and time.monotonic() < begun + AIM_WAIT and host.process.poll() is None:
            time.sleep(0.005)
        watch.on_begin = None
        watch.close()
        steps, landed, state = 0, None, before
        if begun_write.is_set():
            # Stepped until the write drawn lands; a later write seen first is past the window.
            while time.monotonic() < begun + AIM_WAIT:
                state = self.write_state()
                if landed is None and state["map"] != before["map"]:
                    landed = state
                if landed is not None and (window == "map" or state["table"] != landed["table"]
                                           or state["ids"] != landed["ids"]):
                    break
                # Once the map's write has landed, the next ones follow within microseconds: a slice is then only
                # the moment between the two signals.
                os.kill(pid, signal.SIGCONT)
                if landed is None:
                    time.sleep(STEP)
                os.kill(pid, signal.SIGSTOP)
                steps += 1
        host.process.send_signal(signal.SIGKILL)
        host.process.wait(30)
        after = self.write_state()
        changed = [write for write in RENUMBERING_WRITES if after[write] != before[write]]
        if landed is not None:
            later = ["table", "ids"] if window == "map" else ["ids"]
            past = [write for write in later if after[write] != landed[write]] if window == "map" else [
                write for write in later if after[write] != before[write]]
            inside = not past and (window == "map" or after["table"] != landed["table"])
            self.aim_hits += inside
            self.windows.append((window, inside))
            self.note(f"life {life}: a start killed {time.monotonic() - begun:.2f} s in, {steps} steps after its "
                      f"map's write began, once the {window}'s had landed: "
                      + ("inside the window" if inside else f"past it, {', '.join(past) or 'no write of it'}")
                      + f"; written: {', '.join(changed)}")
        else:
            self.windows.append((window, None))
            self.note(f"life {life}: a start killed {time.monotonic() - begun:.2f} s in, with no write of the map of "
                      f"served files" + (" landed" if begun_write.is_set() else " begun")
                      + f" (written: {', '.join(changed) or 'none'})")

    def renumbering_told(self, life):
        """What the start after a killed renumbering said of its own renumbering, in a line or two."""
        lines = []
        with open(self.log.name, errors="replace") as log:
            log.seek(self.log_start)
            for line in log:
                if "numbered anew" in line or "URILocationMap" in line and "doesnot exist" not in line:
                    lines.append(line.split("  ", 1)[-1].strip()[:200])
        self.note(f"life {life}: its start after the killed renumbering: " + (" | ".join(lines[:2]) or "no line of a "
                                                                              "renumbering"))

    def aimed_damage(self, life):
        """After an aimed kill, the damage asked (or drawn) of the store asked, else of the kill's store or another
        regular stored file, drawn."""
        target, kind, pattern = self.aimed or (None, None, None)
        self.aimed = None
        stored = [relative for relative in self.stored_files()
                  if KEEPER_POOL not in relative and ".draft." not in os.path.basename(relative)
                  and os.path.isfile(os.path.join(self.data, relative))
                  and not os.path.islink(os.path.join(self.data, relative))]
        kind = kind or self.aim_random.choice(AIM_DAMAGES)
        named = [relative for relative in stored if pattern and fnmatch.fnmatch(relative, pattern)]
        if pattern and not named:
            self.note(f"life {life}: no stored file {pattern} to damage after the aimed kill: another is")
            named = stored
        elif not pattern:
            same = [relative for relative in stored if target and fnmatch.fnmatch(relative, AIMS[target])]
            named = same if same and self.aim_random.random() < 0.5 else stored
        if not named:
            self.note(f"life {life}: no stored file to damage after the aimed kill")
            return
        relative = self.aim_random.choice(named)
        self.forced = [(glob.escape(relative), kind)]
        try:
            self.damage(life)
        finally:
            self.forced = []

    def rare_damage(self, relative, stored):
        """One of the damages that --damage alone asks for, that fits the store."""
        others = [other for other in stored if other != relative and "/" in other]
        kinds = ["file-link", "dangling", "loop"] + [f"{link}-to-{self.late_random.choice(others)}"
                                                     for link in ("link", "hard") if others]
        if relative.endswith(".log") and "reliable_data_storage.changes/" in relative:
            kinds += ["log-cut-last", "log-cut-last"]
        return self.late_random.choice(kinds)

    def small_disk(self, full):
        """Puts the folders (or the files' folders) named by full-KiB on one file system of their own that holds only
        KiB more kilobytes than they hold now (the largest KiB asked), as a user's disk meets it: a tmpfs at a place of
        the run's own, a folder of it bound onto each, as scripts/storage-faults makes one, so that a store, its log of
        changes and the drafts beside it share what is left. It needs a mount namespace of the run's own (see
        `own_mounts`); the mounts stay for the later lives."""
        folders = sorted({path if os.path.isdir(path) else os.path.dirname(path)
                          for path in (os.path.join(self.data, relative) for relative, _ in full)})
        folders = [folder for folder in folders if not any(folder.startswith(other + "/") for other in folders)]
        spare = max(int(kind.split("-")[1]) if "-" in kind else 0 for _, kind in full)
        used = sum(os.path.getsize(os.path.join(place, name)) for folder in folders
                   for place, _, names in os.walk(folder) for name in names
                   if os.path.isfile(os.path.join(place, name)))
        self.disk = os.path.join(self.work, "disk")
        os.makedirs(self.disk)
        if any(kind.startswith("full1k") for _, kind in full):
            # full1k-KiB: an ext2 file system of 1 KiB blocks on a loop device, where a tmpfs would give a page of
            # 4 KiB to each file: a store's whole write of a few KiB can then fail in its middle.
            image = os.path.join(self.work, "disk.img")
            with open(image, "wb") as file:
                file.truncate((used // 1024 * 2 + 256 + spare) * 1024)
            try:
                tools = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
                subprocess.run(["mke2fs", "-q", "-t", "ext2", "-b", "1024", "-m", "0", image], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=tools)
                subprocess.run(["mount", "-t", "ext2", "-o", "loop", image, self.disk], check=True,
                               stderr=subprocess.PIPE)
            except (OSError, subprocess.CalledProcessError) as refused:
                why = getattr(refused, "stderr", None) or str(refused)
                why = (why.decode() if isinstance(why, bytes) else why).strip().splitlines() or ["no reason given"]
                raise NoMount(f"a loop-mounted ext2 file system cannot be made here: {why[0]}") from None
        else:
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={used // 1024 + 64 + spare}k", "tmpfs", self.disk],
                           check=True)
        for number, folder in enumerate(folders):
            part = os.path.join(self.disk, str(number))
            subprocess.run(["cp", "-a", folder, part], check=True)
            subprocess.run(["mount", "--bind", part, folder], check=True)
        self.disk_folders = folders
        return (", ".join(os.path.relpath(folder, self.data) for folder in folders) +
                f" on a disk of their own with {spare} KiB to spare")

    def quick_kills(self, life, count):
        """Before the life, COUNT starts in a row each killed (or stopped by SIGTERM) at a random moment of its first
        seconds (OZU_RESTART_QUICK): a kill in the start that follows a kill. A start that reaches its port before its
        kill has a new app register and capture, as far as it gets."""
        self.quick_mark = os.path.getsize(self.log.name)  # the damage of the life may be told by a quick start
        for k in range(count):
            self.log.write(f"--- life {life}, quick start {k}\n")
            self.log.flush()
            mark = os.path.getsize(self.log.name)
            self.inbox = queue.Queue()
            self.held = None
            begun = time.monotonic()
            host = self.host = demo.Host(self.build, self.data, self.log, PlatformSide(self.inbox), self.wrapper)
            at = time.monotonic() + self.random.choice([self.random.uniform(0.0, 0.4), self.random.uniform(0.2, 2.5)])
            self.started, self.excused = at - RESTART_LIMIT, 0  # no request waits past the kill
            reached = "no port"
            try:
                port = host.ready.get(timeout=max(0.01, at - time.monotonic()))
                if port is not None:
                    reached = "its port"
                    self.port = port
                    fresh = self.new_connection(life)
                    fresh.connection.send(demo.message(9, "startCapture",
                                                       {"serviceHandle": getattr(self, "handle_of_life", ""),
                                                        "uri": demo.BASE_URI}, fresh.name))
                    reached = "a new app registered"
                    while time.monotonic() < at:
                        self.pump(0.02)
            except (queue.Empty, Fault, OSError):
                pass
            # As many SIGTERMs, drawn apart (see `judge_quick_term`).
            how = signal.SIGTERM if self.term_random.random() < 0.5 else signal.SIGKILL
            host.process.send_signal(how)
            try:
                status = host.process.wait(TERM_LIMIT)
            except subprocess.TimeoutExpired:
                raise Fault(f"life {life}: quick start {k}: SIGTERM did not end the middleware in {TERM_LIMIT} s, "
                            f"with {reached}") from None
            self._new = None
            self.note(f"life {life}: quick start {k} {'stopped' if how == signal.SIGTERM else 'killed'} "
                      f"{time.monotonic() - begun:.2f} s in, with {reached}"
                      + (f": status {status}" if how == signal.SIGTERM else ""))
            if how == signal.SIGTERM:
                self.judge_quick_term(life, k, status, reached, mark)

    def judge_quick_term(self, life, k, status, reached, mark):
        """A quick start stopped by SIGTERM ends with status 0 whatever it had reached, but before the host has set its
        shutdown hook, when its launcher or the JVM ends as either does on a SIGTERM (by the signal, or 143). The host
        sets the hook before it loads the library, whose first line (LIBRARY_LOADED) the log holds after MARK, the
        size of the log as the start began, only once the hook is there: a stop that then ends otherwise failed."""
        with open(self.log.name, errors="replace") as log:
            log.seek(mark)
            loaded = LIBRARY_LOADED in log.read()
        before_host = status in (143, -signal.SIGTERM) and reached == "no port" and not loaded
        if status != 0 and not before_host:
            raise Fault(f"life {life}: quick start {k} ended with status {status} on SIGTERM, with {reached}"
                        + (", after the library had loaded" if loaded else ""))

    def damage_in_life(self, life, asked):
        """While the middleware runs (OZU_RESTART_LIVE=PATTERN=KIND;...): the stores named are damaged, then a new
        version of a file goes on the air, a new app registers and captures, and every app must get the new version
        once and whole, within the limits of a restart; the service stays listed. The next life starts on what the
        middleware wrote meanwhile."""
        forced, self.forced = self.forced, [tuple(text.rsplit("=", 1)) for text in asked.split(";") if text]
        damage_life, damaged = self.damage_life, list(self.damaged)
        try:
            if self.forced:
                self.damage(life)
        finally:
            self.forced = forced
        watch = None
        if os.environ.get("OZU_RESTART_LIVE_FILL"):
            # The stores' file system filled while the middleware runs, and freed before the next life. It must be a
            # small disk of the run's own (--damage drv/reliable_data_storage=full-KiB), which goes with the run: the
            # filler goes at its root, where the middleware never looks.
            if getattr(self, "disk", None) is None:
                raise Fault("OZU_RESTART_LIVE_FILL fills the stores' own file system, and the stores lie on none: it "
                            "needs --damage drv/reliable_data_storage=full-KiB")
            watch = DraftWatch(self.disk_folders)
            self.filler = os.path.join(self.disk, ".filler")
            self.filled_life = life
            self.filled_since = time.monotonic()
            filler = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            try:
                while os.write(filler, b"\0" * 4096):
                    pass
            except OSError:
                pass
            finally:
                os.close(filler)
            # OZU_RESTART_LIVE_FILL_LEAVE=BYTES: that much is given back at once, so that small writes (a log's
            # records) pass and a whole write of a larger store fails in its middle.
            leave = int(os.environ.get("OZU_RESTART_LIVE_FILL_LEAVE", "0"))
            if leave:
                os.truncate(self.filler, max(0, os.path.getsize(self.filler) - leave))
            self.note(f"  the stores' file system is full ({os.path.getsize(self.filler)} bytes of filler, "
                      f"{leave} bytes left)")
        if os.environ.get("OZU_RESTART_LIVE_APPFILES"):
            # The files that the apps were told of, damaged while the middleware runs: a new app that rides on
            # them must not be told of one.
            self.damage_delivered(life, os.environ["OZU_RESTART_LIVE_APPFILES"])
        if os.environ.get("OZU_RESTART_LIVE_RO"):
            # The stores' folder turns read-only while the middleware runs (OZU_RESTART_LIVE_RO=FOLDER, relative to the
            # data folder, in the run's own mount namespace), and writable again before the next life.
            folder = os.path.join(self.data, os.environ["OZU_RESTART_LIVE_RO"])
            subprocess.run(["mount", "--bind", folder, folder], check=True)
            subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)
            self.read_only = folder
            if holds_acknowledgements(os.environ["OZU_RESTART_LIVE_RO"]):
                self.read_only_told.append((life, time.monotonic(), life))
            self.note(f"  {os.environ['OZU_RESTART_LIVE_RO']} turned read-only during the life")
        if os.environ.get("OZU_RESTART_LIVE_SECOND"):
            self.second_host(life, os.environ["OZU_RESTART_LIVE_SECOND"])
            if os.environ.get("OZU_RESTART_SECOND_THEN") == "kill":
                # The first killed too, before any change of its own rewrites what the second's start took.
                self.host.process.send_signal(signal.SIGKILL)
                self.host.process.wait(30)
                self.note(f"  then the first middleware is killed")
                self.damage_life = damage_life
                return "killed"
        self.damage_life = damage_life
        live, self.damaged = list(self.damaged), damaged
        mark = os.path.getsize(self.log.name)
        self.note(f"  (that damage was made during life {life}, while the middleware ran)")
        time.sleep(float(os.environ.get("OZU_RESTART_LIVE_WAIT", "0.5")))
        self.stop_sender()
        self.generation += 1
        uri = self.random.choice(sorted(self.files))
        name = uri.rsplit("/", 1)[-1]
        size = os.path.getsize(self.files[uri])
        self.publish(name, max(1000, size + 17))
        self.note(f"broadcast {self.generation}: a new {name}, during life {life}")
        self.send()
        began = time.monotonic()
        limit = began + RESTART_LIMIT + 20
        app = self.apps[0]
        handle = self.listed(app, limit)
        fresh = self.new_connection(life, os.environ.get("OZU_RESTART_LIVE_TAKER_NAME"))
        # OZU_RESTART_LIVE_TAKER=1: the new app stays for every file, which it must get whole, as the others.
        taker = bool(os.environ.get("OZU_RESTART_LIVE_TAKER"))
        if taker:
            # Of the life's new app's id, it is that app back: what came to it while it was away is listed, not told.
            self.adopt_listed(fresh, limit)
            self.apps.append(fresh)
        self.capture(fresh, handle, demo.BASE_URI, limit)
        if taker:
            self.finish()
            self.note(f"  the new app got {sorted(fresh.got.values())} of {len(self.files)} files")
            self.apps.remove(fresh)
        self.request(fresh, 4, "deregister", {"timeToLive": 0}, 30, limit)
        hang_up(fresh.connection)
        self._new = None
        self.finish()
        took = time.monotonic() - began
        if getattr(self, "second", None):
            second, how = self.second
            self.second = None
            time.sleep(float(os.environ.get("OZU_RESTART_SECOND_AFTER", "1")))
            state = second.process.poll()
            if state is None:
                second.process.send_signal(signal.SIGKILL if how == "kill" else signal.SIGTERM)
            status = second.process.wait(TERM_LIMIT)
            self.note(f"  the second middleware ({'ended on its own' if state is not None else how}) ended with "
                      f"status {status}")
        if self.host.process.poll() is not None:
            raise Fault(f"life {life}: the middleware stopped after the damage during the life")
        with open(self.log.name, errors="replace") as log:
            log.seek(mark)
            lines = [line for line in log.read().splitlines()
                     if DROPPED.search(line) or re.search(r"could not|cannot|damaged|missing", line)]
        self.note(f"life {life}: after the damage, listed, a new app served and every file had in {took:.1f} s; "
                  f"{len(lines)} lines since it tell of a store")
        for line in lines[:12]:
            self.note(f"    | {line[:220]}")
        for relative, kind in live:
            path = os.path.join(self.data, relative)
            state = ("a folder" if os.path.isdir(path) else "a fifo" if is_fifo(path) else
                     f"{os.path.getsize(path)} bytes" if os.path.isfile(path) else "absent")
            self.note(f"  {relative} ({kind} during the life) is {state} at the life's end")
        if watch:
            # The full disk must have met a whole write in its middle: a draft that held bytes, given up.
            given_up = watch.close()
            if not given_up:
                raise Fault(f"life {life}: the stores' disk was full, but no whole write failed in its middle: no "
                            "draft of a store was written to and then given up" +
                            (" (the watch lost events)" if watch.overflow else ""))
            stores = [re.sub(r"^\.|\.draft\..*$", "", os.path.basename(path)) for path in given_up]
            self.note("  whole writes given up in their middle while the disk was full: " +
                      ", ".join(f"{store} ({stores.count(store)})" for store in sorted(set(stores))))

    def second_host(self, life, how):
        """A second middleware started on the same data folder while the first runs (OZU_RESTART_LIVE_SECOND=
        term|kill|stay[-SECONDS]), as a user who starts the program twice meets it: it is ended (or left running until
        the first's life ends) SECONDS after its port, or after it stopped on its own."""
        kind, _, wait = how.rpartition("-") if how[-1:].isdigit() else (how, "", "")
        log = open(os.path.join(self.work, "second.log"), "w")
        second = demo.Host(self.build, self.data, log, PlatformSide(queue.Queue()), self.wrapper)
        began = time.monotonic()
        try:
            port = second.ready.get(timeout=STARTED_LIMIT)
        except queue.Empty:
            port = "none in time"
        self.note(f"  a second middleware on the same data folder: port {port} after {time.monotonic() - began:.1f} s"
                  f" (the first's is {self.port})")
        time.sleep(float(wait or "3"))
        state = second.process.poll()
        if kind.startswith("late"):
            # Left running while a new version goes on the air and a new app captures; ended (late-term, late-kill)
            # once the first has given every app every file.
            self.second = (second, kind[len("late-"):])
            self.note(f"  the second middleware is left running for now (status {state})")
            return
        if state is None:
            if kind == "kill":
                second.process.send_signal(signal.SIGKILL)
            else:
                second.process.terminate()
        status = second.process.wait(TERM_LIMIT)
        self.note(f"  the second middleware ended ({kind}) with status {status}; the first "
                  f"{'runs' if self.host.process.poll() is None else 'stopped'}")

    def damage_delivered(self, life, kind):
        """Between lives, the files that the apps were told of, which are theirs, are cut, have a byte turned, or are
        removed: a later list must not show such a file as whole."""
        done = []
        for location in sorted(self.locations):
            if not os.path.isfile(location) or not os.path.getsize(location):
                continue
            size = os.path.getsize(location)
            if kind == "truncate":
                os.truncate(location, size // 2)
            elif kind == "remove":
                os.remove(location)
            elif kind in ("link", "folder"):
                # The middleware's own copy replaced by a link to a file of the user's own (a copy of it, outside
                # the data folder), or by a folder: what the link leads to must stay as it is.
                if not os.path.realpath(location).startswith(os.path.realpath(self.data) + os.sep):
                    continue
                os.remove(location)
                if kind == "folder":
                    os.makedirs(location)
                    open(os.path.join(location, "inside"), "w").close()
                else:
                    own = os.path.join(self.work, "outside-file", "delivered." + os.path.basename(location))
                    os.makedirs(os.path.dirname(own), exist_ok=True)
                    with open(own, "wb") as file:
                        file.write(b"the user's own file\n" * 100)
                    os.symlink(own, location)
                    self.file_links.append((own, demo.md5(own)))
            elif kind == "flip":
                with open(location, "r+b") as file:
                    file.seek(size // 2)
                    byte = file.read(1)[0]
                    file.seek(size // 2)
                    file.write(bytes([byte ^ 1]))
            done.append(os.path.basename(location))
        self.note(f"life {life} starts with the delivered files {', '.join(done)} {kind}d")

    def taken_back(self):
        """Every later start works: what took a store's place (a folder, or a file in the folder of drafts) is gone
        from it by the end of the run, moved aside or replaced by the store, but for a store read only when used."""
        kept = []
        for relative, kind in self.damaged:
            path = os.path.join(self.data, relative)
            look = {"directory": os.path.isdir, "a file": os.path.isfile, "fifo": is_fifo}.get(kind)
            still = look is not None and look(path)
            lazy = [why for pattern, why in LAZY.items() if fnmatch.fnmatch(relative, pattern)]
            if still and lazy:
                self.note(f"  {kind} stays in {relative}'s place, {lazy[0]}")
            elif still:
                kept.append(f"{kind} in {relative}'s place")
        if kept:
            raise Fault(f"at the end of the run, {', '.join(kept)} is still there: "
                        "the store cannot be written again")

    def live(self, life, last):
        self.life_number = life
        with open(os.path.join(self.data, "drv", "debug_params.xml"), "w") as debug:
            debug.write(demo.DEBUG_FILE.format(levels=LOG_LEVELS))
        self.log.write(f"--- life {life}\n")
        self.log.flush()
        self.log_start = os.path.getsize(self.log.name)
        if getattr(self, "quick_mark", None) is not None:
            self.log_start, self.quick_mark = self.quick_mark, None
        self.inbox = queue.Queue()
        # After a restart of a run whose crowd filled every place, the pools' requests for the files that they kept
        # wait until the new app has registered, so that the restore, which waits for their answers, comes after it:
        # until then the stored apps must make room.
        self.held = [] if life and self.crowd else None
        self.life_began = time.time()
        self.host = demo.Host(self.build, self.data, self.log, PlatformSide(self.inbox), self.wrapper)
        began = time.monotonic()
        try:
            port = self.host.ready.get(timeout=STARTED_LIMIT)
        except queue.Empty:
            raise Fault(f"life {life}: STARTED not reached in {STARTED_LIMIT} s") from None
        if port is None:
            raise Fault(f"life {life}: the middleware stopped before STARTED: {self.last_log_lines()}")
        self.port, self.started = port, time.monotonic()
        try:
            self.checks(life)
            self.note(f"life {life}: STARTED after {self.started - began:.1f} s, served after "
                      f"{time.monotonic() - self.started:.1f} s")
            if getattr(self, "renumbered_before", None) == life:
                self.renumbering_told(life)
            if self.player:
                self.play(life)
            fds = len(os.listdir(f"/proc/{self.host.process.pid}/fd"))
            if last or self.lone:
                # A lone run's life ends by SIGTERM once the app has every file, so that each of its runs keeps the
                # same stores and no acknowledgement comes too late to be stored.
                self.finish()
                if any(os.environ.get(f"OZU_RESTART_LIVE{what}") for what in ("", "_APPFILES", "_FILL", "_SECOND", "_RO")) and life == int(os.environ.get("OZU_RESTART_LIVE_LIFE", "0")):
                    if self.damage_in_life(life, os.environ.get("OZU_RESTART_LIVE", "")) == "killed":
                        return
                if os.environ.get("OZU_RESTART_CHURN"):
                    self.churn(life)
                if os.environ.get("OZU_RESTART_TWICE"):
                    self.twice(life, os.environ["OZU_RESTART_TWICE"])
                if os.environ.get("OZU_RESTART_PAIR") and not (life and "kill" in os.environ["OZU_RESTART_PAIR"]):
                    if self.pair(life, os.environ["OZU_RESTART_PAIR"]) == "killed":
                        return
                time.sleep(1)
                self.note(f"life {life}: {fds} descriptors when served, "
                          f"{len(os.listdir(f'/proc/{self.host.process.pid}/fd'))} at the end")
                if os.environ.get("OZU_RESTART_FDS"):
                    self.note(f"  the host's descriptors at the end: {self.descriptor_kinds()}")
                status = self.host.stop()
                self.stopped_at = None
                if status != 0:
                    raise Fault(f"life {life} ended with status {status} on SIGTERM")
            else:
                self.until_stop(life)
        finally:
            if self.host.process.poll() is None:
                self.host.process.kill()
            self.host.process.wait(30)
            for app in self.apps:
                if app.connection:
                    app.connection.socket.close()
                    app.connection = None
                app.listed = set()
            for twin in getattr(self, "twins", []):
                hang_up(twin)
            self.twins = []
            if self.crowd_socket:
                self.crowd_socket.close()
                self.crowd_socket = None
            for kept in (self.keeper, self.player):
                if kept and kept.connection:
                    kept.connection.socket.close()
                    kept.connection = None
        if life == self.damage_life:
            self.said_what_dropped(life)
        elif not self.lone and getattr(self, "stale_put_back", None) != life and not any(
                os.environ.get(f"OZU_RESTART_{what}")
                for what in ("LIVE", "LIVE_APPFILES", "LIVE_FILL", "LIVE_SECOND", "LIVE_RO", "APPFILES", "QUICK")):
            # A life's own damage, or an earlier one put back, are the run's, which the line above judges.
            self.said_no_damage(life)

    def descriptor_kinds(self):
        """What the host's descriptors lead to, counted by kind: the folder below the data folder, or the kind."""
        folder, kinds = f"/proc/{self.host.process.pid}/fd", {}
        for name in os.listdir(folder):
            try:
                target = os.readlink(os.path.join(folder, name))
            except OSError:
                continue
            if target.startswith(self.work):
                target = os.path.dirname(os.path.relpath(target, self.work))
            else:
                target = re.sub(r"[:\[].*", "", target) if not target.startswith("/") else os.path.dirname(target)
            kinds[target] = kinds.get(target, 0) + 1
        return ", ".join(f"{count} {kind}" for kind, count in sorted(kinds.items(), key=lambda item: -item[1]))

    def limit(self, life):
        return self.started + self.excused + (FIRST_LIMIT if life == 0 else RESTART_LIMIT)

    def checks(self, life):
        """Registers every app, and within the limit of the life: the service is listed, each retained app's capture
        is pending again and the others capture anew, and a new app is served."""
        self.excused = 0
        limit = self.limit(life)
        order = list(self.apps)
        self.random.shuffle(order)
        handle = None
        # A crowd's first life is its own: the run's apps have no pool at the first restart, so that the keeper's, which
        # holds a file in use, is the only one, and the restore waits for it whether or not they acknowledge each file.
        if life == 0 and self.crowd:
            self.fill_places(None, PLACES)
            return
        # The new app comes first in some lives, before any app that the middleware keeps has registered again; in a
        # run whose crowd filled every place, in each life, and before the restore can run (see `held`).
        early = life > 0 and (self.random.random() < 0.5 or self.crowd)
        if os.environ.get("OZU_RESTART_BEFORE_RESTORE") == "stop" and life > 1 and self.held is not None:
            # OZU_RESTART_BEFORE_RESTORE=stop: a retained app that the middleware keeps registers again before the
            # restore has run (the pools' requests held) and stops its capture; the restore must not bring it back.
            for app in [app for app in order if app.retained and app.capturing][:1]:
                app.connection = demo.Connection(self.port, self.inbox)
                self.request(app, 3, "register", {"timeToLive": 3600}, 30, limit)
                self.request(app, 15, "setServiceClassFilter",
                             {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30, limit)
                handle = self.listed(app, limit)
                reply = self.request(app, 10, "stopCapture", {"serviceHandle": handle, "uri": demo.BASE_URI}, 79,
                                     limit)
                status = reply.get("body", {}).get("status")
                self.note(f"life {life}: {app.name} stopped its capture before the restore "
                          f"({len(self.held)} pools' requests held): {status}")
                if status != "REQUEST_VALID":
                    # Only a capture dropped with the damaged store that held it, which the rule allows, leaves
                    # nothing to stop; then the stop is refused as invalid, and the path is pending no more.
                    reply = self.request(app, 68, "listPendingDownloads", None, 69, limit)
                    sources = [entry.get("sourceUri")
                               for entry in reply.get("body", {}).get("pendingDownloadsList", [])]
                    if status != "REQUEST_INVALID" or not self.captures_damaged() or demo.BASE_URI in sources:
                        raise Fault(f"life {life}: {app.name}'s stop of its stored capture before the restore is "
                                    f"answered {status}, with pending {sources}")
                    self.note(f"  {app.name}'s capture was dropped with the damaged store of the captures")
                else:
                    self.stops_before_restore = getattr(self, "stops_before_restore", 0) + 1
                self.apps.remove(app)
                order.remove(app)
                self.quitters = getattr(self, "quitters", []) + [app]
        twin = os.environ.get("OZU_RESTART_BEFORE_RESTORE", "")
        if twin.startswith("twin") and life > 1 and self.held is not None:
            # OZU_RESTART_BEFORE_RESTORE=twin|twin-last: a retained app that the middleware keeps registers again
            # before the restore on two connections at once, as an app that starts again before its old connection
            # has gone; then the first (twin) or the second (twin-last) hangs up, and the app registers once more on
            # a connection of its own below, where its stored capture must be pending as any retained app's.
            for app in [app for app in order if app.retained and app.capturing][:1]:
                pair = []
                for _ in range(2):
                    app.connection = demo.Connection(self.port, self.inbox)
                    self.request(app, 3, "register", {"timeToLive": 3600}, 30, limit)
                    self.request(app, 15, "setServiceClassFilter",
                                 {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30, limit)
                    pair.append(app.connection)
                gone, kept = (pair[1], pair[0]) if twin == "twin-last" else (pair[0], pair[1])
                hang_up(gone)
                self.twins = getattr(self, "twins", []) + [kept]
                self.stops_before_restore = getattr(self, "stops_before_restore", 0) + 1
                self.note(f"life {life}: {app.name} registered on two connections before the restore "
                          f"({len(self.held)} pools' requests held), then the {'second' if twin == 'twin-last' else 'first'}"
                          f" hung up")
        if early:
            handle = self.listed(self.new_connection(life), limit)
            self.new_app(life, handle, limit)
        for app in order:
            app.connection = demo.Connection(self.port, self.inbox)
            self.request(app, 3, "register", {"timeToLive": 3600 if app.retained else 0}, 30, limit)
            if app.lends:
                self.request(app, 66, "setTempFileRootDirectory", {"tempFileRootDirectory": app.temp_root}, 67, limit)
            self.request(app, 15, "setServiceClassFilter",
                         {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30, limit)
            if handle is None:
                handle = self.listed(app, limit)
            self.adopt_listed(app, limit)
            if app.capturing and self.pending(app, limit):
                app.asked_in = life if getattr(app, "progress_asked", False) else None  # the restored capture asks
            else:
                limit = self.limit(life)
                self.capture(app, handle, demo.BASE_URI, limit)
                app.capturing = app.retained
        if HTTP and life:
            self.refetch_served(life, limit)
        if life and not early:
            self.new_app(life, handle, limit)
        self.handle_of_life = handle
        if self.late is not None:
            self.late_comes_back(life)
        if self.fold is not None:
            self.fold_comes_back(life)
        for app in getattr(self, "quitters", []):
            if app.connection is None:
                continue
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                self.pump(0.05)
            reply = self.request(app, 68, "listPendingDownloads", None, 69, self.limit(life))
            sources = [entry.get("sourceUri") for entry in reply.get("body", {}).get("pendingDownloadsList", [])]
            self.note(f"life {life}: after the restore, {app.name} (stopped before it) has pending {sources}, "
                      f"told of {getattr(app, 'after_stop', [])}")
            hang_up(app.connection)
            app.connection = None
            if demo.BASE_URI in sources or getattr(app, "after_stop", []):
                raise Fault(f"life {life}: the restore brought back {app.name}'s capture, which it stopped before "
                            f"the restore: pending {sources}, told of {getattr(app, 'after_stop', [])}")
        if time.monotonic() > self.limit(life):
            raise Fault(f"life {life}: the checks took {time.monotonic() - self.started:.1f} s, past the limit")

    def listed(self, app, limit):
        while True:
            services = self.request(app, 8, "getServiceList", None, 17, limit)["body"].get("serviceInfoList", [])
            found = [service for service in services if service["serviceId"] == demo.SERVICE_ID]
            if found:
                return found[0]["serviceHandle"]
            if time.monotonic() > limit:
                raise Fault(f"life {self.life_number}: {demo.SERVICE_ID} is not listed "
                            f"{time.monotonic() - self.started:.1f} s after the start")
            self.pump(0.1)

    def capture(self, app, handle, uri, limit):
        reply = self.request(app, 9, "startCapture", {"serviceHandle": handle, "uri": uri}, (30, 27), limit)
        if reply["header"]["typeId"] != 30:
            raise Fault(f"life {self.life_number}: {app.name}'s capture of {uri} refused")
        app.captured_in = self.life_number
        if PROGRESS and app in self.apps:
            # OZU_RESTART_PROGRESS=1: each capture of the run's apps asks for progress reports, which a restored
            # capture must go on sending.
            self.request(app, 77, "reportDownloadProgress", {"serviceHandle": handle, "sourceUri": uri,
                                                             "enable": True}, 78, limit)
            app.progress_asked = True
            app.asked_in = self.life_number
            app.in_place = getattr(app, "in_place", {})
            app.in_place[self.life_number] = time.monotonic()  # its reports are on from here

    def captures_damaged(self):
        """Whether this life started on a damaged store that holds the captures themselves, such as the app table, or
        on an earlier copy of one put back: the start keeps that copy and drops the log of changes that followed a
        later whole write, with what it held."""
        if getattr(self, "stale_put_back", None) == self.life_number and any(
                relative.startswith(CAPTURE_STORES) for relative in self.stale):
            return True
        return self.damage_life == self.life_number and any(
            relative.startswith(CAPTURE_STORES) for relative, _ in self.damaged)

    def pending(self, app, limit):
        """A retained app's capture goes on after the restart without a new request, whatever other store was
        damaged. One dropped with a damaged store of the captures costs the checks after it none of their time."""
        began = time.monotonic()
        while True:
            reply = self.request(app, 68, "listPendingDownloads", None, 69, limit)
            sources = [entry.get("sourceUri") for entry in reply.get("body", {}).get("pendingDownloadsList", [])]
            if demo.BASE_URI in sources:
                if self.held is None:
                    # What the app sees of its restored capture, which the restore, not held back for the pools'
                    # answers (a crowd's life lets them go first, with its new app), starts with its progress
                    # setting as soon as the middleware allows.
                    app.in_place = getattr(app, "in_place", {})
                    app.in_place[self.life_number] = time.monotonic()
                return True
            if time.monotonic() > limit:
                if self.captures_damaged():
                    # Dropped with the damaged store that held it, which the rule allows: the app captures again.
                    self.note(f"  {app.name}'s capture was dropped with the damaged store of the captures")
                    self.excused += time.monotonic() - began
                    return False
                captured_in = getattr(app, "captured_in", None)
                if captured_in is not None and captured_in < self.life_number and \
                        self.app_table_unstored_at_end(captured_in):
                    # Made in a life that ended with the app table unwritable, as a line of that life said: the
                    # capture, or the registration that retains it, was held in memory alone.
                    self.note(f"  {app.name}'s capture of life {captured_in} was lost with the app table that could "
                              "not be written then, as a line said")
                    self.excused += time.monotonic() - began
                    return False
                raise Fault(f"life {self.life_number}: the retained {app.name}'s capture is not pending after the "
                            f"restart (pending: {sources})")
            self.pump(0.1)

    def adopt_listed(self, app, limit):
        """Files that came while the app was away: a listed file is the app's, known by its size."""
        reply = self.request(app, 11, "getCapturedFileList", None, 29, limit)
        for group in reply.get("body", {}).get("fileInfoMap", []):
            for entry in group.get("fileInfoList", []):
                uri, location, size = entry["uri"], entry.get("downloadLocation", ""), int(entry["fileSize"])
                if uri not in self.sums:
                    raise Fault(f"{app.name} lists {uri}, which was never sent")
                if size not in self.sizes[uri]:
                    raise Fault(f"{app.name} lists {uri} with {size} bytes, a size never sent")
                found = self.sums[uri][self.sizes[uri].index(size)]
                if location:
                    self.check_whole(uri, location, size, f"{app.name}'s listed")
                if HTTP:
                    self.fetch_listed(app, uri, entry.get("downloadHttpUrl", ""), size, limit)
                # Whole in the middleware already, though perhaps downloaded in this life before the app asked.
                self.first_told.setdefault((uri, found), [self.life_number, False, False])
                if (uri, found) not in app.got:
                    app.listed.add((uri, found))
                    app.got[(uri, found)] = 1
                    app.acked[(uri, found)] = (self.life_number, time.monotonic())

    def fetch_listed(self, app, uri, url, size, limit):
        """A file listed while files are served over HTTP is fetched whole from the URL that the list gives it, by the
        limit of the restart's checks: a refusal, or a body cut or other than the version of that size that was sent,
        is a fault."""
        if not url:
            raise Fault(f"life {self.life_number}: {app.name} lists {uri} with no downloadHttpUrl, though files are "
                        "served over HTTP")
        try:
            with urllib.request.urlopen(url, timeout=max(0.5, limit - time.monotonic())) as answer:
                body = answer.read()
        except (urllib.error.URLError, OSError) as failure:
            raise Fault(f"life {self.life_number}: {app.name}'s listed {uri} at {url} could not be fetched: "
                        f"{failure}") from None
        digest = hashlib.md5(body).hexdigest()
        if len(body) != size or digest != self.sums[uri][self.sizes[uri].index(size)]:
            raise Fault(f"life {self.life_number}: {app.name}'s listed {uri} at {url} is served as {len(body)} bytes, "
                        f"MD5 {digest}, not the {size} bytes listed and sent")
        self.fetched += 1
        if app.retained:
            self.served_urls[(app.name, uri, digest)] = (url, size)

    def refetch_served(self, life, limit):
        """The map of served files keeps each entry and its URL across restarts, renumberings among them: after each
        restart, each URL that a retained app fetched in an earlier life, of a version still current, is served whole
        again by the limit of the checks. Where a damage of the run took the map, the files received, the element
        table (whose drop takes the files that it held) or the captures' stores, that is only told, and the URL is
        forgotten: no later life need serve it until a list gives it again."""
        current = self.current()
        lost = any("URILocationMap" in relative or relative.startswith((RECEIVED, *TOLD_STORES))
                   for relative, _ in self.damaged) or os.environ.get("OZU_RESTART_APPFILES") or os.environ.get(
                       "OZU_RESTART_LIVE")
        for (name, uri, digest), (url, size) in sorted(self.served_urls.items()):
            if (uri, digest) not in current:
                continue
            try:
                with urllib.request.urlopen(url, timeout=max(0.5, limit - time.monotonic())) as answer:
                    body = answer.read()
                state = None if hashlib.md5(body).hexdigest() == digest else f"served as {len(body)} other bytes"
            except (urllib.error.URLError, OSError) as failure:
                state = f"not served: {failure}"
            if state and not lost:
                raise Fault(f"life {life}: {name}'s {uri} at {url}, served whole in an earlier life, is {state}")
            if state:
                # Gone with the damaged store: a later life serves it again only once a list names it anew.
                del self.served_urls[(name, uri, digest)]
                self.note(f"life {life}: {name}'s {uri} at {url} is {state}, after a damage that may take it")

    def fill_places(self, handle, count):
        """A crowd of apps with a timeToLive, in some runs each capturing a path on which nothing comes, fills every
        place and stays until the stop. One of its places is the keeper's, which lists the service for the crowd's
        captures where no app has, and leaves after the crowd."""
        count -= 1
        handle = self.keeper_joins(handle)
        crowd = socket.create_connection(("127.0.0.1", self.port), timeout=demo.LIMIT_SECONDS)
        asks = 2 if self.crowd_captures else 1
        text = "".join(demo.message(3, "register", {"timeToLive": 3600}, f"com.example.crowd{k}") +
                       (demo.message(9, "startCapture", {"serviceHandle": handle, "uri": OTHER_URI},
                                     f"com.example.crowd{k}") if self.crowd_captures else "") for k in range(count))
        crowd.sendall(text.encode())
        answers, pending = 0, ""
        limit = time.monotonic() + demo.LIMIT_SECONDS
        while answers < asks * count and time.monotonic() < limit:
            chunk = crowd.recv(65536)
            if not chunk:
                break
            values, pending = demo.json_values(pending + chunk.decode())
            for value in values:
                type_id = value["message"]["header"]["typeId"]
                if type_id == 30:
                    answers += 1
                elif type_id == 27:
                    raise Fault(f"a crowd app was refused with {answers} of {asks * count} answers in")
        # The crowd stays connected until the stop, and never comes back.
        self.crowd_socket = crowd
        self.keep_files(handle)
        self.note(f"  {count} apps of a crowd" + (", each capturing," if self.crowd_captures else "") +
                  " took the other places")

    def keeper_joins(self, handle):
        """The keeper, retained, registers and lends its files: the service's handle, which it lists if `handle` is
        None."""
        keeper = self.keeper = App(self, "com.example.keeper", True, True)
        keeper.connection = demo.Connection(self.port, self.inbox)
        limit = self.limit(self.life_number)
        self.request(keeper, 3, "register", {"timeToLive": 3600}, 30, limit)
        self.request(keeper, 66, "setTempFileRootDirectory", {"tempFileRootDirectory": keeper.temp_root}, 67, limit)
        self.request(keeper, 15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]},
                     30, limit)
        return self.listed(keeper, limit) if handle is None else handle

    def keep_files(self, handle):
        """The keeper captures the demo's path and a path of its own, and never acknowledges a file, so that its pool
        holds files in use at every later start, which the restore waits for (see `held`). The first life is not
        stopped before the file of its own path, which no other app shares, has come (see `until_stop`). It stays
        connected until the stop, and never comes back."""
        keeper, limit = self.keeper, self.limit(self.life_number)
        self.capture(keeper, handle, demo.BASE_URI, limit)
        self.capture(keeper, handle, KEEPER_URI, limit)

    def new_connection(self, life, name=None):
        """The new app of the life, connected and registered, which must not be refused."""
        app = App(self, name or f"com.example.new{life}", False, False)
        app.connection = demo.Connection(self.port, self.inbox)
        self._new = app
        limit = self.limit(life)
        reply = self.request(app, 3, "register", {"timeToLive": 0}, (30, 27), limit)
        if reply["header"]["typeId"] != 30:
            raise Fault(f"life {life}: a new app is refused {time.monotonic() - self.started:.1f} s after the start"
                        + (f", before the restore ({len(self.held)} pools' requests held)" if self.held else ""))
        for name, body in self.held or ():
            self.lend(name, body)
        self.held = None
        self.request(app, 15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]},
                     30, limit)
        return app

    def churn(self, life):
        """Apps that come, capture, lend nothing and go, many times: the host's descriptors come back to their count."""
        fd_folder = f"/proc/{self.host.process.pid}/fd"
        handle = self.handle_of_life if hasattr(self, "handle_of_life") else None
        time.sleep(1)
        before = len(os.listdir(fd_folder))
        for k in range(int(os.environ["OZU_RESTART_CHURN"])):
            mode = os.environ.get("OZU_RESTART_CHURN_MODE", "mixed")
            app = App(self, f"com.example.churn{k % 7 if mode == 'mixed' else k}", False, False)
            app.connection = demo.Connection(self.port, self.inbox)
            self._new = app
            limit = time.monotonic() + 10
            ttl = {"mixed": 0 if k % 2 else 3600, "gone": 0, "close": 0, "retained": 3600}[mode]
            reply = self.request(app, 3, "register", {"timeToLive": ttl}, (30, 27), limit)
            if reply["header"]["typeId"] != 30:
                raise Fault(f"life {life}: churn app {k} refused")
            self.request(app, 15, "setServiceClassFilter",
                         {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30, limit)
            if handle is not None:
                self.capture(app, handle, demo.BASE_URI + ("" if k % 3 else f"churn{k}/"), limit)
            if mode == "gone" and handle is not None:
                # An app that stops what it captured and leaves: its pool and every file it lent go with it.
                uri = demo.BASE_URI + ("" if k % 3 else f"churn{k}/")
                self.request(app, 10, "stopCapture", {"serviceHandle": handle, "uri": uri}, (79, 30, 27), limit)
            if (k % 4 and mode == "mixed") or mode == "gone":
                self.request(app, 4, "deregister", {"timeToLive": 0}, 30, limit)
            if mode == "retained":
                self.request(app, 4, "deregister", {"timeToLive": 3600}, 30, limit)
            app.connection.socket.shutdown(socket.SHUT_RDWR)
            app.connection.socket.close()
            app.connection = None
            self._new = None
        time.sleep(3)
        after = len(os.listdir(fd_folder))
        self.note(f"life {life}: churn of {os.environ['OZU_RESTART_CHURN']} apps: {before} descriptors before, "
                  f"{after} after")
        with open(os.path.join(self.work, "sockets.txt"), "w") as out:
            subprocess.run(["ss", "-tanpx"], stdout=out, stderr=subprocess.STDOUT)
            out.write("".join(f"{n} {os.readlink(os.path.join(fd_folder, n))}\n" for n in os.listdir(fd_folder)))
        time.sleep(int(os.environ.get("OZU_RESTART_CHURN_WAIT", "0")))
        later = len(os.listdir(fd_folder))
        self.note(f"life {life}: {later} descriptors {os.environ.get('OZU_RESTART_CHURN_WAIT', '0')} s later")
        after = min(after, later)
        if after > before + 8 and mode == "gone":
            raise Fault(f"life {life}: {after - before} descriptors more after the churn: "
                        + " ".join(sorted(os.readlink(os.path.join(fd_folder, n)) for n in os.listdir(fd_folder))[-20:]))

    def takes_files(self, app, settle=0):
        """The app, on its own, takes files for up to 30 s until it has one of each, and for `settle` s more, in which
        a second notice of a file would fail the run."""
        self._new = None
        if app not in self.apps:
            self.apps.append(app)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and len(app.got) < len(self.files):
            self.pump(0.05)
        self.pump(settle)
        self.apps.remove(app)

    def twice(self, life, how):
        """One app on two connections at once, as an app that starts again before its old connection has gone: the
        first registers and captures, the second registers, then the first goes (HOW: closed, or deregistered); the
        app must be told of every file of the path it captures once, on either connection: a file whose download is
        done is told as the first captures, which is at once where the files are served over HTTP."""
        handle = self.handle_of_life
        # An app of the life's own: one of an earlier life is kept, and is not told again of what it had then.
        first = App(self, f"com.example.twin{life}", False, False)
        first.connection = demo.Connection(self.port, self.inbox)
        self._new = first
        self.apps.append(first)  # what it is told on its first connection is the app's, and acknowledged there
        limit = time.monotonic() + 10
        self.request(first, 3, "register", {"timeToLive": 0}, (30, 27), limit)
        self.request(first, 15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]},
                     30, limit)
        self.capture(first, handle, demo.BASE_URI, limit)
        second = App(self, first.name, False, False)
        second.got, second.acked, second.listed = first.got, first.acked, first.listed  # one app, told once

        def speaks(app):
            """The app's messages are this connection's from here: the answers it awaits, and the files it is told."""
            self.apps[self.apps.index(first if app is second else second)] = app
            self._new = app

        if how == "same":
            # The same app registers again on its one connection, then captures the same path again.
            second.connection = first.connection
            speaks(second)
            reply = self.request(second, 3, "register", {"timeToLive": 0}, (30, 27), limit)
            self.note(f"  the second register on the same connection: {reply['header']['typeId']} {reply.get('body')}")
            reply = self.request(second, 9, "startCapture", {"serviceHandle": handle, "uri": demo.BASE_URI},
                                 (30, 27), limit)
            self.note(f"  the second capture of the same path: {reply['header']['typeId']} {reply.get('body')}")
            self.takes_files(second, settle=3)
            self.note(f"  the app registered twice got {sorted(second.got.values())} of {len(self.files)} files")
            if len(second.got) < len(self.files):
                raise Fault(f"life {life}: an app registered twice got {len(second.got)} of {len(self.files)} files")
            return
        second.connection = demo.Connection(self.port, self.inbox)
        speaks(second)
        reply = self.request(second, 3, "register", {"timeToLive": 0}, (30, 27), limit)
        self.note(f"  the second connection's register: {reply['header']['typeId']} {reply.get('body')}")
        if how == "deregistered":
            speaks(first)
            reply = self.request(first, 4, "deregister", {"timeToLive": 0}, tuple(range(2000)), limit)
            self.note(f"  the first connection's deregister: {reply['header']['typeId']} {reply.get('body')}")
        if how != "both":
            first.connection.socket.shutdown(socket.SHUT_RDWR)
            first.connection.socket.close()
        # From here the app is the second connection's: a file of the first's capture may come at once.
        if first in self.apps:
            speaks(second)
        time.sleep(1)
        self.request(second, 15, "setServiceClassFilter",
                     {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30, time.monotonic() + 10)
        reply = self.request(second, 9, "startCapture", {"serviceHandle": handle, "uri": demo.BASE_URI}, (30, 27),
                             time.monotonic() + 10)
        self.note(f"  the second connection's capture: {reply['header']['typeId']} {reply.get('body')}")
        self.takes_files(second)
        self.note(f"  the second connection got {len(second.got)} of {len(self.files)} files")
        if len(second.got) < len(self.files):
            raise Fault(f"life {life}: an app on its second connection got {len(second.got)} of {len(self.files)} "
                        f"files in 30 s once its first connection was {how}")

    def pair(self, life, how):
        """Two new apps on one path, after the run's apps have every file: HOW is FIRST-SECOND-LEAVE, where FIRST and
        SECOND are "lend" or "store" (whether each lends its files; the first captures first), and LEAVE what the first
        does once the second has captured: "stay", "stop" (stopCapture), "gone" (deregister and close) or "close".
        The second, and the first unless it left, must each be told of every file once, its own file, with the sent
        bytes; when both have stopped and gone, no file of theirs that the run's own apps do not hold is left."""
        first_kind, second_kind, leave = how.split("-")
        handle = self.handle_of_life
        kill = leave.startswith("kill")
        if leave == "killT" and not os.environ.get("OZU_RESTART_PAIR_NEW"):
            raise Fault("OZU_RESTART_PAIR's LEAVE killT kills into a new version's download: it needs "
                        "OZU_RESTART_PAIR_NEW=1")
        pair = [App(self, "com.example.pairA", kill, first_kind == "lend"),
                App(self, "com.example.pairB", kill, second_kind == "lend")]
        fd_folder = f"/proc/{self.host.process.pid}/fd"
        before = len(os.listdir(fd_folder))
        limit = time.monotonic() + 10
        if leave in ("killR", "killC", "killF"):
            # A kill in the middle of the second's register (R), of its capture (C), or of its filter (F), sent and
            # not yet answered, some milliseconds later.
            delay = float(os.environ.get("OZU_RESTART_PAIR_DELAY", "0.005"))
            first, second = pair
            for app in pair:
                app.connection = demo.Connection(self.port, self.inbox)
                self.apps.append(app)
            self.request(first, 3, "register", {"timeToLive": 3600}, 30, limit)
            self.request(first, 15, "setServiceClassFilter",
                         {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30, limit)
            self.capture(first, handle, demo.BASE_URI, limit)
            first.capturing = True
            if leave == "killR":
                second.connection.send(demo.message(3, "register", {"timeToLive": 3600}, second.name))
            else:
                self.request(second, 3, "register", {"timeToLive": 3600}, 30, limit)
            if leave == "killF":
                second.connection.send(demo.message(15, "setServiceClassFilter",
                                                    {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]},
                                                    second.name))
            elif leave == "killC":
                self.request(second, 15, "setServiceClassFilter",
                             {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30, limit)
                second.connection.send(demo.message(9, "startCapture", {"serviceHandle": handle, "uri": demo.BASE_URI},
                                                    second.name))
            time.sleep(delay)
            self.host.process.send_signal(signal.SIGKILL)
            self.stopped_at = time.monotonic()
            self.note(f"  SIGKILL {delay * 1000:.0f} ms into the second's {leave[4:]} ({self.progress()})")
            self.pair_killed = leave
            return "killed"
        for app in pair:
            app.connection = demo.Connection(self.port, self.inbox)
            self.apps.append(app)
            self.request(app, 3, "register", {"timeToLive": 3600 if kill else 0}, 30, limit)
            if app.lends:
                self.request(app, 66, "setTempFileRootDirectory", {"tempFileRootDirectory": app.temp_root}, 67, limit)
            self.request(app, 15, "setServiceClassFilter",
                         {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30, limit)
            self.capture(app, handle, demo.BASE_URI, limit)
            app.capturing = kill
        first, second = pair
        if kill and os.environ.get("OZU_RESTART_PAIR_NEW"):
            # OZU_RESTART_PAIR_NEW=1: once both capture, a new version of large.bin (OZU_RESTART_BIG bytes) goes on
            # the air, so that the kill comes in the middle of the download that both share, or of its copies.
            # killT waits until both have every file, so that what downloads write meanwhile is the new version's.
            deadline = time.monotonic() + (40 if leave == "killT" else 0.3)
            while time.monotonic() < deadline and not (leave == "killT" and
                                                       all(self.current() <= app.got.keys() for app in pair)):
                self.pump(0.02)
            if leave == "killT" and time.monotonic() >= deadline:
                raise Fault(f"life {life}: the pair did not get every file in 40 s ({self.progress()})")
            self.stop_sender()
            before = self.receiving()
            self.generation += 1
            self.publish("large.bin", int(os.environ.get("OZU_RESTART_BIG", "3000000")))
            self.note(f"broadcast {self.generation}: a new large.bin while the pair captures, during life {life}")
            self.send()
            if leave == "killT":
                # The moment is the download's own, whatever the seed: once the new version's first symbols are
                # stored, and before any app is told of it.
                sent, uri = time.monotonic(), demo.BASE_URI + "large.bin"
                newest = (uri, self.sums[uri][-1])
                while not (begun := sorted(relative for relative, (size, changed) in self.receiving().items()
                                           if size and before.get(relative) != (size, changed))):
                    if time.monotonic() > sent + PAIR_BEGIN_LIMIT:
                        raise Fault(f"life {life}: the new large.bin's download did not begin in {PAIR_BEGIN_LIMIT} s")
                    self.pump(0.01)
                began = time.monotonic()
                at = float(os.environ.get("OZU_RESTART_PAIR_KILL_AT") or self.random.uniform(0.0, 1.0))
                self.pump_for(at)
                self.host.process.send_signal(signal.SIGKILL)
                self.host.process.wait(30)
                self.stopped_at = time.monotonic()
                # Reached only if the kill came before any app was told of the new version: a notice that came
                # before it, and waits unread, counts as well.
                told = {app.name for app in self.apps if newest in app.got}
                while True:
                    try:
                        message = self.inbox.get_nowait()["message"]
                    except queue.Empty:
                        break
                    body = message.get("body", {})
                    if (message["header"]["typeId"] == 22 and body.get("uri") == uri and
                            int(body.get("fileSize", 0)) == self.sizes[uri][-1]):
                        told.add(message.get("appInstanceId", ""))
                if told:
                    raise Fault(f"life {life}: the pair's kill {at:.2f} s after the new large.bin's download began "
                                f"came after it was told to {', '.join(sorted(told))}")
                self.pair_killed = leave
                self.note(f"  SIGKILL {at:.2f} s after the new version's download began, {began - sent:.2f} s after it "
                          f"went on the air, writing {', '.join(begun)} ({self.progress()})")
                return "killed"
        if kill:
            # killA: SIGKILL as soon as the first has every file (the second may still wait for its notice);
            # killN: after N of the second's notices.
            deadline = time.monotonic() + 40
            want = None if leave == "killA" else int(leave[4:])
            while time.monotonic() < deadline:
                if want is None and self.current() <= first.got.keys():
                    break
                if want is not None and len(second.got) >= want:
                    break
                self.pump(0.005)
            self.host.process.send_signal(signal.SIGKILL)
            self.stopped_at = time.monotonic()
            self.note(f"  SIGKILL with {self.progress()}")
            self.pair_killed = leave
            return "killed"
        if leave != "stay":
            self.pump(float(os.environ.get("OZU_RESTART_PAIR_PAUSE", "0.3")))
            if leave == "stop":
                reply = self.request(first, 10, "stopCapture", {"serviceHandle": handle, "uri": demo.BASE_URI},
                                     (79, 30, 27), limit)
                self.note(f"  the first's stopCapture: {reply['header']['typeId']}")
            if leave in ("gone", "close"):
                if leave == "gone":
                    self.request(first, 4, "deregister", {"timeToLive": 0}, 30, limit)
                hang_up(first.connection)
                first.connection = None
            self.apps.remove(first)
        waiting = [app for app in pair if app in self.apps]
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline and not all(self.current() <= app.got.keys() for app in waiting):
            self.pump(0.05)
        for app in pair:
            self.note(f"  {app.name} ({'lends' if app.lends else 'stored'}) got "
                      f"{len(self.current() & app.got.keys())} of {len(self.files)}: {sorted(app.got.values())}")
        short = [app.name for app in waiting if not self.current() <= app.got.keys()]
        if short:
            raise Fault(f"life {life}: pair {how}: {', '.join(short)} did not get every file in 40 s")
        twice = [app.name for app in pair if any(n > 1 for n in app.got.values())]
        if twice:
            raise Fault(f"life {life}: pair {how}: {', '.join(twice)} told of a file twice")
        for app in waiting:
            self.request(app, 10, "stopCapture", {"serviceHandle": handle, "uri": demo.BASE_URI}, (79, 30, 27),
                         time.monotonic() + 10)
            self.request(app, 4, "deregister", {"timeToLive": 0}, 30, time.monotonic() + 10)
            hang_up(app.connection)
            app.connection = None
            self.apps.remove(app)
        time.sleep(3)
        after = len(os.listdir(fd_folder))
        self.note(f"  pair {how}: {before} descriptors before, {after} after")
        received = os.path.join(self.data, RECEIVED)
        left = sorted(os.path.relpath(os.path.join(place, name), received) for place, _, names in os.walk(received)
                      for name in names)
        self.note(f"  received files left: {left}")

    # The DASH service.

    def play(self, life):
        """The player registers for streaming and starts the DASH service: it must be served the MPD and the init
        segment whole. In some lives one of the copies that it read is then damaged, and it must be served that one
        whole again."""
        player = self.player
        player.connection = demo.Connection(self.port, self.inbox)
        limit = time.monotonic() + DASH_LIMIT
        self.request(player, 1, "register", {"timeToLive": 0}, 30, limit)
        self.request(player, 15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": STREAM_CLASS}]},
                     30, limit)
        while True:
            services = self.request(player, 5, "getStreamingServices", None, 18, limit)["body"].get(
                "serviceInfoList", [])
            found = [service for service in services if service["serviceId"] == STREAM_ID]
            if found:
                break
            if time.monotonic() > limit:
                raise Fault(f"life {life}: {STREAM_ID} is not listed {time.monotonic() - self.started:.1f} s after "
                            "the start")
            self.pump(0.1)
        mpd = found[0]["mpdUri"]
        init = mpd.rsplit("/", 1)[0] + "/init.mp4"
        # A start fails while the announcement that a damaged store lost is taken again: the player starts again.
        self.served_whole(life, mpd, init, "after the start", lambda: self.request(
            player, 6, "startStreamingService", {"serviceHandle": found[0]["serviceHandle"]}, 30, limit))
        if self.random.random() < 0.5:
            self.damage_copy(life, mpd, init)

    def served_whole(self, life, mpd, init, when, start=None):
        """Asks for both until each is served whole, within DASH_LIMIT, after `start` and again every START_AGAIN
        seconds while they are not; an answer that is neither whole nor missing is a damaged copy served."""
        limit = time.monotonic() + DASH_LIMIT
        missing, started = {mpd, init}, None
        while missing:
            if start and (started is None or time.monotonic() > started + START_AGAIN):
                start()
                started = time.monotonic()
            for url in sorted(missing):
                body = fetch(url)
                if body is None:
                    continue
                whole = whole_mpd(body) if url == mpd else body == STREAM_INIT
                if not whole:
                    raise Fault(f"life {life}: {url} served damaged {when}: {len(body)} bytes {body[:40]!r}")
                missing.discard(url)
            if missing and time.monotonic() > limit:
                raise Fault(f"life {life}: {', '.join(sorted(missing))} not served whole within {DASH_LIMIT} s "
                            f"{when}")
            if missing:
                self.pump(0.1)
        self.note(f"life {life}: the player was served the MPD and the init segment whole "
                  f"{time.monotonic() - limit + DASH_LIMIT:.1f} s {when}")

    def damage_copy(self, life, mpd, init):
        """Damages the MPD that players read, or the init segment's copy, as it lies in the data folder."""
        drv = os.path.join(self.data, "drv")
        # Only the copies in use: what the storage moved out of a copy's place (a folder that a damage put there) is
        # read by nothing, and after a lost copy the next is written under a new number, so the newest is served.
        def in_use(paths):
            return sorted((path for path in paths if not path.endswith(ASIDE) and os.path.isfile(path)),
                          key=lambda path: -os.path.getmtime(path))
        copies = {"the MPD as served": in_use(os.path.join(place, name) for place, _, names in
                                              os.walk(os.path.join(drv, "DashRoot")) for name in names
                                              if name.endswith(".mpd")),
                  "the init segment's copy": in_use(os.path.join(drv, "service_discovery", name) for name in
                                                    os.listdir(os.path.join(drv, "service_discovery"))
                                                    if name.startswith("initSeg_"))}
        what = self.random.choice(sorted(copies))
        kind = self.random.choice(COPY_DAMAGES)
        if not copies[what]:
            raise Fault(f"life {life}: {what} is not in the data folder")
        path = copies[what][0]
        size = os.path.getsize(path)
        if kind in ("cut", "emptied"):
            os.truncate(path, size // 2 if kind == "cut" else 0)
        elif kind == "removed":
            os.remove(path)
        elif kind == "same-size":
            before = os.stat(path)
            with open(path, "r+b") as file:
                file.write(b"x" * size)
            os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        else:
            with open(path + ".other", "wb") as file:
                file.write(bytes(self.random.randrange(256) for _ in range(size)))
            os.replace(path + ".other", path)
        self.note(f"life {life}: {what} {os.path.relpath(path, self.data)} {kind} while it is served")
        self.served_whole(life, mpd, init, f"after {what} was {kind}")

    def new_app(self, life, handle, limit):
        """An app that the middleware has never seen registers and captures, and leaves without a timeToLive."""
        app = self._new or self.new_connection(life)
        self.capture(app, handle, demo.BASE_URI, limit)
        self.request(app, 4, "deregister", {"timeToLive": 0}, 30, limit)
        hang_up(app.connection)
        self._new = None

    def until_stop(self, life):
        """Takes files until the stop: at a time, or just after a file's acknowledgement; by SIGTERM or SIGKILL."""
        at_file = self.random.random() < 0.3
        stop_at = time.monotonic() + self.random.uniform(*STOP_AFTER)
        how = self.random.choice(["SIGTERM", "SIGKILL"])
        if HTTP and not self.crowd:
            # A file listed, served over HTTP, before the stop (see AWAY_WAIT): the moment drawn comes as late after.
            away_began = time.monotonic()
            self.away_while_sent(life)
            stop_at += time.monotonic() - away_began
        # A crowd's keeper holds a file in its pool at every stop, which its pool asks for again after the restart,
        # so that the restore waits for the answer (see `held`) whatever the moment drawn: the first life waits for
        # the file of the keeper's own path. A file of the demo's path may be another app's download, whose temporary
        # files are not the keeper's.
        keeper_waits = self.keeper is not None and not self.kept
        # Some SIGKILLs come instead at the first write into a draft of the stores from the start of the checks' end,
        # or DRAFT_WAIT seconds past the moment drawn.
        aimed = self.aim and not self.lone and not self.crowd
        at_draft = (not aimed and how == "SIGKILL" and not self.lone and not self.crowd
                    and self.late_random.random() < DRAFT_SHARE)
        # As many SIGTERMs come so: the stop lets the whole write under way end, and leaves every store whole.
        termed = (not aimed and how == "SIGTERM" and not self.lone and not self.crowd
                  and self.term_random.random() < DRAFT_SHARE)
        if at_draft or termed:
            draws = self.term_random if termed else self.fold_random
            folds = draws.random() < FOLD_SHARE and hasattr(self, "handle_of_life")
            at_draft = self.kill_at_draft(stop_at + (FOLD_WAIT if folds else DRAFT_WAIT), folds,
                                          draws=self.term_random if termed else None,
                                          how=signal.SIGTERM if termed else signal.SIGKILL)
        if aimed:
            how = "SIGKILL"
            parts = (self.aim.split(":", 2) + [None, None])[:3] if self.aim != "drawn" else [None, None, None]
            # A renumbering is drawn only where the map of served files holds entries to move (see HTTP).
            target = parts[0] or self.aim_random.choice(sorted(t for t in AIMS if HTTP or t != RENUMBERING))
            self.aimed = (target, parts[1], parts[2])
            folds = target == "app-table" and hasattr(self, "handle_of_life")
            # A life never writes the service database whole while it holds the service: its kill comes at the
            # moment drawn, and a start of its own is killed inside that write (see `aimed_start_kill`).
            wait = FOLD_WAIT if folds else 0 if target in ("service-database", RENUMBERING) else AIM_WAIT
            at_draft = self.kill_at_draft(stop_at + wait, folds, AIMS[target])
        while not at_draft and (time.monotonic() < stop_at or (self.keeper is not None and not self.kept)):
            if self.pump(0.02) == "acknowledged" and at_file and (self.kept or self.keeper is None):
                time.sleep(self.random.uniform(0, 0.05))
                break
            if time.monotonic() > stop_at + KEEPER_LIMIT:
                raise Fault(f"life {life}: the crowd's keeper got no file in {KEEPER_LIMIT} s past the stop drawn")
            if self.host.process.poll() is not None:
                raise Fault(f"life {life}: the middleware stopped on its own: {self.last_log_lines()}")
        late = not at_draft and not self.lone and not self.crowd and self.late_random.random() < LATE_SHARE
        if late:
            self.register_at_stop(life)
        self.stopped_at = time.monotonic()
        if at_draft and how == "SIGTERM":
            try:
                status = self.host.process.wait(TERM_LIMIT)
            except subprocess.TimeoutExpired:
                raise Fault(f"life {life}: SIGTERM amid a whole write did not end the middleware in {TERM_LIMIT} s") \
                    from None
            if status != 0:
                raise Fault(f"life {life}: the middleware ended with status {status} on SIGTERM amid a whole write")
        elif at_draft:
            pass  # killed already
        elif how == "SIGTERM":
            self.host.process.terminate()
            try:
                status = self.host.process.wait(TERM_LIMIT)
            except subprocess.TimeoutExpired:
                raise Fault(f"life {life}: SIGTERM did not end the middleware in {TERM_LIMIT} s") from None
            if status != 0:
                raise Fault(f"life {life}: the middleware ended with status {status} on SIGTERM")
        else:
            self.host.process.send_signal(signal.SIGKILL)
        self.note(f"life {life}: {how} {time.monotonic() - self.started:.1f} s after the start"
                  + (", after a file" if at_file else "") + (", after the keeper's own file" if keeper_waits else "")
                  + (f", amid {self.late[0].name}'s {self.late[1]}" if late else "")
                  + (f", {at_draft}" if at_draft else "") + f" ({self.progress()})")
        if late:
            self.answered_at_stop()

    def away_while_sent(self, life):
        """A retained app that captures hangs up, a new version goes on the air, and once the middleware holds it
        (or AWAY_WAIT seconds after) the app comes back and lists it, fetching it over HTTP: the map of served files
        then holds an entry for a renumbering to move (see AWAY_WAIT)."""
        away = [app for app in self.apps if app.retained and app.capturing and app.connection]
        if not away:
            self.note(f"life {life}: no retained app captures, so none is away while a new version comes")
            return
        app = away[0]
        hang_up(app.connection)
        app.connection = None
        self.pump_for(0.5)
        before = self.current()
        self.change()
        self.send()
        (uri, digest), = self.current() - before
        size = self.sizes[uri][self.sums[uri].index(digest)]
        received = os.path.join(self.data, RECEIVED)
        deadline = time.monotonic() + AWAY_WAIT
        held = False
        while not held and time.monotonic() < deadline:
            self.pump(0.2)
            held = any(os.path.getsize(path) == size and demo.md5(path) == digest
                       for path in (os.path.join(place, name) for place, _, names in os.walk(received)
                                    for name in names) if os.path.isfile(path))
        fetched = self.fetched
        app.connection = demo.Connection(self.port, self.inbox)
        limit = time.monotonic() + demo.LIMIT_SECONDS
        self.request(app, 3, "register", {"timeToLive": 3600}, 30, limit)
        if app.lends:
            self.request(app, 66, "setTempFileRootDirectory", {"tempFileRootDirectory": app.temp_root}, 67, limit)
        self.request(app, 15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]},
                     30, limit)
        self.adopt_listed(app, limit)
        self.note(f"life {life}: {app.name} away while {uri.rsplit('/', 1)[-1]} of {size} bytes came"
                  + ("" if held else f" (not held in {AWAY_WAIT:.0f} s)") + f", then listed and fetched "
                  f"{self.fetched - fetched} over HTTP")

    def kill_at_draft(self, deadline, folds=False, store=None, draws=None, how=signal.SIGKILL):
        """Takes files until the k-th write into a draft of the stores (k drawn from 1 to DRAFT_WRITES, so that the
        kills reach past the first store that a life writes whole), and kills the middleware as inotify tells of it;
        past the deadline, kills it all the same. With `folds`, the app of the kill drives the app table's log past
        its room meanwhile (see FOLD_SHARE). With `store`, a pattern of the stores, the kill comes at the k-th write
        into the drafts of those stores alone, each beside its store (see AIMS). `how`: the signal, SIGTERM drawing k
        from `draws`. Tells which."""
        # A store's draft lies beside it; a log's, begun anew, beside the log.
        folders = [os.path.join(self.data, folder) for folder in (STORES, DRAFTS, "drv/reliable_data_storage.changes")]
        watch = DraftWatch([folder for folder in folders if os.path.isdir(folder)], os.path.join(self.data, DRAFTS))
        hit, seen = [], []
        pid = self.host.process.pid
        writes = (self.aim_random if store else draws or self.late_random).randint(1, DRAFT_WRITES)

        def kill(path):
            if store:
                # Each write into a draft of the store aimed at counts.
                if not fnmatch.fnmatch(draft_store(path, self.data), store):
                    return
                seen.append(path)
            # Amid a fold, only the drafts of whole tables count (each its own name in the folder of drafts; a log
            # begun anew takes one name each time), so that the kill comes within the app table's whole write.
            elif folds and os.path.dirname(path) != folders[1]:
                return
            elif path not in seen:
                seen.append(path)
            if not hit and len(seen) >= writes:
                hit.append(os.path.relpath(path, self.data))
                os.kill(pid, how)
        watch.on_write = kill
        folder = self.fold_writer(deadline) if folds else None
        while not hit and time.monotonic() < deadline and self.host.process.poll() is None:
            try:
                if folder is None or next(folder, None) is None:
                    self.pump(0.02)
            except (OSError, Fault):
                # An acknowledgement or a request that the watcher's kill overtook: the connection is gone with the
                # middleware.
                if not hit:
                    raise
        watch.on_write = None
        watch.close()
        fold = ""
        if folds:
            app, answered, asked, changes = self.fold
            fold = f", amid {app.name}'s {changes} changes of a long path's capture"
            hang_up(app.connection)
            app.connection = None
            self._new = None
        if not hit:
            self.host.process.send_signal(how)
            if store:
                return f"no draft of {store} written {len(seen)} times by the moment drawn and the wait after it" + fold
            return "no draft written by the moment drawn and DRAFT_WAIT after it" + fold
        if store:
            self.aim_hits += 1
            return f"at write {writes} into the drafts of {store}, of {hit[0]}" + fold
        return f"at a write of the draft {hit[0]}, the last of {writes} drafts written" + fold

    def fold_writer(self, deadline):
        """A retained app of the kill's own that captures and stops a long path of its own, a change of the app table's
        log each time; yields after each answer. `fold` follows what is pending after each."""
        life = self.life_number
        app = App(self, f"{FOLD_APP}{life}", True, False)
        app.connection = demo.Connection(self.port, self.inbox)
        self._new = app
        self.fold = (app, [], [], 0)
        self.request(app, 3, "register", {"timeToLive": 3600}, 30, deadline)
        self.request(app, 15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]},
                     30, deadline)
        uri = demo.BASE_URI + "fold/" + "f" * FOLD_PATH_BYTES + f"/{life}"
        changes = 0
        while True:
            capture = changes % 2 == 0
            after = [uri] if capture else []
            self.fold = (app, self.fold[1], after, changes)
            if capture:
                reply = self.request(app, 9, "startCapture", {"serviceHandle": self.handle_of_life, "uri": uri},
                                     (30, 27), deadline)
            else:
                reply = self.request(app, 10, "stopCapture", {"serviceHandle": self.handle_of_life, "uri": uri},
                                     (79, 30, 27), deadline)
            if reply["header"]["typeId"] not in (30, 79):
                raise Fault(f"life {life}: {app.name}'s {'capture' if capture else 'stop'} of its long path refused")
            changes += 1
            self.fold = (app, after, after, changes)
            yield changes

    def fold_comes_back(self, life):
        """The app whose changes the last kill cut into amid a fold registers again: the path that its last answered
        change left pending is pending (or the one that the kill cut into, which may have been stored), but where the
        damage of the store of the captures took it; then it leaves for good."""
        app, answered, asked, changes = self.fold
        self.fold = None
        limit = self.registers_again(app, life, "whose changes the last kill cut into amid a fold")
        reply = self.request(app, 68, "listPendingDownloads", None, 69, limit)
        sources = [entry.get("sourceUri") for entry in reply.get("body", {}).get("pendingDownloadsList", [])]
        self.note(f"life {life}: {app.name}, after {changes} answered changes, has {len(sources)} paths pending")
        if sources not in (answered, asked) and not self.captures_damaged():
            raise Fault(f"life {life}: {app.name}, after {changes} answered changes amid a fold, has pending "
                        f"{[source[-24:] for source in sources]}, not {[source[-24:] for source in answered]}")
        self.leaves(app, sources, limit)

    def registers_again(self, app, life, whose):
        """An app that a stop cut into registers again, retained, on a connection of its own: the life's limit."""
        app.connection = demo.Connection(self.port, self.inbox)
        self._new = app
        limit = self.limit(life)
        reply = self.request(app, 3, "register", {"timeToLive": 3600}, (30, 27), limit)
        if reply["header"]["typeId"] != 30:
            raise Fault(f"life {life}: {app.name}, {whose}, is refused")
        return limit

    def leaves(self, app, sources, limit):
        """The app stops the captures of `sources` and leaves for good."""
        for source in sources:
            self.request(app, 10, "stopCapture", {"serviceHandle": self.handle_of_life, "uri": source}, (79, 30, 27),
                         limit)
        self.request(app, 4, "deregister", {"timeToLive": 0}, 30, limit)
        hang_up(app.connection)
        app.connection = None
        self._new = None

    def register_at_stop(self, life):
        """A new retained app registers, or registers and captures the demo's path, as the stop comes: the signal
        follows its last request by 0 to LATE_WINDOW seconds."""
        app = App(self, f"com.example.late{life}", True, False)
        app.connection = demo.Connection(self.port, self.inbox)
        self._new = app
        step = self.late_random.choice(["register", "capture"])
        if step == "capture":
            limit = time.monotonic() + RESTART_LIMIT
            reply = self.request(app, 3, "register", {"timeToLive": 3600}, (30, 27), limit)
            if reply["header"]["typeId"] != 30:
                raise Fault(f"life {life}: {app.name} is refused")
            self.request(app, 15, "setServiceClassFilter",
                         {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30, limit)
            app.connection.send(demo.message(9, "startCapture",
                                             {"serviceHandle": self.handle_of_life, "uri": demo.BASE_URI}, app.name))
        else:
            app.connection.send(demo.message(3, "register", {"timeToLive": 3600}, app.name))
        time.sleep(self.late_random.uniform(0, LATE_WINDOW))
        self._new = None
        app.answered = False
        self.late = (app, step)

    def answered_at_stop(self):
        """Whether the middleware answered the last request of the app that the stop cut into, before it ended: the
        connection's reader has read everything by the time the connection is gone."""
        app, step = self.late
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline and not any(
                value["message"].get("appInstanceId") == app.name and value["message"]["header"]["typeId"] == 30
                for value in list(self.inbox.queue)):
            time.sleep(0.05)
        answers = [value["message"] for value in list(self.inbox.queue)
                   if value["message"].get("appInstanceId") == app.name]
        # Of a capture, the answers to the registration and the filter have been taken: what is left answers it.
        app.answered = any(message["header"]["typeId"] == 30 for message in answers)
        hang_up(app.connection)
        app.connection = None
        self.note(f"  {app.name}'s {step} was {'answered' if app.answered else 'not answered'} before the stop")

    def late_comes_back(self, life):
        """The app whose registration or capture the last stop cut into registers again and is served: its capture,
        where it was answered, is pending again as any retained app's, but where the damage of the store of the
        captures took it; where it was not, none or the one it asked for is. Then it leaves for good."""
        app, step = self.late
        self.late = None
        limit = self.registers_again(app, life, f"whose {step} the last stop cut into")
        self.request(app, 15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]},
                     30, limit)
        sources = []
        # Only a capture that was answered, and whose store no damage took, is awaited: else one look.
        awaited = step == "capture" and app.answered and not self.captures_damaged()
        deadline = limit if awaited else time.monotonic()
        while True:
            reply = self.request(app, 68, "listPendingDownloads", None, 69, limit)
            sources = [entry.get("sourceUri") for entry in reply.get("body", {}).get("pendingDownloadsList", [])]
            if demo.BASE_URI in sources or time.monotonic() >= deadline:
                break
            self.pump(0.2)
        self.note(f"life {life}: {app.name}, whose {step} the last stop cut into, is served; pending {sources}")
        if any(source != demo.BASE_URI for source in sources) or (step == "register" and sources):
            raise Fault(f"life {life}: {app.name}, whose {step} the last stop cut into, has pending {sources}, which "
                        "it never asked for")
        if awaited and demo.BASE_URI not in sources:
            raise Fault(f"life {life}: {app.name}'s capture, answered before the stop, is not pending again")
        self.leaves(app, sources, limit)

    def said_no_damage(self, life):
        """A life whose start found no store damaged by the run has no line of a store that found itself damaged."""
        with open(self.log.name, errors="replace") as log:
            log.seek(self.log_start)
            lines = [line for line in log.read().splitlines() if SELF_DAMAGE.search(line)]
        if lines:
            raise Fault(f"life {life} started on stores that no damage touched, but: {' | '.join(lines[:3])}")

    def finish(self):
        limit = time.monotonic() + FINAL_LIMIT
        while not all(self.current() <= app.got.keys() for app in self.apps):
            if time.monotonic() > limit:
                missing = [f"{app.name}: " + ", ".join(sorted(uri.rsplit("/", 1)[-1] for uri, _ in
                                                              self.current() - app.got.keys()))
                           for app in self.apps if not self.current() <= app.got.keys()]
                raise Fault(f"the last life did not give every app every file in {FINAL_LIMIT} s: "
                            + "; ".join(missing))
            self.pump(0.05)
        if PROGRESS:
            self.check_progress()

    def check_progress(self):
        """OZU_RESTART_PROGRESS=1: the reports of the last life that the captures that asked for them are owed."""
        counts = {app.name: getattr(app, "progress_lives", {}).get(self.life_number, 0) for app in self.apps}
        asked = [app for app in self.apps if getattr(app, "progress_asked", False)]
        # A report is owed to a capture that asked where another app was told of the progress of a file well after
        # that capture was in place, and before the file came to it: the download was on its way for it then.
        owed = {}
        for app in asked:
            since = getattr(app, "in_place", {}).get(self.life_number)
            if counts[app.name] or since is None:
                continue
            told = getattr(app, "told_at", {})
            owed[app.name] = sorted({f"{uri.rsplit('/', 1)[-1]} to {name[12:]} {at - since:.1f} s after"
                                     for life, at, name, uri in self.reports
                                     if life == self.life_number and name != app.name and at >= since + REPORT_SLACK
                                     and at < told.get((life, uri), -1)})
        # A report is due only where a download ran in this life for a capture that asked: a file that no app had
        # before came to one that asked. A file that came in an earlier life, told again or listed, is no download.
        downloaded = sorted(uri.rsplit("/", 1)[-1] for (uri, _), (life, _, asking) in self.first_told.items()
                            if life == self.life_number and asking)
        self.note(f"life {self.life_number}: progress reports "
                  + ", ".join(f"{name[12:]} {count}" for name, count in counts.items())
                  + f"; downloaded for a capture that asked: {', '.join(downloaded) or 'nothing'}")
        if downloaded and not any(counts.values()) and os.environ.get("OZU_RESTART_BIG"):
            raise Fault(f"life {self.life_number}: no progress report reached any app, though "
                        + ", ".join(app.name[12:] for app in asked) + " asked for them and "
                        + ", ".join(downloaded) + " came in this life")
        for name, reports in owed.items():
            if reports:
                raise Fault(f"life {self.life_number}: progress reports reached "
                            + ", ".join(f"{other[12:]} {count}" for other, count in counts.items())
                            + f": {name[12:]}, whose capture asked for them, got none, though reports of a file that "
                            f"came to it later went meanwhile ({', '.join(reports[:3])} its capture)")

    def progress(self):
        return ", ".join(f"{app.name[12:]} {len(self.current() & app.got.keys())}/{len(self.files)}"
                         for app in self.apps)

    # Messages.

    def request(self, app, type_id, kind, body, replies, limit):
        replies = replies if isinstance(replies, tuple) else (replies,)
        app.connection.send(demo.message(type_id, kind, body, app.name))
        app.reply = None
        app.awaited = replies
        while app.reply is None:
            if self.host.process.poll() is not None:
                raise Fault(f"life {self.life_number}: the middleware stopped during {app.name}'s {kind}, status "
                            f"{self.host.process.returncode}: {self.last_log_lines()}")
            if time.monotonic() > max(limit, self.started) + demo.LIMIT_SECONDS:
                raise Fault(f"life {self.life_number}: no answer to {app.name}'s {kind}")
            self.pump(0.02)
        return app.reply

    def receiving(self):
        """What downloads write into now: the files in the scratch folders (see RECEIVING) and those that the apps
        lent, each path relative to the run's folder with its size and time of change."""
        found = {}
        for folder in (self.data, os.path.join(self.work, "apps")):
            for place, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(place, name)
                    relative = os.path.relpath(path, self.work)
                    if folder != self.data or RECEIVING.search(relative):
                        try:
                            state = os.lstat(path)
                        except FileNotFoundError:
                            continue  # gone just now
                        found[relative] = (state.st_size, state.st_mtime_ns)
        return found

    def pump_for(self, seconds):
        """Handles what comes for `seconds`."""
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            self.pump(left)

    def pump(self, seconds):
        """Handles what comes within `seconds`: what it was, of the last message."""
        try:
            value = self.inbox.get(timeout=seconds)
        except queue.Empty:
            return None
        message = value["message"]
        if self.trace:
            self.trace.write(f"{time.monotonic() - self.started:.2f} {json.dumps(message)}\n")
        name, type_id = message.get("appInstanceId", ""), message["header"]["typeId"]
        app = next((app for app in self.apps + [self.keeper, self.player] + getattr(self, "quitters", [])
                    if app and app.name == name), None)
        if app is None:
            app = getattr(self, "_new", None)
        body = message.get("body", {})
        # The answers to acknowledgements and lendings name the service by its id, and answer no request awaited.
        answers_file = type_id == 30 and isinstance(body.get("serviceHandle"), str)
        if app and not answers_file and type_id in getattr(app, "awaited", ()) and app.reply is None:
            app.reply = message
            app.awaited = ()
            return "reply"
        if type_id == 64 and self.held is not None and body.get("usedTempFileUriList"):
            self.held.append((name, body))  # a pool's request after the restart, which the restore waits for
        elif type_id == 64:
            # The platform's side of an app lends it files whether the app is connected or not.
            self.lend(name, body)
        elif type_id == 54 and app in self.apps:
            app.progress_lives = getattr(app, "progress_lives", {})
            app.progress_lives[self.life_number] = app.progress_lives.get(self.life_number, 0) + 1
            self.reports.append((self.life_number, time.monotonic(), app.name, body.get("fileUri", "")))
        elif type_id == 22 and (value.get("platform") or (app in self.apps and app.connection is None)):
            pass  # for an app that is away, which the middleware tells again once it is back, and lists meanwhile
        elif type_id == 22 and app in self.apps:
            return self.take(app, body)
        elif type_id == 22 and app in getattr(self, "quitters", []):
            app.after_stop = getattr(app, "after_stop", []) + [body.get("uri")]
        elif type_id == 22 and app is not None and app is self.keeper and body.get("uri", "").startswith(KEEPER_URI):
            self.kept += 1
        elif type_id == 22:
            pass  # the new app of a check, gone already
        return None

    def lend(self, name, request):
        folder = os.path.join(self.work, "apps", name)
        os.makedirs(folder, exist_ok=True)
        free = []
        for _ in range(int(request.get("count", 0))):
            self.lent += 1
            path = os.path.join(folder, str(self.lent))
            open(path, "wb").close()
            free.append({"fileUri": path})
        used = [{"fileUri": entry["fileUri"]} for entry in request.get("usedTempFileUriList", [])]
        self.host.tell(demo.message(65, "tempFileResponse",
                                    {"serviceId": request.get("serviceId", ""), "freeList": free, "usedList": used},
                                    name))

    def take(self, app, body):
        uri, location, size = body["uri"], body["downloadLocation"], int(body.get("fileSize", 0))
        # An app that lends its files is told of its own, never of those of the app whose download it rode on; with
        # the files served over HTTP, every app is told of the middleware's own.
        own = os.path.realpath(app.temp_root) + os.sep
        received = os.path.join(self.data, RECEIVED) + os.sep
        if HTTP and not os.path.normpath(location).startswith(received):
            raise Fault(f"life {self.life_number}: {app.name} is told of {uri.rsplit('/', 1)[-1]} in {location}, "
                        f"not in the middleware's folder of received files {received}, as files served over HTTP are")
        if app.lends and not HTTP and not os.path.realpath(location).startswith(own):
            raise Fault(f"life {self.life_number}: {app.name} is told of {uri.rsplit('/', 1)[-1]} in {location}, "
                        "not in a file that it lent")
        found = self.check_whole(uri, location, size, f"{app.name}'s available")
        key = (uri, found)
        if key in app.listed:
            # Listed before its notice came: the notice tells of the same file, which the app now acknowledges.
            app.listed.discard(key)
            app.got[key] -= 1
        elif key in app.got:
            acked = app.acked.get(key)
            forgiven = (acked and acked[0] < self.life_number and
                        (not app.retained or self.lost_with_a_store(app, acked[0], acked[1], uri) or
                         (self.stopped_at is not None and self.stopped_at - acked[1] < ACK_GRACE)))
            if not forgiven:
                raise Fault(f"life {self.life_number}: {app.name} got {uri.rsplit('/', 1)[-1]} again"
                            + (f" (first in life {acked[0]})" if acked else ""))
            self.note(f"  {app.name} got {uri.rsplit('/', 1)[-1]} again after the restart, as it may")
        # A file first told by a notice in this life was whole nowhere before it, so downloaded in this life: a
        # progress report is due where its notice came to an app whose capture of this life had asked for them.
        first = self.first_told.setdefault(key, [self.life_number, True, False])
        # Each file's first notice of the life.
        app.told_at = getattr(app, "told_at", {})
        app.told_at.setdefault((self.life_number, uri), time.monotonic())
        if first[:2] == [self.life_number, True] and getattr(app, "asked_in", None) == self.life_number:
            first[2] = True
        app.got[key] = app.got.get(key, 0) + 1
        app.acked[key] = (self.life_number, time.monotonic())
        if not app.lends or HTTP:
            self.locations.add(location)
        app.connection.send(demo.message(75, "fileAvailableResponse",
                                         {"serviceId": body.get("serviceId", ""), "fileUri": uri,
                                          "sourceUri": body.get("sourceUri", ""), "result": "SUCCESS"}, app.name))
        return "acknowledged"

    def lost_with_a_store(self, app, life, at, uri):
        """Whether a damaged store may have lost that the app got a file in that life. A lone run is exact: a start on
        a damaged store of what the apps were told of loses what came before it, which the middleware fetches and tells
        again once, in that life or a later one; the repeat is the file's last reception then, after the damage, and a
        second one is a fault, as is a repeat after the damage of another store."""
        # A file acknowledged while the stores' file system was full (OZU_RESTART_LIVE_FILL) may not have been noted as
        # told: it may come again once after the restart. So may one acknowledged just before the fill began, as the
        # fill follows the life's last file at once and the middleware notes an acknowledgement after it comes, as
        # before a stop (ACK_GRACE). One acknowledged earlier was noted.
        if life == getattr(self, "filled_life", None) and at >= self.filled_since - ACK_GRACE:
            return True
        # So may one acknowledged while the folder of that store was read-only, or just before it turned so; but the
        # middleware must have said in a line that it could not store the acknowledgement.
        if any(first <= life and (last is None or life <= last) and (life > first or at >= since - ACK_GRACE)
               for first, since, last in self.read_only_told):
            if not self.said_unstored_acknowledgement(app, uri, life):
                raise Fault(f"life {self.life_number}: {app.name} got {uri.rsplit('/', 1)[-1]} again, acknowledged "
                            f"in life {life} while its store was read-only, and no line said that the acknowledgement "
                            "could not be stored")
            return True
        if self.lone:
            return life < self.damage_life and any(relative.startswith(TOLD_STORES) for relative, _ in self.damaged)
        return self.damaged_since.get(app.name)

    def app_table_unstored_at_end(self, life):
        """Whether a line of that life said that the app table could not be written, and none after it that it was
        written again. Only the life's last start counts: its quick starts came before it, and what a start holds in
        memory alone a later one neither holds nor tells of, as it starts from the table and the log on file."""
        unstored, within = False, None
        with open(self.log.name, errors="replace") as log:
            for line in log:
                if line.startswith("--- life "):
                    within = int(line[len("--- life "):].split(",")[0].split()[0])
                    unstored = False if within == life else unstored
                elif within == life and APP_TABLE_UNSTORED in line:
                    unstored = True
                elif within == life and APP_TABLE_STORED in line:
                    unstored = False
        return unstored

    def said_unstored_acknowledgement(self, app, uri, life):
        """Whether a line of the log of that life, its quick starts with it, says that the app's acknowledgement of the
        file could not be stored, or the line of another that tells of every such change after it too, as the first of
        a stretch of failing writes does, and the start ended before a line told that the changes held in memory were
        stored: a stretch closed so stored every acknowledgement in it, and one made after it was stored as any other.
        A line of another life tells of another acknowledgement."""
        told = f"The acknowledgement of {uri} by APP {app.name} could not be stored"
        within, held, ended_held = None, False, False
        with open(self.log.name, errors="replace") as log:
            for line in log:
                if line.startswith("--- life "):
                    # Each start holds its own changes: what one held when it ended is lost, whatever the next does.
                    ended_held = ended_held or (within == life and held)
                    within, held = int(line[len("--- life "):].split(",")[0].split()[0]), False
                elif within != life:
                    continue
                elif told in line or (" could not be stored in " in line and UNSTORED_STRETCH in line):
                    held = True
                elif UNSTORED_STORED.search(line):
                    held = False
        return ended_held or (within == life and held)

    def check_whole(self, uri, location, size, what):
        if uri not in self.sums:
            raise Fault(f"{what} {uri} was never sent")
        try:
            found = demo.md5(location, size)
        except OSError:
            found = None
        if found not in self.sums[uri]:
            raise Fault(f"{what} {uri} in {location} is damaged or gone: {size} bytes, MD5 {found}")
        return found

    def last_log_lines(self):
        with open(self.log.name, errors="replace") as log:
            return " | ".join(log.read().splitlines()[-3:])

    def said_what_dropped(self, life):
        """The rule asks for a line on what was dropped: a damaged or removed store that no line of the life names
        fails the run, but for a store read only when it is used, or one removed whose absence reads as empty, which
        is told."""
        with open(self.log.name, errors="replace") as log:
            log.seek(self.log_start)
            text = log.read()
        told = [line for line in text.splitlines() if DROPPED.search(line)]
        # A log of changes goes with its table: a line that names the table dropped tells of the log too.
        # A table dropped with another store (the stored service ids with the app table) may be named alone.
        # A removed MPD or init segment goes with the service description database, or its log, dropped.
        def told_with(relative, kind):
            table = relative.replace(".changes/", "/").removesuffix(".log")
            fragment = kind == "removed" and any(fnmatch.fnmatch(relative, pattern) for pattern in FRAGMENTS)
            return [relative, table, *(SERVICE_DATABASE if fragment else ())]
        named = {store for relative, kind in self.damaged for store in told_with(relative, kind)
                 if any(names(store, line) for line in told)}
        silent = [(relative, kind) for relative, kind in self.damaged
                  if not any(store in named for store in told_with(relative, kind))]
        lazy = {relative: why for relative, kind in silent
                for pattern, why in list(LAZY.items()) + list(
                    EMPTY_WHEN_ABSENT.items() if kind == "removed" or kind.endswith((NO_RECORD, REORDERED)) else ())
                if fnmatch.fnmatch(relative, pattern)}
        for relative, why in lazy.items():
            self.note(f"  no line of life {life} names {relative}, {why}")
        unsaid = [relative for relative, _ in silent if relative not in lazy]
        if unsaid:
            raise Fault(f"life {life}: no line names the damaged {', '.join(unsaid)}")
        # A store that another one takes with it may go, but not for versions that this build reads.
        refused = [line for line in told if VERSION_REFUSED.search(line)]
        dropped = [relative for relative in self.layout_kept if any(names(relative, line) for line in refused)]
        if dropped:
            raise Fault(f"life {life}: a line tells of {', '.join(dropped)} as dropped for its versions, which this "
                        "build reads")


class DraftWatch:
    """Watches the drafts in the folders (inotify): a draft that was written to, and then deleted without being renamed
    into place, is a whole write given up in its middle. A new folder is watched as it comes."""
    MODIFY, OPEN, MOVED_FROM, MOVED_TO, CREATE, DELETE, OVERFLOW, FOLDER = (0x2, 0x20, 0x40, 0x80, 0x100, 0x200, 0x4000,
                                                                           0x40000000)

    def __init__(self, folders, drafts=None, opens=False):
        """`drafts`: a folder whose every file is a draft, as the stores' own folder of drafts. `opens`: tells of each
        file opened or made too (`on_begin`), as a write begins."""
        self.drafts = drafts
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders, self.written, self.given_up, self.overflow = {}, set(), [], False
        self.on_write = None  # called on the watcher's thread with the path of each write into a draft
        self.on_place = None  # called so with the path of each write into a store or a log in place, and of each
        # store renamed into place
        self.on_begin = None  # called so with the path of each file opened or made, with `opens`
        self.mask = self.MODIFY | self.MOVED_FROM | self.MOVED_TO | self.CREATE | self.DELETE | (self.OPEN if opens
                                                                                                 else 0)
        for folder in folders:
            for place, _, _ in os.walk(folder):
                self.watch(place)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def watch(self, folder):
        number = self.libc.inotify_add_watch(self.fd, folder.encode(), self.mask)
        if number >= 0:
            self.folders[number] = folder

    def read(self):
        while not self.stop.is_set():
            if not select.select([self.fd], [], [], 0.1)[0]:
                continue
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            at = 0
            while at + 16 <= len(data):
                number, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
                at += 16 + length
                path = os.path.join(self.folders.get(number, "?"), name)
                if mask & self.OVERFLOW:
                    self.overflow = True
                elif mask & self.FOLDER:
                    if mask & self.CREATE:
                        self.watch(path)
                elif mask & (self.OPEN | self.CREATE):
                    if self.on_begin:
                        self.on_begin(path)
                elif (".draft." not in name and not name.endswith(".new")
                      and self.folders.get(number) != self.drafts):
                    if mask & (self.MODIFY | self.MOVED_TO) and self.on_place:
                        self.on_place(path)  # a store or a log written in place, or a store renamed into place
                elif mask & self.MODIFY:
                    self.written.add(path)
                    if self.on_write:
                        self.on_write(path)
                elif mask & self.MOVED_FROM:
                    self.written.discard(path)
                elif mask & self.DELETE and path in self.written:
                    self.written.discard(path)
                    self.given_up.append(path)

    def close(self):
        """The drafts given up in their middle."""
        self.stop.set()
        self.thread.join()
        os.close(self.fd)
        return self.given_up


def own_mounts():
    """Makes the run's mounts its own, as scripts/storage-faults' tests do: a mount namespace of its own whose mounts
    are all private, so that none that it makes reaches the machine outside, and each goes with the run. Empty where
    it may; else why not. Made before any thread starts, since a thread keeps the mounts that it started with."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        return f"no mount namespace can be made here: {os.strerror(ctypes.get_errno())}"
    if libc.mount(None, b"/", None, 0x4000 | 0x40000, None) != 0:  # MS_REC | MS_PRIVATE
        error = ctypes.get_errno()
        return ("the mounts here cannot be made private, so that a mount of the run could reach the machine outside: "
                + os.strerror(error) + (" (the root is no mount point, as in a chroot)" if error == errno.EINVAL
                                        else ""))
    return ""


def unmount_below(folder):
    """Unmounts what the run mounted below its folder, the innermost first, so that the folder can go."""
    with open("/proc/self/mountinfo") as table:
        points = [line.split()[4] for line in table]
    for point in sorted((point for point in points if point.startswith(folder + "/")), key=len, reverse=True):
        subprocess.run(["umount", "-l", point], stderr=subprocess.DEVNULL)


def needs_mounts(options):
    """Whether the run mounts: a folder made read-only or put on a small disk, before a start or during a life."""
    kinds = [text.rsplit("=", 1)[-1] for text in options.damage + os.environ.get("OZU_RESTART_LIVE", "").split(";")]
    return bool(os.environ.get("OZU_RESTART_LIVE_RO")) or bool(options.aim) or any(
        kind == "readonly" or kind.startswith("full") for kind in kinds)


def whole_mpd(body):
    """Whether the body is a whole MPD: a document whose root is an MPD that holds a Period."""
    try:
        root = xml.etree.ElementTree.fromstring(body)
    except xml.etree.ElementTree.ParseError:
        return False
    return root.tag.endswith("}MPD") and any(child.tag.endswith("}Period") for child in root)


def log_frames(path):
    """The (start, length) of each whole record of a log of changes: a length of 4 bytes, an MD5 of 32 and the body."""
    with open(path, "rb") as file:
        text = file.read()
    frames, at = [], 0
    while at + 36 <= len(text):
        length = int.from_bytes(text[at:at + 4], "little")
        if at + 36 + length > len(text):
            break
        frames.append((at, 36 + length))
        at += 36 + length
    return frames


def hang_up(connection):
    """Ends the app's side of a connection: a close alone, while its reader waits in a receive, leaves the connection
    up, so that the middleware goes on serving an app that has left."""
    try:
        connection.socket.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    connection.socket.close()


def files_below(folder):
    """The files below the folder, relative to it; a link below it is not followed."""
    return sorted(os.path.relpath(os.path.join(place, name), folder)
                  for place, _, names in os.walk(folder) for name in names)


def is_fifo(path):
    """Whether a FIFO stands at the path; a link there is not followed."""
    try:
        return stat.S_ISFIFO(os.lstat(path).st_mode)
    except FileNotFoundError:
        return False


def names(relative, line):
    """Whether the line names the store by its whole file name: met.dat is not named by a line on met.dat.log."""
    name = re.escape(os.path.basename(relative))
    return re.search(rf"(?<![\w.-]){name}(?![\w-]|\.\w)", line) is not None


def one(options):
    if needs_mounts(options):
        # Where the run may not mount, it is skipped; but where every test must run (OZU_RUN_EVERY_TEST, set in CI),
        # it fails.
        refusal = own_mounts()
        if refusal and os.environ.get("OZU_RUN_EVERY_TEST"):
            print(f"run {options.one}: FAIL: every test must run, and {refusal}")
            return 1
        if refusal:
            print(f"run {options.one}: skipped: {refusal}")
            return 0
    work = demo.kept = tempfile.mkdtemp(prefix=f"ozu-restart.{options.one}.")
    run = Run(options.build, options.one, options.restarts, work, options.damage, options.lone, options.aim)
    try:
        run.run()
        status, verdict = 0, "pass"
    except NoMount as refusal:
        # Skipped as a run that cannot make its mount namespace is, or failed where every test must run.
        status, verdict = (1, f"FAIL: every test must run, and {refusal}") if os.environ.get(
            "OZU_RUN_EVERY_TEST") else (0, f"skipped: {refusal}")
    except (Fault, OSError, KeyError, ValueError, subprocess.SubprocessError) as fault:
        status, verdict = 1, f"FAIL: {type(fault).__name__} {fault}"
        if os.environ.get("OZU_RESTART_TB"):
            import traceback
            traceback.print_exc()
    if options.list_stores:
        for relative in run.stored_items():
            print(f"store: {relative}")
    print(f"run {options.one}: {verdict}")
    if options.aim:
        run.note(f"aimed kills inside their store's whole write: {run.aim_hits}")
    if run.windows:
        run.note("starts killed amid a renumbering: " + ", ".join(
            f"after the {window}'s write, " + ("inside" if inside else "no such write" if inside is None else "past")
            for window, inside in run.windows))
    if HTTP:
        run.note(f"listed files fetched whole over HTTP: {run.fetched}")
    for event in run.events:
        print(f"  {event}")
    if status or options.keep:
        print(f"  the data folder and the log are in {work}")
    if status:
        again = "".join(f" --damage '{text}'" for text in options.damage) + (" --lone" if options.lone else "") + (
            f" --aim '{options.aim}'" if options.aim else "")
        print(f"  again: scripts/private-network python3 tools/demo/restart.py --build {options.build}"
              f" --one {options.one} --restarts {options.restarts}{again}")
    else:
        if not options.keep:
            unmount_below(work)
            shutil.rmtree(work, ignore_errors=True)
    return status


def many(options):
    seeds = [options.seed * 1000 + index for index in range(options.count)]
    print(f"{options.count} runs of {options.restarts} restarts from seed {options.seed}", flush=True)
    runs = [["--build", options.build, "--one", str(seed), "--restarts", str(options.restarts)]
            + (["--aim", options.aim] if options.aim else []) for seed in seeds]
    failed = demo.runs_apart(options.root, __file__, runs, options.jobs)
    print(f"crash-run --restart: {options.count - failed} of {options.count} runs passed, seed {options.seed}: "
          + ("pass" if not failed else "FAIL"))
    return 1 if failed else 0


def pattern_of(relative):
    """The pattern that names a stored item in every run: a folder named for a peer's port is any folder."""
    return "/".join("*" if "%3A" in part else part for part in relative.split("/"))


def each_store(options):
    """One lone run lists the items stored after its first life; then, for each item, a lone run of two restarts
    whose first start finds that item replaced by a folder (the folder of drafts by a file)."""
    network = os.path.join(options.root, "scripts", "private-network")
    listing = subprocess.run([network, sys.executable, os.path.abspath(__file__), "--build", options.build,
                              "--one", str(options.seed), "--restarts", "0", "--lone", "--list-stores"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    items = [line[len("store: "):] for line in listing.stdout.splitlines() if line.startswith("store: ")]
    if listing.returncode or not items:
        print(listing.stdout, end="")
        print("crash-run --restart --each-store: the first life kept no store: FAIL")
        return 1
    print(f"{len(items)} stores, each replaced by a folder in a run of two restarts from seed {options.seed}",
          flush=True)
    # The folders that the start lists to read or sweep, as links: out of the data folder, and to the stores; and every
    # store as another layout writes it, of another major version, and of this one with an older minor.
    damages = [f"{pattern_of(relative)}=directory" for relative in items] + [
        f"{folder}={kind}" for folder in (RECEIVED, POOLS, DRAFTS) for kind in ("linked", "linked-in")] + [
        f"{STORES}/*=layout-{LAYOUT[0]}-{int(LAYOUT[1]) - 1}", f"{STORES}/*=layout-{int(LAYOUT[0]) - 1}-{LAYOUT[1]}"]
    runs = [["--build", options.build, "--one", str(options.seed), "--restarts", "2", "--lone", "--damage", damage]
            for damage in damages]
    failed = demo.runs_apart(options.root, __file__, runs, options.jobs)
    print(f"crash-run --restart --each-store: {len(damages) - failed} of {len(damages)} stores and links passed, seed "
          f"{options.seed}: " + ("pass" if not failed else "FAIL"))
    return 1 if failed else 0


def each_aim(options):
    """For each store aimed at and each damage after it, once: a run of two restarts from its own seed, each life
    killed inside that store's whole write, the next start finding that store (or, where the run keeps none, another)
    damaged so."""
    targets, kinds = sorted(AIMS), AIM_DAMAGES
    count = max(len(targets), len(kinds))
    aims = [f"{targets[k % len(targets)]}:{kinds[k % len(kinds)]}:{AIMS[targets[k % len(targets)]]}"
            for k in range(count)]
    print(f"{count} runs, each life killed inside one store's whole write and the next start on a damage of it, from "
          f"seed {options.seed}", flush=True)
    runs = [["--build", options.build, "--one", str(options.seed * 1000 + k), "--restarts", "2", "--aim", aim]
            for k, aim in enumerate(aims)]
    failed = demo.runs_apart(options.root, __file__, runs, options.jobs)
    print(f"crash-run --restart --each-aim: {count - failed} of {count} runs passed, seed {options.seed}: "
          + ("pass" if not failed else "FAIL"))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(prog="scripts/crash-run --restart",
                                     description="Stops the middleware under its apps, damages its stores and starts "
                                                 "it again.")
    parser.add_argument("--restart", action="store_true", help="this mode of scripts/crash-run")
    parser.add_argument("--count", type=int, default=10, help="the number of runs (default 10)")
    parser.add_argument("--restarts", type=int, default=3, help="the restarts of each run (default 3)")
    parser.add_argument("--seed", type=int, default=None, help="the seed of the first run (default: the time)")
    parser.add_argument("--jobs", type=int, default=2, help="runs at once, at most 3 (default 2)")
    parser.add_argument("--each-store", action="store_true",
                        help="one retained app over two restarts, once for each item stored after its first life, "
                             "with that item replaced by a folder (a folder by a file) at the first restart")
    parser.add_argument("--aim", nargs="?", const="drawn", default=None, metavar="TARGET[:KIND[:PATTERN]]",
                        help="each life of a run without a crowd killed inside a whole write of the TARGET's store ("
                             + ", ".join(sorted(AIMS)) + "; drawn where not given), the next start on a damage of "
                             "the KIND (" + ", ".join(AIM_DAMAGES) + ") of the PATTERN's store, or of that or another, "
                             "drawn")
    parser.add_argument("--each-aim", action="store_true",
                        help="one run of two restarts for each store aimed at and each damage, once")
    parser.add_argument("--build", default="build/release", help=argparse.SUPPRESS)
    parser.add_argument("--root", default=".", help=argparse.SUPPRESS)
    parser.add_argument("--one", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--keep", action="store_true", help=argparse.SUPPRESS)
    # PATTERN=DAMAGE, a pattern of the items relative to the data folder: that damage of each item it names before
    # every restart, in place of drawn ones; a pattern that names no item fails the run.
    parser.add_argument("--damage", action="append", default=[], help=argparse.SUPPRESS)
    # One retained app, its first life ended with every file, its stores damaged at the first restart alone.
    parser.add_argument("--lone", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--list-stores", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.one is not None:
        sys.exit(one(options))
    if options.seed is None:
        options.seed = int(time.time()) % 100000
    options.jobs = max(1, min(3, options.jobs))
    sys.exit(each_store(options) if options.each_store else each_aim(options) if options.each_aim else many(options))


if __name__ == "__main__":
    demo.interruptible(main)
