package com.norvane.tavrin.host;

import java.io.BufferedInputStream;
import java.io.BufferedOutputStream;
import java.io.ByteArrayOutputStream;
import java.io.Closeable;
import java.io.EOFException;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.MalformedURLException;
import java.net.Socket;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.regex.Pattern;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.SSLSocketFactory;

/**
 * One HTTP/1.1 exchange on a connection of its own, closed afterwards, with no proxy and no redirect. Every part of the
 * answer has a bound, checked as it arrives: the heads together, interim ones included, {@link #MAX_HEAD} bytes; the
 * body the one that the caller gives. An answer past a bound, malformed, or ended before its head or body is whole
 * throws. Closing it from another thread ends what it waits for.
 */
final class HttpExchange implements Closeable {
    /** The status line and header lines of an answer, with every interim answer before it. */
    static final int MAX_HEAD = 64 << 10;

    private static final int MAX_CHUNK_LINE = 1024;
    private static final int SWITCHING_PROTOCOLS = 101;
    private static final Pattern STATUS_LINE = Pattern.compile("HTTP/1\\.\\d (\\d{3})(?: .*)?");
    private static final Pattern CHUNK_SIZE = Pattern.compile("[0-9A-Fa-f]{1,15}");

    /** The head of the final answer. Names and values run in parallel, in the order received. */
    record Head(int status, List<String> names, List<String> values) {
        boolean hasBody() {
            return status != 204 && status != 304;
        }

        /** The values of {@code name} in any case, joined by commas, or null without one. One pass. */
        String field(String name) {
            StringBuilder joined = null;
            for (int i = 0; i < names.size(); i++) {
                if (names.get(i).equalsIgnoreCase(name)) {
                    joined = joined == null ? new StringBuilder(values.get(i))
                            : joined.append(',').append(values.get(i));
                }
            }
            return joined == null ? null : joined.toString();
        }
    }

    private final Socket socket;
    private InputStream in;
    private OutputStream out;
    private int headLeft = MAX_HEAD;
    /** What a body is copied through, taken once for the exchange: a body of many small chunks costs its bytes. */
    private byte[] buffer;

    /** A connection not yet made; {@link #connect} makes it. */
    HttpExchange() {
        socket = new Socket();
    }

    /**
     * Connects within {@code connectMillis} to {@code address}, that of the server of {@code url}, over TLS for
     * "https". The TLS handshake has no time-out of its own: closing this ends it.
     */
    void connect(URL url, InetAddress address, int connectMillis) throws IOException {
        String host = hostOf(url);
        int port = url.getPort() >= 0 ? url.getPort() : url.getDefaultPort();
        socket.connect(new InetSocketAddress(address, port), Math.max(1, connectMillis));
        Socket carrier = socket;
        if (url.getProtocol().equals("https")) {
            var tls = (SSLSocket) ((SSLSocketFactory) SSLSocketFactory.getDefault()).createSocket(socket, host, port,
                    true);
            var parameters = tls.getSSLParameters();
            parameters.setEndpointIdentificationAlgorithm("HTTPS");
            tls.setSSLParameters(parameters);
            tls.startHandshake();
            carrier = tls;
        }
        in = new BufferedInputStream(carrier.getInputStream());
        out = new BufferedOutputStream(carrier.getOutputStream());
    }

    /** The URL of a request, which must be "http" or "https". */
    static URL parse(String text) throws IOException {
        URL url;
        try {
            url = new URL(text);
        } catch (MalformedURLException mistake) {
            throw new IOException("not a URL: " + mistake.getMessage());
        }
        if (!url.getProtocol().equals("http") && !url.getProtocol().equals("https") || hostOf(url).isEmpty()) {
            throw new IOException("not an HTTP URL");
        }
        return url;
    }

    /**
     * Sends the request, with "Host", "Accept" and "Connection" of its own unless {@code fields} names them, and
     * {@code content} unless that is null.
     */
    void send(String method, URL url, Map<String, String> fields, byte[] content) throws IOException {
        var all = new LinkedHashMap<String, String>();
        all.put("Host", url.getPort() >= 0 ? url.getHost() + ":" + url.getPort() : url.getHost());
        all.put("Accept", "*/*");
        all.put("Connection", "close");
        fields.forEach((name, value) -> {
            all.keySet().removeIf(name::equalsIgnoreCase);
            all.put(name, value);
        });
        if (content != null) {
            all.keySet().removeIf("Content-Length"::equalsIgnoreCase);
            all.put("Content-Length", Integer.toString(content.length));
        }
        String target = url.getFile().isEmpty() ? "/" : url.getFile();
        var head = new StringBuilder(method).append(' ').append(lineOf(target)).append(" HTTP/1.1\r\n");
        for (var field : all.entrySet()) {
            head.append(lineOf(field.getKey())).append(": ").append(lineOf(field.getValue())).append("\r\n");
        }
        out.write(head.append("\r\n").toString().getBytes(StandardCharsets.UTF_8));
        if (content != null) {
            out.write(content);
        }
        out.flush();
    }

