package com.norvane.tavrin;

import com.norvane.tavrin.host.Device;
import com.norvane.tavrin.host.LentFiles;
import com.norvane.tavrin.host.SimulatedModem;
import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.io.PrintStream;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * A device that finds its services by itself: the host's HTTP client fetches the bootstrap and configuration files from
 * nginx, the announcement arrives over broadcast, and an application receives a service's file over the socket.
 */
public final class DiscoveryTest extends TestCase {
    private static final int WEB_PORT = 8080;
    private static final String WEB = "http://127.0.0.1:" + WEB_PORT;
    private static final int OUT_OF_COVERAGE = 1;
    private static final String NEWS_ID = "urn:example:news";
    private static final String NEWS_FILES = "http://example.com/news/";
    private static final String REPORTS = WEB + "/report";
    private static final String UNICAST = "<Unicast><HTTPRetryAttempts>1</HTTPRetryAttempts>"
            + "<HTTPRetryPeriod>PT1S</HTTPRetryPeriod>%s</Unicast>";

    private Path web;

    public void findsItsServicesOverHttpAndBroadcastAndDeliversAFile() throws Exception {
        startAir();
        Files.writeString(web.resolve("prylconfig.xml"),
                configuration(UNICAST.formatted("<HTTPClientTimeout>PT21S</HTTPClientTimeout>")));
        startNginx();
        checkEqual(1, start(null));
        try (var app = new App(LTEApplication.jgetOziPort())) {
            captureNews(app);
            Message available = app.receive(22);
            checkEqual(NEWS_FILES + "today.txt", member("uri", available.text()));
            checkEqual("today's news", Files.readString(Path.of(member("downloadLocation", available.text()))));
        }
        waitUntil(() -> LTEApplication.jgetHttpConnectionTimeout() == 21_000, "the configuration is not applied");
        checkEqual(1L, webRequests().stream().filter(line -> line.contains(" /prylconfig.xml 200 ")).count());
        checkEqual(1L, webRequests().stream().filter(line -> line.contains(" /bootstrap.multipart 200 ")).count());
        checkEqual(1, LTEApplication.jshutdown());
        checkEqual(List.of(), bodiesLeft());
        // The accepted configuration is kept.
        checkEqual(1, start(null));
        checkEqual(21_000, LTEApplication.jgetHttpConnectionTimeout());
        checkEqual(1, LTEApplication.jshutdown());
    }

