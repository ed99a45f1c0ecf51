package com.norvane.tavrin;

/** The place for what one carrier adds. The library looks for this class, and needs nothing of it. */
public final class CarrierNativeHandler {
    private CarrierNativeHandler() {}
}
