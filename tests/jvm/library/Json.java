package com.norvane.tavrin;

import java.io.IOException;
import java.io.PushbackReader;
import java.io.Reader;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** Reads JSON values one after another from a stream: objects as maps, arrays as lists, numbers as Long or Double. */
final class Json {
    private final PushbackReader in;

    Json(Reader in) {
        this.in = new PushbackReader(in);
    }

    /** The next value, or null at the end of the stream. */
    Object next() throws IOException {
        int first = skipBlanks();
        return first < 0 ? null : value(first);
    }

    @SuppressWarnings("unchecked")
    static Object at(Object value, Object... path) {
        for (Object step : path) {
            value = step instanceof Integer index ? ((List<Object>) value).get(index) : ((Map<String, Object>) value).get(step);
        }
        return value;
    }

    private int skipBlanks() throws IOException {
        int c = in.read();
        while (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            c = in.read();
        }
        return c;
    }

    private Object value(int first) throws IOException {
        switch (first) {
            case '{': {
                var members = new LinkedHashMap<String, Object>();
                for (int c = skipBlanks(); c != '}'; c = skipBlanks()) {
                    if (c == ',') {
                        c = skipBlanks();
                    }
                    String name = text();
                    skipBlanks(); // the colon
                    members.put(name, value(skipBlanks()));
                }
                return members;
            }
            case '[': {
                var items = new ArrayList<Object>();
                for (int c = skipBlanks(); c != ']'; c = skipBlanks()) {
                    items.add(value(c == ',' ? skipBlanks() : c));
                }
                return items;
            }
            case '"':
                return text();
            case 't':
                in.skip(3);
                return true;
            case 'f':
                in.skip(4);
                return false;
            case 'n':
                in.skip(3);
                return null;
            default:
                var number = new StringBuilder().append((char) first);
                for (int c = in.read(); c >= 0; c = in.read()) {
                    if ("+-.eE0123456789".indexOf(c) < 0) {
                        in.unread(c);
                        break;
                    }
                    number.append((char) c);
                }
                String digits = number.toString();
                return digits.matches("-?\\d+") ? (Object) Long.parseLong(digits) : (Object) Double.parseDouble(digits);
        }
    }

    /** After the opening quote. */
    private String text() throws IOException {
        var text = new StringBuilder();
        for (int c = in.read(); c != '"'; c = in.read()) {
            if (c < 0) {
                throw new IOException("unfinished text");
            }
            if (c == '\\') {
                c = in.read();
                switch (c) {
                    case 'n' -> text.append('\n');
                    case 't' -> text.append('\t');
                    case 'r' -> text.append('\r');
                    case 'b' -> text.append('\b');
                    case 'f' -> text.append('\f');
                    case 'u' -> {
                        char[] hex = new char[4];
                        in.read(hex);
                        text.append((char) Integer.parseInt(new String(hex), 16));
                    }
                    default -> text.append((char) c);
                }
            } else {
                text.append((char) c);
            }
        }
        return text.toString();
    }
}
