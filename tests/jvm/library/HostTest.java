package com.norvane.tavrin;

import java.io.IOException;
import java.net.Socket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

public final class HostTest extends TestCase {
    public void runsUntilASignalAndForwardsItsInput() throws Exception {
        for (String signal : List.of("TERM", "INT")) {
            Process host = start("--data", data.toString());
            awaitReady(host);

            host.getOutputStream().write("{\"from\":\"\u00e9\"}\n".getBytes("UTF-8"));
            host.getOutputStream().close();
            waitUntil(() -> log().contains("jsonMessageToOZU: {\"from\":\"\u00e9\"}"), "the line did not arrive");
            check(host.isAlive(), "it stopped at the end of its input");

            stop(host, signal);
            checkContains("SHUTDOWN state is received", log());
            checkEqual(null, host.inputReader().readLine());
        }
    }

    public void lendsTheFilesOfATemporaryFileResponse() throws Exception {
        Process host = start("--data", data.toString());
        awaitReady(host);
        Path kept = Files.writeString(data.resolve("kept \"one\""), "not truncated");
        Path made = data.resolve("made");
        // In a folder that does not exist, so that it cannot be opened.
        Path absent = data.resolve("absent/file");
        String response = "{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"typeId\":65},\"body\":{"
                + "\"freeList\":[{\"fileUri\":\"" + data + "/kept \\\"one\\\"\"},{\"fileUri\":\"" + made + "\"}],"
                + "\"usedList\":[{\"fileUri\":\"" + absent + "\"},{\"fileUri\":\"x\",\"fileDescriptor\":7}]}}}\n";
        host.getOutputStream().write(response.getBytes("UTF-8"));
        host.getOutputStream().flush();
        // The middleware's line counts once it has ended: the log may be read while the line is being written.
        Pattern handedOn = Pattern.compile("jsonMessageToOZU: .*(?=\n)");
        waitUntil(() -> handedOn.matcher(log()).find(), "the message did not reach the middleware");
        // The host's own lines were logged before it handed the message on, but a thread of their own writes them,
        // which a loaded machine may hold past the middleware's line.
        waitUntil(() -> log().contains("cannot lend " + absent), this::log);

        Matcher lent = handedOn.matcher(log());
        check(lent.find(), log());
        // The middleware may close at once what no pool of its can take, so each number is checked against the line
        // that the host wrote as it opened the file.
        Matcher numbers = Pattern.compile("\"fileDescriptor\":(\\d+)").matcher(lent.group());
        var opened = new ArrayList<Path>();
        for (int file = 0; file < 2 && numbers.find(); file++) {
            Pattern lentAs = Pattern.compile("lent (.*) as descriptor " + numbers.group(1) + "\n");
            waitUntil(() -> lentAs.matcher(log()).find(), this::log);
            Matcher told = lentAs.matcher(log());
            check(told.find(), log());
            opened.add(Path.of(told.group(1)));
        }
        checkEqual(List.of(kept, made), opened);
        checkContains("{\"fileUri\":\"x\",\"fileDescriptor\":7,\"fileDescriptor\":-1}", lent.group());
        checkContains("{\"fileUri\":\"" + absent + "\"}", lent.group());
        checkEqual("not truncated", Files.readString(kept));
        stop(host, "TERM");
    }

    public void saysWhyItCannotStart() throws Exception {
        String folder = data.toString();
        expectRefusal(1, "10018 (the SIM PLMN is not five or six digits)", "--data", folder, "--plmn", "31");
        expectRefusal(2, "--data is required");
        expectRefusal(2, "--plmn needs a value", "--data", folder, "--plmn");
        expectRefusal(2, "no network interface eth9", "--data", folder, "--interface", "eth9");
        expectRefusal(2, "unknown option --port", "--data", folder, "--port", "5008");
        checkContains("Usage: ozu-host --data DIR", log());
        // A value that cannot be used is said in one line, without the usage text.
        Path file = Files.writeString(data.resolve("in the way"), "");
        for (Path unusable : List.of(file, file.resolve("x"))) {
            expectRefusal(2, "E/host: cannot make the data folder " + unusable + ": " + file
                    + " is a file, not a folder\n", "--data", unusable.toString());
            check(!log().contains("Usage") && !log().contains("Exception"), log());
        }
        Files.writeString(Files.createDirectories(data.resolve("inner")).resolve("external"), "");
        expectRefusal(2, "cannot make the data folder " + data.resolve("inner") + ": " + data.resolve("inner/external")
                + " is a file, not a folder", "--data", data.resolve("inner").toString());
        provision("<broken");
        expectRefusal(1, "10006 (a parameter file could not be parsed)", "--data", folder);
    }

