package com.norvane.tavrin.host;

import java.nio.charset.StandardCharsets;
import java.util.ArrayDeque;

/**
 * The host's own lines on standard error, in the form of the library's.
 *
 * <p>Standard error may be a pipe that nobody reads, and a write to a full pipe blocks. So a thread of its own writes
 * the lines, and a caller waits for its line at most {@link #WAIT_BUDGET_NANOS} in each {@link #WAIT_WINDOW_NANOS}:
 * while standard error takes the lines, they come in the order they were logged, and when it does not, no thread that
 * logs, nor a shutdown, is held up. At most {@link #WAITING_LINES} lines of {@link #WAITING_BYTES} bytes in all wait;
 * a line past that is dropped and counted, and the next line that is taken is preceded by one that says how many.
 */
public final class Log {
    static final int WAITING_LINES = 1024;
    static final long WAITING_BYTES = 1 << 20;
    static final long WAIT_BUDGET_NANOS = 100_000_000L;
    static final long WAIT_WINDOW_NANOS = 1_000_000_000L;

    private static final Object LOCK = new Object();
    private static final ArrayDeque<byte[]> waiting = new ArrayDeque<>();
    private static long waitingBytes;
    /** Lines put in the queue, and lines the writer has finished with, taken or failed. */
    private static long queued;
    private static long done;
    private static long droppedLines;
    private static long droppedBytes;
    private static long windowStart = System.nanoTime() - WAIT_WINDOW_NANOS;
    private static long waited;
    private static boolean writing;

    private Log() {}

    public static void info(String text) {
        write('I', text);
    }

    public static void warning(String text) {
        write('W', text);
    }

    public static void error(String text) {
        write('E', text);
    }

    /** Waits at most the budget for the lines already logged, with the count of those dropped, to be taken. */
    public static void flush() {
        synchronized (LOCK) {
            long start = System.nanoTime();
            queueDropNotice();
            awaitDone(queued, start + WAIT_BUDGET_NANOS);
        }
    }

    private static void write(char level, String text) {
        byte[] line = (level + "/host: " + text + "\n").getBytes(StandardCharsets.UTF_8);
        synchronized (LOCK) {
            long now = System.nanoTime();
            if (now - windowStart >= WAIT_WINDOW_NANOS) {
                windowStart = now;
                waited = 0;
            }
            if (!room(line.length)) {
                droppedLines++;
                droppedBytes += line.length;
                return;
            }
            queueDropNotice();
            enqueue(line);
            awaitDone(queued, now + Math.max(0, WAIT_BUDGET_NANOS - waited));
            waited += System.nanoTime() - now;
        }
    }

    private static boolean room(long bytes) {
        return waiting.size() < WAITING_LINES && waitingBytes + bytes <= WAITING_BYTES;
    }

    private static void queueDropNotice() {
        if (droppedLines == 0) {
            return;
        }
        byte[] notice = ("W/host: " + droppedLines + " lines dropped (" + droppedBytes
                + " bytes), as standard error took nothing\n").getBytes(StandardCharsets.UTF_8);
        // The notice may go one past the bound: it stands for all that was dropped.
        enqueue(notice);
        droppedLines = 0;
        droppedBytes = 0;
    }

    private static void enqueue(byte[] line) {
        if (!writing) {
            writing = true;
            LineWriter.start("host log", LOCK, waiting, () -> System.err, taken -> {
                waiting.poll();
                waitingBytes -= taken.length;
                done++;
            }, () -> {});
        }
        waiting.add(line);
        waitingBytes += line.length;
        queued++;
        LOCK.notifyAll();
    }

    private static void awaitDone(long line, long deadline) {
        boolean interrupted = false;
        for (long left = deadline - System.nanoTime(); done < line && left > 0; left = deadline - System.nanoTime()) {
            try {
                LOCK.wait(left / 1_000_000, (int) (left % 1_000_000));
            } catch (InterruptedException stop) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }
}
