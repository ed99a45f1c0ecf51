package com.norvane.tavrin.host;

import java.io.FileDescriptor;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Lends the files of a program outside to the middleware, as an application on a phone would: in a temporary-file
 * response (typeId 65), each entry that has only a "fileUri" gets the number of a descriptor of this process, open
 * on that file for reading and writing. The files are not truncated. The middleware owns the descriptors and closes
 * each once it is done with the file, also when it refuses the line whole or in part, so this process lets go of them
 * at once: nothing here keeps or closes them.
 */
public final class LentFiles {
    private static final Pattern RESPONSE = Pattern.compile("\"typeId\"\\s*:\\s*65\\b");
    private static final Pattern BARE_ENTRY = Pattern.compile("\\{\\s*\"fileUri\"\\s*:\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*}");
    private static final Pattern ESCAPE = Pattern.compile("\\\\(u[0-9a-fA-F]{4}|.)");

    private LentFiles() {}

    /** Returns the line with the descriptors filled in. A file that cannot be opened keeps its entry as it was. */
    public static String lend(String line) {
        if (!RESPONSE.matcher(line).find()) {
            return line;
        }
        Matcher entry = BARE_ENTRY.matcher(line);
        var lent = new StringBuilder();
        while (entry.find()) {
            String escaped = entry.group(1);
            String replacement = entry.group();
            try {
                int descriptor = open(unescape(escaped));
                Log.info("lent " + unescape(escaped) + " as descriptor " + descriptor);
                replacement = "{\"fileUri\":\"" + escaped + "\",\"fileDescriptor\":" + descriptor + "}";
            } catch (IOException | ReflectiveOperationException failure) {
                Log.error("cannot lend " + unescape(escaped) + ": " + failure);
            }
            entry.appendReplacement(lent, Matcher.quoteReplacement(replacement));
        }
        entry.appendTail(lent);
        return lent.toString();
    }

    private static synchronized int open(String path) throws IOException, ReflectiveOperationException {
        var file = new RandomAccessFile(path, "rw");
        FileDescriptor descriptor = file.getFD();
        Field number = FileDescriptor.class.getDeclaredField("fd");
        number.setAccessible(true);
        int lent = number.getInt(descriptor);
        // Neither the collector nor this file may close it later, when the number may be someone else's.
        try {
            Method unregister = FileDescriptor.class.getDeclaredMethod("unregisterCleanup");
            unregister.setAccessible(true);
            unregister.invoke(descriptor);
        } catch (ReflectiveOperationException failure) {
            file.close();
            throw failure;
        }
        number.setInt(descriptor, -1);
        return lent;
    }

    private static String unescape(String text) {
        return ESCAPE.matcher(text).replaceAll(escape -> {
            String code = escape.group(1);
            char plain = switch (code.charAt(0)) {
                case 'u' -> (char) Integer.parseInt(code.substring(1), 16);
                case 'n' -> '\n';
                case 't' -> '\t';
                case 'r' -> '\r';
                case 'b' -> '\b';
                case 'f' -> '\f';
                default -> code.charAt(0);
            };
            return Matcher.quoteReplacement(String.valueOf(plain));
        });
    }
}
