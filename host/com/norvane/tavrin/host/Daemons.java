package com.norvane.tavrin.host;

import java.util.concurrent.ThreadFactory;

/** Threads that do not keep the JVM from exiting. */
final class Daemons {
    private Daemons() {}

    static ThreadFactory named(String name) {
        return work -> {
            var thread = new Thread(work, name);
            thread.setDaemon(true);
            return thread;
        };
    }
}
