package com.norvane.tavrin.host;

import java.io.IOException;
import java.net.InetAddress;
import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;

/**
 * Looks the names of servers up on threads of their own, before an exchange takes its thread. A lookup cannot be
 * broken off, and a resolver may take long to give up; so a name that is slow to resolve holds no exchange's thread,
 * and its requests are answered at their deadlines all the same. An address in digits needs no lookup and waits for
 * none. The requests that wait for one name share one lookup; at most {@link #MAX_LOOKUPS} run at once, and at most
 * {@link #MAX_NAMES} names are being looked up or wait to be.
 */
final class Names {
    static final int MAX_LOOKUPS = 32;
    static final int MAX_NAMES = 256;

    /**
     * IPv4 in digits, each part within 255 (else the system would take it for a name and look it up), or IPv6, the
     * only form with a colon, which a URL has checked.
     */
    private static final Pattern LITERAL =
            Pattern.compile("((25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)\\.){3}(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)|.*:.*");

    private final HttpTransport.Resolver resolver;
    private final ThreadPoolExecutor threads = new ThreadPoolExecutor(MAX_LOOKUPS, MAX_LOOKUPS, 30, TimeUnit.SECONDS,
            new LinkedBlockingQueue<>(), Daemons.named("http lookup"));
    private final Map<String, CompletableFuture<InetAddress>> pending = new HashMap<>();

    Names(HttpTransport.Resolver resolver) {
        this.resolver = resolver;
        threads.allowCoreThreadTimeOut(true);
    }

    /** The address of {@code name}, once it is found. */
    CompletableFuture<InetAddress> lookUp(String name) {
        if (LITERAL.matcher(name).matches()) {
            try {
                return CompletableFuture.completedFuture(InetAddress.getByName(name));
            } catch (IOException | RuntimeException failure) {
                return CompletableFuture.failedFuture(failure);
            }
        }
        synchronized (pending) {
            CompletableFuture<InetAddress> address = pending.get(name);
            if (address != null) {
                return address;
            }
            if (pending.size() >= MAX_NAMES) {
                return CompletableFuture.failedFuture(
                        new IOException("more than " + MAX_NAMES + " names are being looked up"));
            }
            return start(name);
        }
    }

    private CompletableFuture<InetAddress> start(String name) {
        var address = new CompletableFuture<InetAddress>();
        pending.put(name, address);
        try {
            threads.execute(() -> {
                try {
                    InetAddress found = resolver.lookUp(name);
                    forget(name, address);
                    address.complete(found);
                } catch (Throwable failure) {
                    forget(name, address);
                    address.completeExceptionally(failure);
                }
            });
        } catch (Throwable failure) {
            pending.remove(name, address);
            address.completeExceptionally(new IOException("cannot look " + name + " up: " + failure));
        }
        return address;
    }

    /** Before the lookup's waiters go on, so that a request they make next looks the name up again. */
    private void forget(String name, CompletableFuture<InetAddress> address) {
        synchronized (pending) {
            pending.remove(name, address);
        }
    }
}
