package com.norvane.tavrin.host;

import com.norvane.tavrin.host.HttpExchange.Head;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.net.HttpURLConnection;
import java.net.InetAddress;
import java.net.URL;
import java.nio.channels.Channels;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.Locale;
import java.util.concurrent.Executor;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.Consumer;

/**
 * Carries out HTTP requests, each on a connection and a thread of its own, a bounded number at once, and answers every
 * one exactly once, whatever happens on the way, never on the thread that asked. It follows no redirect and heeds no
 * "Retry-After": it hands each answer on as it came, and the middleware decides. Whatever keeps an answer from
 * arriving whole, in time and within its bounds, gives the status 408, and leaves no file.
 *
 * <p>A request's whole exchange, from the connect to the last byte, ends within the larger of its two time-outs: then
 * its connection is closed and it is answered as failed. That time runs from the request, through its wait for a
 * thread (see {@link Exchanges}) and for its server's address (see {@link Names}). A body has a bound by what was
 * asked, checked as it arrives: the one that the middleware gives with a GET, or else that of its kind (see
 * {@link Bounds}).
 */
public final class HttpTransport {
    /**
     * The most bytes of a body: of a GET's into a file, for a whole document (a bootstrap, announcement or
     * configuration file, an MPD) or for ranges of a file (which file repair asks for with "Range"), which is also
     * the most that the middleware may ask for; of a GET's into memory (a segment); and of the reply to a POST (a
     * report's answer) or of the body of any answer other than 2xx; and of the bodies of all the GETs into memory
     * together, until each is handed on.
     */
    public record Bounds(long file, long ranges, long memory, long small, long allInMemory) {
        public static final Bounds DEFAULT = new Bounds(64L << 20, 1L << 30, 64L << 20, 64L << 10);

        /** With room in memory for four bodies of the most. */
        public Bounds(long file, long ranges, long memory, long small) {
            this(file, ranges, memory, small, 4 * memory);
        }
    }

    private static final int FAILED = HttpURLConnection.HTTP_CLIENT_TIMEOUT;
    /** The most header fields of an answer that the library takes: one with more is answered as failed. */
    private static final int MAX_FIELDS = 1024;
    private static final byte[] NO_BYTES = {};
    /**
     * The most requests not yet answered: those that run or wait for a thread, and those that wait for their server's
     * name. One past it is answered as failed at once.
     */
    static final int MAX_UNANSWERED = 2048;
    private static final ScheduledThreadPoolExecutor DEADLINES =
            new ScheduledThreadPoolExecutor(1, Daemons.named("http deadlines"));
    /** Answers a request as failed off the thread that asked, and removes the files of error bodies. */
    private static final ThreadPoolExecutor ANSWERS = new ThreadPoolExecutor(4, 4, 30, TimeUnit.SECONDS,
            new LinkedBlockingQueue<>(), Daemons.named("http answers"));
    /**
     * A line about a request quotes at most this much of its URL and of its failure, since the announcement and the
     * server choose them.
     */
    private static final int MAX_QUOTED = 200;

    static {
        // An exchange that ends in time takes its deadline out at once, whatever its time-out.
        DEADLINES.setRemoveOnCancelPolicy(true);
        ANSWERS.allowCoreThreadTimeOut(true);
    }

    /** Finds the address of a server's name. */
    public interface Resolver {
        InetAddress lookUp(String name) throws IOException;
    }

    public record Answer(int status, String text, byte[] bytes, String[] headerNames, String[] headerValues) {}

    /** Where a request's answer goes. */
    public interface Receiver {
        /**
         * Whether the answer was taken: if not (the middleware has gone, say), nobody else knows of its body file,
         * which the transport then removes.
         */
        boolean take(Answer answer);
    }

    private interface Exchange {
        Answer run(Call call) throws IOException;
    }

    private final Path storageRoot;
    private final Path bodyFolder;
    private List<Path> leftByEarlierRun;
    private final Executor afterErrorBodyLifetime;
    private final Bounds bounds;
    private final Exchanges exchanges = new Exchanges();
    private final AtomicInteger unanswered = new AtomicInteger();
    /** The bytes that the bodies of GETs into memory hold, counted before they are taken, until each is handed on. */
    private final AtomicLong inMemory = new AtomicLong();
    /** The most that they held since the heap was last collected for them. */
    private final AtomicLong peakInMemory = new AtomicLong();
    private final Names names;

