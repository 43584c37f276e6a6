#!/usr/bin/env python3
"""A short run of a packaged program on a UDP feed, on 127.0.0.1 only.

    feed_run.py RECORDING LINES WEB_ROOT PROGRAM [RUNNER...]

Starts RUNNER... PROGRAM --input=udp://127.0.0.1:P --forward=udp://localhost:F
--listen=tcp://127.0.0.1:L --web=127.0.0.1:W --web-root=WEB_ROOT (the forward destination by
name, looked up from /etc/hosts), sends the first LINES lines of RECORDING
as datagrams, a few milliseconds apart, while a client reads the --listen
port, then asks the page's server for / and /status.json, and ends the
program with SIGTERM. Prints what a run on another processor must print the
same: the sentences forwarded, those served on the --listen port, the page's
answers (status line and whether the body looks right) and the program's
exit status. Its console lines go to standard error, for the log.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def main():
    recording, count, web_root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    program, runner = sys.argv[4], sys.argv[5:]
    with open(recording, "rb") as f:
        lines = [line.rstrip(b"\r") for line in f.read().split(b"\n") if line.strip()][:count]

    sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sink.bind(("127.0.0.1", 0))
    sink.settimeout(0.1)
    forward_port = sink.getsockname()[1]
    input_port = free_port(socket.SOCK_DGRAM)
    listen_port = free_port(socket.SOCK_STREAM)
    web_port = free_port(socket.SOCK_STREAM)
    command = runner + [program, f"--input=udp://127.0.0.1:{input_port}",
                        f"--forward=udp://localhost:{forward_port}",
                        f"--listen=tcp://127.0.0.1:{listen_port}",
                        f"--web=127.0.0.1:{web_port}", f"--web-root={web_root}",
                        "--server=127.0.0.1:9", "-v"]
    daemon = subprocess.Popen(command, stdout=sys.stderr, stderr=sys.stderr)

    # Up when the page's server answers (it starts last of the three).
    def page_up():
        try:
            with socket.create_connection(("127.0.0.1", web_port), timeout=0.2):
                return True
        except OSError:
            return daemon.poll() is not None
    if not wait_for(page_up, 30) or daemon.poll() is not None:
        print(f"program not up: status {daemon.poll()}")
        return 1
    client = socket.create_connection(("127.0.0.1", listen_port), timeout=5)
    client.settimeout(0.1)

    # The client accepted before the first sentence: the page's live status
    # counts it on the listening port.
    def client_accepted():
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{web_port}/status.json", timeout=2) as reply:
                document = json.loads(reply.read())
        except (OSError, ValueError):
            return False
        return any(entry.get("clients") == 1 for entry in document.get("forward", []))
    if not wait_for(client_accepted, 20):
        print("the listening port never counted its client")
        return 1

    forwarded, served = [], b""
    def drain():
        nonlocal served
        while True:
            try:
                forwarded.append(sink.recv(4096))
            except (socket.timeout, BlockingIOError):
                break
        while True:
            try:
                data = client.recv(65536)
            except (socket.timeout, BlockingIOError):
                break
            if not data:
                break
            served += data
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for line in lines:
        sender.sendto(line + b"\r\n", ("127.0.0.1", input_port))
        time.sleep(0.004)
    # Forwarded and served until a quiet second.
    last = -1
    while len(forwarded) + len(served) != last:
        last = len(forwarded) + len(served)
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            drain()

    answers = []
    for path, expected in (("/", b"<html"), ("/status.json", b"{")):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{web_port}{path}", timeout=10) as reply:
                body = reply.read()
                answers.append(f"GET {path}: {reply.status}, "
                               f"{'as expected' if expected in body.lower() else 'unexpected body'}")
        except Exception as error:  # the answer itself is what is compared
            answers.append(f"GET {path}: {error}")

    daemon.send_signal(signal.SIGTERM)
    try:
        status = daemon.wait(timeout=20)
    except subprocess.TimeoutExpired:
        daemon.kill()
        status = "killed after SIGTERM"

    for datagram in forwarded:
        sys.stdout.write("forwarded " + datagram.decode("ascii", "replace").rstrip("\r\n") + "\n")
    for line in served.decode("ascii", "replace").splitlines():
        sys.stdout.write("served " + line.rstrip("\r") + "\n")
    for answer in answers:
        print(answer)
    print(f"{len(lines)} sent, {len(forwarded)} forwarded, "
          f"{len(served.splitlines())} served; status {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
