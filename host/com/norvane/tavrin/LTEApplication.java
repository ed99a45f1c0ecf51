package com.norvane.tavrin;

/**
 * The calls that start, stop and inform the middleware. Any thread may make them. While the middleware is not running
 * they do nothing, and return 0 or an empty text.
 */
public final class LTEApplication {
    /** What {@link #jinitialize} and {@link #jshutdown} return when all is well. */
    public static final int SUCCESS = 1;

    /** The library reads these fields by name. */
    public static final class Options {
        public boolean whitelistStatus;
        public int wakeupMode;
    }

    private LTEApplication() {}

    /** Comes before any native method of this package. */
    public static void loadLibrary() {
        System.loadLibrary("ozu");
    }

    /**
     * Blocks until the middleware has started, and calls the other classes meanwhile: hold no lock that they need.
     * Returns {@link #SUCCESS}; or the code of a warning, although it runs; or the reason why it failed.
     */
    public static native int jinitialize(String externalStoragePath, String internalDataPath, int clearPersistence,
            String cellPLMN, String simPLMN, int roamingState, int wifiConnState, int lteConnState, Object options);

    /** Blocks until the middleware has gone. Never call it from inside a call that the middleware made. */
    public static native int jshutdown();

    public static native int jNetworkStateUpdate(String cellPLMN, int roamingState, int wifiConnState,
            int lteConnState);

    /**
     * What {@link #jmessageToOZU} returns, as it always has, when the middleware has read the line: the descriptors
     * that it lends are then the middleware's to close, whatever becomes of the message.
     */
    public static final int MESSAGE_TAKEN = 0;

    /**
     * Returns {@link #MESSAGE_TAKEN}, also while the middleware is not running (it then closes what the line lends), or
     * 1 when its reader refuses the line and it has taken nothing of it: the caller then closes what the line lends.
     */
    public static native int jmessageToOZU(String json);

    /** Returns 1 if the network is one of the operating networks, and the middleware has taken it for the SIM's. */
    public static native int jupdateSIMPLMNIfConfigured(String simPLMN);

    public static native int jUpdateMountPoints(String[] names, String[] paths);

    /** The port on which client applications connect. */
    public static native int jgetOziPort();

    public static native String jgetNetworkConstraintForADP();

    public static native int jgetHttpRetryAttempts();

    public static native int jgetHttpConnectionTimeout();

    public static native int jgetHttpRetryIntervalFactor();
}