    public void runsOnAfterAWarning() throws Exception {
        for (String mnc : List.of("01", "02")) {
            provision("""
                    <PRYLProvisioningParams xmlns="urn:3gpp:norvane:PRYL:ProvisioningFile-1" Version="1.0">
                      <CarrierNetworkParams><PLMN><MCC>001</MCC><MNC>%s</MNC></PLMN></CarrierNetworkParams>
                    </PRYLProvisioningParams>""".formatted(mnc));
            Process host = start("--data", data.toString(), "--plmn", "001" + mnc);
            awaitReady(host);
            stop(host, "TERM");
        }
        checkContains("70001 (the networks have changed since the last run)", log());
    }

    public void exitsWithOneOnceTheMiddlewareHasFailed() throws Exception {
        // Nothing listens on port 1 of the private network, so the bootstrap file cannot be fetched.
        provision("""
                <PRYLProvisioningParams xmlns="urn:3gpp:norvane:PRYL:ProvisioningFile-1" Version="1.0">
                  <ServiceAnnouncement><ServiceDiscoveryBootstrap>
                    <BootstrapURI>http://127.0.0.1:1/bootstrap.multipart</BootstrapURI>
                  </ServiceDiscoveryBootstrap></ServiceAnnouncement>
                </PRYLProvisioningParams>""");
        // Its one retry comes a second later.
        Files.writeString(data.resolve("drv/config_params.xml"), """
                <PRYLConfigParams xmlns="urn:3gpp:norvane:PRYL:ConfigFile" Version="1.0">
                  <Unicast><HTTPRetryPeriod>PT1S</HTTPRetryPeriod></Unicast>
                </PRYLConfigParams>""");
        Process host = start("--data", data.toString());
        int port = awaitReady(host);
        // The first registration makes the middleware fetch its bootstrap file.
        try (var app = new Socket("127.0.0.1", port)) {
            app.getOutputStream().write(("{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"version\":\"1.0\","
                    + "\"typeId\":3,\"type\":\"register\"},\"body\":{\"timeToLive\":3600}}}").getBytes("UTF-8"));
            waitUntil(() -> log().contains("the middleware has failed: 10011"), () -> "no failure: " + log());
            long failed = System.nanoTime();
            checkEqual(1, exitStatusOf(host));
            double seconds = (System.nanoTime() - failed) / 1e9;
            check(seconds < 10, "exited " + seconds + " s after the failure");
        }
        checkContains("SHUTDOWN state is received", log());
        check(!log().contains("in native method") && !log().contains("WARNING: JNI"), log());
    }

    public void aSecondHostOnTheDataFolderIsRefusedAndAKilledOneHoldsItNoLonger() throws Exception {
        Process first = start("--data", data.toString());
        int port = awaitReady(first);

        // As the body of a GET of the first host's.
        Path body = Files.writeString(data.resolve("http/body-in-flight"), "on its way");
        Path secondLog = data.resolve("second log");
        Process second = start(secondLog, "--data", data.toString());
        checkEqual(1, exitStatusOf(second));
        String refused = new String(Files.readAllBytes(secondLog), "UTF-8");
        checkContains("The data folder " + data + " is in use by another running middleware", refused);
        checkContains("cannot start: 998", refused);
        checkEqual("on its way", Files.readString(body));

        // The first goes on serving.
        try (var app = new Socket("127.0.0.1", port)) {
            app.getOutputStream().write(("{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"version\":\"1.0\","
                    + "\"typeId\":3,\"type\":\"register\"},\"body\":{\"timeToLive\":3600}}}").getBytes("UTF-8"));
            app.setSoTimeout((int) LIMIT_SECONDS * 1000);
            check(app.getInputStream().read() >= 0, "the app is not answered");
        }

        // A killed host leaves no lock behind.
        new ProcessBuilder("sh", "-c", "kill -KILL " + first.pid()).start();
        check(first.waitFor(LIMIT_SECONDS, java.util.concurrent.TimeUnit.SECONDS), "the host was not killed");
        Process next = start("--data", data.toString());
        awaitReady(next);
        check(!Files.exists(body), "the body that the killed host left is kept");
        stop(next, "TERM");
    }

