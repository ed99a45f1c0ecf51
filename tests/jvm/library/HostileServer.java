package com.norvane.tavrin;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.regex.Pattern;

/**
 * An HTTP server that misbehaves, as a process of its own: {@code HostileServer MODE [FILE]}. It prints "port N" once
 * it listens, and for each connection, once the client has closed it, "ended N ms B bytes": how long after its request
 * the client gave up, and how many bytes it had been sent. With a FILE, it misbehaves on the first request only and
 * answers later ones with that file.
 */
public final class HostileServer {
    /** How a server misbehaves. */
    public enum Mode {
        /** A head with a length, and then a byte of the body every 200 ms. */
        DRIP,
        /** "100 Continue" for ever. */
        CONTINUE,
        /** 200 and a body without end. */
        ENDLESS,
        /** A status line and part of a header line, and then the end of the connection. */
        UNFINISHED,
        /** A status line and then header lines for ever. */
        ENDLESS_HEAD;

        String argument() {
            return name().toLowerCase().replace('_', '-');
        }
    }

    private static final byte[] ZEROS = new byte[64 << 10];

    private HostileServer() {}

    /** The server as a child process; it is stopped when the test ends. */
    static Process start(Mode mode, Path file) throws IOException {
        String launcher = ProcessHandle.current().info().command().orElse("java");
        var command = new ArrayList<>(List.of(launcher, "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1",
                "-cp", System.getProperty("java.class.path"), HostileServer.class.getName(), mode.argument()));
        if (file != null) {
            command.add(file.toString());
        }
        return new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
    }

    public static void main(String[] arguments) throws IOException {
        Mode mode = Mode.valueOf(arguments[0].toUpperCase().replace('-', '_'));
        byte[] good = arguments.length > 1 ? Files.readAllBytes(Path.of(arguments[1])) : null;
        var requests = new AtomicInteger();
        try (var server = new ServerSocket(0, 50, InetAddress.getLoopbackAddress())) {
            say("port " + server.getLocalPort());
            while (true) {
                Socket client = server.accept();
                boolean hostile = good == null || requests.getAndIncrement() == 0;
                new Thread(() -> serve(client, hostile ? mode : null, good)).start();
            }
        }
    }

    private static void serve(Socket client, Mode mode, byte[] good) {
        var sent = new AtomicLong();
        try (client) {
            readRequest(client.getInputStream());
            long asked = System.nanoTime();
            var ended = new Thread(() -> {
                try {
                    while (client.getInputStream().read() >= 0) {
                        continue;
                    }
                } catch (IOException closed) {
                    // The end that is waited for.
                }
                say("ended " + (System.nanoTime() - asked) / 1_000_000 + " ms " + sent.get() + " bytes");
            });
            ended.start();
            OutputStream out = client.getOutputStream();
            if (mode == null) {
                write(out, sent, "HTTP/1.1 200 OK\r\nContent-Length: " + good.length + "\r\nConnection: close\r\n\r\n");
                out.write(good);
                client.shutdownOutput();
                ended.join();
                return;
            }
            misbehave(mode, out, sent);
            client.shutdownOutput();
            ended.join();
        } catch (IOException | InterruptedException gone) {
            // The client has gone: the watcher tells.
        }
    }

    private static void misbehave(Mode mode, OutputStream out, AtomicLong sent) throws IOException,
            InterruptedException {
        switch (mode) {
            case DRIP -> {
                write(out, sent, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
                while (true) {
                    write(out, sent, "x");
                    Thread.sleep(200);
                }
            }
            case CONTINUE -> {
                while (true) {
                    write(out, sent, "HTTP/1.1 100 Continue\r\n\r\n");
                }
            }
            case ENDLESS -> {
                write(out, sent, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
                while (true) {
                    out.write(ZEROS);
                    sent.addAndGet(ZEROS.length);
                }
            }
            case UNFINISHED -> write(out, sent, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Pad: unfin");
            case ENDLESS_HEAD -> {
                write(out, sent, "HTTP/1.1 200 OK\r\n");
                while (true) {
                    write(out, sent, "X-Pad: more\r\n");
                }
            }
        }
    }

    private static void write(OutputStream out, AtomicLong sent, String text) throws IOException {
        byte[] bytes = text.getBytes(StandardCharsets.ISO_8859_1);
        out.write(bytes);
        out.flush();
        sent.addAndGet(bytes.length);
    }

    /** The head and, by its length, the body. */
    private static void readRequest(InputStream in) throws IOException {
        var head = new StringBuilder();
        while (head.indexOf("\r\n\r\n") < 0) {
            int c = in.read();
            if (c < 0) {
                throw new IOException("the request is cut short");
            }
            head.append((char) c);
        }
        var length = Pattern.compile("(?i)content-length: *(\\d+)").matcher(head);
        in.readNBytes(length.find() ? Integer.parseInt(length.group(1)) : 0);
    }

    private static synchronized void say(String line) {
        System.out.println(line);
        System.out.flush();
    }
}
