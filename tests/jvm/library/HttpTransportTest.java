package com.norvane.tavrin;

import com.norvane.tavrin.host.HttpRequest;
import com.norvane.tavrin.host.HttpTransport;
import com.norvane.tavrin.HostileServer.Mode;
import com.norvane.tavrin.host.HttpTransport.Answer;
import com.norvane.tavrin.host.HttpTransport.Bounds;
import com.norvane.tavrin.host.HttpTransport.Receiver;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.KeyStore;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;
import java.util.regex.Pattern;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;

public final class HttpTransportTest extends TestCase {
    private static final String[] NONE = {};
    private static final int PATIENT = 60_000;
    private static final int NGINX_PORT = 18082;

    private CompletableFuture<String> received;

    public void aGetIsAnsweredWithAFileOrWithBytes() throws Exception {
        var http = new HttpTransport(data);
        String reply = "HTTP/1.1 200 OK\r\nETag: 7\r\nContent-Length: 3\r\nConnection: close\r\n\r\na\0b";
        var request = new HttpRequest(serve(reply) + "?x=1", new String[] {"Range"}, new String[] {"bytes=0-2"},
                new String[] {"q"}, new String[] {"a&b"}, PATIENT, PATIENT);

        Answer stored = await(answered -> http.get(request, true, answered));
        checkContains("GET /file?x=1&q=a%26b HTTP/1.1\r\n", received.get());
        checkContains("\r\nRange: bytes=0-2\r\n", received.get());
        checkEqual(200, stored.status());
        checkEqual("a\0b", Files.readString(Path.of(stored.text())));
        checkEqual(List.of("ETag", "Content-Length", "Connection"), List.of(stored.headerNames()));
        checkEqual(List.of("7", "3", "close"), List.of(stored.headerValues()));

        Answer inMemory = get(http, serve(reply), false);
        checkEqual("3", inMemory.text());
        checkEqual(new byte[] {'a', 0, 'b'}, inMemory.bytes());
    }

    public void redirectsAndErrorsAreHandedOnWithTheirBodies() throws Exception {
        var http = new HttpTransport(data);
        for (int status : new int[] {206, 302, 401, 404, 503}) {
            Answer answer = get(http, serve(reply(status, "why")), true);
            checkEqual(status, answer.status());
            checkEqual("why", Files.readString(Path.of(answer.text())));
        }
        checkEqual(304, get(http, serve("HTTP/1.1 304 Same\r\nContent-Length: 9\r\n\r\n"), true).status());
    }

    public void onlyTheFilesOfOtherAnswersThan200AreRemoved() throws Exception {
        var http = new HttpTransport(data, Duration.ZERO, Bounds.DEFAULT);
        Path kept = Path.of(get(http, serve(reply(200, "content")), true).text());
        Path removed = Path.of(get(http, serve(reply(404, "why")), true).text());
        waitUntil(() -> !Files.exists(removed), "the file stays");
        check(Files.exists(kept), "the content has gone");
    }

    public void whateverKeepsAnAnswerAwayIs408() throws Exception {
        var http = new HttpTransport(data);
        // The library takes at most 1,024 header fields.
        String fields = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + "X-A: 1\r\n".repeat(1023);
        checkEqual(200, get(http, serve(fields + "\r\nok"), false).status());
        for (String url : List.of("http://127.0.0.1:1/", "file:///etc/passwd", "no url", serve("nonsense\r\n\r\n"),
                serve("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"), serve(fields + "X-A: 1\r\n\r\nok"))) {
            checkEqual(408, get(http, url, true).status());
        }
        try (var silent = new ServerSocket(0)) {
            // A deadline that comes before the request has even started still answers it.
            for (int timeout : new int[] {50, 1}) {
                var request = new HttpRequest(urlOf(silent), NONE, NONE, NONE, NONE, timeout, timeout);
                checkEqual(408, await(answered -> http.get(request, false, answered)).status());
                checkEqual(408, await(answered -> http.get(request, true, answered)).status());
            }
        }
        checkEqual(List.of(), filesIn(data.resolve("http")));
    }

    public void aLineAboutAFailedRequestQuotesItsUrlCutAndEscaped() throws Exception {
        var logged = new java.io.ByteArrayOutputStream();
        java.io.PrintStream before = System.err;
        // The host's log writes to standard error as it stands at each line.
        System.setErr(new java.io.PrintStream(logged, true, StandardCharsets.UTF_8));
        try {
            var http = new HttpTransport(data);
            String url = "http://127.0.0.1:1/\nE/host: forged\u001b[2J" + "x".repeat(100_000);
            checkEqual(408, get(http, url, false).status());
            waitUntil(() -> logged.toString(StandardCharsets.UTF_8).contains("no answer from"), "nothing logged");
        } finally {
            System.setErr(before);
        }
        String line = logged.toString(StandardCharsets.UTF_8);
        checkContains("no answer from http://127.0.0.1:1/\\x0aE/host: forged\\x1b[2Jxxx", line);
        check(!line.contains("\nE/host: forged") && !line.contains("\u001b"), line);
        check(line.length() < 1000, line.length() + " characters logged");
    }

