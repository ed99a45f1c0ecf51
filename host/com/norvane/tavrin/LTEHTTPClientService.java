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
                answer.text(), answer.bytes(), answer.headerNames(), answer.headerValues(), messageId));
    }

    void jhttpPost(String url, String[] headerNames, String[] headerValues, String[] parameterNames,
            String[] parameterValues, boolean bodyIsFile, String body, int messageId, int connectionTimeout,
            int dataTimeout, int[] networkCapabilities, String apnFeatureName, String networkConstraint) {
        var request = new HttpRequest(url, headerNames, headerValues, parameterNames, parameterValues,
                connectionTimeout, dataTimeout);
        LTEBroadcastService.services().http().post(request, bodyIsFile, body, answer -> jpost_response(
                answer.status(), answer.text(), messageId, answer.headerNames(), answer.headerValues()));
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
