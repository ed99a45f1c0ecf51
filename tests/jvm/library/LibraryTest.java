package com.norvane.tavrin;

import com.norvane.tavrin.host.Device;
import java.io.IOException;
import java.lang.invoke.MethodType;
import java.lang.reflect.Array;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.Callable;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.stream.Collectors;
import java.util.stream.Stream;

public final class LibraryTest extends TestCase {
    private static final int LOOPS = 19;
    private static final int SETTLING_READINGS = 10;
    private static final long SETTLING_MILLIS = 200;

    private static final List<Method> NATIVES =
            Stream.of(LTEApplication.class, LTEHTTPClientService.class, LTEEmbmsLink.class)
                    .flatMap(type -> Stream.of(type.getMethods()).filter(method -> method.getDeclaringClass() == type))
                    .filter(method -> Modifier.isNative(method.getModifiers()))
                    .toList();

    public void exportsItsEntryPointsAndNothingElse() throws Exception {
        Process nm = new ProcessBuilder("nm", "-Dj", "--defined-only", BUILD + "/lib/libozu.so").start();
        Set<String> expected = Stream.concat(Stream.of("JNI_OnLoad", "JNI_OnUnload"),
                NATIVES.stream().map(method -> "Java_" + method.getDeclaringClass().getName().replace('.', '_') + "_"
                        + method.getName().replace("_", "_1")))
                .collect(Collectors.toSet());
        checkEqual(31, NATIVES.size());
        checkEqual(expected, nm.inputReader().lines().collect(Collectors.toSet()));
    }

    public void knowsEverySignatureThatTheHostOffers() throws Exception {
        String library = new String(Files.readAllBytes(BUILD.resolve("lib/libozu.so")), StandardCharsets.ISO_8859_1);
        int notOffered = Modifier.PUBLIC | Modifier.PRIVATE;
        List<Method> offered = Stream.of(LTENativeHandler.class, LTEHTTPClientService.class, LTEEmbmsLink.class)
                .flatMap(type -> Stream.of(type.getDeclaredMethods()))
                .filter(method -> (method.getModifiers() & notOffered) == 0)
                .toList();
        checkEqual(28, offered.size());
        for (Method method : offered) {
            String signature =
                    MethodType.methodType(method.getReturnType(), method.getParameterTypes()).descriptorString();
            check(library.contains(signature + "\0"), "unknown signature: " + method);
        }
    }

    public void nativesTakeNullsBeforeDuringAndAfterARun() throws Exception {
        LTEApplication.loadLibrary();
        checkEqual(WITHOUT_A_RUN, callNativesWithNulls());
        checkEqual(1, LTEApplication.jshutdown());
        checkEqual(10018, LTEApplication.jinitialize(null, null, 0, null, null, 0, 0, 0, null));
        callNativesWithNulls();

        checkEqual(1, start("00101"));
        checkEqual(Set.of(LTEHTTPClientService.ANSWER_TAKEN), callNativesWithNulls().get("answers"));
        check(LTEApplication.jgetHttpConnectionTimeout() > 0, "no settings");
        checkEqual(1, LTEApplication.jshutdown());
        checkEqual(WITHOUT_A_RUN, callNativesWithNulls());
    }

    public void startsOnceStopsAndStartsAgain() throws Exception {
        Set<Path> ofTheJvm = nativeThreads();
        for (int run = 0; run < 2; run++) {
            checkEqual(10018, start("31"));
            checkEqual(ofTheJvm, nativeThreads());

            checkEqual(1, start("00101"));
            Set<Path> running = nativeThreads();
            check(running.size() >= ofTheJvm.size() + LOOPS, "loops are missing");
            check(Files.isDirectory(data.resolve("external").resolve(Device.id())), "no mount point");

            checkEqual(1, start("31"));
            checkEqual(running, nativeThreads());

            checkEqual(1, LTEApplication.jshutdown());
            waitUntil(() -> nativeThreads().equals(ofTheJvm), "threads are left");
        }
    }