    /** Reads the head of the final answer, skipping the interim ones. */
    Head readHead() throws IOException {
        while (true) {
            var status = STATUS_LINE.matcher(readLine(true));
            if (!status.matches()) {
                throw new IOException("the server does not speak HTTP/1.1");
            }
            var head = new Head(Integer.parseInt(status.group(1)), new ArrayList<>(), new ArrayList<>());
            // The value of the last field grows here with its continuation lines, each joined by one blank, and is
            // kept when the next field starts: a head's cost grows with its bytes, however it is folded.
            StringBuilder value = null;
            for (String line = readLine(true); !line.isEmpty(); line = readLine(true)) {
                int colon = line.indexOf(':');
                if (line.charAt(0) == ' ' || line.charAt(0) == '\t') {
                    if (value == null) {
                        throw new IOException("the head starts with a continuation line");
                    }
                    String more = line.strip();
                    if (!more.isEmpty()) {
                        (value.length() == 0 ? value : value.append(' ')).append(more);
                    }
                } else if (colon <= 0) {
                    throw new IOException("a header line without a name");
                } else {
                    if (value != null) {
                        head.values().add(value.toString());
                    }
                    head.names().add(line.substring(0, colon).strip());
                    value = new StringBuilder(line.substring(colon + 1).strip());
                }
            }
            if (value != null) {
                head.values().add(value.toString());
            }
            if (head.status() == SWITCHING_PROTOCOLS) {
                throw new IOException("the server switches to another protocol");
            }
            if (head.status() >= 200) {
                return head;
            }
        }
    }

    /** Copies the body of {@code head}'s answer, at most {@code limit} bytes, and throws if it is larger. */
    void readBody(Head head, long limit, OutputStream body) throws IOException {
        if (!head.hasBody()) {
            return;
        }
        String coding = head.field("Transfer-Encoding");
        if (coding != null) {
            String[] codings = coding.toLowerCase(Locale.ROOT).split(",");
            if (codings[codings.length - 1].strip().equals("chunked")) {
                readChunks(limit, body);
            } else {
                copy(Long.MAX_VALUE, limit, body);
            }
            return;
        }
        String length = head.field("Content-Length");
        if (length == null) {
            copy(Long.MAX_VALUE, limit, body);
            return;
        }
        long declared = contentLength(length);
        if (declared > limit) {
            throw new IOException("a body of " + declared + " bytes, past the bound of " + limit);
        }
        copy(declared, limit, body);
    }

    @Override
    public void close() {
        try {
            socket.close();
        } catch (IOException ignored) {
            // Nothing is left to release.
        }
    }

    private void readChunks(long limit, OutputStream body) throws IOException {
        long left = limit;
        while (true) {
            String line = readLine(false);
            int end = line.indexOf(';');
            String size = (end < 0 ? line : line.substring(0, end)).strip();
            if (!CHUNK_SIZE.matcher(size).matches()) {
                throw new IOException("a chunk without a size");
            }
            long chunk = Long.parseLong(size, 16);
            if (chunk == 0) {
                break;
            }
            if (chunk > left) {
                throw new IOException("a body past the bound of " + limit + " bytes");
            }
            copy(chunk, left, body);
            left -= chunk;
            if (!readLine(false).isEmpty()) {
                throw new IOException("a chunk longer than its size");
            }
        }
        // The trailer fields count against the head's bound; their values are not kept.
        String trailer;
        do {
            trailer = readLine(true);
        } while (!trailer.isEmpty());
    }

    /** Copies exactly {@code count} bytes, or up to the end of the connection when that is unbounded. */
    private void copy(long count, long limit, OutputStream body) throws IOException {
        if (buffer == null) {
            buffer = new byte[64 << 10];
        }
        long copied = 0;
        while (copied < count) {
            int read = in.read(buffer, 0, (int) Math.min(buffer.length, count - copied));
            if (read < 0) {
                if (count != Long.MAX_VALUE) {
                    throw new EOFException("the body was cut short");
                }
                return;
            }
            copied += read;
            if (copied > limit) {
                throw new IOException("a body past the bound of " + limit + " bytes");
            }
            body.write(buffer, 0, read);
        }
    }

    /**
     * A line without its end, CR LF or a bare LF. One of a head counts against the head's bound; a chunk's line has a
     * bound of its own.
     */
    private String readLine(boolean ofHead) throws IOException {
        var line = new ByteArrayOutputStream();
        int left = ofHead ? headLeft : MAX_CHUNK_LINE;
        while (true) {
            int c = in.read();
            if (c < 0) {
                throw new EOFException(ofHead ? "the head is unfinished" : "the body was cut short");
            }
            if (--left < 0) {
                throw new IOException(ofHead ? "a head past " + MAX_HEAD + " bytes" : "a chunk line too long");
            }
            if (c == '\n') {
                break;
            }
            line.write(c);
        }
        if (ofHead) {
            headLeft = left;
        }
        String text = line.toString(StandardCharsets.ISO_8859_1);
        return text.endsWith("\r") ? text.substring(0, text.length() - 1) : text;
    }

    /** {@code text}, which must hold no line break and no NUL, to go into the request's head. */
    private static String lineOf(String text) throws IOException {
        if (text.indexOf('\r') >= 0 || text.indexOf('\n') >= 0 || text.indexOf('\0') >= 0) {
            throw new IOException("a line break or NUL inside the request's head");
        }
        return text;
    }

    /** One Content-Length, or several that agree. */
    private static long contentLength(String field) throws IOException {
        long length = -1;
        for (String value : field.split(",")) {
            String digits = value.strip();
            if (!digits.matches("\\d{1,18}") || length >= 0 && Long.parseLong(digits) != length) {
                throw new IOException("a Content-Length of " + field);
            }
            length = Long.parseLong(digits);
        }
        return length;
    }

    /** The host of a URL without the brackets of an IPv6 address. */
    static String hostOf(URL url) {
        String host = url.getHost();
        return host.startsWith("[") && host.endsWith("]") ? host.substring(1, host.length() - 1) : host;
    }
}
