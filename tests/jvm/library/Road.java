package com.norvane.tavrin;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.StringReader;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * The main road: the middleware in its host, the service "urn:example:demo" side-loaded into it, the broadcaster
 * sending to it, and applications that speak TCP and lend their files through the host, as the demo does.
 */
final class Road implements AutoCloseable {
    static final String BASE = "http://example.com/demo/";
    /** Progress every second. */
    private static final String DEBUG_FILE = """
            <PRYLDebugParams xmlns="urn:3gpp:norvane:PRYL:DebugFile">
              <LogLevels>ozu_fdm=6;ozu_bcdgw=6;fdc_se=6;fdc_sm=6;fdc_fec=5;ozu_fdprg=6</LogLevels>
              <FileDownloadProgressReportingPeriodictyInSeconds>1</FileDownloadProgressReportingPeriodictyInSeconds>
            </PRYLDebugParams>
            """;

    final Path folder;
    final Path data;
    private final Path log;
    private final Map<String, App> apps = new ConcurrentHashMap<>();
    private final List<Process> senders = new ArrayList<>();
    private Process host;
    private Thread reader;
    private boolean inProcess;
    private OutputStream hostInput;
    private final BlockingQueue<Integer> ports = new LinkedBlockingQueue<>();
    int port;

    Road(Path folder) throws Exception {
        this.folder = folder;
        data = folder.resolve("data");
        log = folder.resolve("log");
        checkRun(new ProcessBuilder(TestCase.BUILD + "/bin/ozu-broadcast", "announce", data.toString()));
        Files.writeString(data.resolve("drv/debug_params.xml"), DEBUG_FILE);
    }

    /** The broadcaster's arguments that send `files`, written to the road's folder "sent", after `options`. */
    String[] filesOf(Map<String, byte[]> files, String... options) throws IOException {
        var arguments = new ArrayList<>(List.of(options));
        for (var file : files.entrySet()) {
            Path path = Files.write(Files.createDirectories(folder.resolve("sent")).resolve(file.getKey()),
                    file.getValue());
            arguments.add(path.toString());
        }
        return arguments.toArray(String[]::new);
    }

    /** A file of `size` random bytes, the same for each size. */
    static byte[] sample(int size) {
        byte[] bytes = new byte[size];
        new Random(size).nextBytes(bytes);
        return bytes;
    }

    /** Starts the host and waits for it to be ready. */
    void start() throws Exception {
        var builder = new ProcessBuilder(TestCase.BUILD + "/bin/ozu-host", "--data", data.toString());
        host = builder.redirectError(ProcessBuilder.Redirect.appendTo(log.toFile())).start();
        hostInput = host.getOutputStream();
        Process started = host;
        reader = daemon(() -> readHost(started));
        Integer ready = ports.poll(TestCase.LIMIT_SECONDS, TimeUnit.SECONDS);
        TestCase.check(ready != null && ready > 0, "the host did not start: " + log());
        port = ready;
    }

    /**
     * Starts the middleware in this JVM instead, with the host's classes, for a driver that plays the modem. The files
     * are lent as the host lends them.
     */
    void startHere() throws Exception {
        inProcess = true;
        int result = LTEBroadcastService.start(com.norvane.tavrin.host.Device.of(data.toString(), "00101", "lo"),
                json -> route(json.replaceAll("[\r\n]\\s*", "")));
        TestCase.checkEqual(1, result);
        port = LTEApplication.jgetOziPort();
    }

    /** Ends the host at once, as a crash would. */
    void kill() throws Exception {
        host.destroyForcibly();
        host.waitFor();
        forgetHost();
    }

    void stop() throws Exception {
        host.destroy();
        TestCase.checkEqual(0, TestCase.exitStatusOf(host));
        forgetHost();
    }

    /** Its output read to the end, so that nothing of it is taken for the next host's. */
    private void forgetHost() throws InterruptedException {
        reader.join(TimeUnit.SECONDS.toMillis(TestCase.LIMIT_SECONDS));
        ports.clear();
    }

