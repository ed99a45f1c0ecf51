package com.norvane.tavrin.host;

import java.util.ArrayDeque;
import java.util.HashMap;
import java.util.Iterator;
import java.util.Map;
import java.util.TreeMap;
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
 *
 * <p>Each server keeps its own queue, and the servers with room and an exchange waiting are ordered by the arrival of
 * the first that waits: a submit or an end visits only the exchanges that it starts, whatever waits for full servers.
 */
final class Exchanges {
    static final int MAX_RUNNING = 64;
    static final int MAX_PER_SERVER = 8;
    static final int MAX_WAITING = 1024;

    private record Waiting(long arrival, Runnable work, BooleanSupplier over, Consumer<String> fail) {}

    /** One server's exchanges: how many run, and those that wait, in the order they came. */
    private static final class Server {
        final String name;
        final ArrayDeque<Waiting> waiting = new ArrayDeque<>();
        int running;

        Server(String name) {
            this.name = name;
        }
    }

    private final ThreadPoolExecutor threads = new ThreadPoolExecutor(MAX_RUNNING, MAX_RUNNING, 30, TimeUnit.SECONDS,
            new LinkedBlockingQueue<>(), Daemons.named("http"));
    /** The servers that have an exchange running or waiting. */
    private final Map<String, Server> servers = new HashMap<>();
    /** The servers below their bound with an exchange waiting, by the arrival of the first of them. */
    private final TreeMap<Long, Server> ready = new TreeMap<>();
    private long arrivals;
    private int waitingCount;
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
        if (waitingCount >= MAX_WAITING) {
            dropOver();
        }
        if (waitingCount >= MAX_WAITING) {
            return false;
        }
        Server at = servers.computeIfAbsent(server, Server::new);
        at.waiting.add(new Waiting(arrivals++, work, over, fail));
        waitingCount++;
        if (at.waiting.size() == 1) {
            settle(at);
        }
        startWhatMay();
        return true;
    }

    /** Starts the first that waits of each server with room, the earliest first, while a thread is free. */
    private void startWhatMay() {
        while (runningCount < MAX_RUNNING && !ready.isEmpty()) {
            Server at = ready.pollFirstEntry().getValue();
            Waiting entry = at.waiting.poll();
            waitingCount--;
            if (!entry.over().getAsBoolean()) {
                start(at, entry);
            }
            settle(at);
        }
    }

    private void start(Server at, Waiting entry) {
        at.running++;
        runningCount++;
        try {
            threads.execute(() -> {
                try {
                    entry.work().run();
                } finally {
                    finished(at);
                }
            });
        } catch (Throwable failure) { // no thread to be had: its place goes back, and it is answered
            release(at);
            entry.fail().accept(failure.toString());
        }
    }

    private synchronized void finished(Server at) {
        release(at);
        settle(at);
        startWhatMay();
    }

    private void release(Server at) {
        at.running--;
        runningCount--;
    }

    /** Files {@code at} among the servers ready to start one, or forgets it once it has nothing running or waiting. */
    private void settle(Server at) {
        Waiting first = at.waiting.peek();
        if (first == null) {
            if (at.running == 0) {
                servers.remove(at.name);
            }
        } else if (at.running < MAX_PER_SERVER) {
            ready.put(first.arrival(), at);
        }
    }

    /** Lets every exchange that is over leave: only a full queue does it, before it refuses one. */
    private void dropOver() {
        ready.clear();
        waitingCount = 0;
        for (Iterator<Server> next = servers.values().iterator(); next.hasNext();) {
            Server at = next.next();
            at.waiting.removeIf(entry -> entry.over().getAsBoolean());
            waitingCount += at.waiting.size();
            if (at.waiting.isEmpty() && at.running == 0) {
                next.remove();
            } else if (!at.waiting.isEmpty() && at.running < MAX_PER_SERVER) {
                ready.put(at.waiting.peek().arrival(), at);
            }
        }
    }
}
