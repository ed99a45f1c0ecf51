package com.norvane.tavrin.host;

import com.norvane.tavrin.LTEApplication;

import java.io.FileDescriptor;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Lends the files of a program outside to the middleware, as an application on a phone would: in a temporary-file
 * response (a line whose "message" has a "header" with "typeId" 65), each entry of the body's "freeList" and
 * "usedList" arrays that has only a "fileUri" gets the number of a descriptor of this process, open on that file for
 * reading and writing. Every other entry of the two arrays gets "fileDescriptor" -1 (none): a number on this
 * process's input names no descriptor that it lent, and the middleware must never write into or close it. Those two
 * arrays are all that the middleware reads of the line, so nothing else is lent. The files are not truncated. A line that is not JSON lends nothing. A line that the middleware reads is its own, and it
 * closes each descriptor once it is done with the file, also when it refuses the line in part or whole; one that its
 * reader refuses, it takes nothing of, and the loan closes what it lent. Its reader alone decides, so that a line
 * read here and not there, or there in another way, cannot leave a descriptor behind.
 */
public final class LentFiles {
    private static final String[] LISTS = {"freeList", "usedList"};

    private LentFiles() {}

    /** Hands the line, with its files lent, to the middleware running in this process. */
    public static void handOver(String line) {
        Loan loan = lend(line);
        loan.settle(LTEApplication.jmessageToOZU(loan.line) == LTEApplication.MESSAGE_TAKEN);
    }

    /**
     * The line with the descriptors filled in, open until {@link Loan#settle} says whether the middleware took them. A
     * file that cannot be opened keeps its entry as it was.
     */
    public static Loan lend(String line) {
        Object root;
        try {
            root = new Parser(line).document();
        } catch (IllegalArgumentException notJson) {
            return new Loan(line, List.of());
        }
        Object message = objectMember(root, "message");
        if (!isResponse(member(objectMember(message, "header"), "typeId"))) {
            return new Loan(line, List.of());
        }
        Object body = objectMember(message, "body");
        var entries = new ArrayList<Entry>();
        for (String name : LISTS) {
            if (member(body, name) instanceof List<?> list) {
                for (Object element : list) {
                    if (element instanceof Entry entry) {
                        entries.add(entry);
                    }
                }
            }
        }
        entries.sort(Comparator.comparingInt(entry -> entry.start));
        var lent = new StringBuilder();
        var files = new ArrayList<RandomAccessFile>();
        int copied = 0;
        for (Entry entry : entries) {
            if (!(entry.members.size() == 1 && entry.members.get("fileUri") instanceof String uri)) {
                // A number that this process did not lend is none of the middleware's: the last value of a name holds.
                lent.append(line, copied, entry.end - 1).append(entry.members.isEmpty() ? "" : ",")
                        .append("\"fileDescriptor\":-1}");
                copied = entry.end;
                continue;
            }
            lent.append(line, copied, entry.start);
            copied = entry.end;
            try {
                var file = new RandomAccessFile(uri, "rw");
                files.add(file);
                int descriptor = number(file.getFD());
                Log.info("lent " + uri + " as descriptor " + descriptor);
                lent.append("{\"fileUri\":").append(quoted(uri)).append(",\"fileDescriptor\":").append(descriptor)
                        .append('}');
            } catch (IOException | ReflectiveOperationException failure) {
                Log.error("cannot lend " + uri + ": " + failure);
                lent.append(line, entry.start, entry.end);
            }
        }
        return new Loan(lent.append(line, copied, line.length()).toString(), files);
    }

    /** A line and the files that it lends, which this process holds until the loan is settled, once. */
    public static final class Loan {
        public final String line;
        private final List<RandomAccessFile> files;

        private Loan(String line, List<RandomAccessFile> files) {
            this.line = line;
            this.files = files;
        }

        /** Lets go of the descriptors when the middleware has taken them, and closes them when it has not. */
        public void settle(boolean taken) {
            for (RandomAccessFile file : files) {
                try {
                    if (taken) {
                        forget(file.getFD());
                    } else {
                        file.close();
                    }
                } catch (IOException | ReflectiveOperationException failure) {
                    Log.error("cannot settle a lent file: " + failure);
                }
            }
            if (!taken && !files.isEmpty()) {
                Log.info("the middleware did not read the line: its " + files.size() + " lent files are closed");
            }
        }
    }

    /** As the middleware converts a typeId: a number that truncates to 65. */
    private static boolean isResponse(Object typeId) {
        return typeId instanceof Double number && number >= 65 && number < 66;
    }

    /** The member of an object, null for a missing one or a value that is not an object. */
    private static Object member(Object object, String name) {
        return object instanceof Entry entry ? entry.members.get(name) : null;
    }

    private static Object objectMember(Object object, String name) {
        Object found = member(object, name);
        return found instanceof Entry ? found : null;
    }

    private static String quoted(String text) {
        var out = new StringBuilder("\"");
        for (char c : text.toCharArray()) {
            switch (c) {
                case '"' -> out.append("\\\"");
                case '\\' -> out.append("\\\\");
                default -> {
                    if (c < 0x20) {
                        out.append(String.format("\\u%04x", (int) c));
                    } else {
                        out.append(c);
                    }
                }
            }
        }
        return out.append('"').toString();
    }

