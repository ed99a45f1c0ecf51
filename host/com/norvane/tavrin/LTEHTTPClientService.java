package com.norvane.tavrin;

import com.norvane.tavrin.host.Device;
import com.norvane.tavrin.host.HttpRequest;
import java.io.IOException;
import java.util.UUID;

/**
 * Makes the middleware's HTTP requests and answers its questions about the device. The host has one network, so it
 * ignores a request's wishes for one.
 */
public final class LTEHTTPClientService {
    private LTEHTTPClientService() {}

    /**
     * What {@link #jget_response} and {@link #jpost_response} return, as they always have, once the middleware has the
     * answer; they return 1 when no running middleware took it, and a body file that it names is then the caller's.
     */
    public static final int ANSWER_TAKEN = 0;

    public static native int jget_response(int statusCode, String text, byte[] body, String[] headerNames,
            String[] headerValues, int messageId);

    public static native int jpost_response(int statusCode, String text, int messageId, String[] headerNames,
            String[] headerValues);

    void jhttpGet(String url, String[] headerNames, String[] headerValues, String[] parameterNames,
            String[] parameterValues, boolean storeInFile, int messageId, int connectionTimeout, int dataTimeout,
            int[] networkCapabilities, String apnFeatureName, String networkConstraint) {
        var request = new HttpRequest(url, headerNames, headerValues, parameterNames, parameterValues,
                connectionTimeout, dataTimeout);
        LTEBroadcastService.services().http().get(request, storeInFile, answer -> jget_response(answer.status(),
                answer.text(), answer.bytes(), answer.headerNames(), answer.headerValues(), messageId)
                == ANSWER_TAKEN);
    }

    void jhttpPost(String url, String[] headerNames, String[] headerValues, String[] parameterNames,
            String[] parameterValues, boolean bodyIsFile, String body, int messageId, int connectionTimeout,
            int dataTimeout, int[] networkCapabilities, String apnFeatureName, String networkConstraint) {
        var request = new HttpRequest(url, headerNames, headerValues, parameterNames, parameterValues,
                connectionTimeout, dataTimeout);
        LTEBroadcastService.services().http().post(request, bodyIsFile, body, answer -> jpost_response(
                answer.status(), answer.text(), messageId, answer.headerNames(), answer.headerValues())
                == ANSWER_TAKEN);
    }

    String jgetPhoneDeviceId() {
        return Device.id();
    }

    /** The middleware asks once, and keeps the answer in its data path. */
    String jgetGUIDInfo() {
        return UUID.randomUUID().toString();
    }

    String jgetFreeMemoryInfo() throws IOException {
        return Long.toString(Device.freeMemory());
    }
}