    public void twentyStartsAndStopsLeaveNoMoreThreadsOrDescriptorsThanOne() throws Exception {
        checkEqual(1, start("00101"));
        checkEqual(1, LTEApplication.jshutdown());
        Set<Path> threads = nativeThreads();
        Map<String, String> descriptors = settledDescriptors();
        for (int run = 1; run < 20; run++) {
            checkEqual(1, start("00101"));
            checkEqual(1, LTEApplication.jshutdown());
        }
        // A thread that the first run's stop joined may still be listed among them for a moment.
        waitUntil(() -> threads.containsAll(nativeThreads()), () -> "threads are left: " + waysOf(nativeThreads()));
        Map<String, String> left = settledDescriptors();
        check(left.size() <= descriptors.size(), left.size() + " descriptors are open after twenty runs, "
                + descriptors.size() + " after one; new or reused: " + changedFrom(descriptors, left));
    }

    public void callsMayOverlapStartsAndStops() throws Exception {
        checkEqual(1, start("00101"));
        var threads = Executors.newCachedThreadPool();
        var finished = new AtomicBoolean();
        Future<?> caller = threads.submit(() -> {
            while (!finished.get()) {
                callNativesWithNulls();
                LTEApplication.jNetworkStateUpdate("00101", 0, 0, 1);
            }
            return null;
        });
        Callable<Void> restarts = () -> {
            for (int run = 0; run < 4; run++) {
                checkEqual(1, LTEApplication.jshutdown());
                checkEqual(1, start("00101"));
            }
            return null;
        };
        for (Future<Void> restarter : threads.invokeAll(List.of(restarts, restarts))) {
            restarter.get();
        }
        finished.set(true);
        caller.get();
        LTEApplication.jshutdown();
    }

    public void loadsWithoutTheOtherClasses() throws Exception {
        URL host = LTEApplication.class.getProtectionDomain().getCodeSource().getLocation();
        var loader = new URLClassLoader(new URL[] {host}, ClassLoader.getPlatformClassLoader()) {
            @Override
            protected Class<?> findClass(String name) throws ClassNotFoundException {
                return super.findClass(name.contains("LTEApplication") ? name : "hidden." + name);
            }
        };
        Class<?> application = loader.loadClass(LTEApplication.class.getName());
        application.getMethod("loadLibrary").invoke(null);
        checkEqual("", application.getMethod("jgetNetworkConstraintForADP").invoke(null));
    }

    public void theJvmSurvivesItsOwnFaultsWithoutADump() throws Exception {
        checkEqual(1, start("00101"));
        int caught = 0;
        for (int round = 0; round < 200_000; round++) {
            try {
                lengthOf(round % 50_000 == 0 ? null : new int[1]);
            } catch (NullPointerException expected) {
                caught++;
            }
        }
        try {
            descend(0);
        } catch (StackOverflowError expected) {
            caught++;
        }
        checkEqual(5, caught);
        checkEqual(List.of(), dumps());
        LTEApplication.jshutdown();
    }

    public void aNativeCrashLeavesADumpAndEndsTheProcess() throws Exception {
        Process crashing = new ProcessBuilder(System.getProperty("java.home") + "/bin/java",
                "-XX:-CreateCoredumpOnCrash", "-XX:+SuppressFatalErrorMessage", "-XX:-UsePerfData",
                "-Djava.library.path=" + BUILD + "/lib", "-cp", System.getProperty("java.class.path"),
                Crash.class.getName(), data.toString()).directory(data.toFile()).inheritIO().start();
        check(exitStatusOf(crashing) != 0, "it survived");
        checkEqual(1, dumps().size());
        checkContains("SIGSEGV", Files.readString(dumps().get(0)));
    }

    static final class Crash {
        public static void main(String[] arguments) throws Exception {
            LTEBroadcastService.start(Device.of(arguments[0], "00101", "lo"), message -> {});
            var field = sun.misc.Unsafe.class.getDeclaredField("theUnsafe");
            field.setAccessible(true);
            ((sun.misc.Unsafe) field.get(null)).putLong(8, 0);
        }
    }

