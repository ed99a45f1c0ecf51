package com.norvane.tavrin;

import java.lang.reflect.Constructor;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.BooleanSupplier;
import java.util.function.Consumer;

/** The host's bounded running of HTTP exchanges, driven directly with work of the test's own. */
public final class ExchangesTest extends TestCase {
    private final Object exchanges;
    private final Method submit;
    private final int perServer;
    private final int running;

    public ExchangesTest() throws Exception {
        Class<?> type = Class.forName("com.norvane.tavrin.host.Exchanges");
        Constructor<?> make = type.getDeclaredConstructor();
        make.setAccessible(true);
        exchanges = make.newInstance();
        submit = type.getDeclaredMethod("submit", String.class, Runnable.class, BooleanSupplier.class,
                Consumer.class);
        submit.setAccessible(true);
        perServer = constant(type, "MAX_PER_SERVER");
        running = constant(type, "MAX_RUNNING");
    }

    private static int constant(Class<?> type, String name) throws Exception {
        Field field = type.getDeclaredField(name);
        field.setAccessible(true);
        return field.getInt(null);
    }

    private boolean submit(String server, Runnable work, BooleanSupplier over) throws Exception {
        return (boolean) submit.invoke(exchanges, server, work, over, (Consumer<String>) why -> {});
    }

    private static Runnable awaiting(CountDownLatch started, CountDownLatch release) {
        return () -> {
            started.countDown();
            try {
                release.await();
            } catch (InterruptedException stopped) {
                Thread.currentThread().interrupt();
            }
        };
    }

    private static void await(CountDownLatch latch, String what) throws InterruptedException {
        check(latch.await(LIMIT_SECONDS, TimeUnit.SECONDS), what);
    }

    /** Those that wait start in the order they came, each once its server has room, and one over never runs. */
    public void theFirstToComeWhoseServerHasRoomStartsFirst() throws Exception {
        // Every thread taken, by one exchange per server.
        var started = new CountDownLatch(running);
        var releases = new ArrayList<CountDownLatch>();
        for (int server = 0; server < running; server++) {
            releases.add(new CountDownLatch(1));
            check(submit("r" + server, awaiting(started, releases.get(server)), () -> false), "refused");
        }
        await(started, "the first exchanges did not all start");
        var order = new ArrayList<String>();
        var ran = new CountDownLatch(5);
        String[] servers = {"x", "w", "y", "x", "z", "y"};
        for (int i = 0; i < servers.length; i++) {
            String name = servers[i] + i;
            check(submit(servers[i], () -> {
                synchronized (order) {
                    order.add(name);
                }
                ran.countDown();
            }, () -> name.startsWith("w")), "refused");
        }
        // One thread freed: each that waits runs in turn on it, as the one before ends.
        releases.get(0).countDown();
        await(ran, "the waiting exchanges did not all run");
        synchronized (order) {
            checkEqual(List.of("x0", "y2", "x3", "z4", "y5"), order);
        }
        releases.forEach(CountDownLatch::countDown);
    }

    /** Exchanges that wait for a full server are not visited by those that come and end with other servers. */
    public void exchangesWithOtherServersPassThoseThatWaitWithoutVisitingThem() throws Exception {
        var started = new CountDownLatch(perServer);
        var release = new CountDownLatch(1);
        for (int i = 0; i < perServer; i++) {
            check(submit("full", awaiting(started, release), () -> false), "refused");
        }
        await(started, "the full server's exchanges did not start");
        int held = 1000;
        var visits = new AtomicInteger();
        var heldRan = new CountDownLatch(held);
        for (int i = 0; i < held; i++) {
            check(submit("full", heldRan::countDown, () -> {
                visits.incrementAndGet();
                return false;
            }), "refused");
        }
        int passing = 2000;
        var done = new CountDownLatch(passing);
        // A few at a time, so that they never fill what may wait.
        var room = new Semaphore(16);
        for (int i = 0; i < passing; i++) {
            room.acquire();
            check(submit("other" + i % 4, () -> {
                done.countDown();
                room.release();
            }, () -> false), "refused");
        }
        await(done, "the other servers' exchanges did not all run");
        checkEqual(0, visits.get());
        // Those that waited still run, each visited once as it starts.
        release.countDown();
        await(heldRan, "the full server's waiting exchanges did not all run");
        checkEqual(held, visits.get());
    }
}
