package com.norvane.tavrin;

import java.io.BufferedInputStream;
import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Constructor;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;

/** The host's reading of an answer's head, driven directly on the test's thread. */
public final class HttpExchangeTest extends TestCase {
    /** A little under the head's bound of 64 KiB, room left for the status line. */
    private static final int HEAD_BYTES = 60 << 10;

    public void foldedLinesAndRepeatedFieldsAreJoinedAsTheyCame() throws Exception {
        Object head = readHead("HTTP/1.1 200 OK\r\nA: one\r\n  two \r\n\tthree\r\nB:\r\n x\r\n \r\nC: 1\r\na: 2\r\n"
                + "D: \r\n\r\n");
        checkEqual(List.of("A", "B", "C", "a", "D"), call(head, "names"));
        checkEqual(List.of("one two three", "x", "1", "2", ""), call(head, "values"));
        checkEqual("one two three,2", call(head, "field", "A"));
        checkEqual("1", call(head, "field", "c"));
        checkEqual(null, call(head, "field", "E"));
    }

    /**
     * A head folded into thousands of short lines, or one field repeated thousands of times, costs about what a plain
     * head of as many lines and bytes costs: what the reader allocates is counted, not its speed.
     */
    public void aHeadCostsWhatItsBytesCostHoweverItIsFoldedOrRepeated() throws Exception {
        var plain = new StringBuilder("HTTP/1.1 200 OK\r\n");
        for (int i = 0; plain.length() < HEAD_BYTES; i++) {
            plain.append('N').append(i % 10).append(":v\r\n");
        }
        var folded = new StringBuilder("HTTP/1.1 200 OK\r\nF: v\r\n");
        while (folded.length() < HEAD_BYTES) {
            folded.append(" vv\r\n");
        }
        var repeated = new StringBuilder("HTTP/1.1 200 OK\r\n");
        while (repeated.length() < HEAD_BYTES) {
            repeated.append("R:v\r\n");
        }
        // Once first, so that the classes and the reflection are in place before anything is counted.
        allocatedReading(plain + "\r\n", "R");
        long ordinary = allocatedReading(plain + "\r\n", "R");
        for (var shape : List.of(folded, repeated)) {
            long cost = allocatedReading(shape + "\r\n", shape == folded ? "F" : "R");
            check(cost <= 4 * ordinary, "a head of " + shape.length() + " bytes allocated " + cost
                    + " bytes where a plain one of as many lines allocated " + ordinary);
        }
    }

    /**
     * Every shape of an answer that the reader takes in, at the size of a whole head, costs at most five times the
     * processor time of a plain head of as many bytes: folded lines, a field repeated, one long line, interim answers,
     * and a chunked body of the smallest chunks, of long extensions or of many trailer fields.
     */
    public void everyShapeOfAnAnswerCostsAboutWhatAPlainHeadOfItsBytesCosts() throws Exception {
        String ok = "HTTP/1.1 200 OK\r\n";
        String chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
        String plain = filled(ok, i -> "N" + i % 10 + ":v\r\n") + "\r\n";
        var shapes = new LinkedHashMap<String, String>();
        shapes.put("folded lines", filled(ok + "F: v\r\n", i -> " vv\r\n") + "\r\n");
        shapes.put("blank continuation lines", filled(ok + "F: v\r\n", i -> " \t \r\n") + "\r\n");
        shapes.put("one field repeated", filled(ok, i -> "R:v\r\n") + "\r\n");
        shapes.put("one long line", ok + "L: " + "x".repeat(HEAD_BYTES - ok.length() - 8) + "\r\n\r\n");
        shapes.put("interim answers", filled("", i -> "HTTP/1.1 100 Continue\r\n\r\n") + ok + "\r\n");
        shapes.put("one-byte chunks", filled(chunked, i -> "1\r\nx\r\n") + "0\r\n\r\n");
        shapes.put("long chunk extensions", filled(chunked, i -> "1;" + "e".repeat(1000) + "\r\nx\r\n") + "0\r\n\r\n");
        shapes.put("many trailer fields", filled(chunked + "1\r\nx\r\n0\r\n", i -> "T:v\r\n") + "\r\n");
        // Each is read a few times first, so that the compiler has done its work before anything is counted.
        long ordinary = cheapestReading(plain);
        for (var shape : shapes.entrySet()) {
            check(Math.abs(shape.getValue().length() - plain.length()) < 1100, shape.getKey() + " is not of the size");
            long cost = cheapestReading(shape.getValue());
            check(cost <= 5 * Math.max(ordinary, 1_000_000), shape.getKey() + " took " + cost / 1000
                    + " us of processor time where a plain head of as many bytes took " + ordinary / 1000);
        }
    }

