package com.norvane.tavrin;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;

/**
 * The middleware stopped and started again in one process (and once, to compare, in the host), with one of its stores
 * damaged between the two: the second run lists the service at once, the retained app's capture goes on but where the
 * captures' own store was damaged, and the app gets the next file once.
 */
public final class RestartHereTest extends TestCase {
    public void aStopAndAStartInOneProcessWithAStoreDamagedBetweenKeepTheRetainedCapture() throws Exception {
        // A store, found by its name in the data folder, and what is done to it between the runs.
        List<String[]> damages = List.of(new String[] {"nothing", "host"}, new String[] {"nothing", "none"}, new String[] {"app_table.dat", "flipped"}, new String[] {"met.dat", "cut"},
                new String[] {"fdt_table.dat", "removed"},
                new String[] {"app_table.dat.log", "flipped"});
        StringBuilder faults = new StringBuilder();
        for (String[] damage : damages) {
            String name = damage[0] + "-" + damage[1];
            try (var road = new Road(data.resolve(name))) {
                boolean here = !damage[1].equals("host");
                if (here) {
                    road.startHere();
                } else {
                    road.start();
                }
                Road.App app = road.app("app").connect();
                long handle = app.registerAndCapture();
                byte[] first = Road.sample(150_000);
                road.send(road.filesOf(Map.of("one.bin", first), "--rate", "4000000"));
                Map<?, ?> available = app.await(22);
                check(Arrays.equals(first, app.take(available)), name + ": other bytes of one.bin");
                road.silence();
                app.close();
                if (here) {
                    LTEBroadcastService.stop();
                } else {
                    road.stop();
                }
                // A side-loaded announcement would clear the application table.
                Files.deleteIfExists(road.data.resolve("drv/sa_ota.txt"));
                damage(road.data, damage[0], damage[1]);
                long begun = System.nanoTime();
                if (here) {
                    road.startHere();
                } else {
                    road.start();
                }
                app.connect();
                app.register();
                long listed = app.serviceHandle();
                double seconds = (System.nanoTime() - begun) / 1e9;
                if (seconds > 5) {
                    faults.append(name).append(": listed after ").append(seconds).append(" s\n");
                }
                Object pending = Json.at(app.request(68, "listPendingDownloads", null, 69), "body",
                        "pendingDownloadsList");
                boolean goesOn = pending.toString().contains(Road.BASE);
                // A damaged store of the captures themselves may take the capture with it; the app captures again.
                if (!goesOn && !damage[0].startsWith("app_table")) {
                    faults.append(name).append(": the retained capture is not pending: ").append(pending).append('\n');
                }
                if (!goesOn) {
                    app.capture(listed, Road.BASE);
                }
                byte[] second = Road.sample(160_000);
                road.send(road.filesOf(Map.of("two.bin", second), "--rate", "4000000"));
                long limit = System.nanoTime() + 30_000_000_000L;
                boolean got = false;
                while (!got && System.nanoTime() < limit) {
                    Map<?, ?> next;
                    try {
                        next = app.await(22, 30);
                    } catch (AssertionError none) {
                        break;
                    }
                    String uri = (String) Json.at(next, "body", "uri");
                    byte[] bytes = app.take(next);
                    if (uri.endsWith("two.bin")) {
                        got = Arrays.equals(second, bytes);
                        if (!got) {
                            faults.append(name).append(": two.bin with other bytes\n");
                        }
                    } else if (!damage[0].startsWith("met.dat") && !damage[0].startsWith("app_table")) {
                        faults.append(name).append(": told of ").append(uri).append(" again\n");
                    }
                }
                if (!got) {
                    faults.append(name).append(": no two.bin in 30 s\n");
                }
            }
        }
        check(faults.length() == 0, faults.toString());
    }

    private static void damage(Path data, String file, String kind) throws IOException {
        if (kind.equals("none") || kind.equals("host")) {
            return;
        }
        Path found;
        try (Stream<Path> all = Files.walk(data)) {
            found = all.filter(path -> path.getFileName().toString().equals(file)).findFirst().orElse(null);
        }
        check(found != null, "no " + file + " in the data folder");
        switch (kind) {
            case "flipped" -> {
                byte[] bytes = Files.readAllBytes(found);
                bytes[bytes.length / 2] ^= (byte) 0x5a;
                Files.write(found, bytes);
            }
            case "cut" -> {
                byte[] bytes = Files.readAllBytes(found);
                Files.write(found, Arrays.copyOf(bytes, bytes.length / 3));
            }
            case "directory" -> {
                Files.delete(found);
                Files.createDirectories(found.resolve("inside"));
            }
            case "removed" -> Files.delete(found);
            default -> throw new AssertionError(kind);
        }
    }
}
