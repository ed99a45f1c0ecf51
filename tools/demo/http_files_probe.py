"""Two apps on one file served over the local HTTP server of delivered files, as apps meet it: app A reads its file
slowly through the server while app B, which captured the same path, deregisters and leaves (OZU_HTTP_PROBE=leave),
or while a new version of the file goes on the air and arrives (=replace), or both (=both). What A reads must be one
whole version of the file, or an answer that says it is not (a status other than 200, or fewer bytes than its length
with the connection closed): never the bytes of two versions, nor a body whose length is that of the file but whose
bytes are not. Run in a private network: scripts/private-network python3 tools/demo/http_files_probe.py --build DIR"""

import argparse
import hashlib
import os
import queue
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import demo

PROVISIONING = """<PRYLProvisioningParams xmlns="urn:3gpp:norvane:PRYL:ProvisioningFile-1" Version="1.0">
  <ServiceAnnouncement><ServiceDiscoveryBootstrap>
    <BootstrapURI>{uri}</BootstrapURI>
  </ServiceDiscoveryBootstrap></ServiceAnnouncement>
  <FileDownload><HTTPFileDelivery/></FileDownload>
</PRYLProvisioningParams>
"""


class App:
    def __init__(self, name, port, inbox):
        self.name = name
        self.connection = demo.Connection(port, inbox)


