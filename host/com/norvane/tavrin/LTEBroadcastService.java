package com.norvane.tavrin;

import com.norvane.tavrin.host.Device;
import com.norvane.tavrin.host.HttpTransport;
import com.norvane.tavrin.host.ResultCodes;
import com.norvane.tavrin.host.SimulatedModem;
import java.io.IOException;
import java.nio.file.Files;
import java.util.function.Consumer;
import java.util.function.IntConsumer;

/**
 * Runs the middleware on a device. The library makes the receivers of its calls without a constructor, so what they
 * need is static, and kept here.
 */
public final class LTEBroadcastService {
    private static final String EXTERNAL_MOUNT = "external";
    private static final int YES = 1;
    private static final int NO = 0;

    record Services(Device device, SimulatedModem modem, HttpTransport http, Consumer<String> messages,
            IntConsumer failures) {}

    private static volatile Services services;

    /** How long the last {@link LTEApplication#jinitialize} took, in nanoseconds. */
    public static volatile long lastInitializeNanos;

    private LTEBroadcastService() {}

    /**
     * Starts the middleware at home on LTE, and returns the result of {@link LTEApplication#jinitialize}.
     * {@code messages} gets the middleware's JSON messages, on its threads, and may be called before this returns.
     */
    public static int start(Device device, Consumer<String> messages) throws IOException {
        return start(device, messages, code -> {});
    }

    /**
     * The same, and {@code failures} gets the code of a failure that has ended the middleware after its start, on the
     * library's thread. It must not call {@link #stop} there.
     */
    public static int start(Device device, Consumer<String> messages, IntConsumer failures) throws IOException {
        LTEApplication.loadLibrary();
        Files.createDirectories(device.externalPath());
        services = new Services(device, new SimulatedModem(device), new HttpTransport(device.dataPath()), messages,
                failures);

        String external = device.externalPath().toString();
        long before = System.nanoTime();
        int result = LTEApplication.jinitialize(external, device.dataPath().toString(), NO, device.plmn(),
                device.plmn(), NO, NO, YES, new LTEApplication.Options());
        lastInitializeNanos = System.nanoTime() - before;
        if (ResultCodes.isRunning(result)) {
            services.http().removeLeftovers();
            LTEApplication.jUpdateMountPoints(new String[] {EXTERNAL_MOUNT}, new String[] {external});
            LTEApplication.jNetworkStateUpdate(device.plmn(), NO, NO, YES);
        }
        return result;
    }

    /** May come at any time, also after a failed start or none. */
    public static void stop() {
        if (services != null) {
            LTEApplication.jshutdown();
        }
    }

    static Services services() {
        return services;
    }
}
