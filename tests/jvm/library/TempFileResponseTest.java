package com.norvane.tavrin;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

/**
 * Temporary-file responses (typeId 65) in the orders that once left their descriptors open, through the middleware
 * running in this JVM and the host's lending of the files: whole, with an entry that cannot be read, late after the
 * capture's stop, and for an app that never registered, each twice. Every descriptor that they lend is closed, and
 * the service still serves a new app; the middleware's stop then closes every file lent to it, and a response
 * that comes after the stop has its files closed too.
 */
public final class TempFileResponseTest extends TestCase {
    public void everyOrderOfResponsesGivesItsDescriptorsBackAndTheServiceStillServes() throws Exception {
        try (var road = new Road(data)) {
            road.startHere();
            Road.App app = road.app("app").connect();
            app.register();
            long handle = app.serviceHandle();
            Path orders = Files.createDirectories(road.folder.resolve("orders"));
            List<Path> before = descriptors();

            app.capture(handle, Road.BASE);
            waitUntil(() -> app.lent() > 0, "the pool never asked for files");
            String service = app.askedServiceId;
            var responded = new ArrayList<Path>();
            for (int round = 0; round < 2; round++) {
                respond(road, app.id, service, responded, orders, 2, "");
                respond(road, app.id, service, responded, orders, 1, ",{\"fileUri\":\"x\",\"fileDescriptor\":\"bad\"}");
                respond(road, "com.example.stranger", service, responded, orders, 1, "");
            }
            app.stopCapture(handle, Road.BASE);
            for (int round = 0; round < 2; round++) {
                respond(road, app.id, service, responded, orders, 2, "");
                respond(road, app.id, service, responded, orders, 1, ",{\"fileUri\":\"x\",\"fileDescriptor\":\"bad\"}");
            }
            Path ordersFolder = orders.toRealPath();
            waitUntil(() -> descriptors().stream().noneMatch(target -> target.startsWith(ordersFolder)),
                    () -> "still open on the files of the responses: " + openWithin(ordersFolder));
            waitUntil(() -> descriptors().size() == before.size(),
                    () -> "descriptors before: " + before + "\nafter: " + descriptors());

            // A new app's capture of the service is served.
            Road.App newcomer = road.app("newcomer").connect();
            newcomer.registerAndCapture();
            byte[] file = new byte[5000];
            new Random(5000).nextBytes(file);
            Path sent = Files.write(Files.createDirectories(road.folder.resolve("sent")).resolve("after.bin"), file);
            road.send(sent.toString());
            check(Arrays.equals(file, newcomer.take(newcomer.await(22))), "other bytes");

            // The middleware's own stop, with a download of the newcomer's under way, closes every file that was lent.
            List<Path> written = writtenIn(newcomer.tempRoot);
            byte[] large = new byte[1_000_000];
            new Random(1_000_000).nextBytes(large);
            // A round of its own, so that the new sender's objects are new to the receiver.
            road.silence();
            road.send("--round", "2", "--rate", "2000000",
                    Files.write(road.folder.resolve("sent").resolve("large.bin"), large).toString());
            waitUntil(() -> !written.containsAll(writtenIn(newcomer.tempRoot)), "nothing of the download arrived");
            LTEBroadcastService.stop();
            Path everyLent = road.folder.toRealPath();
            waitUntil(() -> openWithin(everyLent).isEmpty(),
                    () -> "still open after the stop: " + openWithin(everyLent));

            // A response that comes after the stop finds no middleware: what it lends is closed all the same.
            respond(road, app.id, service, responded, orders, 2, "");
            respond(road, app.id, service, responded, orders, 1, ",{\"fileUri\":\"x\",\"fileDescriptor\":\"bad\"}");
            check(openWithin(ordersFolder).isEmpty(), "still open after a response past the stop: "
                    + openWithin(ordersFolder));
        }
    }

