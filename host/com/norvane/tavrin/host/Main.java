package com.norvane.tavrin.host;

import com.norvane.tavrin.LTEApplication;
import com.norvane.tavrin.LTEBroadcastService;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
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
        Map<String, String> options;
        Device device;
        try {
            options = parse(arguments);
        } catch (IllegalArgumentException mistake) {
            Log.error(mistake.getMessage());
            printUsage(System.err);
            System.exit(EXIT_USAGE);
            return;
        }
        // A value that cannot be used is a mistake in the options too, but the usage text would not help.
        try {
            device = Device.of(options.get("--data"), options.get("--plmn"), options.get("--interface"));
            makeDataFolders(device);
        } catch (IllegalArgumentException unusable) {
            Log.error(unusable.getMessage());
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

    /** The options by name, with their defaults. A mistake in their form throws {@link IllegalArgumentException}. */
    private static Map<String, String> parse(String[] arguments) {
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
        return options;
    }

    /** Makes the data folder and the external one in it; throws {@link IllegalArgumentException}, in words, if not. */
    private static void makeDataFolders(Device device) {
        Path existing = device.externalPath();
        while (existing.getParent() != null && !Files.exists(existing)) {
            existing = existing.getParent();
        }
        if (!Files.isDirectory(existing)) {
            throw new IllegalArgumentException("cannot make the data folder " + device.dataPath() + ": " + existing
                    + " is a file, not a folder");
        }
        try {
            Files.createDirectories(device.externalPath());
        } catch (IOException failure) {
            throw new IllegalArgumentException("cannot make the data folder " + device.dataPath() + ": "
                    + reason(failure, device.dataPath()));
        }
    }

    /** What went wrong with a file, as a sentence says it, and with which file where that is not {@code asked}. */
    private static String reason(IOException failure, Path asked) {
        String what;
        if (failure instanceof AccessDeniedException) {
            what = "permission denied";
        } else if (failure instanceof FileAlreadyExistsException) {
            what = "a file of that name is in the way";
        } else if (failure instanceof NoSuchFileException) {
            what = "no such file or folder";
        } else if (failure instanceof FileSystemException system && system.getReason() != null) {
            what = system.getReason().toLowerCase(Locale.ROOT);
        } else {
            return failure.getMessage() == null ? "an input or output error" : failure.getMessage();
        }
        String file = ((FileSystemException) failure).getFile();
        return file == null || Path.of(file).equals(asked) ? what : what + " for " + file;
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
        } catch (IOException failure) {
            Log.error("cannot start: " + reason(failure, null));
            return false;
        } catch (LinkageError failure) {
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
            LentFiles.handOver(line);
        }
    }
}
