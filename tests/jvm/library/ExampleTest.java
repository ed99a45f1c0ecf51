package com.norvane.tavrin;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/** The announcement and the client of examples/, with the host and the broadcaster, as docs/host.md runs them. */
public final class ExampleTest extends TestCase {
    private static final Path EXAMPLES = SOURCE.resolve("examples");

    public void theClientListsTheExampleServiceAndCapturesAFileSentToIt() throws Exception {
        Path drv = Files.createDirectories(data.resolve("drv"));
        for (String name : List.of("sa_ota.txt", "sa_bootstrap.txt")) {
            Files.copy(EXAMPLES.resolve("announcement").resolve(name), drv.resolve(name));
        }
        Path input = data.resolve("host.in");
        checkEqual(0, exitStatusOf(new ProcessBuilder("mkfifo", input.toString()).start()));
        // Open for writing too, the FIFO never ends for the host.
        Process host = new ProcessBuilder("sh", "-c", "exec \"$0\" --data \"$1\" <>\"$1/host.in\" 2>\"$1/host.log\"",
                BUILD + "/bin/ozu-host", data.toString()).start();
        String ready = host.inputReader().readLine();
        check(ready != null && ready.matches("ready port=\\d+"), "not ready: " + ready + "\n" + hostLog());
        String port = ready.substring("ready port=".length());

        Process list = client(port, "list");
        checkEqual(0, exitStatusOf(list));
        checkEqual("urn:example:demo: handle 1, class urn:example:class:files, name demo\n", output(list));

        Path sent = Files.writeString(data.resolve("news.txt"), "news of the day\n");
        Process capture = client(port, "capture", "--host-input", input.toString(), "urn:example:demo",
                "http://example.com/demo/", "--into", data.resolve("received").toString(), "--wait",
                String.valueOf(LIMIT_SECONDS));
        Process sender = new ProcessBuilder(BUILD + "/bin/ozu-broadcast", "send", sent.toString())
                .redirectError(ProcessBuilder.Redirect.DISCARD).start();
        checkEqual(0, exitStatusOf(capture));
        String said = output(capture);
        checkContains("capturing http://example.com/demo/ of urn:example:demo (handle 1)\n", said);
        checkContains("received http://example.com/demo/news.txt, 16 bytes", said);
        checkEqual("news of the day\n", Files.readString(data.resolve("received/news.txt")));
        sender.getOutputStream().close();
        checkEqual(0, exitStatusOf(sender));

        host.destroy();
        checkEqual(0, exitStatusOf(host));
    }

    public void theClientSaysInOneLineThatNoHostAnswers() throws Exception {
        // Nothing listens on port 1 of the private network.
        Process list = client("1", "list");
        checkEqual(1, exitStatusOf(list));
        checkEqual("nothing answers on port 1 (Connection refused): is the host running, and is that the port of its "
                + "line \"ready port=N\"?\n", output(list));
    }

    private Process client(String port, String... arguments) throws IOException {
        var command = new ArrayList<>(List.of("python3", EXAMPLES.resolve("client.py").toString(), "--port", port));
        command.addAll(List.of(arguments));
        return new ProcessBuilder(command).redirectErrorStream(true).start();
    }

    private static String output(Process process) throws IOException {
        return new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    }

    private String hostLog() throws IOException {
        return Files.readString(data.resolve("host.log"));
    }
}