    /** {@code head}, then what {@code next} makes for as long as it fits a whole head. */
    private static String filled(String head, java.util.function.IntFunction<String> next) {
        var text = new StringBuilder(head);
        for (int i = 0;; i++) {
            String more = next.apply(i);
            if (text.length() + more.length() > HEAD_BYTES) {
                return text.toString();
            }
            text.append(more);
        }
    }

    /** The least processor time of the test's thread, in nanoseconds, of a few readings of the answer's head and body. */
    private static long cheapestReading(String text) throws Exception {
        var threads = ManagementFactory.getThreadMXBean();
        long cheapest = Long.MAX_VALUE;
        for (int round = 0; round < 8; round++) {
            long before = threads.getCurrentThreadCpuTime();
            Object exchange = exchangeOver(text);
            Object head = invoke(exchange, "readHead");
            var body = new ByteArrayOutputStream();
            Method read = exchange.getClass().getDeclaredMethod("readBody", head.getClass(), long.class,
                    java.io.OutputStream.class);
            read.setAccessible(true);
            read.invoke(exchange, head, 1L << 20, body);
            ((AutoCloseable) exchange).close();
            long spent = threads.getCurrentThreadCpuTime() - before;
            if (round >= 3) {
                cheapest = Math.min(cheapest, spent);
            }
        }
        return cheapest;
    }

    /** The bytes that the test's thread allocates to read {@code text}'s head and the field {@code name} of it. */
    private static long allocatedReading(String text, String name) throws Exception {
        var threads = (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        long before = threads.getCurrentThreadAllocatedBytes();
        Object head = readHead(text);
        call(head, "field", name);
        return threads.getCurrentThreadAllocatedBytes() - before;
    }

    private static Object readHead(String text) throws Exception {
        Object exchange = exchangeOver(text);
        try {
            return invoke(exchange, "readHead");
        } finally {
            ((AutoCloseable) exchange).close();
        }
    }

    /** An exchange whose connection has sent {@code text}. */
    private static Object exchangeOver(String text) throws Exception {
        Class<?> type = Class.forName("com.norvane.tavrin.host.HttpExchange");
        Constructor<?> make = type.getDeclaredConstructor();
        make.setAccessible(true);
        Object exchange = make.newInstance();
        Field in = type.getDeclaredField("in");
        in.setAccessible(true);
        var bytes = new ByteArrayInputStream(text.getBytes(StandardCharsets.ISO_8859_1));
        in.set(exchange, new BufferedInputStream(bytes));
        return exchange;
    }

    private static Object invoke(Object exchange, String method) throws Exception {
        Method found = exchange.getClass().getDeclaredMethod(method);
        found.setAccessible(true);
        return found.invoke(exchange);
    }

    private static Object call(Object head, String method, Object... arguments) throws Exception {
        Class<?>[] types = new Class<?>[arguments.length];
        Arrays.fill(types, String.class);
        Method found = head.getClass().getDeclaredMethod(method, types);
        found.setAccessible(true);
        return found.invoke(head, arguments);
    }
}
