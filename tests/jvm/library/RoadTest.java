package com.norvane.tavrin;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/** The main road end to end: files go out by multicast and reach applications that speak TCP. */
public final class RoadTest extends TestCase {
    /** Small symbols and blocks, so that a small file has many blocks. */
    private static final int SYMBOL = 256;
    private static final int BLOCK = 40;
    private static final int IN_COVERAGE = 0;
    private static final int OUT_OF_COVERAGE = 1;

    public void eachCodeDeliversFilesOfEverySizeWhole() throws Exception {
        for (String code : List.of("none", "raptor", "raptorq")) {
            int oneSymbol = code.equals("raptor") ? 4 * SYMBOL : SYMBOL;
            Map<String, byte[]> sent = new HashMap<>();
            sent.put("byte.bin", Road.sample(1));
            sent.put("symbol.bin", Road.sample(oneSymbol));
            sent.put("blocks.bin", Road.sample(5 * BLOCK * SYMBOL + 7));
            try (var road = new Road(data.resolve(code))) {
                road.start();
                Road.App app = road.app("app").connect();
                long handle = app.registerAndCapture();
                road.send(road.filesOf(sent, "--fec", code, "--loss", "0.1", "--symbol", "" + SYMBOL, "--block",
                        "" + BLOCK, "--sub-blocks", code.equals("none") ? "1" : "2"));
                Map<String, byte[]> received = new HashMap<>();
                while (received.size() < sent.size()) {
                    Map<?, ?> available = app.await(22);
                    String uri = (String) Json.at(available, "body", "uri");
                    received.put(uri.substring(Road.BASE.length()), app.take(available));
                }
                for (String name : sent.keySet()) {
                    check(Arrays.equals(sent.get(name), received.get(name)), code + ": " + name + " differs");
                }
                app.stopCapture(handle, Road.BASE);
                app.deregister();
                road.stop();
            }
        }
    }

    public void theHostsDescriptorsStayFlatWhileRoundsOfLentFilesArrive() throws Exception {
        try (var road = new Road(data)) {
            road.start();
            Road.App app = road.app("app").connect();
            long handle = app.registerAndCapture();
            Path lentFolder = app.tempRoot.toRealPath();
            long othersAfterFirst = 0;
            for (int round = 1; round <= 5; round++) {
                Map<String, byte[]> sent = new HashMap<>();
                for (int file = 0; file < 10; file++) {
                    sent.put("round" + round + "-" + file + ".bin", Road.sample(100 * round + file));
                }
                // A round of its own, so that the new sender's objects are new to the receiver.
                road.send(road.filesOf(sent, "--round", "" + round));
                for (int file = 0; file < sent.size(); file++) {
                    Map<?, ?> available = app.await(22);
                    String uri = (String) Json.at(available, "body", "uri");
                    check(Arrays.equals(sent.get(uri.substring(Road.BASE.length())), app.take(available)), uri);
                }
                road.silence();
                // Each acknowledged file gives its two lent descriptors back, but on the middleware's loop, after
                // the answer to the acknowledgement; the lent files not yet used stay open.
                String number = "round " + round + ": ";
                long used = 2L * sent.size() * round;
                waitUntil(() -> road.openOn(lentFolder, true) == app.lent() - used, () -> number
                        + road.openOn(lentFolder, true) + " lent files open, " + (app.lent() - used) + " unused");
                if (round == 1) {
                    othersAfterFirst = road.openOn(lentFolder, false);
                }
                // Nothing else grows, but for a passing descriptor or two: a connection, the record of used files.
                long limit = othersAfterFirst + 2;
                waitUntil(() -> road.openOn(lentFolder, false) <= limit, () -> number
                        + road.openOn(lentFolder, false) + " other descriptors, " + (limit - 2) + " after the first");
            }
            app.stopCapture(handle, Road.BASE);
            app.deregister();
            road.stop();
        }
    }

    public void aHundredMegabyteFileArrivesWholeWithEachCode() throws Exception {
        byte[] file = Road.sample(100 << 20);
        for (String code : List.of("none", "raptor", "raptorq")) {
            try (var road = new Road(data.resolve(code))) {
                road.start();
                Road.App app = road.app("app").connect();
                app.registerAndCapture();
                road.send(road.filesOf(Map.of("large.bin", file), "--fec", code, "--loss", "0.1", "--rate",
                        "800000000"));
                // Without a code every one of its 75,000 symbols must come, and a loaded receiver drops most packets:
                // the last few symbols alone can take tens of seconds, while the progress still rises.
                check(Arrays.equals(file, app.take(app.await(22, 2 * LIMIT_SECONDS))), code + ": other bytes");
            }
            // Three hundred megabytes a run: the sent file and the two that were lent.
            try (var files = Files.walk(data.resolve(code))) {
                files.sorted(java.util.Comparator.reverseOrder()).forEach(each -> each.toFile().delete());
            }
        }
    }