    public HttpTransport(Path dataPath) throws IOException {
        this(dataPath, Duration.ofMinutes(5), Bounds.DEFAULT);
    }

    /** The file of an answer other than 200 is removed after {@code errorBodyLifetime}, if it is still there. */
    public HttpTransport(Path dataPath, Duration errorBodyLifetime, Bounds bounds) throws IOException {
        this(dataPath, errorBodyLifetime, bounds, InetAddress::getByName);
    }

    /** The same, with the names of servers found by {@code resolver}. */
    public HttpTransport(Path dataPath, Duration errorBodyLifetime, Bounds bounds, Resolver resolver)
            throws IOException {
        this.bounds = bounds;
        names = new Names(resolver);
        storageRoot = dataPath.resolve("drv");
        bodyFolder = Files.createDirectories(dataPath.resolve("http"));
        afterErrorBodyLifetime =
                CompletableFuture.delayedExecutor(errorBodyLifetime.toMillis(), TimeUnit.MILLISECONDS, ANSWERS);
        try (var found = Files.list(bodyFolder)) {
            leftByEarlierRun = found.toList();
        }
    }

    /**
     * Removes the body files that were in the folder when this transport was made, once the middleware's start has
     * shown that no other one runs on the data folder: until then they may be the bodies of a running host's GETs.
     */
    public void removeLeftovers() {
        leftByEarlierRun.forEach(HttpTransport::remove);
        leftByEarlierRun = List.of();
    }

    /**
     * The answer's text is the path of a new file with the body, or else the number of its bytes. The file is the
     * receiver's once it has taken the answer.
     */
    public void get(HttpRequest request, boolean storeInFile, Receiver answered) {
        if (storeInFile) {
            run(new Call(request, "", answered, unanswered), this::getIntoFile,
                    answer -> remove(Path.of(answer.text())));
        } else {
            run(new Call(request, "0", answered, unanswered), this::getIntoMemory, answer -> {});
        }
    }

    /** {@code body} is the content, or the name of its file below the storage root. The answer's text is its body. */
    public void post(HttpRequest request, boolean bodyIsFile, String body, Receiver answered) {
        run(new Call(request, "", answered, unanswered), call -> {
            byte[] content = bodyIsFile ? readStored(body) : body.getBytes(StandardCharsets.UTF_8);
            var reply = new ByteArrayOutputStream();
            Head head = exchange(call, "POST", content, bounds.small(), reply);
            return answerOf(head, reply.toString(StandardCharsets.UTF_8), NO_BYTES);
        }, answer -> {});
    }

    /**
     * Runs {@code exchange} once there is room, and {@code discard} on its answer if the deadline has answered the
     * request already.
     */
    private void run(Call call, Exchange exchange, Consumer<Answer> discard) {
        Runnable work = () -> {
            try {
                answer(call, exchange, discard);
            } catch (Throwable failure) { // a stack overflow or a lack of memory too: the request is still answered
                call.fail(failure.toString());
            } finally {
                call.release.run();
            }
        };
        Consumer<String> fail = why -> answerAsFailed(call, why);
        if (call.crowded) {
            fail.accept("more than " + MAX_UNANSWERED + " requests are unanswered");
            return;
        }
        try {
            CompletableFuture<InetAddress> address = call.host == null ? CompletableFuture.completedFuture(null)
                    : names.lookUp(call.host);
            // At once if the address is known, else on the thread that found it.
            address.whenComplete((found, failure) -> {
                if (failure != null) {
                    fail.accept(failure.toString());
                } else if (!call.isOver()) {
                    call.address = found;
                    if (!exchanges.submit(call.server, work, call::isOver, fail)) {
                        fail.accept("more than " + Exchanges.MAX_WAITING + " requests wait for a thread");
                    }
                }
            });
        } catch (Throwable failure) {
            fail.accept(failure.toString());
        }
    }

