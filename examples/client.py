#!/usr/bin/env python3
"""A small application of the middleware, in Python 3 with its standard library alone. It speaks the application
protocol (docs/protocol.md) over the middleware's TCP port:

    client.py [--port 5008] [--class CLASS]... list
    client.py [--port 5008] [--class CLASS]... capture --host-input FIFO SERVICE URI [--into DIR] [--files N]
              [--wait SECONDS]

"list" registers for file delivery, prints the file services (waiting up to 10 s for one to be known), and leaves.
A registered application is shown only the services of the classes that it names, so name each with --class; the
default is the class of the example announcement.

"capture" starts a capture of the files on or below URI of the service SERVICE (its id, or its handle), prints their
progress, copies each file that arrives into DIR, acknowledges it, and after N files stops the capture and leaves.
The middleware writes each file into temporary files that the application lends it, as descriptors that only its own
process can give. So the client opens none itself: it writes the temporary-file response, with the paths of the files,
into the host's standard input, a FIFO, and the host opens them and hands them on (docs/host.md)."""

import argparse
import json
import os
import queue
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time

APP = "com.example.client"
EXAMPLE_CLASS = "urn:example:class:files"
LIMIT_SECONDS = 10  # for each reply, and by default for the service to be listed


class Middleware:
    """The connection. It writes each request compact, and reads the middleware's stream of styled JSON values."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=LIMIT_SECONDS)
        self.socket.settimeout(None)
        self.inbox = queue.Queue()
        self.kept = []  # messages that came while a reply was awaited
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        decoder, text = json.JSONDecoder(), ""
        try:
            while chunk := self.socket.recv(65536):
                text += chunk.decode("utf-8")
                while text.strip():
                    try:
                        value, end = decoder.raw_decode(text.lstrip())
                    except ValueError:
                        break  # the rest of the value is still to come
                    self.inbox.put(value["message"])
                    text = text.lstrip()[end:]
        except OSError:
            pass  # a connection that breaks is one that has closed
        self.inbox.put(None)

    def send(self, type_id, kind, body=None):
        message = {"appInstanceId": APP, "header": {"version": "1.0", "typeId": type_id, "type": kind}}
        if body is not None:
            message["body"] = body
        self.socket.sendall(json.dumps({"message": message}, separators=(",", ":")).encode("utf-8"))

    def next(self, seconds=None):
        """The next message, or None after so many seconds."""
        if self.kept:
            return self.kept.pop(0)
        try:
            message = self.inbox.get(timeout=seconds)
        except queue.Empty:
            return None
        if message is None:
            raise SystemExit("the middleware has closed the connection")
        return message

    def ask(self, type_id, kind, body, reply):
        """Sends a request and returns the body of its reply `reply`; a refusal ends the program. Notifications that
        come meanwhile, such as a request for temporary files before the reply to "startCapture", stay for `next`."""
        self.send(type_id, kind, body)
        deadline = time.monotonic() + LIMIT_SECONDS
        waiting = []
        try:
            while (message := self.inbox.get(timeout=max(0, deadline - time.monotonic()))) is not None:
                got = message["header"]["typeId"]
                if got == reply:
                    return message.get("body", {})
                if got in (27, 1000, 1001):
                    raise SystemExit(f"{kind} was refused: {message.get('body', {}).get('errorMsg', got)}")
                if got != 30:  # the reply to an acknowledgement
                    waiting.append(message)
        except queue.Empty:
            raise SystemExit(f"no answer to {kind}") from None
        finally:
            self.kept += waiting
        raise SystemExit("the middleware has closed the connection")


def register(middleware, classes):
    # The first registration also makes the middleware start its service discovery.
    middleware.ask(3, "register", {"timeToLive": 0}, 30)
    middleware.ask(15, "setServiceClassFilter", {"serviceClassList": [{"serviceClass": name} for name in classes]},
                   30)


def services(middleware, wanted=None, seconds=LIMIT_SECONDS):
    """The file services, asked for again until one is listed (or `wanted`, by id or handle) or the time is up."""
    deadline = time.monotonic() + seconds
    while True:
        listed = middleware.ask(8, "getServiceList", None, 17).get("serviceInfoList", [])
        found = [entry for entry in listed if wanted in (None, entry["serviceId"], str(entry["serviceHandle"]))]
        if found or time.monotonic() >= deadline:
            return found
        time.sleep(0.5)


def leave(middleware):
    middleware.ask(4, "deregister", {"timeToLive": 0}, 30)


def list_services(middleware, options):
    found = services(middleware)
    if not found:
        print(f"no file service of the classes {', '.join(options.classes)} is known")
    for entry in found:
        names = ", ".join(name["name"] for name in entry.get("serviceName", []))
        files = [file["fileUri"] for file in entry.get("fileUriList", [])]
        print(f"{entry['serviceId']}: handle {entry['serviceHandle']}, class {entry['serviceClass']}, "
              f"name {names or '-'}" + (f", files to come: {', '.join(files)}" if files else ""))
    leave(middleware)
    return 0 if found else 1


def capture(middleware, options):
    found = services(middleware, options.service)
    if not found:
        raise SystemExit(f"{options.service} is not listed; is its class among {', '.join(options.classes)}?")
    handle, service_id = found[0]["serviceHandle"], found[0]["serviceId"]
    middleware.ask(9, "startCapture", {"serviceHandle": handle, "uri": options.uri, "reportDownloadProgress": True},
                   30)
    print(f"capturing {options.uri} of {service_id} (handle {handle})")
    os.makedirs(options.into, exist_ok=True)
    lent = tempfile.mkdtemp(prefix="lent.", dir=options.into)
    received, shown = 0, {}
    deadline = time.monotonic() + options.wait if options.wait else None
    while received < options.files:
        message = middleware.next(None if deadline is None else max(0, deadline - time.monotonic()))
        if message is None:
            print(f"{received} of {options.files} files after {options.wait:g} s")
            break
        type_id, body = message["header"]["typeId"], message.get("body", {})
        if type_id == 64:  # tempFileRequest
            lend(options.host_input, body, lent)
        elif type_id == 54:  # fileDownloadProgress
            target = max(1, int(body.get("receivedBytesTarget", 0)))
            percent = 100 * min(target, int(body.get("receivedBytes", 0))) // target
            if shown.get(body["fileUri"]) != percent:
                shown[body["fileUri"]] = percent
                print(f"  {body['fileUri']}: {percent} %")
        elif type_id == 22:  # fileAvailable
            received += 1
            place = os.path.join(options.into, os.path.basename(body["uri"]) or "index")
            with open(body["downloadLocation"], "rb") as temporary, open(place, "wb") as kept:
                kept.write(temporary.read(int(body["fileSize"])))
            print(f"received {body['uri']}, {body['fileSize']} bytes, MD5 {body.get('md5') or '-'}: {place}")
            middleware.send(75, "fileAvailableResponse", {"serviceId": body.get("serviceId", service_id),
                                                          "fileUri": body["uri"], "sourceUri": body.get("sourceUri"),
                                                          "result": "SUCCESS"})
        elif type_id == 39:  # fileDownloadFailure
            print(f"failed: {body.get('uri')}")
    middleware.ask(10, "stopCapture", {"serviceHandle": handle, "uri": options.uri}, 79)
    leave(middleware)
    shutil.rmtree(lent, ignore_errors=True)
    return 0 if received >= options.files else 1


def lend(host_input, request, folder):
    """Answers a temporary-file request through the host, with new empty files of `folder` and the files that the
    request names as in use, which the host opens again."""
    free = []
    for _ in range(int(request.get("count", 0))):
        descriptor, path = tempfile.mkstemp(dir=folder)
        os.close(descriptor)
        free.append({"fileUri": path})
    used = [{"fileUri": entry["fileUri"]} for entry in request.get("usedTempFileUriList", [])]
    response = {"appInstanceId": APP, "header": {"version": "1.0", "typeId": 65, "type": "tempFileResponse"},
                "body": {"serviceId": request.get("serviceId", ""), "freeList": free, "usedList": used}}
    # One line, in one write: several writers may share the FIFO.
    with open(host_input, "w", encoding="utf-8") as host:
        host.write(json.dumps({"message": response}, separators=(",", ":")) + "\n")


def main():
    parser = argparse.ArgumentParser(description="Lists the file services of the middleware, or captures files.")
    parser.add_argument("--port", type=int, default=5008, help="the port that the host printed (default 5008)")
    parser.add_argument("--class", dest="classes", action="append", metavar="CLASS",
                        help=f"a class of services to be shown, again for more (default {EXAMPLE_CLASS})")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("list", help="print the file services")
    take = commands.add_parser("capture", help="capture files of a service")
    take.add_argument("--host-input", required=True, metavar="FIFO",
                      help="the host's standard input, through which the temporary files are lent")
    take.add_argument("service", metavar="SERVICE", help="the service's id or handle")
    take.add_argument("uri", metavar="URI", help="the files wanted: those on or below this URI")
    take.add_argument("--into", default=".", metavar="DIR", help="where to copy the files (default .)")
    take.add_argument("--files", type=int, default=1, metavar="N", help="how many files to wait for (default 1)")
    take.add_argument("--wait", type=float, metavar="SECONDS", help="how long to wait for them (default: until "
                                                                     "they come)")
    options = parser.parse_args()
    options.classes = options.classes or [EXAMPLE_CLASS]
    sys.stdout.reconfigure(line_buffering=True)

    try:
        middleware = Middleware(options.port)
    except OSError as refused:
        raise SystemExit(f"nothing answers on port {options.port} ({refused.strerror or refused}): is the host "
                         "running, and is that the port of its line \"ready port=N\"?") from None
    try:
        register(middleware, options.classes)
        sys.exit((list_services if options.command == "list" else capture)(middleware, options))
    except OSError as failure:
        where = failure.filename or "the connection to the middleware"
        raise SystemExit(f"{where}: {failure.strerror or failure}") from None


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C: no traceback, and the status of a program that SIGINT ended, as a shell expects.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGINT)