    public void aStandardErrorThatNobodyReadsHoldsUpNeitherTheHostNorItsShutdown() throws Exception {
        var command = List.of("env", "--default-signal=INT", BUILD + "/bin/ozu-host", "--data", data.toString());
        var builder = new ProcessBuilder(command);
        builder.environment().put("JDK_JAVA_OPTIONS", "-Xcheck:jni");
        Process host = builder.start();
        String ready = host.inputReader().readLine();
        check(ready != null && ready.startsWith("ready port="), "not ready: " + ready);

        // A line on standard error for each file that cannot be lent: far more than a pipe holds.
        var entries = new StringBuilder();
        for (int file = 0; file < 5000; file++) {
            entries.append(file == 0 ? "" : ",").append("{\"fileUri\":\"").append(data).append("/absent/")
                    .append("x".repeat(100)).append(file).append("\"}");
        }
        // Lending opens a file for writing, which makes it; the middleware may close the descriptor at once.
        Path probe = data.resolve("probe");
        for (String list : List.of(entries.toString(), "{\"fileUri\":\"" + probe + "\"}")) {
            host.getOutputStream().write(("{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"typeId\":65},"
                    + "\"body\":{\"freeList\":[" + list + "]}}}\n").getBytes("UTF-8"));
        }
        host.getOutputStream().flush();
        // The host went on past the lines that standard error did not take, and lent the next message's file.
        waitUntil(() -> Files.exists(probe), "the host is held up by its standard error");

        // Once standard error is read again, the host's next line comes after the count of those it dropped.
        var read = new java.io.ByteArrayOutputStream();
        Thread drain = new Thread(() -> {
            try {
                host.getErrorStream().transferTo(read);
            } catch (IOException ignored) {
                // The host has gone.
            }
        });
        drain.start();
        Path late = data.resolve("absent/late");
        // A line logged before the queue has drained is dropped like the others, so the late one is sent again each
        // second until it comes.
        long[] sent = {System.nanoTime() - 1_000_000_000L};
        waitUntil(() -> {
            if (System.nanoTime() - sent[0] >= 1_000_000_000L) {
                host.getOutputStream().write(("{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"typeId\":65},"
                        + "\"body\":{\"freeList\":[{\"fileUri\":\"" + late + "\"}]}}}\n").getBytes("UTF-8"));
                host.getOutputStream().flush();
                sent[0] = System.nanoTime();
            }
            return read.toString("UTF-8").contains("cannot lend " + late);
        }, "the late line did not come");
        Matcher told = Pattern.compile("W/host: (\\d+) lines dropped \\((\\d+) bytes\\), as standard error took "
                + "nothing\n(?:.*\n)*?E/host: cannot lend " + Pattern.quote(late.toString())).matcher(read.toString("UTF-8"));
        check(told.find(), "no count of the dropped lines before the late one");
        check(Long.parseLong(told.group(1)) > 0, told.group());

        long stopping = System.nanoTime();
        new ProcessBuilder("sh", "-c", "kill -TERM " + host.pid()).start();
        checkEqual(0, exitStatusOf(host));
        double seconds = (System.nanoTime() - stopping) / 1e9;
        check(seconds < 10, "stopped " + seconds + " s after the signal");
        drain.join();
    }