    /** Runs the exchange and hands its answer on; the answer is let go before what the exchange held is released. */
    private static void answer(Call call, Exchange exchange, Consumer<Answer> discard) throws IOException {
        Answer answer = exchange.run(call);
        if (!call.finish(answer)) {
            discard.accept(answer);
        }
    }

    /** Off the caller's thread, which may be the library's own, inside its call. */
    private static void answerAsFailed(Call call, String why) {
        try {
            ANSWERS.execute(() -> call.fail(why));
        } catch (Throwable failure) {
            call.fail(why);
        }
    }

    private Answer getIntoMemory(Call call) throws IOException {
        var held = new AtomicLong();
        long limit = asked(call.request, bounds.memory(), bounds.memory());
        var body = new InMemory(held, limit);
        // What the body held, its answer's array included, counts until the answer has been handed on or has failed.
        call.release = () -> free(held, held.get());
        Head head = exchange(call, "GET", null, limit, body);
        return answerOf(head, Integer.toString(body.size()), body.toByteArray());
    }

    /**
     * Takes {@code bytes} of {@code held} off the count of all the bodies. Once none is held after they held more than
     * one body's bound, the heap is collected in the background, so that the memory that they took goes back to the
     * system: the process keeps what its work holds, not what a crowd once held.
     */
    private void free(AtomicLong held, long bytes) {
        held.addAndGet(-bytes);
        long left = inMemory.addAndGet(-bytes);
        if (left == 0 && peakInMemory.get() > bounds.memory()) {
            peakInMemory.set(0);
            try {
                ANSWERS.execute(System::gc);
            } catch (RuntimeException refused) {
                // Given back at the next collection.
            }
        }
    }

    private Answer getIntoFile(Call call) throws IOException {
        OutputStream opened = call.createFile(bodyFolder);
        Path file = call.file();
        Head head;
        try (OutputStream body = opened) {
            boolean ranges = call.request.fields().keySet().stream().anyMatch("Range"::equalsIgnoreCase);
            long limit = asked(call.request, ranges ? bounds.ranges() : bounds.file(), bounds.ranges());
            head = exchange(call, "GET", null, limit, body);
        } catch (Throwable failure) {
            remove(file);
            throw failure;
        }
        if (head.status() != HttpURLConnection.HTTP_OK) {
            afterErrorBodyLifetime.execute(() -> remove(file));
        }
        return answerOf(head, file.toString(), NO_BYTES);
    }

    /**
     * A body in memory, which counts against the bound of all together each array that it makes, before it makes it,
     * and adds it to {@code held}: what the bodies count is what they hold. It grows by blocks of at most
     * {@link #BLOCK} bytes as its bytes come, whatever length the server declares, so that a length takes nothing
     * before its bytes do and a server that declares much and sends little holds what it sent. Once whole, its blocks
     * are copied into one array, that array counted too until the blocks are let go.
     */
    private final class InMemory extends OutputStream {
        private static final int BLOCK = 64 << 10;
        private final AtomicLong held;
        private final long limit;
        private final List<byte[]> blocks = new ArrayList<>();
        /** The bytes written into the last block. */
        private int filled;
        private long size;

        InMemory(AtomicLong held, long limit) {
            this.held = held;
            this.limit = limit;
        }

        @Override
        public void write(int b) {
            write(new byte[] {(byte) b}, 0, 1);
        }

        @Override
        public void write(byte[] bytes, int offset, int length) {
            while (length > 0) {
                if (blocks.isEmpty() || filled == blocks.get(blocks.size() - 1).length) {
                    // Blocks as large as the body so far, so that a small body costs little and a large one few.
                    long next = Math.min(BLOCK, Math.max(Math.max(size, 1024), length));
                    blocks.add(new byte[(int) reserve(Math.max(1, Math.min(next, limit - size)))]);
                    filled = 0;
                }
                byte[] last = blocks.get(blocks.size() - 1);
                int taken = Math.min(length, last.length - filled);
                System.arraycopy(bytes, offset, last, filled, taken);
                filled += taken;
                size += taken;
                offset += taken;
                length -= taken;
            }
        }

        int size() {
            return (int) size;
        }

