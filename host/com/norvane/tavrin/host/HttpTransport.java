package com.norvane.tavrin.host;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.function.Consumer;

/**
 * Carries out HTTP requests, each on a thread of its own, and answers every one exactly once. It follows no redirect.
 * Whatever keeps an answer from arriving whole gives the status 408.
 */
public final class HttpTransport {
    private static final int FAILED = HttpURLConnection.HTTP_CLIENT_TIMEOUT;
    private static final byte[] NO_BYTES = {};
    private static final Executor THREADS = Executors.newCachedThreadPool(Daemons.named("http"));

    static {
        // The middleware decides when a report is sent again.
        System.setProperty("sun.net.http.retryPost", "false");
    }

    public record Answer(int status, String text, byte[] bytes, String[] headerNames, String[] headerValues) {}

    private interface Exchange {
        Answer run() throws IOException;
    }

    private record Head(int status, List<String> names, List<String> values) {
        static final Head OF_FAILURE = new Head(FAILED, List.of(), List.of());

        Answer with(String text, byte[] bytes) {
            return new Answer(status, text, bytes, names.toArray(String[]::new), values.toArray(String[]::new));
        }
    }

    private final Path storageRoot;
    private final Path bodyFolder;
    private final Executor afterErrorBodyLifetime;

    public HttpTransport(Path dataPath) throws IOException {
        this(dataPath, Duration.ofMinutes(5));
    }

    /** The file of an answer other than 200 is removed after {@code errorBodyLifetime}, if it is still there. */
    public HttpTransport(Path dataPath, Duration errorBodyLifetime) throws IOException {
        storageRoot = dataPath.resolve("drv");
        bodyFolder = Files.createDirectories(dataPath.resolve("http"));
        afterErrorBodyLifetime =
                CompletableFuture.delayedExecutor(errorBodyLifetime.toMillis(), TimeUnit.MILLISECONDS, THREADS);
        try (var leftByEarlierRun = Files.list(bodyFolder)) {
            leftByEarlierRun.forEach(HttpTransport::remove);
        }
    }

    /** The answer's text is the path of a new file with the body, or else the number of its bytes. */
    public void get(HttpRequest request, boolean storeInFile, Consumer<Answer> answered) {
        if (storeInFile) {
            run(request, () -> getIntoFile(request), "", answered);
        } else {
            run(request, () -> getIntoMemory(request), "0", answered);
        }
    }

    /** {@code body} is the content, or the name of its file below the storage root. The answer's text is its body. */
    public void post(HttpRequest request, boolean bodyIsFile, String body, Consumer<Answer> answered) {
        run(request, () -> {
            byte[] content = bodyIsFile ? Files.readAllBytes(stored(body)) : body.getBytes(StandardCharsets.UTF_8);
            var reply = new ByteArrayOutputStream();
            Head head = exchange(request.prepare("POST"), content, reply);
            return head.with(reply.toString(StandardCharsets.UTF_8), NO_BYTES);
        }, "", answered);
    }

    private static void run(HttpRequest request, Exchange exchange, String textOfFailure, Consumer<Answer> answered) {
        THREADS.execute(() -> {
            Answer answer;
            try {
                answer = exchange.run();
            } catch (IOException | RuntimeException | OutOfMemoryError failure) {
                Log.warning("no answer from " + request.url() + ": " + failure);
                answer = Head.OF_FAILURE.with(textOfFailure, NO_BYTES);
            }
            answered.accept(answer);
        });
    }

    private static Answer getIntoMemory(HttpRequest request) throws IOException {
        var body = new ByteArrayOutputStream();
        Head head = exchange(request.prepare("GET"), null, body);
        return head.with(Integer.toString(body.size()), body.toByteArray());
    }

    private Answer getIntoFile(HttpRequest request) throws IOException {
        Path file = Files.createTempFile(bodyFolder, "body", "");
        Head head;
        try (OutputStream body = Files.newOutputStream(file)) {
            head = exchange(request.prepare("GET"), null, body);
        } catch (IOException | RuntimeException failure) {
            remove(file);
            throw failure;
        }
        if (head.status() != HttpURLConnection.HTTP_OK) {
            afterErrorBodyLifetime.execute(() -> remove(file));
        }
        return head.with(file.toString(), NO_BYTES);
    }

    private Path stored(String name) throws IOException {
        Path file = Path.of(storageRoot.toString(), name).normalize();
        if (!file.startsWith(storageRoot)) {
            throw new IOException(name + " lies outside the storage");
        }
        return file;
    }

    /** Sends the request, with {@code content} unless that is null, and copies the answer's body. */
    private static Head exchange(HttpURLConnection connection, byte[] content, OutputStream body) throws IOException {
        try {
            if (content != null) {
                connection.setDoOutput(true);
                connection.getOutputStream().write(content);
            }
            Head head = readHead(connection);
            copyBody(connection, head.status(), body);
            return head;
        } catch (IOException failure) {
            connection.disconnect();
            throw failure;
        }
    }

    private static Head readHead(HttpURLConnection connection) throws IOException {
        var head = new Head(connection.getResponseCode(), new ArrayList<>(), new ArrayList<>());
        if (head.status() < 0) {
            throw new IOException("the server does not speak HTTP");
        }
        for (int i = 0; connection.getHeaderField(i) != null; i++) {
            String name = connection.getHeaderFieldKey(i); // null for the status line
            if (name != null) {
                head.names().add(name);
                head.values().add(connection.getHeaderField(i));
            }
        }
        return head;
    }

    private static void copyBody(HttpURLConnection connection, int status, OutputStream body) throws IOException {
        boolean isError = status >= HttpURLConnection.HTTP_BAD_REQUEST;
        try (InputStream source = isError ? connection.getErrorStream() : connection.getInputStream()) {
            if (source == null || status == HttpURLConnection.HTTP_NOT_MODIFIED) {
                return;
            }
            // A connection that closes early looks like the end of the body.
            if (source.transferTo(body) < connection.getContentLengthLong()) {
                throw new IOException("the body was cut short");
            }
        }
    }

    private static void remove(Path file) {
        try {
            Files.deleteIfExists(file);
        } catch (IOException failure) {
            Log.warning("cannot remove " + file + ": " + failure);
        }
    }
}