    /** Sends the files, or FILE=URI, with the broadcaster's options, until the road is closed. */
    void send(String... arguments) throws IOException {
        var command = new ArrayList<>(List.of(TestCase.BUILD + "/bin/ozu-broadcast", "send"));
        command.addAll(List.of(arguments));
        senders.add(new ProcessBuilder(command).redirectOutput(ProcessBuilder.Redirect.DISCARD)
                .redirectError(ProcessBuilder.Redirect.appendTo(log.toFile())).start());
    }

    /** Stops every sender. */
    void silence() throws Exception {
        for (Process sender : senders) {
            sender.getOutputStream().close();
            TestCase.checkEqual(0, TestCase.exitStatusOf(sender));
        }
        senders.clear();
    }

    App app(String id) throws IOException {
        var app = new App(this, id, Files.createDirectories(folder.resolve(id)));
        apps.put(id, app);
        return app;
    }

    /** What each descriptor of the host's process is open on: a file's path, or the like of "socket:[N]". */
    List<Path> hostDescriptors() throws IOException {
        var targets = new ArrayList<Path>();
        try (var open = Files.list(Path.of("/proc/" + host.pid() + "/fd"))) {
            for (Path descriptor : (Iterable<Path>) open::iterator) {
                try {
                    targets.add(Files.readSymbolicLink(descriptor));
                } catch (NoSuchFileException closed) {
                    // Closed while the list was read.
                }
            }
        }
        return targets;
    }

    /** How many of the host's descriptors are open on files of that folder, or else on anything but them. */
    long openOn(Path folder, boolean within) throws IOException {
        return hostDescriptors().stream().filter(target -> target.startsWith(folder) == within).count();
    }

    /** A line of the host's standard input. */
    synchronized void tellHost(String line) throws IOException {
        if (inProcess) {
            com.norvane.tavrin.host.LentFiles.handOver(line);
            return;
        }
        hostInput.write((line + "\n").getBytes(StandardCharsets.UTF_8));
        hostInput.flush();
    }

    String log() {
        try {
            return Files.readString(log);
        } catch (IOException absent) {
            return "";
        }
    }

    @Override
    public final void close() throws Exception {
        silence();
        if (host != null) {
            host.destroyForcibly();
        }
        if (inProcess) {
            LTEBroadcastService.stop();
        }
        for (App app : apps.values()) {
            app.close();
        }
    }

    /** An application without a connection gets its messages through the host's standard output. */
    private void readHost(Process from) {
        try (var lines = new BufferedReader(new InputStreamReader(from.getInputStream(), StandardCharsets.UTF_8))) {
            for (String line = lines.readLine(); line != null; line = lines.readLine()) {
                if (line.startsWith("ready port=")) {
                    ports.add(Integer.parseInt(line.substring("ready port=".length())));
                    continue;
                }
                route(line);
            }
        } catch (IOException ended) {
            // The host has gone.
        }
        ports.add(0);
    }

    private void route(String line) {
        try {
            Object message = new Json(new StringReader(line)).next();
            App app = apps.get((String) Json.at(message, "message", "appInstanceId"));
            if (app != null) {
                app.take(message, true);
            }
        } catch (IOException unreadable) {
            throw new AssertionError(unreadable);
        }
    }

    private static void checkRun(ProcessBuilder builder) throws Exception {
        TestCase.checkEqual(0, TestCase.exitStatusOf(builder.inheritIO().start()));
    }

    /** One application. It answers each temporary-file request itself, with files of its own folder. */
    static final class App implements AutoCloseable {
        final String id;
        final Path tempRoot;
        private final Road road;
        private final BlockingQueue<Object> inbox = new LinkedBlockingQueue<>();
        private final List<Map<?, ?>> skipped = new ArrayList<>();
        private final List<Object> inboxCopy = new ArrayList<>();
        private Socket socket;
        private volatile int lent;
        /**
         * Temporary-file requests that list files in use, as a restart's do. Each comes through the host or through
         * the connection, whichever the application has when it is sent.
         */
        volatile int usedFilesRequests;
        /** The service of the latest temporary-file request. */
        volatile String askedServiceId;

        private App(Road road, String id, Path tempRoot) {
            this.road = road;
            this.id = id;
            this.tempRoot = tempRoot;
        }