        /** The body in one array; the blocks go. */
        byte[] toByteArray() {
            if (blocks.size() == 1 && filled == blocks.get(0).length) {
                return blocks.get(0);
            }
            byte[] assembled = new byte[(int) reserve(size)];
            long at = 0;
            long blocksHeld = 0;
            for (byte[] block : blocks) {
                int part = (int) Math.min(block.length, size - at);
                System.arraycopy(block, 0, assembled, (int) at, part);
                at += part;
                blocksHeld += block.length;
            }
            blocks.clear();
            filled = 0;
            free(held, blocksHeld);
            return assembled;
        }

        /** Counts {@code bytes} more before they are taken, or throws if all the bodies would hold too much. */
        private long reserve(long bytes) {
            if (inMemory.addAndGet(bytes) > bounds.allInMemory()) {
                inMemory.addAndGet(-bytes);
                throw new UncheckedIOException(new IOException(
                        "the bodies in memory would pass " + bounds.allInMemory() + " bytes together"));
            }
            held.addAndGet(bytes);
            peakInMemory.accumulateAndGet(inMemory.get(), Math::max);
            return bytes;
        }
    }

    /** The bound of a GET's body: the one that the middleware gives with it, up to {@code most}; else its kind's. */
    private static long asked(HttpRequest request, long ofKind, long most) {
        long given = request.maxContentLength();
        return given == 0 ? ofKind : Math.min(given, most);
    }

    private Path stored(String name) throws IOException {
        Path file = Path.of(storageRoot.toString(), name).normalize();
        if (!file.startsWith(storageRoot)) {
            throw new IOException(name + " lies outside the storage");
        }
        return file;
    }

    /**
     * The bytes of a file below the storage root, opened without following a link in its place: a link, a folder, a
     * FIFO or a device there is not read, and its post fails. A FIFO put there between the look and the open still
     * holds the open until something writes it; the request's deadline answers it meanwhile.
     */
    private byte[] readStored(String name) throws IOException {
        Path file = stored(name);
        if (!Files.readAttributes(file, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).isRegularFile()) {
            throw new IOException(name + " is not a regular file");
        }
        try (var opened = Files.newByteChannel(file, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS)) {
            return Channels.newInputStream(opened).readAllBytes();
        }
    }

    /**
     * Sends the request, with {@code content} unless that is null, and copies the answer's body: at most
     * {@code successLimit} bytes of a 2xx answer's, and the small bound of another's. A head of more than
     * {@link #MAX_FIELDS} fields throws before any of the body is read.
     */
    private Head exchange(Call call, String method, byte[] content, long successLimit, OutputStream body)
            throws IOException {
        URL target = call.request.target();
        HttpExchange connection = call.connect(target);
        connection.send(method, target, call.request.fields(), content);
        Head head = connection.readHead();
        if (head.names().size() > MAX_FIELDS) {
            throw new IOException("an answer of more than " + MAX_FIELDS + " header fields");
        }
        boolean success = head.status() >= 200 && head.status() < 300;
        connection.readBody(head, success ? successLimit : Math.min(successLimit, bounds.small()), body);
        return head;
    }

    private static Answer answerOf(Head head, String text, byte[] bytes) {
        return new Answer(head.status(), text, bytes, head.names().toArray(String[]::new),
                head.values().toArray(String[]::new));
    }

    private static void remove(Path file) {
        try {
            Files.deleteIfExists(file);
        } catch (IOException | RuntimeException failure) {
            Log.warning("cannot remove " + file + ": " + failure);
        }
    }

    /**
     * The first {@link #MAX_QUOTED} characters of {@code text}, each control character by its code ("\\x0a"), and
     * "..." if there are more.
     */
    private static String quoted(String text) {
        var quoted = new StringBuilder();
        int shown = Math.min(text.length(), MAX_QUOTED);
        for (int i = 0; i < shown; i++) {
            char c = text.charAt(i);
            quoted.append(Character.isISOControl(c) ? String.format("\\x%02x", (int) c) : String.valueOf(c));
        }
        return shown < text.length() ? quoted + "..." : quoted.toString();
    }

    /** The URL of the request, or null if it cannot be read: its exchange fails then. */
    private static URL targetOf(HttpRequest request) {
        try {
            return request.target();
        } catch (IOException unreadable) {
            return null;
        }
    }

