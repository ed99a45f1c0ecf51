package com.norvane.tavrin;

import com.norvane.tavrin.host.LentFiles;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.regex.Pattern;

/** The host lends the bare entries that the middleware gives back, and no others, and closes them if it takes none. */
public final class LentFilesTest extends TestCase {
    private static final Pattern LENT = Pattern.compile("\"fileDescriptor\":\\d+");

    public void lendsOnlyTheEntriesOfTheListsOfATemporaryFileResponse() throws Exception {
        String file = Files.writeString(data.resolve("lent"), "kept").toString();
        String bare = "{\"fileUri\":\"" + file + "\"}";
        String[][] cases = {
            // The lines, with F for a bare entry, and how many of them are lent.
            {"{\"message\":{\"header\":{\"typeId\":65},\"body\":{\"freeList\":[F,{\"fileUri\":\"x\",\"fileDescriptor\":7}],"
                    + "\"usedList\":[F]}}}", "2"},
            {"{\"message\":{\"header\":{\"typeId\":65.0},\"body\":{\"usedList\":[F]}}}", "1"},
            // Outside the two arrays of the body, or in a line that is no response, nothing is lent.
            {"{\"message\":{\"header\":{\"typeId\":65},\"body\":{\"freeList\":[F],\"other\":[F],\"f\":F}},\"x\":[F]}", "1"},
            {"{\"message\":{\"header\":{\"typeId\":1},\"body\":{\"note\":{\"typeId\":65},\"freeList\":[F]}}}", "0"},
            {"{\"message\":{\"typeId\":65,\"header\":{},\"body\":{\"freeList\":[F]}}}", "0"},
            {"{\"message\":{\"header\":{\"typeId\":\"65\"},\"body\":{\"freeList\":[F]}}}", "0"},
            {"{\"message\":{\"header\":{\"typeId\":65},\"body\":{\"freeList\":{\"a\":F},\"usedList\":[[F]]}}}", "0"},
            {"{\"message\":{\"header\":{\"typeId\":65},\"body\":{\"freeList\":[F]},\"body\":{}}}", "0"},
            {"{\"message\":{\"header\":{\"typeId\":65},\"body\":{\"freeList\":[F]}}", "0"},
            {"{\"typeId\":65,\"freeList\":[F]}", "0"},
        };
        for (String[] c : cases) {
            String line = c[0].replace("F", bare);
            LentFiles.Loan loan = LentFiles.lend(line);
            String lent = loan.line;
            loan.settle(false);
            checkEqual(c[1] + " in " + line, count(lent) - count(line) + " in " + line);
            // Only the entries lent change, and those of the lists that are not lent name no descriptor.
            checkEqual(line.replace(bare, "B"), lent.replace(",\"fileDescriptor\":-1}", "}").replaceAll("\\{\"fileUri\":\"" + Pattern.quote(file)
                    + "\",\"fileDescriptor\":\\d+}", "B").replace(bare, "B"));
        }
        checkEqual("kept", Files.readString(data.resolve("lent")));
        // A loan that the middleware did not take closes what it lent; one that it took leaves its descriptors open.
        Path real = data.resolve("lent").toRealPath();
        check(openOn(real) == 0, "the refused loans left their files open");
        LentFiles.Loan taken = LentFiles.lend("{\"message\":{\"header\":{\"typeId\":65},\"body\":{\"freeList\":["
                + bare + "]}}}");
        check(openOn(real) == 1, "the file was not lent");
        taken.settle(true);
        System.gc();
        check(openOn(real) == 1, "the host closed a descriptor that the middleware took");
    }

    public void aNumberThatTheHostDidNotLendIsNoneOfTheMiddlewares() throws Exception {
        LTEApplication.loadLibrary();
        Path real = Files.writeString(data.resolve("own"), "").toRealPath();
        try (var own = new java.io.RandomAccessFile(real.toFile(), "rw")) {
            var number = java.io.FileDescriptor.class.getDeclaredField("fd");
            number.setAccessible(true);
            int descriptor = number.getInt(own.getFD());
            String[] entries = {
                "{\"fileUri\":\"x\",\"fileDescriptor\":" + descriptor + "}",
                "{\"fileDescriptor\":" + descriptor + ",\"fileUri\":\"x\",\"fileDescriptor\":" + descriptor + "}",
                "{\"fileUri\":\"x\",\"fileDescriptor\":\"" + descriptor + "\"}",
            };
            for (String entry : entries) {
                String line = "{\"message\":{\"appInstanceId\":\"nobody\",\"header\":{\"typeId\":65},\"body\":{"
                        + "\"serviceId\":\"s\",\"freeList\":[" + entry + "],\"usedList\":[{}]}}}";
                // No middleware runs, so whatever the line lends is closed at once.
                LentFiles.handOver(line);
                check(openOn(real) == 1, "the host's own descriptor " + descriptor + " was closed by " + entry);
                String lent = LentFiles.lend(line).line;
                checkContains("\"freeList\":[" + entry.substring(0, entry.length() - 1) + ",\"fileDescriptor\":-1}]",
                        lent);
                checkContains("\"usedList\":[{\"fileDescriptor\":-1}]", lent);
            }
        }
    }

    private static long openOn(Path file) throws IOException {
        try (var open = Files.list(Path.of("/proc/self/fd"))) {
            return open.filter(descriptor -> {
                try {
                    return Files.readSymbolicLink(descriptor).equals(file);
                } catch (IOException closed) {
                    return false;
                }
            }).count();
        }
    }

    private static int count(String line) {
        return (int) LENT.matcher(line).results().count();
    }
}