def wait_for(inbox, what, seconds, seen):
    """The first message for which `what` is true within `seconds`; every message is kept in `seen`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            value = inbox.get(timeout=0.1)
        except queue.Empty:
            continue
        seen.append(value)
        if what(value["message"]):
            return value["message"]
    raise SystemExit(f"nothing came in {seconds} s that was awaited; last: {[v['message']['header'] for v in seen[-5:]]}")


def request(app, inbox, seen, type_id, kind, body, reply):
    app.connection.send(demo.message(type_id, kind, body, app.name))
    return wait_for(inbox, lambda m: m.get("appInstanceId") == app.name and m["header"]["typeId"] == reply, 30, seen)


def slow_get(url, pace, on_half):
    """GETs the URL at `pace` bytes a second; calls on_half() once half the body has come. The status, the length
    announced, the body and whether the connection closed early."""
    match = re.match(r"http://([^:/]+):(\d+)(/.*)", url)
    host, port, path = match.group(1), int(match.group(2)), match.group(3)
    sock = socket.create_connection((host, port))
    sock.settimeout(40)  # a server that answers nothing in 40 s is told as such
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n".encode())
    data = b""
    while b"\r\n\r\n" not in data:
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            print(f"  no answer to GET {path} in 40 s ({len(data)} bytes of a head)")
            return None, None, data, True
        if not chunk:
            return None, None, data, True
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    status = int(head.split(b" ")[1])
    length = re.search(rb"(?i)content-length:\s*(\d+)", head)
    length = int(length.group(1)) if length else None
    halved = False
    began = time.monotonic()
    while True:
        try:
            chunk = sock.recv(4096)
        except OSError:
            return status, length, body, True
        if not chunk:
            break
        body += chunk
        if length and not halved and len(body) >= length // 2:
            halved = True
            on_half()
        wait = len(body) / pace - (time.monotonic() - began)
        if wait > 0:
            time.sleep(wait)
    return status, length, body, length is not None and len(body) < length


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--size", type=int, default=6_000_000)
    parser.add_argument("--pace", type=int, default=400_000)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    how = os.environ.get("OZU_HTTP_PROBE", "both")
    work = tempfile.mkdtemp(prefix="ozu-http-probe.")
    data = os.path.join(work, "data")
    build = os.path.abspath(options.build)
    broadcast = os.path.join(build, "bin", "ozu-broadcast")
    generator = random.Random(options.seed)
    sent = os.path.join(work, "sent")
    os.makedirs(sent)
    inbox, seen = queue.Queue(), []
    verdict = 0
    with demo.operator([broadcast, "air"], work, data) as (said, uri):
        with open(os.path.join(data, "drv", "provisioning_params.xml"), "w") as provisioning:
            provisioning.write(PROVISIONING.format(uri=uri))
        with open(os.path.join(data, "drv", "debug_params.xml"), "w") as debug:
            debug.write(demo.DEBUG_FILE.format(levels=os.environ.get("OZU_HTTP_PROBE_LEVELS", "ozu_fdm=3")))
        log = open(os.path.join(work, "host.log"), "w")
        host = demo.Host(build, data, log, inbox)
        senders = []
        try:
            port = host.ready.get(timeout=30)
            apps = [App("com.example.a", port, inbox), App("com.example.b", port, inbox)]
            handle = None
            for app in apps:
                request(app, inbox, seen, 3, "register", {"timeToLive": 3600}, 30)
                request(app, inbox, seen, 15, "setServiceClassFilter",
                        {"serviceClassList": [{"serviceClass": demo.SERVICE_CLASS}]}, 30)
                while handle is None:
                    reply = request(app, inbox, seen, 8, "getServiceList", None, 17)
                    found = [s for s in reply["body"].get("serviceInfoList", []) if s["serviceId"] == demo.SERVICE_ID]
                    handle = found[0]["serviceHandle"] if found else None
                    time.sleep(0.2)
                request(app, inbox, seen, 9, "startCapture", {"serviceHandle": handle, "uri": demo.BASE_URI}, 30)
            versions, paths = [], []

            def send(generation):
                path = demo.sample_file(os.path.join(sent, f"{generation}.big.bin"), options.size + generation,
                                        generator, f"Hello from broadcast {generation}.\n")
                versions.append(demo.md5(path))
                paths.append(path)
                senders.append(subprocess.Popen(
                    [broadcast, "send", "--fec", "raptorq", "--rate", "40000000", "--seed", str(generation),
                     "--round", str(generation), "--toi", str(100 * generation), path + "=" + demo.BASE_URI + "big.bin"],
                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=log))

            # Both leave before the file comes, so that it is listed to them with its URL when they are back (the
            # notice never names one).
            for app in apps:
                app.connection.socket.close()
            send(1)
            told = {}
            mark = len(seen)
            deadline = time.monotonic() + 90
            while len(told) < 2 and time.monotonic() < deadline:
                try:
                    seen.append(inbox.get(timeout=0.1))
                except queue.Empty:
                    pass
                for value in seen[mark:]:
                    message = value["message"]
                    if message["header"]["typeId"] == 22:
                        told[message["appInstanceId"]] = message["body"]
                mark = len(seen)
            if len(told) < 2:
                raise SystemExit(f"only {sorted(told)} were told of the file in 90 s")
            for app in apps:
                app.connection = demo.Connection(port, inbox)
                request(app, inbox, seen, 3, "register", {"timeToLive": 3600}, 30)
            url = told[apps[0].name]["downloadHttpUrl"]
            if not url:
                # The notice names no URL: the list of captured files does.
                listing = request(apps[0], inbox, seen, 11, "getCapturedFileList", None, 29)
                urls = [entry.get("downloadHttpUrl") for group in listing["body"].get("fileInfoMap", [])
                        for entry in group.get("fileInfoList", [])]
                print(f"  the notice named no downloadHttpUrl; the list names {urls}")
                url = urls[0]
            for app in apps:
                body = told[app.name]
                app.connection.send(demo.message(75, "fileAvailableAck", {
                    "serviceId": body["serviceId"], "fileUri": body["uri"], "sourceUri": demo.BASE_URI,
                    "result": "SUCCESS"}, app.name))
            print(f"A is told {url}, B {told[apps[1].name]['downloadHttpUrl']}; version 1 MD5 {versions[0]}")

            def at_half():
                print(f"  half of A's GET has come: {how}")
                if how in ("leave", "both"):
                    request(apps[1], inbox, seen, 4, "deregister", {"timeToLive": 0}, 30)
                    apps[1].connection.socket.close()
                if how in ("replace", "both"):
                    senders[-1].stdin.close()
                    senders[-1].wait(30)
                    send(2)

            status, length, body, cut = slow_get(url, options.pace, at_half)
            digest = hashlib.md5(body).hexdigest()
            print(f"A's GET: status {status}, length {length}, {len(body)} bytes, cut {cut}, MD5 {digest}")
            if how in ("replace", "both"):
                message = wait_for(inbox, lambda m: m["header"]["typeId"] == 22 and
                                   m.get("appInstanceId") == apps[0].name, 90, seen)
                listing = request(apps[0], inbox, seen, 11, "getCapturedFileList", None, 29)
                urls = [entry.get("downloadHttpUrl") for group in listing["body"].get("fileInfoMap", [])
                        for entry in group.get("fileInfoList", [])]
                print(f"  A is told of the new version: {message['body']['md5']}; the list names {urls}")
                for again in [url] + urls[:1]:
                    status2, length2, body2, cut2 = slow_get(again, 50_000_000, lambda: None)
                    print(f"  A's GET of {again} again: status {status2}, {len(body2)} bytes, MD5 "
                          f"{hashlib.md5(body2).hexdigest()} (sent {versions})")
            if status == 200 and not cut and digest not in versions:
                print("FAIL: a whole 200 answer whose bytes are no version sent")
                verdict = 1
            elif status == 200 and cut and not any(open(path, "rb").read()[:len(body)] == body for path in paths):
                print("FAIL: a cut 200 answer whose bytes are the start of no version sent")
                verdict = 1
            else:
                print("pass" if status == 200 and not cut else "an answer that says it is not whole")
        finally:
            for sender in senders:
                if sender.poll() is None:
                    sender.stdin.close()
                    sender.wait(30)
            host.stop()
    print(f"work in {work}")
    return verdict


if __name__ == "__main__":
    sys.exit(main())
