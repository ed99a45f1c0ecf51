package com.norvane.tavrin.host;

import java.io.IOException;
import java.net.HttpURLConnection;
import java.net.URL;
import java.net.URLEncoder;
import java.nio.charset.StandardCharsets;

/** What a GET and a POST have in common. Names and values run in parallel; time-outs are in milliseconds. */
public record HttpRequest(String url, String[] headerNames, String[] headerValues, String[] parameterNames,
        String[] parameterValues, int connectionTimeout, int dataTimeout) {
    /** For a request that names none, since each must be answered. */
    private static final int DEFAULT_TIMEOUT = 30_000;

    /** A connection that is set up and not yet made. Only "http" and "https" are served. */
    HttpURLConnection prepare(String method) throws IOException {
        if (!(new URL(urlWithParameters()).openConnection() instanceof HttpURLConnection connection)) {
            throw new IOException("not an HTTP URL");
        }
        connection.setRequestMethod(method);
        connection.setInstanceFollowRedirects(false);
        connection.setUseCaches(false);
        connection.setConnectTimeout(connectionTimeout > 0 ? connectionTimeout : DEFAULT_TIMEOUT);
        connection.setReadTimeout(dataTimeout > 0 ? dataTimeout : DEFAULT_TIMEOUT);
        connection.setRequestProperty("Accept", "*/*");
        for (int i = 0; i < headerNames.length; i++) {
            connection.setRequestProperty(headerNames[i], headerValues[i]);
        }
        return connection;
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