    public void aBodyArrivesWholeInEachFramingUpToItsBound() throws Exception {
        var http = new HttpTransport(data, Duration.ofMinutes(5), new Bounds(5, 6, 5, 3));
        String chunked =
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;x=y\r\nab\r\n3\r\ncde\r\n0\r\nT: 1\r\n\r\n";
        String untilClose = "HTTP/1.1 200 OK\r\n\r\nabcde";
        String interim = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Hints\r\nLink: </a>\r\n\r\n" + reply(200, "abcde");
        for (String reply : List.of(chunked, untilClose, interim, reply(200, "abcde"))) {
            checkEqual("abcde", new String(get(http, serve(reply), false).bytes(), StandardCharsets.US_ASCII));
            checkEqual("abcde", Files.readString(Path.of(get(http, serve(reply), true).text())));
        }
        checkEqual("abc", post(http, serve(reply(200, "abc")), false, "").text());
        checkEqual("why", Files.readString(Path.of(get(http, serve(reply(404, "why")), true).text())));

        // One byte more than the bound fails, in every framing, as do a chunk cut short and lengths that disagree.
        for (String reply : List.of(reply(200, "abcdef"), "HTTP/1.1 200 OK\r\n\r\nabcdef",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n0\r\n\r\n",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabc",
                "HTTP/1.1 200 OK\r\nContent-Length: 1, 2\r\n\r\na", reply(404, "why?"))) {
            checkEqual(408, get(http, serve(reply), false).status());
            checkEqual(408, get(http, serve(reply), true).status());
        }
        checkEqual(408, post(http, serve(reply(200, "abcd")), false, "").status());
        // The middleware's own bound of a GET goes no further, and holds in place of its kind's, up to the ranges'.
        for (int given : new int[] {2, 6}) {
            var told = new HttpRequest(serve(reply(200, "abc")), new String[] {"X-Ozu-Max-Content-Length"},
                    new String[] {Integer.toString(given)}, NONE, NONE, PATIENT, PATIENT);
            Answer answer = await(answered -> http.get(told, given == 6, answered));
            checkEqual(given == 6 ? 200 : 408, answer.status());
            check(!received.get().contains("X-Ozu"), "the bound was sent: " + received.get());
        }
        // Ranges of a file have a bound of their own.
        var ranges = new HttpRequest(serve(reply(206, "abcdef")), new String[] {"range"}, new String[] {"bytes=0-5"},
                NONE, NONE, PATIENT, PATIENT);
        checkEqual("abcdef", Files.readString(Path.of(await(answered -> http.get(ranges, true, answered)).text())));
        waitUntil(() -> filesIn(data.resolve("http")).size() == 7, () -> "files: " + filesIn(data.resolve("http")));
    }

    public void aHostileServerIsAnsweredAsFailedWithinTheTimeOutAndLeavesNoFile() throws Exception {
        var http = new HttpTransport(data);
        Files.writeString(Files.createDirectories(data.resolve("drv")).resolve("report"), "<report/>");
        int timeout = 1500;
        var servers = new ArrayList<Hostile>();
        var answers = new ArrayList<CompletableFuture<Long>>();
        for (Mode mode : Mode.values()) {
            Hostile server = Hostile.start(mode, null);
            servers.add(server);
            var request = new HttpRequest(server.url(), NONE, NONE, NONE, NONE, timeout, timeout);
            List<Consumer<Receiver>> kinds = List.of(answered -> http.get(request, false, answered),
                    answered -> http.get(request, true, answered),
                    answered -> http.post(request, true, "report", answered));
            for (var kind : kinds) {
                answers.add(timed(kind));
            }
        }
        for (var answer : answers) {
            long took = answer.get(LIMIT_SECONDS, TimeUnit.SECONDS);
            check(took < timeout + 1000, "answered after " + took + " ms");
        }
        checkEqual(List.of(), filesIn(data.resolve("http")));
        for (Hostile server : servers) {
            for (int i = 0; i < 3; i++) {
                long ended = server.ended()[0];
                check(ended < timeout + 1000, server.mode() + ": the connection was held for " + ended + " ms");
            }
        }
    }

