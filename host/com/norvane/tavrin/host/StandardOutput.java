package com.norvane.tavrin.host;

import java.nio.charset.StandardCharsets;
import java.util.ArrayDeque;

/**
 * The middleware's messages on standard output, a line each.
 *
 * <p>Standard output may be a pipe that the program outside reads late or never, and a write to a full pipe blocks.
 * So a thread of its own writes the lines, in the order they were printed, and a caller does not wait for its line to
 * be written: it waits only for room, while {@link #WAITING_LINES} lines or {@link #WAITING_BYTES} bytes wait, and at
 * most {@link #WAIT_BUDGET_NANOS} in each {@link #WAIT_WINDOW_NANOS}, all callers together. So while the reader keeps
 * up nothing is lost, and when it does not, no thread that prints is held up past that. A line that finds no room
 * then is dropped, at once while standard output has taken nothing since the last drop. Standard error says so at
 * the first drop, and how many were dropped once standard output takes a line again or the host stops.
 */
public final class StandardOutput {
    static final int WAITING_LINES = 4096;
    static final long WAITING_BYTES = 16L << 20;
    static final long WAIT_BUDGET_NANOS = 100_000_000L;
    static final long WAIT_WINDOW_NANOS = 1_000_000_000L;
    /** How long a stop waits for the lines that wait to be taken. */
    static final long STOP_BUDGET_NANOS = 500_000_000L;

    private static final Object LOCK = new Object();
    private static final ArrayDeque<byte[]> waiting = new ArrayDeque<>();
    private static long waitingBytes;
    private static long droppedLines;
    private static long droppedBytes;
    private static long windowStart = System.nanoTime() - WAIT_WINDOW_NANOS;
    private static long waited;
    private static boolean writing;

    private StandardOutput() {}

    /** Prints {@code text} and a line end, in UTF-8 whatever the locale. */
    public static void printLine(String text) {
        byte[] line = (text + "\n").getBytes(StandardCharsets.UTF_8);
        boolean first;
        synchronized (LOCK) {
            long now = System.nanoTime();
            if (now - windowStart >= WAIT_WINDOW_NANOS) {
                windowStart = now;
                waited = 0;
            }
            if (droppedLines == 0) {
                awaitRoom(line.length, now + Math.max(0, WAIT_BUDGET_NANOS - waited));
                waited += System.nanoTime() - now;
            }
            if (room(line.length)) {
                enqueue(line);
                return;
            }
            first = droppedLines == 0;
            droppedLines++;
            droppedBytes += line.length;
        }
        if (first) {
            Log.warning("standard output takes no more lines: the middleware's messages are dropped until it does");
        }
    }

    /**
     * Waits at most {@link #STOP_BUDGET_NANOS} for the lines that wait to be taken, and says how many were dropped or
     * are left.
     */
    public static void flush() {
        long left;
        long leftBytes;
        synchronized (LOCK) {
            long deadline = System.nanoTime() + STOP_BUDGET_NANOS;
            for (long wait = STOP_BUDGET_NANOS; !waiting.isEmpty() && wait > 0 && awaitNanos(wait);) {
                wait = deadline - System.nanoTime();
            }
            left = waiting.size();
            leftBytes = waitingBytes;
        }
        tellDropped();
        if (left > 0) {
            Log.warning(left + " messages (" + leftBytes + " bytes) were not written, as standard output took nothing");
        }
    }

    /** An empty queue takes a line of any size, so that one long message is not lost. */
    private static boolean room(long bytes) {
        return waiting.isEmpty() || waiting.size() < WAITING_LINES && waitingBytes + bytes <= WAITING_BYTES;
    }

    private static void awaitRoom(long bytes, long deadline) {
        for (long left = deadline - System.nanoTime(); !room(bytes) && left > 0 && awaitNanos(left);) {
            left = deadline - System.nanoTime();
        }
    }

    /** False if the thread was interrupted, which ends its wait. */
    private static boolean awaitNanos(long nanos) {
        try {
            LOCK.wait(nanos / 1_000_000, (int) (nanos % 1_000_000));
            return true;
        } catch (InterruptedException stop) {
            Thread.currentThread().interrupt();
            return false;
        }
    }

    private static void enqueue(byte[] line) {
        if (!writing) {
            writing = true;
            LineWriter.start("standard output", LOCK, waiting, () -> System.out, taken -> {
                waiting.poll();
                waitingBytes -= taken.length;
            }, StandardOutput::tellDropped);
        }
        waiting.add(line);
        waitingBytes += line.length;
        LOCK.notifyAll();
    }

    /** Says how many lines were dropped since it last said, if any. */
    private static void tellDropped() {
        long lines;
        long bytes;
        synchronized (LOCK) {
            lines = droppedLines;
            bytes = droppedBytes;
            droppedLines = 0;
            droppedBytes = 0;
        }
        if (lines > 0) {
            Log.warning(lines + " messages (" + bytes + " bytes) were dropped, as standard output took nothing");
        }
    }
}