    public void aStandardOutputThatNobodyReadsHoldsUpNeitherTheMiddlewareNorItsShutdown() throws Exception {
        // Each pending-downloads request from this side is answered on standard output, on the thread that asked.
        String ask = "{\"message\":{\"appInstanceId\":\"outside\",\"header\":{\"version\":\"1.0\",\"typeId\":68,"
                + "\"type\":\"listPendingDownloads\"}}}\n";
        int asked = 20_000;
        byte[] asks = ask.repeat(asked).getBytes("UTF-8");

        // While standard output is read, every answer comes.
        Process host = start("--data", data.toString());
        awaitReady(host);
        var answers = new java.util.concurrent.atomic.AtomicInteger();
        Thread reader = new Thread(() -> {
            try {
                for (String line = host.inputReader().readLine(); line != null; line = host.inputReader().readLine()) {
                    if (line.contains("listPendingDownloadsResponse")) {
                        answers.incrementAndGet();
                    }
                }
            } catch (IOException ignored) {
                // The host has gone.
            }
        });
        reader.start();
        host.getOutputStream().write(asks);
        host.getOutputStream().flush();
        waitUntil(() -> answers.get() == asked, () -> answers.get() + " answers of " + asked);
        stop(host, "TERM");
        reader.join();
        check(!log().contains("W/host: standard output"), log());

        // With far more answers than a pipe and the host's queue hold, and nobody reading them, the host goes on: it
        // lends the file of the message after them (lending makes the file, whatever the middleware does with its
        // descriptor), and an app on the socket is answered.
        Process deaf = start("--data", data.toString());
        int port = awaitReady(deaf);
        Path probe = data.resolve("probe");
        deaf.getOutputStream().write(asks);
        deaf.getOutputStream().write(("{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"typeId\":65},"
                + "\"body\":{\"freeList\":[{\"fileUri\":\"" + probe + "\"}]}}}\n").getBytes("UTF-8"));
        deaf.getOutputStream().flush();
        waitUntil(() -> Files.exists(probe), "the host is held up by its standard output");
        try (var app = new Socket("127.0.0.1", port)) {
            app.getOutputStream().write(("{\"message\":{\"appInstanceId\":\"app\",\"header\":{\"version\":\"1.0\","
                    + "\"typeId\":3,\"type\":\"register\"},\"body\":{\"timeToLive\":3600}}}").getBytes("UTF-8"));
            app.setSoTimeout((int) LIMIT_SECONDS * 1000);
            check(app.getInputStream().read() >= 0, "the app is not answered");
        }
        // The host's log thread writes the warning in its own time.
        waitUntil(() -> log().contains("W/host: standard output takes no more lines"), this::log);

        long stopping = System.nanoTime();
        new ProcessBuilder("sh", "-c", "kill -TERM " + deaf.pid()).start();
        checkEqual(0, exitStatusOf(deaf));
        double seconds = (System.nanoTime() - stopping) / 1e9;
        check(seconds < 10, "stopped " + seconds + " s after the signal");
        Matcher told = Pattern.compile("W/host: (\\d+) messages \\(\\d+ bytes\\) were dropped, as standard output took "
                + "nothing\n").matcher(log());
        check(told.find() && Long.parseLong(told.group(1)) > 0, log());
        checkContains("were not written, as standard output took nothing", log());
    }

    private Process start(String... arguments) throws IOException {
        return start(data.resolve("log"), arguments);
    }

    private Process start(Path log, String... arguments) throws IOException {
        // Whoever runs the tests in the background has SIGINT ignored.
        var command = new ArrayList<>(List.of("env", "--default-signal=INT", BUILD + "/bin/ozu-host"));
        command.addAll(List.of(arguments));
        var builder = new ProcessBuilder(command).redirectError(log.toFile());
        builder.environment().put("JDK_JAVA_OPTIONS", "-Xcheck:jni");
        return builder.start();
    }

    /** Its port. */
    private int awaitReady(Process host) throws IOException {
        String line = host.inputReader().readLine();
        check(line != null && line.matches("ready port=\\d+"), "not ready: " + line + "\n" + log());
        return Integer.parseInt(line.substring("ready port=".length()));
    }

    private void stop(Process host, String signal) throws Exception {
        new ProcessBuilder("sh", "-c", "kill -" + signal + " " + host.pid()).start();
        checkEqual(0, exitStatusOf(host));
        check(!log().contains("in native method") && !log().contains("WARNING: JNI"), log());
    }

    private void expectRefusal(int status, String reason, String... arguments) throws Exception {
        Process host = start(arguments);
        checkEqual(status, exitStatusOf(host));
        checkContains(reason, log());
        checkEqual(null, host.inputReader().readLine());
    }

    private void provision(String content) throws IOException {
        Files.writeString(Files.createDirectories(data.resolve("drv")).resolve("provisioning_params.xml"), content);
    }

    private String log() throws IOException {
        return new String(Files.readAllBytes(data.resolve("log")), "UTF-8");
    }
}