    public void aHandshakeARedirectOrARetryAfterIsAnsweredOnceWithinTheTimeOut() throws Exception {
        var http = new HttpTransport(data);
        int timeout = 1500;
        try (var silent = new ServerSocket(0)) {
            // A server that takes the connection and never answers the TLS handshake.
            String url = "https://127.0.0.1:" + silent.getLocalPort() + "/";
            var request = new HttpRequest(url, NONE, NONE, NONE, NONE, timeout, timeout);
            long took = timed(answered -> http.get(request, false, answered)).get(LIMIT_SECONDS, TimeUnit.SECONDS);
            check(took < timeout + 1000, "answered after " + took + " ms");
        }
        // A redirect to the same place and an answer that asks to come back later are handed on as they come: the
        // host asks once, and the middleware decides what to do next.
        for (String reply : List.of(reply(302, ""), "HTTP/1.1 503 Later\r\nRetry-After: 0\r\nContent-Length: 0\r\n\r\n",
                "HTTP/1.1 503 Later\r\nRetry-After: 86400\r\nContent-Length: 0\r\n\r\n")) {
            try (var server = new ServerSocket(0)) {
                var requests = new java.util.concurrent.atomic.AtomicInteger();
                var location = "http://127.0.0.1:" + server.getLocalPort() + "/file";
                new Thread(() -> {
                    while (true) {
                        try (Socket client = server.accept()) {
                            requests.incrementAndGet();
                            readRequest(client);
                            client.getOutputStream().write(reply.replace("http://127.0.0.1:1/", location)
                                    .getBytes(StandardCharsets.UTF_8));
                        } catch (IOException closed) {
                            return;
                        }
                    }
                }).start();
                var request = new HttpRequest(location, NONE, NONE, NONE, NONE, timeout, timeout);
                long started = System.nanoTime();
                checkEqual(Integer.parseInt(reply.substring(9, 12)),
                        await(answered -> http.get(request, true, answered)).status());
                check(System.nanoTime() - started < TimeUnit.MILLISECONDS.toNanos(timeout), "answered late");
                checkEqual(1, requests.get());
            }
        }
    }

    public void serversThatNeverAnswerHoldABoundedNumberOfThreadsAndConnections() throws Exception {
        var http = new HttpTransport(data);
        int timeout = 3000;
        long descriptorsBefore = descriptors();
        // The system takes their connections, and nobody accepts them.
        var silent = new ArrayList<ServerSocket>();
        var answers = new ArrayList<CompletableFuture<Long>>();
        long started = System.nanoTime();
        for (int server = 0; server < 12; server++) {
            silent.add(new ServerSocket(0, 200));
            var request = new HttpRequest(urlOf(silent.get(server)), NONE, NONE, NONE, NONE, timeout, timeout);
            for (int i = 0; i < 20; i++) {
                boolean storeInFile = i % 2 == 0;
                answers.add(timed(answered -> http.get(request, storeInFile, answered)));
            }
        }
        // A good server is served once a thread is free, within its own time-out.
        var good = new HttpRequest(serve(reply(200, "good")), NONE, NONE, NONE, NONE, 3 * timeout, 3 * timeout);
        var goodAnswer = new CompletableFuture<Answer>();
        http.get(good, false, goodAnswer::complete);

        // Once the connections are made, before the deadline, while nothing starts or ends, what is held is counted.
        waitUntil(() -> connections().values().stream().mapToInt(Integer::intValue).sum() >= 64, "no connections");
        long threads = Thread.getAllStackTraces().keySet().stream().filter(t -> t.getName().equals("http")).count();
        long held = descriptors() - descriptorsBefore - silent.size() - 1;
        var open = connections();
        int all = 0;
        for (ServerSocket server : silent) {
            int toOne = open.getOrDefault(server.getLocalPort(), 0);
            check(toOne <= 8, toOne + " connections at once to one server");
            all += toOne;
        }
        checkEqual(64, all);
        check(System.nanoTime() - started < TimeUnit.MILLISECONDS.toNanos(timeout), "counted too late");
        check(threads <= 64, threads + " threads at once");
        // A connection and the file of its body.
        check(held <= 2 * 64, held + " descriptors at once");

        for (var answer : answers) {
            long took = answer.get(LIMIT_SECONDS, TimeUnit.SECONDS);
            check(took < timeout + 1000, "answered after " + took + " ms");
        }
        checkEqual(200, goodAnswer.get(LIMIT_SECONDS, TimeUnit.SECONDS).status());
        checkEqual(List.of(), filesIn(data.resolve("http")));
        for (ServerSocket server : silent) {
            server.close();
        }
    }

    private static long descriptors() throws IOException {
        try (var open = Files.list(Path.of("/proc/self/fd"))) {
            return open.count();
        }
    }

    /** The connections open in this network by the port they go to, from the system's tables, those of IPv6 too. */
    private static java.util.Map<Integer, Integer> connections() throws IOException {
        var open = new java.util.HashMap<Integer, Integer>();
        for (String table : List.of("/proc/net/tcp", "/proc/net/tcp6")) {
            // Each line: number, local address, remote address:port, state (01 established, 02 connecting), more.
            for (String line : Files.readAllLines(Path.of(table))) {
                String[] fields = line.trim().split("\\s+");
                if (fields.length > 3 && (fields[3].equals("01") || fields[3].equals("02"))) {
                    String remote = fields[2];
                    open.merge(Integer.parseInt(remote.substring(remote.indexOf(':') + 1), 16), 1, Integer::sum);
                }
            }
        }
        return open;
    }