    public void twoApplicationsShareOneReceptionWithRisingProgress() throws Exception {
        try (var road = new Road(data)) {
            road.start();
            List<Road.App> apps = List.of(road.app("first").connect(), road.app("second").connect());
            for (Road.App app : apps) {
                app.registerAndCapture();
            }
            // A capture begins once its app's files are lent, with the symbols that came before: a file sent earlier
            // could be whole within the first period, which owes the first notice alone.
            for (Road.App app : apps) {
                app.awaitLentFiles();
            }
            byte[] file = Road.sample(600_000);
            // Three seconds a round, so that several notices come.
            road.send(road.filesOf(Map.of("shared.bin", file), "--rate", "1600000"));
            for (Road.App app : apps) {
                var progress = new ArrayList<Long>();
                Map<?, ?> available;
                while (true) {
                    Map<?, ?> message = app.await(-1);
                    long type = (Long) Json.at(message, "header", "typeId");
                    if (type == 54) {
                        progress.add((Long) Json.at(message, "body", "receivedBytes"));
                    } else if (type == 22) {
                        available = message;
                        break;
                    }
                }
                boolean rising = progress.size() >= 2;
                for (int i = 1; i < progress.size(); i++) {
                    rising &= progress.get(i) > progress.get(i - 1);
                }
                // The middleware's lines tell in which order the captures, the lent files and the notices came.
                check(rising, rising ? "" : app.id + " had progress " + progress + "\n" + road.log());
                check(Arrays.equals(file, app.take(available)), app.id + " got other bytes");
            }
            // The delivery client completes one capture, which both managers take.
            checkEqual(1L, road.log().lines().filter(line -> line.contains("APP CB capture_complete")).count());
        }
    }

    public void aKilledHostRestoresTheDownloadFromTheRepeatedTransmission() throws Exception {
        try (var road = new Road(data)) {
            road.start();
            Road.App app = road.app("app").connect();
            app.registerAndCapture();
            byte[] file = Road.sample(1_000_000);
            road.send(road.filesOf(Map.of("long.bin", file), "--rate", "2000000"));
            awaitSymbols(app);
            road.kill();
            check(!app.has(22), "the file came before the host was killed");
            int usedFilesRequests = app.usedFilesRequests;
            // A side-loaded announcement would clear the application table.
            Files.delete(road.data.resolve("drv/sa_ota.txt"));
            road.start();
            app.connect();
            app.request(3, "register", "{\"timeToLive\":3600}", 30);
            Map<?, ?> available = app.await(22);
            check(Arrays.equals(file, app.take(available)), "other bytes");
            // The restart asks for the files in use before the application may be back on its connection, or after.
            check(app.usedFilesRequests > usedFilesRequests, "the used files were not asked for after the restart");
        }
    }

    public void aDownloadStallsOutOfCoverageAndCompletesInIt() throws Exception {
        try (var road = new Road(data)) {
            road.startHere();
            Road.App app = road.app("app").connect();
            long handle = app.registerAndCapture();
            byte[] file = Road.sample(1_000_000);
            String[] sending = road.filesOf(Map.of("long.bin", file), "--rate", "2000000");
            road.send(sending);
            awaitSymbols(app);
            road.silence();
            check(!app.has(22), "the file came before the coverage was lost");
            LTEEmbmsLink.jbroadcastCoverageNotification(OUT_OF_COVERAGE);
            Map<?, ?> stall = app.await(-1);
            while (!List.of(25L, 26L).contains(Json.at(stall, "header", "typeId"))) {
                stall = app.await(-1);
            }
            checkEqual(handle, Json.at(stall, "body", "serviceHandle"));
            LTEEmbmsLink.jbroadcastCoverageNotification(IN_COVERAGE);
            road.send(sending);
            check(Arrays.equals(file, app.take(app.await(22))), "other bytes");
        }
    }

    public void aWrongDigestOrAClimbingLocationDeliversNothing() throws Exception {
        try (var road = new Road(data)) {
            road.start();
            Road.App app = road.app("app").connect();
            app.registerAndCapture();
            Path good = Files.write(road.folder.resolve("good.bin"), Road.sample(3000));
            Path climbing = Files.write(road.folder.resolve("climbing.bin"), Road.sample(3000));
            Path wrong = Files.write(road.folder.resolve("wrong.bin"), Road.sample(5000));
            Path envelope = Files.writeString(road.folder.resolve("envelope.xml"), """
                    <?xml version="1.0" encoding="UTF-8"?>
                    <metadataEnvelope xmlns="urn:3gpp:metadata:2005:MBMS:envelope">
                    <item metadataURI="http://example.com/demo/usd.xml" version="2"
                     contentType="application/mbms-user-service-description+xml"/>
                    </metadataEnvelope>
                    """);
            String up = Road.BASE + "../../../../../../";
            // Each round sends the good file last.
            road.send("--fec", "none", climbing + "=" + up + "climbed.bin", "--type", "application/mbms-envelope+xml",
                    envelope + "=" + up + "climbed.xml", "--wrong-md5", wrong.toString(),
                    good + "=" + Road.BASE + "good.bin");
            // The climbing file may come, into the lent files; the wrong one may not.
            for (String uri = ""; !uri.equals(Road.BASE + "good.bin");) {
                Map<?, ?> available = app.await(22);
                uri = (String) Json.at(available, "body", "uri");
                check(!uri.endsWith("wrong.bin"), "the file of the wrong digest came");
                app.take(available);
            }
            for (String name : List.of("climbed.bin", "climbed.xml")) {
                for (Path outside = road.data; outside != null; outside = outside.getParent()) {
                    check(!Files.exists(outside.resolve(name)), outside.resolve(name) + " was written");
                }
                try (var everything = Files.walk(data)) {
                    checkEqual(List.of(), everything.filter(file -> file.endsWith(name)
                            && !file.startsWith(road.data)).toList());
                }
            }
        }
    }

    private static void awaitSymbols(Road.App app) throws Exception {
        waitUntil(() -> {
            try (var lent = Files.list(app.tempRoot)) {
                return lent.anyMatch(file -> file.toFile().length() > 0);
            }
        }, "nothing arrived");
    }
}
