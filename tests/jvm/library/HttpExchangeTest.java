package com.norvane.tavrin;

import java.io.BufferedInputStream;
import java.io.ByteArrayInputStream;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Constructor;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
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

    /** The bytes that the test's thread allocates to read {@code text}'s head and the field {@code name} of it. */
    private static long allocatedReading(String text, String name) throws Exception {
        var threads = (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
        long before = threads.getCurrentThreadAllocatedBytes();
        Object head = readHead(text);
        call(head, "field", name);
        return threads.getCurrentThreadAllocatedBytes() - before;
    }

    private static Object readHead(String text) throws Exception {
        Class<?> type = Class.forName("com.norvane.tavrin.host.HttpExchange");
        Constructor<?> make = type.getDeclaredConstructor();
        make.setAccessible(true);
        Object exchange = make.newInstance();
        try {
            Field in = type.getDeclaredField("in");
            in.setAccessible(true);
            var bytes = new ByteArrayInputStream(text.getBytes(StandardCharsets.ISO_8859_1));
            in.set(exchange, new BufferedInputStream(bytes));
            Method read = type.getDeclaredMethod("readHead");
            read.setAccessible(true);
            return read.invoke(exchange);
        } finally {
            ((AutoCloseable) exchange).close();
        }
    }

    private static Object call(Object head, String method, Object... arguments) throws Exception {
        Class<?>[] types = new Class<?>[arguments.length];
        Arrays.fill(types, String.class);
        Method found = head.getClass().getDeclaredMethod(method, types);
        found.setAccessible(true);
        return found.invoke(head, arguments);
    }
}