    /** An object of the line, with where its text starts and ends. Of a name given twice, the last value holds. */
    private static final class Entry {
        final Map<String, Object> members = new HashMap<>();
        int start;
        int end;
    }

    /** A strict reader of one JSON document: objects as entries, arrays as lists, numbers as Double. */
    private static final class Parser {
        private static final int DEEPEST = 256;
        private static final Object NULL = new Object();
        private final String text;
        private int at;

        Parser(String text) {
            this.text = text;
        }

        Object document() {
            Object value = value(0);
            blanks();
            if (at != text.length()) {
                throw fault();
            }
            return value;
        }

        private Object value(int depth) {
            if (depth > DEEPEST) {
                throw fault();
            }
            blanks();
            if (at >= text.length()) {
                throw fault();
            }
            char first = text.charAt(at);
            switch (first) {
                case '{':
                    return object(depth);
                case '[':
                    return array(depth);
                case '"':
                    return string();
                case 't':
                    return word("true", Boolean.TRUE);
                case 'f':
                    return word("false", Boolean.FALSE);
                case 'n':
                    return word("null", NULL);
                default:
                    return number();
            }
        }

        private Entry object(int depth) {
            var entry = new Entry();
            entry.start = at++;
            blanks();
            if (peek() == '}') {
                at++;
            } else {
                while (true) {
                    blanks();
                    if (peek() != '"') {
                        throw fault();
                    }
                    String name = string();
                    blanks();
                    expect(':');
                    entry.members.put(name, value(depth + 1));
                    blanks();
                    if (peek() == ',') {
                        at++;
                        continue;
                    }
                    expect('}');
                    break;
                }
            }
            entry.end = at;
            return entry;
        }

        private List<Object> array(int depth) {
            at++;
            var list = new ArrayList<Object>();
            blanks();
            if (peek() == ']') {
                at++;
                return list;
            }
            while (true) {
                list.add(value(depth + 1));
                blanks();
                if (peek() == ',') {
                    at++;
                    continue;
                }
                expect(']');
                return list;
            }
        }

        private String string() {
            expect('"');
            var out = new StringBuilder();
            while (true) {
                if (at >= text.length()) {
                    throw fault();
                }
                char c = text.charAt(at++);
                if (c == '"') {
                    return out.toString();
                }
                if (c < 0x20) {
                    throw fault();
                }
                if (c != '\\') {
                    out.append(c);
                    continue;
                }
                if (at >= text.length()) {
                    throw fault();
                }
                char escape = text.charAt(at++);
                switch (escape) {
                    case '"', '\\', '/' -> out.append(escape);
                    case 'b' -> out.append('\b');
                    case 'f' -> out.append('\f');
                    case 'n' -> out.append('\n');
                    case 'r' -> out.append('\r');
                    case 't' -> out.append('\t');
                    case 'u' -> {
                        if (at + 4 > text.length()) {
                            throw fault();
                        }
                        try {
                            out.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
                        } catch (NumberFormatException notHex) {
                            throw fault();
                        }
                        at += 4;
                    }
                    default -> throw fault();
                }
            }
        }

        private Double number() {
            int start = at;
            if (peek() == '-') {
                at++;
            }
            if (peek() == '0') {
                at++;
            } else if (!digits()) {
                throw fault();
            }
            if (peek() == '.') {
                at++;
                if (!digits()) {
                    throw fault();
                }
            }
            if (peek() == 'e' || peek() == 'E') {
                at++;
                if (peek() == '+' || peek() == '-') {
                    at++;
                }
                if (!digits()) {
                    throw fault();
                }
            }
            return Double.parseDouble(text.substring(start, at));
        }

        private boolean digits() {
            int start = at;
            while (at < text.length() && text.charAt(at) >= '0' && text.charAt(at) <= '9') {
                at++;
            }
            return at > start;
        }

        private Object word(String word, Object value) {
            if (!text.startsWith(word, at)) {
                throw fault();
            }
            at += word.length();
            return value;
        }

        private void expect(char wanted) {
            if (peek() != wanted) {
                throw fault();
            }
            at++;
        }

        private char peek() {
            return at < text.length() ? text.charAt(at) : '\0';
        }

        private void blanks() {
            while (at < text.length() && " \t\r\n".indexOf(text.charAt(at)) >= 0) {
                at++;
            }
        }

        private IllegalArgumentException fault() {
            return new IllegalArgumentException("not JSON at " + at);
        }
    }

    private static int number(FileDescriptor descriptor) throws ReflectiveOperationException {
        Field number = FileDescriptor.class.getDeclaredField("fd");
        number.setAccessible(true);
        return number.getInt(descriptor);
    }

    /** Neither the collector nor this process may close the descriptor later, when its number may be someone else's. */
    private static synchronized void forget(FileDescriptor descriptor) throws ReflectiveOperationException {
        Method unregister = FileDescriptor.class.getDeclaredMethod("unregisterCleanup");
        unregister.setAccessible(true);
        unregister.invoke(descriptor);
        Field number = FileDescriptor.class.getDeclaredField("fd");
        number.setAccessible(true);
        number.setInt(descriptor, -1);
    }
}
