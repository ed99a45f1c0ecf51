package com.norvane.tavrin.host;

import java.io.IOException;
import java.net.URL;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;
import java.util.LinkedHashMap;
import java.util.Map;

/** What a GET and a POST have in common. Names and values run in parallel; time-outs are in milliseconds. */
public record HttpRequest(String url, String[] headerNames, String[] headerValues, String[] parameterNames,
        String[] parameterValues, int connectionTimeout, int dataTimeout) {
    /** For a request that names none, since each must be answered. */
    private static final int DEFAULT_TIMEOUT = 30_000;

    /** The header field in which the middleware tells the most content of a GET; it goes no further. */
    static final String MAX_CONTENT_LENGTH = "X-Ozu-Max-Content-Length";

    /** How long the connect may take. */
    int connectMillis() {
        return orDefault(connectionTimeout);
    }

    /** How long the whole exchange may take, from the connect to the last byte of the answer. */
    int exchangeMillis() {
        return Math.max(connectMillis(), orDefault(dataTimeout));
    }

    /** The URL with the parameters in its query. Only "http" and "https" are served. */
    URL target() throws IOException {
        return HttpExchange.parse(urlWithParameters());
    }

    /** The header fields to send, in their order; of a name given twice, the later value. */
    Map<String, String> fields() {
        var fields = new LinkedHashMap<String, String>();
        for (int i = 0; i < Math.min(headerNames.length, headerValues.length); i++) {
            if (!headerNames[i].equalsIgnoreCase(MAX_CONTENT_LENGTH)) {
                fields.put(headerNames[i], headerValues[i]);
            }
        }
        return fields;
    }

    /** The most content that answers a GET, as the middleware gives it, or 0 without one. */
    long maxContentLength() {
        for (int i = 0; i < Math.min(headerNames.length, headerValues.length); i++) {
            if (headerNames[i].equalsIgnoreCase(MAX_CONTENT_LENGTH) && headerValues[i].matches("\\d{1,18}")) {
                return Long.parseLong(headerValues[i]);
            }
        }
        return 0;
    }

    private static int orDefault(int timeout) {
        return timeout > 0 ? timeout : DEFAULT_TIMEOUT;
    }

    private String urlWithParameters() {
        var whole = new StringBuilder(url);
        for (int i = 0; i < parameterNames.length; i++) {
            whole.append(whole.indexOf("?") < 0 ? '?' : '&');
            whole.append(encode(parameterNames[i])).append('=').append(encode(parameterValues[i]));
        }
        return whole.toString();
    }

    private static String encode(String text) {
        return URLEncoder.encode(text, StandardCharsets.UTF_8);
    }
}
