package com.norvane.tavrin.host;

import java.io.PrintStream;
import java.util.ArrayDeque;
import java.util.function.Consumer;
import java.util.function.Supplier;

/**
 * A thread of its own that writes lines from a queue to a stream that may block, so that those who queue them need
 * not wait. A line stays first in the queue while it is written.
 */
final class LineWriter {
    private LineWriter() {}

    /**
     * Starts a daemon thread that takes each line of {@code waiting}, which {@code lock} guards and is notified of, and
     * writes it to the stream that {@code stream} gives at that line, so that an embedder who replaces it is written
     * to; then, holding {@code lock}, calls {@code written} with the line, which must take it out of the queue, and
     * after that {@code then}, without the lock.
     */
    static void start(String name, Object lock, ArrayDeque<byte[]> waiting, Supplier<PrintStream> stream,
            Consumer<byte[]> written, Runnable then) {
        var thread = new Thread(() -> {
            for (;;) {
                byte[] line;
                synchronized (lock) {
                    while (waiting.isEmpty()) {
                        try {
                            lock.wait();
                        } catch (InterruptedException ignored) {
                            // Only the end of the process ends this thread.
                        }
                    }
                    line = waiting.peek();
                }
                // A stream that is gone loses the line: a PrintStream keeps its failure to itself.
                PrintStream out = stream.get();
                out.write(line, 0, line.length);
                out.flush();
                synchronized (lock) {
                    written.accept(line);
                    lock.notifyAll();
                }
                then.run();
            }
        }, name);
        thread.setDaemon(true);
        thread.start();
    }
}
