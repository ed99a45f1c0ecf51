package com.norvane.tavrin;

import com.norvane.tavrin.host.Log;
import com.norvane.tavrin.host.ResultCodes;

/** Takes the middleware's notices and tells it about the SIM. A Linux host never sleeps, so it only logs most. */
public final class LTENativeHandler {
    private LTENativeHandler() {}

    void jmessageFromOZU(String json) {
        LTEBroadcastService.services().messages().accept(json);
    }

    void jPRYLRuntimeError(int code) {
        Log.error("the middleware has failed: " + ResultCodes.describe(code));
        LTEBroadcastService.services().failures().accept(code);
    }

    void jPRYLWarningScenario(int code) {
        Log.warning(ResultCodes.describe(code));
    }

    void jactiveNotification() {
        Log.info("the middleware is active");
    }

    void jidleNotification(long nextWakeupTime, boolean wakeupInForeground) {
        Log.info("the middleware is idle; wake-up time " + nextWakeupTime + ", in the foreground: "
                + wakeupInForeground);
    }

    void jSwitchToForeground(boolean forFileEvent) {
        Log.info("the middleware asks for the foreground; for a file event: " + forFileEvent);
    }

    String[] jgetListOfValidSIMPLMN() {
        return new String[] {simPlmn()};
    }

    String jgetDefaultVoiceCarrierSIMPLMN() {
        return simPlmn();
    }

    String jgetDefaultDataCarrierSIMPLMN() {
        return simPlmn();
    }

    private static String simPlmn() {
        return LTEBroadcastService.services().device().plmn();
    }
}