    public void namesSlowToResolveHoldNoExchangeThreadAndTheUnansweredAreBounded() throws Exception {
        var never = new java.util.concurrent.CountDownLatch(1);
        var lookups = new java.util.concurrent.ConcurrentHashMap<String, Integer>();
        var http = new HttpTransport(data, Duration.ofMinutes(5), Bounds.DEFAULT, name -> {
            lookups.merge(name, 1, Integer::sum);
            if (name.endsWith(".slow") || name.startsWith("999.")) {
                try {
                    never.await();
                } catch (InterruptedException stop) {
                    Thread.currentThread().interrupt();
                }
            }
            return java.net.InetAddress.getByName(name);
        });
        int timeout = 1500;
        var answers = new ArrayList<CompletableFuture<Long>>();
        // Digits that are no address are a name, which the one who asks does not wait for either.
        var digits = new HttpRequest("http://999.1.1.1/", NONE, NONE, NONE, NONE, timeout, timeout);
        answers.add(timed(answered -> http.get(digits, false, answered)));
        // More names than there are threads for exchanges, and one of them asked for many times.
        for (int name = 0; name < 100; name++) {
            var request = new HttpRequest("http://" + name + ".slow/", NONE, NONE, NONE, NONE, timeout, timeout);
            answers.add(timed(answered -> http.get(request, false, answered)));
        }
        var request = new HttpRequest("http://0.slow/", NONE, NONE, NONE, NONE, timeout, timeout);
        for (int i = 0; i < 20; i++) {
            answers.add(timed(answered -> http.get(request, false, answered)));
        }
        long started = System.nanoTime();
        checkEqual("good", new String(get(http, serve(reply(200, "good")), false).bytes(), StandardCharsets.UTF_8));
        check(System.nanoTime() - started < TimeUnit.SECONDS.toNanos(1), "a good server waits for the slow names");
        // Past the most that may be unanswered, a request is answered at once.
        var crowded = new ArrayList<CompletableFuture<Long>>();
        for (int i = answers.size(); i < 2048 + 10; i++) {
            crowded.add(timed(answered -> http.get(request, false, answered)));
        }
        for (var answer : crowded.subList(crowded.size() - 10, crowded.size())) {
            long took = answer.get(LIMIT_SECONDS, TimeUnit.SECONDS);
            check(took < timeout / 2, "a crowded request answered after " + took + " ms");
        }
        answers.addAll(crowded);
        for (var answer : answers) {
            long took = answer.get(LIMIT_SECONDS, TimeUnit.SECONDS);
            check(took < timeout + 1000, "answered after " + took + " ms");
        }
        checkEqual(1, lookups.get("0.slow"));
        checkEqual(1, lookups.get("999.1.1.1"));
        long lookingUp = Thread.getAllStackTraces().keySet().stream().filter(t -> t.getName().equals("http lookup"))
                .count();
        check(lookingUp <= 32, lookingUp + " threads look names up");
        never.countDown();
    }

    public void anEndlessBodyStopsAtItsBound() throws Exception {
        long bound = 4 << 20;
        var http = new HttpTransport(data, Duration.ofMinutes(5), new Bounds(bound, 2 * bound, bound, 64 << 10));
        Hostile server = Hostile.start(Mode.ENDLESS, null);
        var request = plain(server.url());
        for (boolean storeInFile : new boolean[] {false, true}) {
            long started = System.nanoTime();
            checkEqual(408, await(answered -> http.get(request, storeInFile, answered)).status());
            check(System.nanoTime() - started < TimeUnit.SECONDS.toNanos(20), "the bound is not met as data come");
            long[] ended = server.ended();
            // What the client did not take waits in the buffers of the loopback.
            check(ended[1] < bound + (16 << 20), ended[1] + " bytes were sent");
        }
        var ranges = new HttpRequest(server.url(), new String[] {"Range"}, new String[] {"bytes=0-"}, NONE, NONE,
                PATIENT, PATIENT);
        checkEqual(408, await(answered -> http.get(ranges, true, answered)).status());
        long sent = server.ended()[1];
        check(sent >= 2 * bound && sent < 2 * bound + (16 << 20), sent + " bytes were sent for ranges");
        checkEqual(408, await(answered -> http.post(request, false, "", answered)).status());
        check(server.ended()[1] < (16 << 20), "the reply to a POST is read past its bound");
        checkEqual(List.of(), filesIn(data.resolve("http")));
    }

    public void theBodiesInMemoryHaveABoundTogether() throws Exception {
        var http = new HttpTransport(data, Duration.ofMinutes(5), new Bounds(1000, 1000, 1000, 1000, 2500));
        var last = new CountDownLatch(1);
        var answers = new ArrayList<CompletableFuture<Answer>>();
        // Three servers that send all but the last byte of a body that fits its own bound, and wait.
        for (int server = 0; server < 3; server++) {
            answers.add(slowBody(http, 1000, 999, new CountDownLatch(1), last, 1));
        }
        // Two fit together, and the third is answered as failed as soon as it would not.
        waitUntil(() -> answers.stream().anyMatch(CompletableFuture::isDone), "no answer");
        last.countDown();
        var statuses = new ArrayList<Integer>();
        for (var answer : answers) {
            Answer whole = answer.get(LIMIT_SECONDS, TimeUnit.SECONDS);
            statuses.add(whole.status());
            check(whole.status() == 408 || whole.bytes().length == 1000, whole.bytes().length + " bytes");
        }
        statuses.sort(null);
        checkEqual(List.of(200, 200, 408), statuses);
        // Once handed on, the bodies count no more.
        for (int i = 0; i < 3; i++) {
            checkEqual(200, get(http, serve(reply(200, "x".repeat(1000))), false).status());
        }
    }

