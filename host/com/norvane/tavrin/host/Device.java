package com.norvane.tavrin.host;

import java.io.IOException;
import java.net.NetworkInterface;
import java.net.SocketException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.UUID;

/** The phone that this machine stands for. {@code plmn} is the network of both its SIM and its cell, unchecked. */
public record Device(Path dataPath, String plmn, NetworkInterface broadcastInterface) {
    private static final int MCC_DIGITS = 3;
    private static final List<Path> IDENTITY_FILES =
            List.of(Path.of("/etc/machine-id"), Path.of("/proc/sys/kernel/hostname"));

    /** Throws {@link IllegalArgumentException} if there is no such interface. */
    public static Device of(String dataPath, String plmn, String interfaceName) throws SocketException {
        NetworkInterface found = NetworkInterface.getByName(interfaceName);
        if (found == null) {
            throw new IllegalArgumentException("no network interface " + interfaceName + " with an address");
        }
        return new Device(Path.of(dataPath).toAbsolutePath().normalize(), plmn, found);
    }

    public Path externalPath() {
        return dataPath.resolve("external");
    }

    String mcc() {
        return plmn.substring(0, MCC_DIGITS);
    }

    String mnc() {
        return plmn.substring(MCC_DIGITS);
    }

    /** Fifteen digits, like an IMEI, which stay the same on one machine and do not give its identity away. */
    public static String id() {
        long hash = UUID.nameUUIDFromBytes(machineIdentity()).getMostSignificantBits();
        return Long.toString(100_000_000_000_000L + Math.floorMod(hash, 900_000_000_000_000L));
    }

    private static byte[] machineIdentity() {
        for (Path file : IDENTITY_FILES) {
            try {
                byte[] identity = Files.readAllBytes(file);
                if (identity.length > 0) {
                    return identity;
                }
            } catch (IOException absent) {
                continue;
            }
        }
        return new byte[0];
    }

    /** The bytes that programs can still get without swapping. */
    public static long freeMemory() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/meminfo"))) {
            if (line.startsWith("MemAvailable:")) {
                long kibibytes = Long.parseLong(line.replaceAll("\\D", ""));
                return kibibytes * 1024;
            }
        }
        return 0;
    }
}
