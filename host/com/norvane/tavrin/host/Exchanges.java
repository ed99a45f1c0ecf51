package com.norvane.tavrin.host;

import java.util.HashMap;
import java.util.Iterator;
import java.util.LinkedList;
import java.util.Map;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;

/**
 * Runs HTTP exchanges on threads of their own, a bounded number at once, so that servers that drip or never answer
 * cost a bounded number of threads and connections, and one such server cannot take every thread from the others: at
 * most {@link #MAX_RUNNING} exchanges run, {@link #MAX_PER_SERVER} of them with one server. The rest wait in the
 * order they came, each taking the first place that its server may have, and at most {@link #MAX_WAITING} of them;
 * one that finds them all taken is refused. An exchange that is over while it waits, answered at its deadline, leaves
 * without running.
 */
final class Exchanges {
    static final int MAX_RUNNING = 64;
    static final int MAX_PER_SERVER = 8;
    static final int MAX_WAITING = 1024;

    private record Waiting(String server, Runnable work, BooleanSupplier over, Consumer<String> fail) {}

    private final ThreadPoolExecutor threads = new ThreadPoolExecutor(MAX_RUNNING, MAX_RUNNING, 30, TimeUnit.SECONDS,
            new LinkedBlockingQueue<>(), Daemons.named("http"));
    private final LinkedList<Waiting> waiting = new LinkedList<>();
    private final Map<String, Integer> running = new HashMap<>();
    private int runningCount;

    Exchanges() {
        threads.allowCoreThreadTimeOut(true);
    }

    /**
     * Runs {@code work} with {@code server} once there is room, unless {@code over} is true by then. False if too
     * many wait. {@code fail} answers it as failed when no thread can be had; it must not answer on its caller's
     * thread.
     */
    synchronized boolean submit(String server, Runnable work, BooleanSupplier over, Consumer<String> fail) {
        if (waiting.size() >= MAX_WAITING) {
            waiting.removeIf(entry -> entry.over().getAsBoolean());
        }
        if (waiting.size() >= MAX_WAITING) {
            return false;
        }
        waiting.add(new Waiting(server, work, over, fail));
        startWhatMay();
        return true;
    }

    private void startWhatMay() {
        for (Iterator<Waiting> next = waiting.iterator(); next.hasNext() && runningCount < MAX_RUNNING;) {
            Waiting entry = next.next();
            if (entry.over().getAsBoolean()) {
                next.remove();
            } else if (running.getOrDefault(entry.server(), 0) < MAX_PER_SERVER) {
                next.remove();
                running.merge(entry.server(), 1, Integer::sum);
                runningCount++;
                try {
                    threads.execute(() -> {
                        try {
                            entry.work().run();
                        } finally {
                            finished(entry.server());
                        }
                    });
                } catch (Throwable failure) { // no thread to be had: its place goes back, and it is answered
                    release(entry.server());
                    entry.fail().accept(failure.toString());
                }
            }
        }
    }

    private synchronized void finished(String server) {
        release(server);
        startWhatMay();
    }

    private void release(String server) {
        running.computeIfPresent(server, (name, count) -> count > 1 ? count - 1 : null);
        runningCount--;
    }
}