    private int start(String plmn) throws IOException {
        return LTEBroadcastService.start(Device.of(data.toString(), plmn, "lo"), message -> {});
    }

    /** What the natives return while no middleware runs: nothing takes an HTTP answer then. */
    private static final Map<String, Set<Object>> WITHOUT_A_RUN =
            Map.of("answers", Set.of(1), "others", Set.of(0, ""));

    /**
     * Calls every native but those that start and stop, and returns their results, those of the HTTP answers apart from
     * the others'.
     */
    private static Map<String, Set<Object>> callNativesWithNulls() throws ReflectiveOperationException {
        var results = new HashMap<String, Set<Object>>();
        for (Method method : NATIVES) {
            if (!Set.of("jinitialize", "jshutdown").contains(method.getName())) {
                Object[] zeros = Arrays.stream(method.getParameterTypes())
                        .map(type -> Array.get(Array.newInstance(type, 1), 0)).toArray();
                String kind = method.getDeclaringClass() == LTEHTTPClientService.class ? "answers" : "others";
                results.computeIfAbsent(kind, any -> new HashSet<>()).add(method.invoke(null, zeros));
            }
        }
        return results;
    }

    /** The JVM names the threads that it starts. Others keep the name of the process. */
    private static Set<Path> nativeThreads() throws IOException {
        return filesIn(Path.of("/proc/self/task")).stream().filter(task -> {
            try {
                return Files.readString(task.resolve("comm")).equals("java\n");
            } catch (IOException ended) {
                return false;
            }
        }).collect(Collectors.toSet());
    }

    /**
     * The process's descriptors that stay open across readings a fifth of a second long, each with what it points to.
     * The JVM opens some for a moment as it runs (its compiler reads the cgroup's memory files now and then, slowly on
     * a busy machine), and one may be listed as it closes, as the listing's own are; a descriptor that the middleware
     * left open is in every reading, pointing at one place.
     */
    private static Map<String, String> settledDescriptors() throws Exception {
        Map<String, String> settled = openDescriptors();
        settled.values().removeIf(String::isEmpty);
        for (int reading = 1; reading < SETTLING_READINGS; reading++) {
            Thread.sleep(SETTLING_MILLIS / SETTLING_READINGS);
            Map<String, String> now = openDescriptors();
            settled.entrySet().removeIf(entry -> !entry.getValue().equals(now.get(entry.getKey())));
        }
        return settled;
    }

    private static Map<String, String> openDescriptors() throws IOException {
        var open = new HashMap<String, String>();
        for (Path descriptor : filesIn(Path.of("/proc/self/fd"))) {
            String target;
            try {
                target = Files.readSymbolicLink(descriptor).toString();
            } catch (IOException closed) {
                target = "";
            }
            open.put(descriptor.getFileName().toString(), target);
        }
        return open;
    }

    /** The descriptors of {@code now} that were not open in {@code before}, or point elsewhere, with their targets. */
    private static Map<String, String> changedFrom(Map<String, String> before, Map<String, String> now) {
        return now.entrySet().stream()
                .filter(entry -> !entry.getValue().equals(before.get(entry.getKey())))
                .collect(Collectors.toMap(Map.Entry::getKey, Map.Entry::getValue));
    }

    /** The threads, each with where it waits in the kernel: what a leftover thread is doing. */
    private static List<String> waysOf(Set<Path> tasks) {
        return tasks.stream().map(task -> {
            try {
                return task.getFileName() + " in " + Files.readString(task.resolve("wchan"));
            } catch (IOException ended) {
                return task.getFileName() + " ended";
            }
        }).toList();
    }

    private List<Path> dumps() throws IOException {
        return filesIn(data).stream().filter(file -> file.toString().endsWith(".dmp")).toList();
    }

    private static int lengthOf(int[] array) {
        return array.length;
    }

    private static int descend(int depth) {
        return descend(depth + 1) + 1;
    }
}