    // Servers that declare a body of the most and send a little of it, then wait: a declared length holds only what
    // came of it, so that others are served meanwhile from the memory that the lengths would have taken.
    public void aDeclaredLengthHoldsOnlyWhatHasComeOfIt() throws Exception {
        int most = 1 << 20;
        var http = new HttpTransport(data, Duration.ofMinutes(5), new Bounds(most, most, most, 64 << 10,
                5L * most / 2));
        var end = new CountDownLatch(1);
        var sent = new CountDownLatch(3);
        var answers = new ArrayList<CompletableFuture<Answer>>();
        for (int server = 0; server < 3; server++) {
            answers.add(slowBody(http, most, 1024, sent, end, most / 4));
        }
        check(sent.await(LIMIT_SECONDS, TimeUnit.SECONDS), "the servers did not send");
        // Their three lengths would pass the bound of all together; what came of them leaves room for two more.
        for (int other = 0; other < 2; other++) {
            Answer whole = get(http, serve(reply(200, "y".repeat(most))), false);
            checkEqual(200, whole.status());
            checkEqual(most, whole.bytes().length);
        }
        check(answers.stream().noneMatch(CompletableFuture::isDone), "a body that waits was refused");
        // More comes of each, past an eighth of its length, and then they are cut short: they are answered as
        // failed, and what they held goes back.
        end.countDown();
        for (var answer : answers) {
            checkEqual(408, answer.get(LIMIT_SECONDS, TimeUnit.SECONDS).status());
        }
        // A body of the most and one of an eighth of it then come whole together, each copied into its one array
        // beside its blocks, in room that a quarter of the most held still would not leave.
        var release = new CountDownLatch(1);
        var whole = slowBody(http, most, most - 1, new CountDownLatch(1), release, 1);
        var eighth = slowBody(http, most / 8, most / 8 - 1, new CountDownLatch(1), release, 1);
        release.countDown();
        checkWhole(List.of(whole), most);
        checkWhole(List.of(eighth), most / 8);
    }

    // Servers that declare a body of the most, send a quarter of it and wait: each holds the quarter that it sent, not
    // the length that it declared, so that another body of the most is served meanwhile.
    public void slowServersPastAnEighthOfTheirLengthsHoldWhatTheySentAndLockNobodyOut() throws Exception {
        int most = 1 << 20;
        var http = new HttpTransport(data, Duration.ofMinutes(5), new Bounds(most, most, most, 64 << 10, 3L * most));
        var end = new CountDownLatch(1);
        var sent = new CountDownLatch(3);
        var answers = new ArrayList<CompletableFuture<Answer>>();
        long before = liveHeap();
        for (int server = 0; server < 3; server++) {
            answers.add(slowBody(http, most, most / 4, sent, end, 0));
        }
        check(sent.await(LIMIT_SECONDS, TimeUnit.SECONDS), "the servers did not send");
        // The client has read past an eighth of each once the heap holds about what they sent.
        waitUntil(() -> liveHeap() - before >= 3L * most / 4,
                () -> liveHeap() - before + " bytes held for " + 3 * most / 4 + " sent");
        Answer other = get(http, serve(reply(200, "y".repeat(most))), false);
        checkEqual(200, other.status());
        checkEqual(most, other.bytes().length);
        check(answers.stream().noneMatch(CompletableFuture::isDone), "a body that waits was refused");
        end.countDown();
        for (var answer : answers) {
            checkEqual(408, answer.get(LIMIT_SECONDS, TimeUnit.SECONDS).status());
        }
    }

