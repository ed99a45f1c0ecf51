package com.norvane.tavrin.host;

import com.norvane.tavrin.LTEEmbmsLink;
import java.time.Instant;
import java.util.LinkedHashSet;
import java.util.Set;
import java.util.concurrent.Executor;
import java.util.concurrent.Executors;

/**
 * A modem that is always in coverage, in one cell of the SIM's network, and grants every request. It carries no data:
 * broadcasts arrive on the device's network interface by themselves. Call it on {@link #THREAD} only.
 */
public final class SimulatedModem {
    public static final Executor THREAD = Executors.newSingleThreadExecutor(Daemons.named("modem"));
    public static final String VERSION = "00.09.01";

    private static final int SUCCESS = 0;
    private static final int IN_COVERAGE = 0;
    private static final String CELL_ID = "1";
    private static final int SERVICE_AREA = 1;
    private static final int MBSFN_AREA = 1;
    private static final float SNR_DB = 30;
    private static final float EXCESS_SNR_DB = 20;

    private final Device device;
    private final Set<Long> activeTmgis = new LinkedHashSet<>();

    public SimulatedModem(Device device) {
        this.device = device;
    }

    /** The middleware drops reports made before its modem link has started, so they follow this answer. */
    public void enable() {
        LTEEmbmsLink.jenableResponse(SUCCESS, device.broadcastInterface().getName(),
                device.broadcastInterface().getIndex());
        LTEEmbmsLink.jbroadcastCoverageNotification(IN_COVERAGE);
        LTEEmbmsLink.jcellGlobalIdNotification(device.mcc(), device.mnc(), CELL_ID);
        int[] areas = {SERVICE_AREA};
        LTEEmbmsLink.jsaiNotification(areas, new int[] {areas.length}, areas);
    }

    public void disable() {
        activeTmgis.clear();
        LTEEmbmsLink.jdisableResponse(SUCCESS);
    }

    public void activate(long tmgi) {
        activeTmgis.add(tmgi);
        LTEEmbmsLink.jactivateTMGIResponse(SUCCESS, tmgi);
        LTEEmbmsLink.jactiveTMGIListNotification(activeTmgis());
    }

    public void deactivate(long tmgi) {
        activeTmgis.remove(tmgi);
        LTEEmbmsLink.jdeactivateTMGIResponse(SUCCESS, tmgi);
        LTEEmbmsLink.jactiveTMGIListNotification(activeTmgis());
    }

    /** There is no diagnostic channel, so no packet is wanted. */
    public void reportLogPacketIds() {
        LTEEmbmsLink.jactiveLogPacketIDsResponse(new int[0]);
    }

    public void reportSignalStrength() {
        long[] tmgis = activeTmgis();
        LTEEmbmsLink.jsignalStrengthResponse(SUCCESS, new int[] {MBSFN_AREA}, new float[] {SNR_DB},
                new float[] {EXCESS_SNR_DB}, new int[] {tmgis.length}, tmgis);
    }

    /** Network time is the system's. */
    public void reportTime() {
        Instant now = Instant.now();
        LTEEmbmsLink.jtimeResponse(SUCCESS, now.getEpochSecond(), now.getNano(), false, false, 0, 0);
    }

    public void reportNetworks() {
        LTEEmbmsLink.jgetPLMNListResponse(new String[] {device.mcc()}, new String[] {device.mnc()});
    }

    private long[] activeTmgis() {
        return activeTmgis.stream().mapToLong(Long::longValue).toArray();
    }
}