    /**
     * Lines that the host reads and the middleware's reader refuses: the middleware takes nothing of them, and the host
     * closes every file that it lent for them.
     */
    public void linesThatTheMiddlewareCannotReadHaveTheirFilesClosedByTheHost() throws Exception {
        try (var road = new Road(data)) {
            road.startHere();
            Path orders = Files.createDirectories(road.folder.resolve("orders"));
            Path ordersFolder = orders.toRealPath();
            String zeros = "0".repeat(70);
            String[] unread = {
                // A number longer than the reader takes: the typeId itself, or the version.
                "{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"version\":\"1.0\",\"typeId\":65." + zeros
                        + "},\"body\":{\"serviceId\":\"s\",\"freeList\":[F,F]}}}",
                "{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"version\":1." + zeros
                        + ",\"typeId\":65},\"body\":{\"serviceId\":\"s\",\"freeList\":[F],\"usedList\":[F]}}}",
                // More values than the reader takes.
                "{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"version\":\"1.0\",\"typeId\":65},"
                        + "\"body\":{\"serviceId\":\"s\",\"pad\":[" + "0,".repeat(16_400) + "0],\"freeList\":[F,F]}}}",
                // A lone surrogate, an escape that is no hexadecimal number, a number beyond a double.
                "{\"message\":{\"appInstanceId\":\"\\ud800\",\"header\":{\"version\":\"1.0\",\"typeId\":65},"
                        + "\"body\":{\"serviceId\":\"s\",\"freeList\":[F,F]}}}",
                "{\"message\":{\"appInstanceId\":\"a\\u-001\",\"header\":{\"version\":\"1.0\",\"typeId\":65},"
                        + "\"body\":{\"serviceId\":\"s\",\"freeList\":[F,F]}}}",
                "{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"version\":\"1.0\",\"typeId\":65},"
                        + "\"body\":{\"serviceId\":\"s\",\"size\":1e400,\"freeList\":[F,F]}}}",
            };
            int file = 0;
            var leaks = new ArrayList<String>();
            int leaked = 0;
            for (String shape : unread) {
                var line = new StringBuilder();
                for (String part : shape.split("F", -1)) {
                    if (line.length() > 0) {
                        line.append("{\"fileUri\":").append(Road.quote(orders.resolve("order" + file++).toString()))
                                .append('}');
                    }
                    line.append(part);
                }
                road.tellHost(line.toString());
                List<Path> open = openWithin(ordersFolder);
                if (open.size() > leaked) {
                    leaks.add(shape.substring(0, 100) + ": " + (open.size() - leaked) + " left open");
                    leaked = open.size();
                }
            }
            checkEqual(List.of(), leaks);
            checkEqual(12, filesIn(orders).size());
        }
    }

    /** Lends `count` new files of `orders` for the app's service, and the entries of `extra` after them. */
    private static void respond(Road road, String app, String service, List<Path> lent, Path orders, int count,
            String extra) throws IOException {
        var free = new ArrayList<String>();
        for (int file = 0; file < count; file++) {
            Path path = orders.resolve("order" + lent.size());
            lent.add(path);
            free.add("{\"fileUri\":" + Road.quote(path.toString()) + "}");
        }
        road.tellHost("{\"message\":{\"appInstanceId\":" + Road.quote(app) + ",\"header\":{\"version\":\"1.0\","
                + "\"typeId\":65,\"type\":\"tempFileResponse\"},\"body\":{\"serviceId\":" + Road.quote(service)
                + ",\"freeList\":[" + String.join(",", free) + extra + "],\"usedList\":[]}}}");
    }

    /** The files of the folder that hold bytes. */
    private static List<Path> writtenIn(Path folder) throws IOException {
        return filesIn(folder).stream().filter(file -> file.toFile().length() > 0).toList();
    }

    /** What each descriptor of this process is open on. */
    private static List<Path> descriptors() throws IOException {
        var targets = new ArrayList<Path>();
        for (Path descriptor : filesIn(Path.of("/proc/self/fd"))) {
            try {
                targets.add(Files.readSymbolicLink(descriptor));
            } catch (IOException closed) {
                // Closed while the list was read.
            }
        }
        return targets;
    }

    private static List<Path> openWithin(Path folder) throws IOException {
        return descriptors().stream().filter(target -> target.startsWith(folder)).toList();
    }
}