    // Bodies, each a little past a power of two, that wait for their end: what they hold in the heap together is what
    // came of them, which their bound counts, and once they have been handed on the heap is collected for them. The
    // bound leaves each room to be copied into its one array at its end.
    public void whatTheBodiesInMemoryHoldIsTheirBoundAndGoesBackWhenTheyEnd() throws Exception {
        int bodies = 5;
        int size = (2 << 20) + (64 << 10);
        long bound = 2L * bodies * size;
        var http = new HttpTransport(data, Duration.ofMinutes(5), new Bounds(4 << 20, 4 << 20, 4 << 20, 64 << 10,
                bound));
        var end = new CountDownLatch(1);
        long before = liveHeap();
        var answers = new ArrayList<CompletableFuture<Answer>>();
        for (int server = 0; server < bodies; server++) {
            answers.add(slowBody(http, size, size - 1, new CountDownLatch(1), end, 1));
        }
        // Once every byte but the last of each has come, the heap holds as much from one look to the next.
        long[] looks = {0, -1, -2};
        waitUntil(() -> {
            looks[2] = looks[1];
            looks[1] = looks[0];
            looks[0] = liveHeap() - before;
            check(looks[0] <= (long) bodies * size + (4 << 20),
                    looks[0] + " bytes held for " + (long) bodies * size + " of bodies");
            Thread.sleep(100);
            return looks[0] >= (long) bodies * size / 2 && Math.abs(looks[0] - looks[2]) < (256 << 10);
        }, () -> "the bodies did not come: " + looks[0] + " bytes held for " + (long) bodies * size);
        long collected = fullCollections();
        end.countDown();
        checkWhole(answers, size);
        answers.clear();
        waitUntil(() -> fullCollections() > collected, "the heap was not collected once the bodies had gone");
        waitUntil(() -> liveHeap() - before < (2 << 20), () -> liveHeap() - before + " bytes still held");
    }

    /** Each answer is a 200 of {@code size} bytes; none of them is held afterwards. */
    private static void checkWhole(List<CompletableFuture<Answer>> answers, int size) throws Exception {
        for (var answer : answers) {
            Answer whole = answer.get(LIMIT_SECONDS, TimeUnit.SECONDS);
            checkEqual(200, whole.status());
            checkEqual(size, whole.bytes().length);
        }
    }

    /**
     * The bytes that the heap holds alive, once collected: what the collection kept, outside the space where new
     * objects are made. The other threads' allocations since the collection, and the blocks of that space that they
     * took for them, which a busy machine lets grow between the collection and the look, are not counted.
     */
    private static long liveHeap() {
        System.gc();
        long kept = 0;
        for (var pool : java.lang.management.ManagementFactory.getMemoryPoolMXBeans()) {
            if (pool.getType() == java.lang.management.MemoryType.HEAP && !pool.getName().contains("Eden")) {
                kept += pool.getUsage().getUsed();
            }
        }
        return kept;
    }

    /** How many times the whole heap has been collected. */
    private static long fullCollections() {
        return java.lang.management.ManagementFactory.getGarbageCollectorMXBeans().stream()
                .filter(collector -> collector.getName().equals("MarkSweepCompact"))
                .mapToLong(java.lang.management.GarbageCollectorMXBean::getCollectionCount).sum();
    }

    public void aServerThatDoesNotReadAPostCannotHoldIt() throws Exception {
        var http = new HttpTransport(data);
        byte[] large = new byte[64 << 20];
        Files.write(Files.createDirectories(data.resolve("drv")).resolve("large"), large);
        try (var deaf = new ServerSocket(0)) {
            var request = new HttpRequest(urlOf(deaf), NONE, NONE, NONE, NONE, 1000, 1000);
            long took = timed(answered -> http.post(request, true, "large", answered)).get(LIMIT_SECONDS,
                    TimeUnit.SECONDS);
            check(took < 2000, "answered after " + took + " ms");
        }
    }

    public void anHttpsServerIsReachedWhenItsCertificateNamesIt() throws Exception {
        Path keys = data.resolve("keys.p12");
        Process keytool = new ProcessBuilder("keytool", "-genkeypair", "-alias", "server", "-keyalg", "EC",
                "-dname", "CN=localhost", "-ext", "san=ip:127.0.0.1", "-validity", "2", "-keystore", keys.toString(),
                "-storepass", "secret", "-storetype", "PKCS12").redirectErrorStream(true).start();
        keytool.getInputStream().readAllBytes();
        checkEqual(0, exitStatusOf(keytool));
        System.setProperty("javax.net.ssl.trustStore", keys.toString());
        System.setProperty("javax.net.ssl.trustStorePassword", "secret");
        var store = KeyStore.getInstance("PKCS12");
        try (var in = Files.newInputStream(keys)) {
            store.load(in, "secret".toCharArray());
        }
        var managers = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
        managers.init(store, "secret".toCharArray());
        var context = SSLContext.getInstance("TLS");
        context.init(managers.getKeyManagers(), null, null);

        var http = new HttpTransport(data);
        try (var server = context.getServerSocketFactory().createServerSocket(0)) {
            new Thread(() -> {
                while (true) {
                    try (Socket client = server.accept()) {
                        readRequest(client);
                        client.getOutputStream().write(reply(200, "secret").getBytes(StandardCharsets.UTF_8));
                    } catch (IOException ended) {
                        if (server.isClosed()) {
                            return;
                        }
                    }
                }
            }).start();
            int port = server.getLocalPort();
            checkEqual("secret", new String(get(http, "https://127.0.0.1:" + port + "/", false).bytes(),
                    StandardCharsets.UTF_8));
            // The certificate does not name this address of the loopback.
            checkEqual(408, get(http, "https://127.0.0.2:" + port + "/", false).status());
        }
    }

