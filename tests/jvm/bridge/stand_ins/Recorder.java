package com.norvane.tavrin;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/** Keeps the calls that reach the classes below, and says how they answer. */
final class Recorder {
    private static final List<String> calls = new ArrayList<>();
    private static String conduct = "";

    /**
     * With "null" texts are null, with "throw" every method throws, with "sent" the modem takes every request, and with
     * anything else all is well.
     */
    static synchronized void behave(String how) {
        conduct = how;
    }

    /** One line for each call since the last time, such as "activateTmgi[7, [1, 2], null]", in ASCII. */
    static synchronized String take() {
        var text = new StringBuilder();
        String.join("\n", calls).chars().forEach(
                unit -> text.append(unit > 0 && unit < 128 ? Character.toString(unit) : "<%04x>".formatted(unit)));
        calls.clear();
        return text.toString();
    }

    /** Returns 7, or 0 ("sent") with "sent". */
    static synchronized int note(Object... arguments) {
        calls.add(new Throwable().getStackTrace()[1].getMethodName() + Arrays.deepToString(arguments));
        return conduct.equals("sent") ? 0 : answer(7, 7);
    }

    static synchronized <T> T answer(T usually, T otherwise) {
        if (conduct.equals("throw")) {
            throw new IllegalStateException("as the test asked");
        }
        return conduct.equals("null") ? otherwise : usually;
    }
}

final class LTENativeHandler {
    LTENativeHandler() { throw new AssertionError("no constructor runs"); }

    void jmessageFromOZU(String json) { Recorder.note(json); }
    void jPRYLRuntimeError(int code) { Recorder.note(code); }
    void jPRYLWarningScenario(int code) { Recorder.note(code); }
    void jactiveNotification() { Recorder.note(); }
    void jidleNotification(long time, boolean flag) { Recorder.note(time, flag); }
    void jSwitchToForeground(boolean flag) { Recorder.note(flag); }
    String[] jgetListOfValidSIMPLMN() { return Recorder.answer(new String[] {"00101", null, "310410"}, null); }
    String jgetDefaultVoiceCarrierSIMPLMN() { return Recorder.answer("00101", null); }
    String jgetDefaultDataCarrierSIMPLMN() { return Recorder.answer("310410", "26201"); }
}

final class LTEHTTPClientService {
    void jhttpGet(String url, String[] names, String[] values, String[] keys, String[] parameters, boolean flag,
            int id, int connect, int data, int[] capabilities, String feature, String constraint) {
        Recorder.note(url, names, values, keys, parameters, flag, id, connect, data, capabilities, feature, constraint);
    }

    void jhttpPost(String url, String[] names, String[] values, String[] keys, String[] parameters, boolean flag,
            String body, int id, int connect, int data, int[] capabilities, String feature, String constraint) {
        Recorder.note(url, names, values, keys, parameters, flag, body, id, connect, data, capabilities, feature,
                constraint);
    }

    String jgetPhoneDeviceId() { return Recorder.answer("device", null); }
    String jgetGUIDInfo() { return Recorder.answer("guid", null); }
    String jgetFreeMemoryInfo() { return Recorder.answer("0x100", null); }
}

final class LTEEmbmsLink {
    void bind() { Recorder.note(); }

    static int enable() { return Recorder.note(); }
    static int disable() { return Recorder.note(); }
    static int activateTmgi(long tmgi, int[] sais, int[] channels) { return Recorder.note(tmgi, sais, channels); }
    static int deactivateTmgi(long tmgi) { return Recorder.note(tmgi); }
    static int getAvailableTMGIList() { return Recorder.note(); }
    static int getActiveLogPacketIDs(int[] ids) { return Recorder.note((Object) ids); }
    static int deliverLogPacket(int id, byte[] packet) { return Recorder.note(id, packet); }
    static int getSignalStrength() { return Recorder.note(); }
    static int getTime() { return Recorder.note(); }
    static String getVersion() { return Recorder.answer("00.09.01", null); }
    static int getPLMNListRequest() { return Recorder.note(); }
    static int getInterestedTMGIListResponse(long[] tmgis) { return Recorder.note((Object) tmgis); }

    static int contentDescription(long tmgi, int count, int[] keys, int[] values) {
        return Recorder.note(tmgi, count, keys, values);
    }
}

/** It lacks the field whitelistStatus. */
final class Options {
    int wakeupMode;
}
