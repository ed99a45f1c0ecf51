package com.norvane.tavrin;

import java.io.IOException;
import java.io.InputStreamReader;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.ToLongFunction;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * One app that comes and goes through the real host, as the middleware's own churn test drives it without a JVM: each
 * round it registers for every family and deregisters again, on a connection of its own. Each round makes the
 * middleware active and idle again, which it tells Java on threads that it attaches for each call.
 */
public final class AppChurnTest extends TestCase {
    private static final String APP = "com.example.churn";
    /** Register for DASH, file delivery (leaving at once), network and group call; then deregister from each. */
    private static final List<String> ROUND = List.of(request(1, null, ""), request(3, "{\"timeToLive\": 0}", ""),
            request(37, null, ""), request(56, null, ", \"serviceType\": 3"), request(2, null, ""),
            request(4, "{\"timeToLive\": 0}", ""), request(38, null, ""), request(57, null, ", \"serviceType\": 3"));
    /** Register for network, ask for the signal level, which asks the modem for its signal, and stop again. */
    private static final List<String> WARM_UP = List.of(request(37, null, ""),
            request(34, "{\"periodicity\": 60}", ""), request(35, null, ""), request(38, null, ""));
    private static final int SERVICE_SUCCESS = 30;
    private static final Pattern HISTOGRAM_LINE =
            Pattern.compile("^\\s*\\d+:\\s+(\\d+)\\s+(\\d+)\\s+(\\S+)", Pattern.MULTILINE);

    /** What the host holds after a full collection: its live Java objects, and its threads, Java's and the OS's. */
    private record Held(long objects, long bytes, long javaThreads, long threads) {}

    public void anAppThatComesAndGoesLeavesNoJavaObjectsNorThreadsBehind() throws Exception {
        Path drv = Files.createDirectories(data.resolve("drv"));
        for (String file : List.of("sa_ota.txt", "sa_bootstrap.txt")) {
            Files.copy(SOURCE.resolve("examples/announcement").resolve(file), drv.resolve(file));
        }
        var builder = new ProcessBuilder(BUILD + "/bin/ozu-host", "--data", data.toString())
                .redirectError(data.resolve("log").toFile());
        builder.environment().put("JDK_JAVA_OPTIONS", "-Xcheck:jni");
        Process host = builder.start();
        String ready = host.inputReader().readLine();
        check(ready != null && ready.matches("ready port=\\d+"), "not ready: " + ready + "\n" + log());
        int port = Integer.parseInt(ready.substring("ready port=".length()));

        // Whatever is made once: classes, compiled code, the pools' threads, and the calls that only a timer makes
        // otherwise, at a moment that a loaded machine moves into the rounds measured.
        churn(port, WARM_UP);
        churn(port, 200);
        // A Java object of 16 bytes kept by every round would be 25 KB in two blocks, a thread by every hundredth 16.
        // What a loaded machine still makes once, late (the first use of a call links its classes, some 15 KB), comes
        // in one block: the block that grew most is left out, and a block that shrank counts as none.
        final int rounds = 800;
        final int blocks = 3;
        final long fewBytes = 16 << 10;
        final long fewThreads = 4;
        var held = new ArrayList<Held>(List.of(held(host)));
        for (int block = 0; block < blocks; block++) {
            churn(port, rounds);
            held.add(held(host));
        }
        String figures = "held before and after each " + rounds + " rounds: " + held;
        System.out.println(figures);
        check(keptByAllButOneBlock(held, Held::bytes) <= fewBytes, "live Java bytes kept by the rounds; " + figures);
        check(keptByAllButOneBlock(held, Held::javaThreads) <= fewThreads, "Java threads kept; " + figures);
        check(keptByAllButOneBlock(held, Held::threads) <= fewThreads, "threads kept; " + figures);

        host.destroy();
        checkEqual(0, exitStatusOf(host));
        check(!log().contains("in native method") && !log().contains("WARNING: JNI"), log());
    }

    /** The growth of each block, none where it shrank, summed over all blocks but the one that grew most. */
    private static long keptByAllButOneBlock(List<Held> held, ToLongFunction<Held> figure) {
        long sum = 0;
        long most = 0;
        for (int block = 1; block < held.size(); block++) {
            long growth = Math.max(0, figure.applyAsLong(held.get(block)) - figure.applyAsLong(held.get(block - 1)));
            sum += growth;
            most = Math.max(most, growth);
        }
        return sum - most;
    }

    private static String request(int typeId, String body, String header) {
        return "{\"message\": {\"appInstanceId\": \"" + APP + "\", \"header\": {\"version\": \"1.0\", \"typeId\": "
                + typeId + ", \"type\": \"request\"" + header + "}" + (body == null ? "" : ", \"body\": " + body)
                + "}}";
    }

    private static void churn(int port, int rounds) throws IOException {
        for (int round = 0; round < rounds; round++) {
            churn(port, ROUND);
        }
    }

    /** One round of {@code requests}, on a connection of its own. */
    private static void churn(int port, List<String> requests) throws IOException {
        try (var app = new Socket("127.0.0.1", port)) {
            app.setSoTimeout((int) (LIMIT_SECONDS * 1000));
            var replies = new Json(new InputStreamReader(app.getInputStream(), StandardCharsets.UTF_8));
            for (String request : requests) {
                app.getOutputStream().write(request.getBytes(StandardCharsets.UTF_8));
                checkEqual((long) SERVICE_SUCCESS, reply(replies));
            }
        }
    }

    /** The typeId of the next reply, past the notices before it. */
    private static Object reply(Json replies) throws IOException {
        for (Object next = replies.next(); next != null; next = replies.next()) {
            Object typeId = Json.at(next, "message", "header", "typeId");
            if (typeId instanceof Long code && (code == SERVICE_SUCCESS || code == 27 || code >= 1000)) {
                return code;
            }
        }
        return "the end of the connection";
    }

    /**
     * The class histogram collects the heap in full first. A loaded machine may take longer than jcmd's 10 s to start
     * the host's attach listener.
     */
    private static Held held(Process host) throws Exception {
        Path jcmd = Path.of(System.getProperty("java.home"), "bin", "jcmd");
        Process histogram = new ProcessBuilder(jcmd.toString(), "-J-Dsun.tools.attach.attachTimeout="
                + LIMIT_SECONDS * 1000, Long.toString(host.pid()), "GC.class_histogram").redirectErrorStream(true)
                .start();
        String text = new String(histogram.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        checkEqual(0, exitStatusOf(histogram));
        long objects = 0;
        long bytes = 0;
        long javaThreads = 0;
        for (Matcher line = HISTOGRAM_LINE.matcher(text); line.find();) {
            objects += Long.parseLong(line.group(1));
            bytes += Long.parseLong(line.group(2));
            if (line.group(3).equals("java.lang.Thread")) {
                javaThreads = Long.parseLong(line.group(1));
            }
        }
        check(objects > 0 && javaThreads > 0, "no histogram: " + text);
        return new Held(objects, bytes, javaThreads, filesIn(Path.of("/proc", Long.toString(host.pid()), "task"))
                .size());
    }

    private String log() throws IOException {
        return Files.readString(data.resolve("log"));
    }
}