        /** How many files it has lent to the middleware so far. */
        int lent() {
            return lent;
        }

        /** Connects to the running host. */
        App connect() throws IOException {
            close();
            socket = new Socket("127.0.0.1", road.port);
            Socket connected = socket;
            daemon(() -> {
                try {
                    var values = new Json(new InputStreamReader(connected.getInputStream(), StandardCharsets.UTF_8));
                    for (Object value = values.next(); value != null; value = values.next()) {
                        take(value, false);
                    }
                } catch (IOException closed) {
                    // So is the connection.
                }
            });
            return this;
        }

        /** Registers for file delivery, with its own temporary files, and sees the files' class of services. */
        void register() throws Exception {
            request(3, "register", "{\"timeToLive\":3600}", 30);
            request(66, "setTempFileRootDirectory", "{\"tempFileRootDirectory\":" + quote(tempRoot.toString()) + "}",
                    67);
            request(15, "setServiceClassFilter", "{\"serviceClassList\":[{\"serviceClass\":\"urn:example:class:files\"}]}",
                    30);
        }

        /** The demo service's handle, once it is listed. */
        long serviceHandle() throws Exception {
            long limit = System.nanoTime() + TimeUnit.SECONDS.toNanos(TestCase.LIMIT_SECONDS);
            while (System.nanoTime() < limit) {
                Object services = Json.at(request(8, "getServiceList", null, 17), "body", "serviceInfoList");
                for (Object service : (List<?>) services) {
                    if ("urn:example:demo".equals(Json.at(service, "serviceId"))) {
                        return (Long) Json.at(service, "serviceHandle");
                    }
                }
                Thread.sleep(50);
            }
            throw new AssertionError("the service is not listed");
        }

        /** Registers, and captures the demo service's files under BASE once it is listed; returns its handle. */
        long registerAndCapture() throws Exception {
            register();
            long handle = serviceHandle();
            capture(handle, BASE);
            return handle;
        }

        void capture(long handle, String uri) throws Exception {
            request(9, "startCapture",
                    "{\"serviceHandle\":" + handle + ",\"uri\":" + quote(uri) + ",\"reportDownloadProgress\":true}", 30);
            Object reply = request(77, "reportDownloadProgress",
                    "{\"serviceHandle\":" + handle + ",\"sourceUri\":" + quote(uri) + ",\"enable\":true}", 78);
            TestCase.checkEqual("REQUEST_VALID", Json.at(reply, "body", "status"));
        }

        /**
         * Waits until the host holds open each file that this app has lent, one at least, before any goes back: the
         * host opens them as it hands their line to the middleware, which takes them in that same step.
         */
        void awaitLentFiles() throws Exception {
            Path folder = tempRoot.toRealPath();
            TestCase.waitUntil(() -> lent > 0 && road.openOn(folder, true) == lent,
                    () -> id + " lent " + lent + " files, of which the host holds " + road.openOn(folder, true));
        }

        /** Acknowledges a "fileAvailable" and returns the file's bytes, read from the lent file. */
        byte[] take(Map<?, ?> available) throws Exception {
            var body = (Map<?, ?>) available.get("body");
            byte[] bytes = Files.readAllBytes(Path.of((String) body.get("downloadLocation")));
            int size = (int) (long) (Long) body.get("fileSize");
            request(75, "fileAvailableResponse", "{\"serviceId\":" + quote((String) body.get("serviceId")) + ",\"fileUri\":"
                    + quote((String) body.get("uri")) + ",\"sourceUri\":" + quote((String) body.get("sourceUri"))
                    + ",\"result\":\"SUCCESS\"}", 30);
            return java.util.Arrays.copyOf(bytes, size);
        }

        void stopCapture(long handle, String uri) throws Exception {
            Object reply = request(10, "stopCapture", "{\"serviceHandle\":" + handle + ",\"uri\":" + quote(uri) + "}", 79);
            TestCase.checkEqual("REQUEST_VALID", Json.at(reply, "body", "status"));
        }

        void deregister() throws Exception {
            request(4, "deregister", "{\"timeToLive\":0}", 30);
        }