    private static String serverOf(URL target) {
        int port = target.getPort() >= 0 ? target.getPort() : target.getDefaultPort();
        return (target.getProtocol() + "://" + HttpExchange.hostOf(target) + ":" + port).toLowerCase(Locale.ROOT);
    }

    /** One request until it is answered: its connection, its deadline, and the guard that answers it once. */
    private static final class Call {
        final HttpRequest request;
        /** The name of the server, or null for a URL that cannot be read. */
        final String host;
        /** The scheme, name and port of the server, or empty for a URL that cannot be read. */
        final String server;
        /** The address of the server, once it is found. */
        volatile InetAddress address;
        private final String textOfFailure;
        private final Receiver answered;
        private final long deadline;
        private final HttpExchange connection = new HttpExchange();
        private final AtomicBoolean over = new AtomicBoolean();
        /** Null only until the constructor has set it, which a very short time-out can outrun. */
        private volatile ScheduledFuture<?> alarm;
        /** What the exchange holds until it has ended, on its thread. */
        Runnable release = () -> {};
        /** Whether it found too many requests unanswered, which count it until it is answered. */
        final boolean crowded;
        private final AtomicInteger unanswered;
        /** Guarded by the call itself, so that no file is made once it is answered. */
        private Path file;

        Call(HttpRequest request, String textOfFailure, Receiver answered, AtomicInteger unanswered) {
            this.request = request;
            this.unanswered = unanswered;
            crowded = unanswered.incrementAndGet() > MAX_UNANSWERED;
            this.textOfFailure = textOfFailure;
            this.answered = answered;
            URL target = targetOf(request);
            host = target == null ? null : HttpExchange.hostOf(target);
            server = target == null ? "" : serverOf(target);
            deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(request.exchangeMillis());
            alarm = DEADLINES.schedule(() -> answerAsFailed(this, "no whole answer within " + request.exchangeMillis()
                    + " ms"), request.exchangeMillis(), TimeUnit.MILLISECONDS);
        }

        /** Connects to the server's address within the connection time-out and what is left of the deadline. */
        HttpExchange connect(URL target) throws IOException {
            long left = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime());
            if (left <= 0) {
                throw new IOException("the deadline has passed");
            }
            connection.connect(target, address, (int) Math.min(request.connectMillis(), left));
            return connection;
        }

        boolean isOver() {
            return over.get();
        }

        /**
         * A new file for the body in {@code folder}, open for writing, which a failure removes before it is answered.
         * It is made and opened at once, before the request may be answered: an answer that removes it leaves the
         * exchange writing into a file that has gone, never one that comes back.
         */
        synchronized OutputStream createFile(Path folder) throws IOException {
            if (over.get()) {
                throw new IOException("answered already");
            }
            Path made = Files.createTempFile(folder, "body", "");
            try {
                OutputStream opened = Files.newOutputStream(made);
                file = made;
                return opened;
            } catch (IOException | RuntimeException failure) {
                remove(made);
                throw failure;
            }
        }

        /** The file that {@link #createFile} made. */
        synchronized Path file() {
            return file;
        }

        /** Answers as failed, unless the request has been answered. */
        void fail(String why) {
            if (!over.get()) {
                Log.warning("no answer from " + quoted(request.url()) + ": " + quoted(why));
            }
            finish(new Answer(FAILED, textOfFailure, NO_BYTES, new String[0], new String[0]));
        }

        /**
         * Answers and closes the connection, unless the request has been answered; false then. The body file of an
         * answer that the receiver did not take is removed.
         */
        boolean finish(Answer answer) {
            if (!over.compareAndSet(false, true)) {
                return false;
            }
            unanswered.decrementAndGet();
            ScheduledFuture<?> set = alarm;
            if (set != null) {
                set.cancel(false);
            }
            connection.close();
            Path made;
            synchronized (this) {
                made = file;
            }
            if (answer.status() == FAILED && made != null) {
                remove(made);
            }
            boolean taken = false;
            try {
                taken = answered.take(answer);
            } catch (Throwable failure) {
                Log.warning("the answer from " + quoted(request.url()) + " was not taken: "
                        + quoted(failure.toString()));
            }
            if (!taken && made != null) {
                remove(made);
            }
            return true;
        }
    }
}
