package com.norvane.tavrin.host;

/** The host's own lines on standard error, in the form of the library's. */
public final class Log {
    private Log() {}

    public static void info(String text) {
        write('I', text);
    }

    public static void warning(String text) {
        write('W', text);
    }

    public static void error(String text) {
        write('E', text);
    }

    private static void write(char level, String text) {
        System.err.print(level + "/host: " + text + "\n");
    }
}