    public void aPostSendsItsTextOrAFileOfTheStorage() throws Exception {
        var http = new HttpTransport(data);
        Files.writeString(Files.createDirectories(data.resolve("drv/reports")).resolve("1.xml"), "<report/>");
        Files.writeString(data.resolve("secret"), "secret");

        checkEqual("thanks", post(http, serve(reply(200, "thanks")), true, "reports/1.xml").text());
        check(received.get().startsWith("POST /file ") && received.get().endsWith("\r\n\r\n<report/>"), received.get());
        checkEqual(307, post(http, serve(reply(307, "")), false, "plain").status());
        checkContains("\r\n\r\nplain", received.get());

        String url = serve(reply(200, ""));
        checkEqual(408, post(http, url, true, "../secret").status());
        checkEqual(408, post(http, url, true, "missing").status());
        check(!received.isDone(), "something was sent");
    }

    public void aPostOfAFileReadsOnlyARegularFileAndFollowsNoLink() throws Exception {
        var http = new HttpTransport(data);
        Path reports = Files.createDirectories(data.resolve("drv/reports"));
        Files.writeString(reports.resolve("1.xml"), "<report/>");
        Files.writeString(data.resolve("secret"), "secret");
        // What may stand in a report file's place: a link out of the storage or within it, a FIFO that nobody
        // writes (the host's read would wait for a writer), a folder.
        Files.createSymbolicLink(reports.resolve("out.xml"), data.resolve("secret"));
        Files.createSymbolicLink(reports.resolve("in.xml"), Path.of("1.xml"));
        checkEqual(0, exitStatusOf(new ProcessBuilder("mkfifo", reports.resolve("fifo.xml").toString()).start()));
        Files.createDirectories(reports.resolve("folder.xml"));

        String url = serve(reply(200, ""));
        var request = new HttpRequest(url, NONE, NONE, NONE, NONE, 10_000, 10_000);
        for (String name : List.of("out.xml", "in.xml", "fifo.xml", "folder.xml")) {
            long took = timed(answered -> http.post(request, true, "reports/" + name, answered)).get(LIMIT_SECONDS,
                    TimeUnit.SECONDS);
            check(took < 5000, name + " answered after " + took + " ms");
        }
        check(!received.isDone(), "something was sent");
        checkEqual("thanks", post(http, serve(reply(200, "thanks")), true, "reports/1.xml").text());
    }

    public void aReportFileReachesNginxWhole() throws Exception {
        // "/report" keeps each body in a file and answers with the Content-Type that came with it.
        Path bodies = data.resolve("nginx/bodies");
        startNginx(data.resolve("nginx"), "location = /report { client_body_temp_path %s; client_body_in_file_only on;"
                + " proxy_pass http://127.0.0.1:%d/ok; } location = /ok { return 200 $http_content_type; }",
                bodies, NGINX_PORT);
        // As the middleware leaves a reception report: its own header lines, LF and CR LF mixed.
        String report = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=frontier\n\n"
                + "--frontier\r\nContent-Type: text/xml\r\n\r\n"
                + "<g1:receptionReport xmlns:g1=\"urn:3gpp:metadata:2008:MBMS:receptionreport\">\n"
                + "  <g1:receptionAcknowledgement>\n"
                + "    <g1:fileURI receptionSuccess=\"true\">http://news.example.com/a.txt</g1:fileURI>\n"
                + "  </g1:receptionAcknowledgement>\n</g1:receptionReport>\n--frontier--\r\n";
        Files.writeString(Files.createDirectories(data.resolve("drv/reception_report")).resolve("recepreport0.mime"),
                report);
        String type = "multipart/mixed; boundary=frontier";
        var request = new HttpRequest("http://127.0.0.1:" + NGINX_PORT + "/report", new String[] {"Content-Type"},
                new String[] {type}, NONE, NONE, PATIENT, PATIENT);

        var http = new HttpTransport(data);
        Answer answer = await(answered -> http.post(request, true, "reception_report/recepreport0.mime", answered));
        checkEqual(200, answer.status());
        checkEqual(type, answer.text());
        List<Path> received = filesIn(bodies);
        checkEqual(1, received.size());
        checkEqual(report, Files.readString(received.get(0)));
    }

    /** nginx on the loopback until the test ends, its one server listening on {@link #NGINX_PORT}. */
    private static void startNginx(Path prefix, String server, Object... arguments) throws Exception {
        Path temporary = Files.createDirectories(prefix.resolve("tmp"));
        Files.createDirectories(prefix.resolve("logs"));
        Path conf = prefix.resolve("nginx.conf");
        Files.writeString(conf, """
                daemon off; master_process off; user root root; error_log %1$s/logs/error.log; pid %1$s/nginx.pid;
                events { worker_connections 64; }
                http { access_log off; client_body_temp_path %2$s; proxy_temp_path %2$s; fastcgi_temp_path %2$s;
                  uwsgi_temp_path %2$s; scgi_temp_path %2$s;
                  server { listen 127.0.0.1:%3$d; %4$s } }
                """.formatted(prefix, temporary, NGINX_PORT, server.formatted(arguments)));
        new ProcessBuilder("nginx", "-p", prefix.toString(), "-c", conf.toString()).start();
        waitUntil(() -> {
            try (var probe = new Socket("127.0.0.1", NGINX_PORT)) {
                return true;
            } catch (IOException refused) {
                return false;
            }
        }, "nginx does not listen");
    }