    public void aReceivedFileIsAcknowledgedToTheReportServerThroughTheHostsClient() throws Exception {
        startAir(REPORTS);
        startNginx();
        checkEqual(1, start(UNICAST.formatted("")));
        long stopped;
        try (var app = new App(LTEApplication.jgetOziPort())) {
            String handle = captureNews(app);
            checkEqual(NEWS_FILES + "today.txt", member("uri", app.receive(22).text()));
            // The end of the capture ends the session, and its report waits for the offset and the back-off.
            stopped = System.currentTimeMillis();
            app.send(10, "stopCapture", "{\"serviceHandle\": %s, \"uri\": \"%s\"}".formatted(handle, NEWS_FILES));
            app.receive(79);
            waitUntil(() -> reportBodies().size() == 1, "no report reaches the server");
        }
        // Answered 200, the middleware deletes the report's file, from which the host's client read the body.
        waitUntil(() -> reportFiles().isEmpty(), "the report's file is kept: " + reportFiles());
        // nginx logs the request after its answer, which the middleware may have acted on first.
        waitUntil(() -> webRequests().stream().anyMatch(line -> line.contains(" /report ")), "the post is not logged");
        List<String> posts = webRequests().stream().filter(line -> line.contains(" /report ")).toList();
        checkEqual(1, posts.size());
        checkContains(" POST \"multipart/mixed; boundary=frontier\" /report 200 ", posts.get(0));
        double waited = Double.parseDouble(posts.get(0).substring(0, posts.get(0).indexOf(' '))) - stopped / 1000.0;
        check(waited >= 1.5 && waited < 10, "posted " + waited + " s after the stop");

        String body = Files.readString(reportBodies().get(0), StandardCharsets.UTF_8);
        check(body.startsWith("MIME-Version: 1.0"), "the body does not start with its own headers: " + body);
        String partHeader = "--frontier\r\nContent-Type: text/xml\r\n\r\n";
        int part = body.indexOf(partHeader);
        check(part >= 0 && body.indexOf(partHeader, part + 1) < 0, "not one XML part: " + body);
        int end = body.indexOf("\n--frontier", part + partHeader.length());
        check(end > 0, "the part does not end: " + body);
        String report = body.substring(part + partHeader.length(), end);
        checkContains("<g1:receptionAcknowledgement>", report);
        checkContains(">" + NEWS_FILES + "today.txt</g1:fileURI>", report);
        Path document = Files.writeString(data.resolve("report.xml"), report);
        Process lint = new ProcessBuilder("xmllint", "--noout", "--nonet", "--schema",
                web.resolve("reception_report.xsd").toString(), document.toString()).redirectErrorStream(true).start();
        String said = new String(lint.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        checkEqual(0, lint.waitFor());
        checkEqual(document + " validates\n", said);
        LTEApplication.jshutdown();
    }

    public void aMissingBootstrapFileFailsTheMiddlewareAfterOneRetry() throws Exception {
        web = Files.createDirectories(data.resolve("www"));
        startNginx();
        var log = teeStandardError();
        checkEqual(1, start(UNICAST.formatted("")));
        try (var app = new App(LTEApplication.jgetOziPort())) {
            app.send(3, "{\"timeToLive\": 3600}");
            waitUntil(() -> log.toString(StandardCharsets.UTF_8).contains("the middleware has failed: 10011"),
                    "the middleware runs on");
        }
        // nginx logs a request once it has answered it.
        waitUntil(() -> bootstrapFailures().size() == 2, "the bootstrap file is not asked for twice");
        List<Double> sent = bootstrapFailures();
        double pause = sent.get(1) - sent.get(0);
        check(pause >= 0.9 && pause < 30, "retried after " + pause + " s");
        // The host's client removes the body of a 404 only minutes later: the middleware deletes it at once.
        checkEqual(List.of(), bodiesLeft());
        LTEApplication.jshutdown();
    }

    public void anAnswerOfManyHeaderLinesLeavesNoBodyFileInTheClientsFolder() throws Exception {
        // Well within the head's bound in bytes, past the count of header fields that the library takes.
        byte[] answer = ("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n" + "X-A: 1\r\n".repeat(1100)
                + "\r\nnot a mpd").getBytes(StandardCharsets.US_ASCII);
        var asked = new java.util.concurrent.atomic.AtomicInteger();
        try (var server = new java.net.ServerSocket(0, 8, java.net.InetAddress.getLoopbackAddress())) {
            Thread serving = new Thread(() -> {
                while (true) {
                    try (Socket client = server.accept()) {
                        var in = new BufferedReader(new InputStreamReader(client.getInputStream(),
                                StandardCharsets.US_ASCII));
                        for (String line = in.readLine(); line != null && !line.isEmpty(); line = in.readLine()) {
                        }
                        asked.incrementAndGet();
                        client.getOutputStream().write(answer);
                    } catch (IOException closed) {
                        return;
                    }
                }
            });
            serving.setDaemon(true);
            serving.start();
            web = Files.createDirectories(data.resolve("www"));
            var log = teeStandardError();
            checkEqual(1, start(UNICAST.formatted(""), "http://127.0.0.1:" + server.getLocalPort()
                    + "/bootstrap.multipart"));
            try (var app = new App(LTEApplication.jgetOziPort())) {
                app.send(3, "{\"timeToLive\": 3600}");
                // Both tries are answered as failed.
                waitUntil(() -> log.toString(StandardCharsets.UTF_8).contains("the middleware has failed: 10011"),
                        "the middleware runs on");
            }
            checkEqual(2, asked.get());
            checkEqual(List.of(), bodiesLeft());
            LTEApplication.jshutdown();
        }
    }

    public void anAnswerThatComesAfterTheShutDownLeavesNoBodyFileAndOneLine() throws Exception {
        try (var server = new java.net.ServerSocket(0, 8, java.net.InetAddress.getLoopbackAddress())) {
            web = Files.createDirectories(data.resolve("www"));
            // Long enough that the answer, and not its deadline, comes after the shut-down.
            provision(UNICAST.formatted("<HTTPClientTimeout>PT300S</HTTPClientTimeout>"), "http://127.0.0.1:"
                    + server.getLocalPort() + "/bootstrap.multipart");
            // A process of its own, whose whole standard error, the library's lines too, can be read.
            Process device = new ProcessBuilder(System.getProperty("java.home") + "/bin/java", "-Xcheck:jni",
                    "-XX:+AllowUserSignalHandlers", "-XX:-UsePerfData", "-Djava.library.path=" + BUILD + "/lib",
                    "-Dozu.build=" + BUILD, "-Dozu.source=" + SOURCE, "-cp", System.getProperty("java.class.path"),
                    ShutDownWhileAsking.class.getName(), data.toString())
                    .redirectError(data.resolve("log").toFile()).start();
            var said = device.inputReader();
            try (Socket client = server.accept()) {
                var asked = new BufferedReader(new InputStreamReader(client.getInputStream(),
                        StandardCharsets.US_ASCII));
                for (String line = asked.readLine(); line != null && !line.isEmpty(); line = asked.readLine()) {
                }
                // The host's client makes the body's file before it asks.
                check(!bodiesLeft().isEmpty(), "no body file is made");
                device.getOutputStream().write("shut down\n".getBytes(StandardCharsets.US_ASCII));
                device.getOutputStream().flush();
                checkEqual("shut down", said.readLine());
                client.getOutputStream().write(("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
                        + "late body").getBytes(StandardCharsets.US_ASCII));
            }
            waitUntil(() -> bodiesLeft().isEmpty(), () -> "the late answer's body is left: " + bodiesLeft());
            device.getOutputStream().close();
            checkEqual(0, exitStatusOf(device));
            String log = Files.readString(data.resolve("log"));
            checkEqual(1L, log.lines().filter(line -> line.contains("no middleware runs to take the answer")).count());
            check(!log.contains("in native method") && !log.contains("WARNING: JNI"), log);
        }
    }

    /**
     * Starts the middleware over the folder that it is given, which the test has provisioned, registers an
     * application, so that the bootstrap file is asked for, shuts the middleware down when its input says so, and
     * exits at the end of its input.
     */
    static final class ShutDownWhileAsking {
        public static void main(String[] arguments) throws Exception {
            check(LTEBroadcastService.start(Device.of(arguments[0], "00101", "lo"), message -> {}) == 1,
                    "no start");
            var input = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII));
            try (var app = new Socket("127.0.0.1", LTEApplication.jgetOziPort())) {
                app.getOutputStream().write(("{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"version\":"
                        + "\"1.0\",\"typeId\":3,\"type\":\"register\"},\"body\":{\"timeToLive\":3600}}}")
                        .getBytes(StandardCharsets.UTF_8));
                check("shut down".equals(input.readLine()), "not told to shut down");
                check(LTEApplication.jshutdown() == 1, "no shut-down");
            }
            System.out.println("shut down");
            System.out.flush();
            while (input.readLine() != null) {
                // The test says when the answer has come.
            }
            System.exit(0);
        }
    }

    public void aBootstrapServerThatMisbehavesIsLeftAtTheTimeOutAndAskedAgain() throws Exception {
        startAir();
        Path air = data;
        int timeout = 2000;
        for (var mode : HostileServer.Mode.values()) {
            // A device of its own for each server, which misbehaves once and then serves the file.
            data = Files.createDirectories(air.resolve(mode.name()));
            Process server = HostileServer.start(mode, web.resolve("bootstrap.multipart"));
            var said = new BufferedReader(new InputStreamReader(server.getInputStream(), StandardCharsets.UTF_8));
            String port = said.readLine();
            check(port != null && port.startsWith("port "), "the server does not listen: " + port);
            String bootstrap = "http://127.0.0.1:" + port.substring(5) + "/bootstrap.multipart";
            checkEqual(1, start(UNICAST.formatted("<HTTPClientTimeout>PT2S</HTTPClientTimeout>"), bootstrap));
            try (var app = new App(LTEApplication.jgetOziPort())) {
                captureNews(app);
            }
            String ended = said.readLine();
            var held = Pattern.compile("ended (\\d+) ms .*").matcher(ended == null ? "" : ended);
            check(held.matches() && Long.parseLong(held.group(1)) < timeout + 1000, mode + ": " + ended);
            checkEqual(1, LTEApplication.jshutdown());
            server.destroy();
        }
    }

    public void outOfCoverageTheNextAnnouncementFetchIsConditional() throws Exception {
        startAir();
        startNginx();
        checkEqual(1, start(UNICAST.formatted("") + """
                <ServiceAnnouncement>
                  <regionChangeServiceDiscoveryInterval>PT1S</regionChangeServiceDiscoveryInterval>
                  <UnicastServiceDiscoveryWakeupDuration>PT1H</UnicastServiceDiscoveryWakeupDuration>
                  <unicastSD_URI>%s/unicastUSD</unicastSD_URI>
                </ServiceAnnouncement>""".formatted(WEB)));
        try (var app = new App(LTEApplication.jgetOziPort())) {
            app.send(3, "{\"timeToLive\": 3600}");
            waitUntil(() -> webRequests().stream().anyMatch(line -> line.contains(" /bootstrap.multipart 200 ")),
                    "no bootstrap file is fetched");
            SimulatedModem.THREAD.execute(() -> LTEEmbmsLink.jbroadcastCoverageNotification(OUT_OF_COVERAGE));
            // Each move to another network of the carrier plans a fetch a second later.
            for (String mnc : List.of("02", "01")) {
                int before = announcementFetches().size();
                SimulatedModem.THREAD.execute(() -> LTEEmbmsLink.jcellGlobalIdNotification("001", mnc, "1"));
                waitUntil(() -> announcementFetches().size() > before, "the announcement is not fetched");
            }
        }
        checkContains(" 200 \"-\" \"-\"", announcementFetches().get(0));
        String second = announcementFetches().get(1);
        check(second.matches(".* 304 \"\\S+\" \"\\w{3}, .* GMT\"$"), "not conditional: " + second);
        LTEApplication.jshutdown();
    }

    /**
     * Registers the application for the files' service class and, once the announcement has come over the air,
     * captures the news service's files. Returns the service's handle.
     */
    private static String captureNews(App app) throws Exception {
        app.send(3, "{\"timeToLive\": 3600}");
        checkEqual(30, app.receive(30).typeId());
        app.send(15, "{\"serviceClassList\": [{\"serviceClass\": \"urn:example:class:files\"}]}");
        app.receive(30);

        // The bootstrap names only the announcement service; the news service is known once the announcement has
        // come over the air.
        var listed = Pattern.compile("\"serviceHandle\"\\s*:\\s*(\\d+),\\s*\"serviceId\"\\s*:\\s*\"" + NEWS_ID);
        Matcher news = waitFor(() -> {
            app.send(8, null);
            Matcher found = listed.matcher(app.receive(17).text());
            return found.find() ? found : null;
        });
        String handle = news.group(1);
        app.send(9, "{\"serviceHandle\": %s, \"uri\": \"%s\"}".formatted(handle, NEWS_FILES));
        checkEqual(handle, member("serviceHandle", app.receive(30).text()));
        return handle;
    }

    /** The times of the bootstrap requests that nginx answered with 404. */
    private List<Double> bootstrapFailures() throws IOException {
        return webRequests().stream().filter(line -> line.contains(" /bootstrap.multipart 404 "))
                .map(line -> Double.parseDouble(line.substring(0, line.indexOf(' ')))).toList();
    }

    private List<String> announcementFetches() throws IOException {
        return webRequests().stream().filter(line -> line.contains(" /unicastUSD ")).toList();
    }

    /** The broadcaster, which also writes the files of the web server. */
    private void startAir() throws IOException {
        startAir(null);
    }

    /** The same, with the news service asking for reception reports at {@code reports} unless it is null. */
    private void startAir(String reports) throws IOException {
        web = Files.createDirectories(data.resolve("www"));
        var command = new ArrayList<>(List.of(BUILD + "/bin/jvm_air", web.toString()));
        if (reports != null) {
            command.add(reports);
        }
        Process air = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        checkEqual("on air", air.inputReader().readLine());
    }

    /**
     * Starts the middleware with its bootstrap and configuration files on the web server. It fetches the configuration
     * only while it has none, so none is side-loaded unless {@code sideLoaded} gives its body.
     */
    private int start(String sideLoaded) throws IOException {
        return start(sideLoaded, WEB + "/bootstrap.multipart");
    }

    /** The same, with the bootstrap file at {@code bootstrap}. */
    private int start(String sideLoaded, String bootstrap) throws IOException {
        provision(sideLoaded, bootstrap);
        return LTEBroadcastService.start(Device.of(data.toString(), "00101", "lo"), message -> {});
    }

    /** Writes the files that {@link #start} starts from. */
    private void provision(String sideLoaded, String bootstrap) throws IOException {
        Path drv = Files.createDirectories(data.resolve("drv"));
        Files.writeString(drv.resolve("provisioning_params.xml"), """
                <PRYLProvisioningParams xmlns="urn:3gpp:norvane:PRYL:ProvisioningFile-1" Version="1.0">
                  <Config>
                    <PRYLServiceClass Name="urn:example:middleware-files">
                      <PRYLFileURIs Purpose="Config">%1$s/prylconfig.xml</PRYLFileURIs>
                    </PRYLServiceClass>
                    <DeviceType ClassID="SmartPhone"/>
                  </Config>
                  <ServiceAnnouncement><ServiceDiscoveryBootstrap>
                    <BootstrapURI>%2$s</BootstrapURI>
                  </ServiceDiscoveryBootstrap></ServiceAnnouncement>
                  <CarrierNetworkParams>
                    <PLMN><MCC>001</MCC><MNC>01</MNC></PLMN><PLMN><MCC>001</MCC><MNC>02</MNC></PLMN>
                  </CarrierNetworkParams>
                </PRYLProvisioningParams>""".formatted(WEB, bootstrap));
        if (sideLoaded != null) {
            Files.writeString(drv.resolve("config_params.xml"), configuration(sideLoaded));
        }
    }

    private static String configuration(String body) {
        return "<PRYLConfigParams xmlns=\"urn:3gpp:norvane:PRYL:ConfigFile\" Version=\"1\">" + body
                + "</PRYLConfigParams>";
    }

    /**
     * nginx serves {@link #web}, and logs each request's time, method, content type, path, status and validators. "/report" keeps the body
     * of each POST in a file of its own and answers 200.
     */
    private void startNginx() throws Exception {
        Path prefix = Files.createDirectories(data.resolve("nginx"));
        Path temporary = Files.createDirectories(prefix.resolve("tmp"));
        Files.createDirectories(prefix.resolve("logs"));
        Files.writeString(prefix.resolve("nginx.conf"), """
                daemon off; master_process off; user root root;
                error_log %1$s/logs/error.log; pid %1$s/nginx.pid;
                events { worker_connections 64; }
                http {
                  client_body_temp_path %2$s; proxy_temp_path %2$s; fastcgi_temp_path %2$s;
                  uwsgi_temp_path %2$s; scgi_temp_path %2$s;
                  log_format requests '$msec $request_method "$content_type" $uri $status "$http_if_none_match" "$http_if_modified_since"';
                  access_log %1$s/logs/access.log requests;
                  server {
                    listen 127.0.0.1:%3$d; root %4$s;
                    location = /report {
                      client_body_temp_path %5$s; client_body_in_file_only on; proxy_pass http://127.0.0.1:%3$d/ok;
                    }
                    location = /ok { return 200; }
                  }
                }
                """.formatted(prefix, temporary, WEB_PORT, web, prefix.resolve("bodies")));
        new ProcessBuilder("nginx", "-p", prefix.toString(), "-c", prefix.resolve("nginx.conf").toString())
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        waitUntil(() -> {
            try (var probe = new Socket("127.0.0.1", WEB_PORT)) {
                return true;
            } catch (IOException notYet) {
                return false;
            }
        }, "nginx does not listen");
    }

    /** The files of the report bodies that nginx received. */
    private List<Path> reportBodies() throws IOException {
        Path bodies = data.resolve("nginx/bodies");
        return Files.isDirectory(bodies) ? filesIn(bodies) : List.of();
    }

    /**
     * The middleware's files of reports that wait for an answer. It renames and deletes files as the walk goes, so
     * one that has gone by the time the walk reaches it is passed over.
     */
    private List<Path> reportFiles() throws IOException {
        var found = new ArrayList<Path>();
        Files.walkFileTree(data, new SimpleFileVisitor<>() {
            @Override
            public FileVisitResult visitFile(Path file, BasicFileAttributes attributes) {
                if (file.getFileName().toString().startsWith("recepreport")) {
                    found.add(file);
                }
                return FileVisitResult.CONTINUE;
            }

            @Override
            public FileVisitResult visitFileFailed(Path file, IOException failure) throws IOException {
                if (failure instanceof NoSuchFileException) {
                    return FileVisitResult.CONTINUE;
                }
                throw failure;
            }
        });
        return found;
    }

    /** What the bodies of the host's client's GETs into files left in its folder. */
    private List<Path> bodiesLeft() throws IOException {
        Path bodies = data.resolve("http");
        return Files.isDirectory(bodies) ? filesIn(bodies) : List.of();
    }

    /** From here on, what the test's process writes to its standard error is also kept in the stream returned. */
    private static ByteArrayOutputStream teeStandardError() {
        var log = new ByteArrayOutputStream();
        System.setErr(new PrintStream(new TeeStream(System.err, log), true, StandardCharsets.UTF_8));
        return log;
    }

    private List<String> webRequests() throws IOException {
        return Files.readAllLines(data.resolve("nginx/logs/access.log"));
    }

    private static String member(String name, String json) {
        Matcher found = Pattern.compile("\"" + name + "\"\\s*:\\s*\"?([^\",\\n]*)").matcher(json);
        check(found.find(), "no " + name + " in " + json);
        return found.group(1);
    }

    private interface Attempt<T> {
        T call() throws Exception;
    }

    private static <T> T waitFor(Attempt<T> attempt) throws Exception {
        var result = new ArrayList<T>();
        waitUntil(() -> {
            T value = attempt.call();
            return value != null && result.add(value);
        }, "it never came");
        return result.get(0);
    }

    record Message(int typeId, String text) {}

    /** An application over the socket. It reads the middleware's stream of JSON values one by one. */
    private final class App implements AutoCloseable {
        private static final String ID = "com.example.news";
        private static final Pattern TYPE_ID = Pattern.compile("\"typeId\"\\s*:\\s*(\\d+)");

        private final Socket socket;
        private final InputStream in;
        private int lent;

        App(int port) throws IOException {
            socket = new Socket("127.0.0.1", port);
            socket.setSoTimeout((int) (LIMIT_SECONDS * 1000));
            in = socket.getInputStream();
        }

        void send(int typeId, String body) throws IOException {
            send(typeId, "request", body);
        }

        void send(int typeId, String type, String body) throws IOException {
            String message = "{\"message\": {\"appInstanceId\": \"%s\", \"header\": {\"version\": \"1.0\", \"typeId\": %d,"
                    + " \"type\": \"%s\"}%s}}";
            String line = message.formatted(ID, typeId, type, body == null ? "" : ", \"body\": " + body);
            LentFiles.Loan loan = LentFiles.lend(line);
            socket.getOutputStream().write(loan.line.getBytes(StandardCharsets.UTF_8));
            // Over the socket, the line is the middleware's once it is sent.
            loan.settle(true);
        }

        /**
         * The next message of that type; others pass unread, except that temporary files are lent whenever the
         * middleware asks for them. It asks once, from a thread of its own, so the request may come before the answer
         * to the "startCapture" that caused it.
         */
        Message receive(int typeId) throws IOException {
            for (Message next = next();; next = next()) {
                if (next.typeId() == typeId) {
                    return next;
                }
                if (next.typeId() == 64) {
                    lend(member("serviceId", next.text()));
                }
            }
        }

        /** Opens two files of its own and hands their descriptors over, as the host lends them. */
        private void lend(String serviceId) throws IOException {
            var free = new ArrayList<String>();
            for (int i = 0; i < 2; i++) {
                free.add("{\"fileUri\": \"%s\"}".formatted(data.resolve("lent-" + lent++)));
            }
            send(65, "{\"serviceId\": \"%s\", \"freeList\": [%s], \"usedList\": []}".formatted(serviceId,
                    String.join(", ", free)));
        }

        private Message next() throws IOException {
            var text = new ByteArrayOutputStream();
            int depth = 0;
            boolean quoted = false;
            boolean escaped = false;
            try {
                while (depth > 0 || text.size() == 0) {
                    int c = in.read();
                    check(c >= 0, "the middleware closed the connection");
                    if (depth == 0 && c != '{') {
                        continue;
                    }
                    text.write(c);
                    if (escaped) {
                        escaped = false;
                    } else if (quoted) {
                        escaped = c == '\\';
                        quoted = c != '"';
                    } else if (c == '"') {
                        quoted = true;
                    } else if (c == '{' || c == '[') {
                        depth++;
                    } else if (c == '}' || c == ']') {
                        depth--;
                    }
                }
            } catch (SocketTimeoutException silent) {
                throw new AssertionError("the middleware said nothing more");
            }
            String json = text.toString(StandardCharsets.UTF_8);
            Matcher type = TYPE_ID.matcher(json);
            check(type.find(), "no typeId in " + json);
            return new Message(Integer.parseInt(type.group(1)), json);
        }

        @Override
        public void close() throws IOException {
            socket.close();
        }
    }

    /** Writes to both streams. */
    private static final class TeeStream extends OutputStream {
        private final OutputStream first;
        private final OutputStream second;

        TeeStream(OutputStream first, OutputStream second) {
            this.first = first;
            this.second = second;
        }

        @Override
        public void write(int b) throws IOException {
            first.write(b);
            synchronized (second) {
                second.write(b);
            }
        }
    }
}
