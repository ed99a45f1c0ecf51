package com.norvane.tavrin.host;

import com.norvane.tavrin.LTEApplication;
import java.util.Map;

/** The numbers by which the middleware reports failures and warnings. */
public final class ResultCodes {
    private static final int FIRST_WARNING = 70000;

    private static final Map<Integer, String> MEANINGS = Map.ofEntries(
            Map.entry(998, "the start failed in a step without a code of its own, such as on a data folder that a "
                    + "running middleware holds; the log tells which"),
            Map.entry(10000, "a component did not start in time"),
            Map.entry(10003, "the parameters could not be loaded"),
            Map.entry(10004, "a parameter file was not found"),
            Map.entry(10006, "a parameter file could not be parsed"),
            Map.entry(10009, "the modem gave no network time"),
            Map.entry(10010, "the modem's version is not supported"),
            Map.entry(10011, "the bootstrap file could not be fetched"),
            Map.entry(10012, "the bootstrap file could not be processed"),
            Map.entry(10016, "the device is not connected to its home network"),
            Map.entry(10018, "the SIM PLMN is not five or six digits"),
            Map.entry(10019, "the modem refused to enable broadcast"),
            Map.entry(10021, "the SIM is of another carrier, and a change of carrier is not allowed"),
            Map.entry(70001, "the networks have changed since the last run"));

    private ResultCodes() {}

    /** Whether the middleware runs after {@link LTEApplication#jinitialize} has returned this. */
    public static boolean isRunning(int code) {
        return code == LTEApplication.SUCCESS || isWarning(code);
    }

    static boolean isWarning(int code) {
        return code >= FIRST_WARNING;
    }

    /** The code and its meaning. */
    public static String describe(int code) {
        String otherwise = isWarning(code) ? "a component gave a warning" : "a component failed";
        return code + " (" + MEANINGS.getOrDefault(code, otherwise + "; the log tells more") + ")";
    }
}