    /** A hostile server's process, and what it tells of each connection. */
    private record Hostile(Mode mode, String url, BufferedReader said) {
        static Hostile start(Mode mode, Path file) throws IOException {
            Process process = HostileServer.start(mode, file);
            var said = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
            String port = said.readLine();
            check(port != null && port.startsWith("port "), "the server does not listen: " + port);
            return new Hostile(mode, "http://127.0.0.1:" + port.substring(5) + "/file", said);
        }

        /** The next connection that the client has closed: after how many ms, and how many bytes it was sent. */
        long[] ended() throws IOException {
            String line = said.readLine();
            var numbers = Pattern.compile("ended (\\d+) ms (\\d+) bytes").matcher(line == null ? "" : line);
            check(numbers.matches(), "the server said " + line);
            return new long[] {Long.parseLong(numbers.group(1)), Long.parseLong(numbers.group(2))};
        }
    }

    /** Sends a request and gives the time, in ms, until it is answered as failed. */
    private static CompletableFuture<Long> timed(Consumer<Receiver> send) {
        long started = System.nanoTime();
        var took = new CompletableFuture<Long>();
        send.accept(answer -> {
            if (answer.status() != 408) {
                took.completeExceptionally(new AssertionError("answered " + answer.status()));
            }
            took.complete(TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - started));
            return true;
        });
        return took;
    }

    /**
     * A GET into memory of a body of {@code length} declared bytes from a server that sends {@code first} of them,
     * counts {@code sent} down, and once {@code go} has counted down sends {@code then} more and closes.
     */
    private static CompletableFuture<Answer> slowBody(HttpTransport http, int length, int first, CountDownLatch sent,
            CountDownLatch go, int then) throws IOException {
        var listener = new ServerSocket(0);
        new Thread(() -> {
            try (listener; Socket client = listener.accept()) {
                readRequest(client);
                var out = client.getOutputStream();
                out.write(("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n")
                        .getBytes(StandardCharsets.US_ASCII));
                writeZeros(out, first);
                out.flush();
                sent.countDown();
                go.await();
                writeZeros(out, then);
            } catch (IOException | InterruptedException gone) {
                // The client has gone.
            }
        }).start();
        var answer = new CompletableFuture<Answer>();
        http.get(plain(urlOf(listener)), false, answer::complete);
        return answer;
    }

    /** Writes {@code count} zero bytes through one small array, so that a server holds little of the heap. */
    private static void writeZeros(java.io.OutputStream out, int count) throws IOException {
        byte[] piece = new byte[Math.min(count, 64 << 10)];
        for (int written = 0; written < count; written += piece.length) {
            out.write(piece, 0, Math.min(piece.length, count - written));
        }
    }

    private static String reply(int status, String body) {
        return "HTTP/1.1 %d Text\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                .formatted(status, body.length(), body);
    }

    /** Returns the URL of a server that takes one request, into {@link #received}, and sends the bytes back. */
    private String serve(String reply) throws IOException {
        var server = new ServerSocket(0);
        var request = new CompletableFuture<String>();
        received = request;
        new Thread(() -> {
            try (server; Socket client = server.accept()) {
                request.complete(readRequest(client));
                client.getOutputStream().write(reply.getBytes(StandardCharsets.UTF_8));
            } catch (IOException failure) {
                request.completeExceptionally(failure);
            }
        }).start();
        return urlOf(server);
    }

    private static String readRequest(Socket client) throws IOException {
        var head = new StringBuilder();
        while (head.indexOf("\r\n\r\n") < 0) {
            head.append(Character.toString(client.getInputStream().read()));
        }
        var length = Pattern.compile("Content-Length: (\\d+)").matcher(head);
        byte[] body = client.getInputStream().readNBytes(length.find() ? Integer.parseInt(length.group(1)) : 0);
        return head + new String(body, StandardCharsets.UTF_8);
    }

    private static String urlOf(ServerSocket server) {
        return "http://127.0.0.1:" + server.getLocalPort() + "/file";
    }

    private static HttpRequest plain(String url) {
        return new HttpRequest(url, NONE, NONE, NONE, NONE, PATIENT, PATIENT);
    }

    private static Answer get(HttpTransport http, String url, boolean storeInFile) throws Exception {
        return await(answered -> http.get(plain(url), storeInFile, answered));
    }

    private static Answer post(HttpTransport http, String url, boolean bodyIsFile, String body) throws Exception {
        return await(answered -> http.post(plain(url), bodyIsFile, body, answered));
    }

    private static Answer await(Consumer<Receiver> send) throws Exception {
        var answer = new CompletableFuture<Answer>();
        send.accept(answer::complete);
        return answer.get(LIMIT_SECONDS, TimeUnit.SECONDS);
    }
}