        /** Sends a request and waits for the message of typeId `reply`. */
        Map<?, ?> request(int typeId, String type, String body, int reply) throws Exception {
            send(typeId, type, body);
            return await(reply);
        }

        void send(int typeId, String type, String body) throws IOException {
            String message = "{\"message\":{\"appInstanceId\":" + quote(id) + ",\"header\":{\"version\":\"1.0\",\"typeId\":"
                    + typeId + ",\"type\":\"" + type + "\"}" + (body == null ? "" : ",\"body\":" + body) + "}}";
            socket.getOutputStream().write(message.getBytes(StandardCharsets.UTF_8));
        }

        /** Whether a message of that typeId has come and not been awaited. */
        boolean has(int typeId) {
            inbox.drainTo(inboxCopy);
            for (Object value : inboxCopy) {
                skipped.add((Map<?, ?>) Json.at(value, "message"));
            }
            inboxCopy.clear();
            return skipped.stream().anyMatch(message -> typeId == (Long) Json.at(message, "header", "typeId"));
        }

        /** The next message of that typeId, or of any with -1. Those of other types stay for later calls. */
        Map<?, ?> await(int typeId) throws Exception {
            return await(typeId, TestCase.LIMIT_SECONDS);
        }

        /** The same, within that many seconds. */
        Map<?, ?> await(int typeId, long seconds) throws Exception {
            for (var waiting = skipped.iterator(); waiting.hasNext();) {
                Map<?, ?> message = waiting.next();
                if (typeId < 0 || typeId == (Long) Json.at(message, "header", "typeId")) {
                    waiting.remove();
                    return message;
                }
            }
            long limit = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
            while (true) {
                Object value = inbox.poll(Math.max(0, limit - System.nanoTime()), TimeUnit.NANOSECONDS);
                // The host's log, which grows to a hundred megabytes, is read only for a failure.
                if (value == null) {
                    throw new AssertionError(id + " got no message " + typeId + "\n" + road.log());
                }
                var message = (Map<?, ?>) Json.at(value, "message");
                if (typeId < 0 || typeId == (Long) Json.at(message, "header", "typeId")) {
                    return message;
                }
                skipped.add(message);
            }
        }

        /**
         * Lends new files, and again those in use, through the host as the protocol lets only it. A request that comes
         * through the host, after a restart, is answered with the used files alone.
         */
        private void take(Object value, boolean restored) {
            var message = (Map<?, ?>) Json.at(value, "message");
            if ((Long) Json.at(message, "header", "typeId") != 64) {
                inbox.add(value);
                return;
            }
            var body = (Map<?, ?>) message.get("body");
            askedServiceId = (String) body.get("serviceId");
            if (!((List<?>) body.get("usedTempFileUriList")).isEmpty()) {
                usedFilesRequests++;
            }
            var free = new ArrayList<String>();
            for (long file = restored ? 0 : (Long) body.get("count"); file > 0; file--) {
                free.add("{\"fileUri\":" + quote(tempRoot.resolve("lent" + ++lent).toString()) + "}");
            }
            var used = new ArrayList<String>();
            for (Object entry : (List<?>) body.get("usedTempFileUriList")) {
                used.add("{\"fileUri\":" + quote((String) Json.at(entry, "fileUri")) + "}");
            }
            try {
                road.tellHost("{\"message\":{\"appInstanceId\":" + quote(id) + ",\"header\":{\"version\":\"1.0\",\"typeId\":65,"
                        + "\"type\":\"tempFileResponse\"},\"body\":{\"serviceId\":" + quote((String) body.get("serviceId"))
                        + ",\"freeList\":[" + String.join(",", free) + "],\"usedList\":[" + String.join(",", used) + "]}}}");
            } catch (IOException gone) {
                // The host has gone.
            }
        }

        @Override
        public void close() throws IOException {
            if (socket != null) {
                socket.close();
            }
        }
    }

    private static Thread daemon(Runnable task) {
        var thread = new Thread(task);
        thread.setDaemon(true);
        thread.start();
        return thread;
    }

    static String quote(String text) {
        return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
    }
}
