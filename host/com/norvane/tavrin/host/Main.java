package com.norvane.tavrin.host;

import com.norvane.tavrin.LTEApplication;
import com.norvane.tavrin.LTEBroadcastService;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Pattern;

/**
 * Runs the middleware until a signal comes or the middleware fails, with its JSON messages on standard input and
 * output.
 */
public final class Main {
    private static final int EXIT_FAILED = 1;
    private static final int EXIT_USAGE = 2;

    /** In JSON a line can break only between tokens. */
    private static final Pattern LINE_BREAK = Pattern.compile("[\r\n]\\s*");

    private static volatile int exitStatus;

    private Main() {}

    public static void main(String[] arguments) throws IOException, InterruptedException {
        if (List.of(arguments).contains("--help")) {
            printUsage(System.out);
            return;
        }
        Device device;
        try {
            device = parse(arguments);
        } catch (IllegalArgumentException mistake) {
            Log.error(mistake.getMessage());
            printUsage(System.err);
            System.exit(EXIT_USAGE);
            return;
        }

        Runtime.getRuntime().addShutdownHook(new Thread(Main::stop));
        if (!start(device)) {
            exitStatus = EXIT_FAILED;
            System.exit(EXIT_FAILED);
        }
        StandardOutput.printLine("ready port=" + LTEApplication.jgetOziPort());
        forwardInput();

        // The end of the input is no reason to stop.
        Thread.currentThread().join();
    }

    private static Device parse(String[] arguments) throws IOException {
        var options = new HashMap<>(Map.of("--data", "", "--plmn", "00101", "--interface", "lo"));
        for (int i = 0; i < arguments.length; i += 2) {
            if (!options.containsKey(arguments[i])) {
                throw new IllegalArgumentException("unknown option " + arguments[i]);
            }
            if (i + 1 == arguments.length) {
                throw new IllegalArgumentException(arguments[i] + " needs a value");
            }
            options.put(arguments[i], arguments[i + 1]);
        }
        if (options.get("--data").isEmpty()) {
            throw new IllegalArgumentException("--data is required");
        }
        return Device.of(options.get("--data"), options.get("--plmn"), options.get("--interface"));
    }

    private static void printUsage(PrintStream out) throws IOException {
        try (InputStream usage = Main.class.getResourceAsStream("usage.txt")) {
            usage.transferTo(out);
        }
    }

    private static boolean start(Device device) {
        int result;
        try {
            result = LTEBroadcastService.start(device,
                    json -> StandardOutput.printLine(LINE_BREAK.matcher(json).replaceAll("")), Main::failed);
        } catch (IOException | LinkageError failure) {
            Log.error("cannot start: " + failure);
            return false;
        }
        if (ResultCodes.isWarning(result)) {
            Log.warning("started with the warning " + ResultCodes.describe(result));
        } else if (result != LTEApplication.SUCCESS) {
            Log.error("cannot start: " + ResultCodes.describe(result));
        }
        return ResultCodes.isRunning(result);
    }

    /**
     * A middleware that has failed does nothing more, so the host shuts it down and exits with 1. The library's thread
     * that tells of the failure cannot shut it down, so another one does, through the shutdown hook.
     */
    private static void failed(int code) {
        exitStatus = EXIT_FAILED;
        Log.error("shutting the middleware down after its failure");
        new Thread(() -> System.exit(EXIT_FAILED), "failure").start();
    }

    /** Halts, since a JVM that a signal ends would otherwise exit with that signal's status. */
    private static void stop() {
        LTEBroadcastService.stop();
        StandardOutput.flush();
        Log.flush();
        Runtime.getRuntime().halt(exitStatus);
    }

    private static void forwardInput() throws IOException {
        var input = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String line = input.readLine(); line != null; line = input.readLine()) {
            LTEApplication.jmessageToOZU(LentFiles.lend(line));
        }
    }
}
