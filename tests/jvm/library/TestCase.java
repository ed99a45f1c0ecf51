package com.norvane.tavrin;

import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;

/** The base of a class of tests. As a program it runs the one test that its two arguments name. */
public abstract class TestCase {
    /** Long enough for a loaded machine; only a failing test ever waits that long. */
    static final long LIMIT_SECONDS = 60;

    static final Path BUILD = Path.of(System.getProperty("ozu.build"));
    static final Path SOURCE = Path.of(System.getProperty("ozu.source"));

    /** A fresh directory, removed afterwards. */
    Path data;

    public static void main(String[] arguments) throws Exception {
        Class<?> type = Class.forName(TestCase.class.getPackageName() + "." + arguments[0]);
        var test = (TestCase) type.getConstructor().newInstance();
        // A test may point data at a folder inside it: the one made here is the one removed.
        Path made = Files.createTempDirectory("ozu-jvm");
        test.data = made;
        int status = 0;
        try {
            type.getMethod(arguments[1]).invoke(test);
        } catch (InvocationTargetException failure) {
            failure.getCause().printStackTrace();
            status = 1;
        }
        // A process of the test that still runs would write into the directory as it goes, and keep it: each is
        // killed, and waited for, first.
        for (ProcessHandle child : ProcessHandle.current().descendants().toList()) {
            child.destroyForcibly();
            try {
                child.onExit().get(LIMIT_SECONDS, TimeUnit.SECONDS);
            } catch (ExecutionException | TimeoutException ignored) {
                // Gone some other way, or not at all: the removal below does what it can.
            }
        }
        try (var files = Files.walk(made)) {
            files.sorted(Comparator.reverseOrder()).forEach(file -> file.toFile().delete());
        }
        System.exit(status);
    }

    static void check(boolean condition, String complaint) {
        if (!condition) {
            throw new AssertionError(complaint);
        }
    }

    static void checkEqual(Object expected, Object actual) {
        check(Objects.deepEquals(expected, actual), "expected " + expected + ", but got " + actual);
    }

    static void checkContains(String part, String whole) {
        check(whole.contains(part), "expected " + part + " in " + whole);
    }

    static void waitUntil(Callable<Boolean> condition, String complaint) throws Exception {
        waitUntil(condition, () -> complaint);
    }

    /** The same, with the complaint told from the state at the limit. */
    static void waitUntil(Callable<Boolean> condition, Callable<String> complaint) throws Exception {
        long limit = System.nanoTime() + TimeUnit.SECONDS.toNanos(LIMIT_SECONDS);
        while (!condition.call()) {
            if (System.nanoTime() >= limit) {
                throw new AssertionError(complaint.call());
            }
            Thread.sleep(5);
        }
    }

    static int exitStatusOf(Process process) throws InterruptedException {
        check(process.waitFor(LIMIT_SECONDS, TimeUnit.SECONDS), "the process did not end");
        return process.exitValue();
    }

    static List<Path> filesIn(Path directory) throws IOException {
        try (var files = Files.list(directory)) {
            return files.toList();
        }
    }
}
