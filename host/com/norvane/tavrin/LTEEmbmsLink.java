package com.norvane.tavrin;

import com.norvane.tavrin.host.SimulatedModem;

/**
 * The road between the middleware and the modem. A request returns 0 once it is on its way, and its answer comes
 * later through a native method. An empty list arrives as null.
 */
public final class LTEEmbmsLink {
    private static final int ACCEPTED = 0;
    private static final int NOT_SUPPORTED = 1;

    private LTEEmbmsLink() {}

    // Answers and notifications, from any thread.

    public static native int jenableResponse(int responseCode, String interfaceName, int interfaceIndex);

    public static native int jdisableResponse(int responseCode);

    public static native int jactivateTMGIResponse(int responseCode, long tmgi);

    public static native int jdeactivateTMGIResponse(int responseCode, long tmgi);

    public static native int jactiveTMGIListNotification(long[] tmgis);

    public static native int javailableTMGIListNotification(long[] tmgis);

    public static native int joosNotification(int reason, long[] tmgis);

    public static native int jbroadcastCoverageNotification(int state);

    public static native int jcellGlobalIdNotification(String mcc, String mnc, String cellId);

    public static native int jradioStateNotification(int state);

    public static native int jreconnectedToEmbmsService();

    public static native int jactiveLogPacketIDsResponse(int[] packetIds);

    public static native int jsignalStrengthResponse(int unread, int[] areaIds, float[] snrs, float[] excessSnrs,
            int[] tmgisPerArea, long[] tmgis);

    public static native int jsaiNotification(int[] camped, int[] numberPerGroup, int[] available);

    public static native int jtimeResponse(int responseCode, long seconds, long nanoseconds, boolean additionalInfo,
            boolean dayLightSaving, int leapSeconds, long localTimeOffset);

    public static native int jcontentDescriptionPerObjectControl(long tmgi, int contentControl, int statusControl);

    public static native int jgetInterestedTMGIListRequest();

    public static native int jgetPLMNListResponse(String[] mccs, String[] mncs);

    // Requests, on the middleware's threads.

    /** The simulated modem is always connected. */
    void bind() {}

    static String getVersion() {
        return SimulatedModem.VERSION;
    }

    static int enable() {
        return ask(modem()::enable);
    }

    static int disable() {
        return ask(modem()::disable);
    }

    static int activateTmgi(long tmgi, int[] sais, int[] frequencies) {
        return ask(() -> modem().activate(tmgi));
    }

    static int deactivateTmgi(long tmgi) {
        return ask(() -> modem().deactivate(tmgi));
    }

    /** The modem reports service areas instead, which each such list would wipe out. */
    static int getAvailableTMGIList() {
        return NOT_SUPPORTED;
    }

    static int getActiveLogPacketIDs(int[] packetIds) {
        return ask(modem()::reportLogPacketIds);
    }

    static int getSignalStrength() {
        return ask(modem()::reportSignalStrength);
    }

    static int getTime() {
        return ask(modem()::reportTime);
    }

    static int getPLMNListRequest() {
        return ask(modem()::reportNetworks);
    }

    // What only a real modem has a use for.

    static int deliverLogPacket(int packetId, byte[] packet) {
        return ACCEPTED;
    }

    static int contentDescription(long tmgi, int count, int[] keys, int[] values) {
        return ACCEPTED;
    }

    static int getInterestedTMGIListResponse(long[] tmgis) {
        return ACCEPTED;
    }

    private static SimulatedModem modem() {
        return LTEBroadcastService.services().modem();
    }

    private static int ask(Runnable request) {
        SimulatedModem.THREAD.execute(request);
        return ACCEPTED;
    }
}
