#!/usr/bin/env python3
"""Checks portloom-fault-proxy's path words against emulators, everything on 127.0.0.1 ports the programs pick
themselves: a path that takes connections while its router is down closes them (FIN) where a plain path refuses
them; a cut before the commit line keeps the commit from running, a cut after it lets it run.

Usage: bench/proxy-check.py [BUILD_DIR] [SEED]   (defaults build, 1; needs portloom-router and portloom-fault-proxy
built; the seed draws where the cuts fall)
Prints a line per check and exits 1 when any fails. Every wait is for something a program says, with a limit of
60 s against a hang.
"""
import os
import runpy
import socket
import subprocess
import sys
import tempfile
import time
import types

LIMIT = 60.0
HERE = os.path.dirname(os.path.abspath(__file__))
COMMIT_LINE = b"nvram commit; printf 'PLC_%d_%d\\n' $((123456789*1)) $?"

# The telnet helpers of the soak's check.
soak_check = types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, "soak-check.py")))


class Session:
    """A telnet session as the program holds one: login, then lines ended by CR."""

    def __init__(self, port, password):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=LIMIT)
        self.text = b""
        self.sent = 0  # bytes sent, telnet answers included
        self.until(b"login: ")
        self.send(b"root\r")
        self.until(b"Password: ")
        self.send(password + b"\r")
        self.until(b"# ")

    def send(self, data):
        self.sendall(data)

    def sendall(self, data):
        self.sock.sendall(data)
        self.sent += len(data)

    def until(self, marker):
        while marker not in self.text:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError(f"closed before {marker!r}: {self.text!r}")
            self.text += soak_check.strip_telnet(chunk, self)
        head, _, self.text = self.text.partition(marker)
        return head + marker

    def run(self, line):
        self.send(line + b"\r")
        return self.until(b"# ")

    def rest(self):
        """What comes until the connection ends, and how: "closed" (FIN) or "reset" (RST)."""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return self.text, "closed"
                self.text += soak_check.strip_telnet(chunk, self)
        except ConnectionResetError:
            return self.text, "reset"


def connect_and_read(port):
    """What a connect to `port` meets: "refused", "closed" (taken, then FIN), "reset" or "data"."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=LIMIT) as sock:
            return "data" if sock.recv(1) else "closed"
    except ConnectionRefusedError:
        return "refused"
    except ConnectionResetError:
        return "reset"


def wait_for(path, text):
    """Waits until the file at `path` holds `text`; returns whether it came within the limit."""
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if text in f.read():
                return True
        time.sleep(0.02)
    return False


def proxy_line(top, index):
    """The fields of the proxy's log line for the first connection on path `index`, once it is there."""
    wait_for(os.path.join(top, "proxy.log"), f"path={index} conn=0 ".encode())
    for line in read(os.path.join(top, "proxy.log")).decode().splitlines():
        if line.startswith(f"path={index} conn=0 "):
            return dict(field.split("=", 1) for field in line.split() if "=" in field) | {"kind": line.split()[2]}
    return {}


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    router = os.path.join(build, "emulator", "portloom-router")
    proxy = os.path.join(build, "bench", "portloom-fault-proxy")
    failures = []

    def check(name, ok, detail=""):
        print(f"{'ok  ' if ok else 'FAIL'} {name}" + (f": {detail}" if detail and not ok else ""))
        if not ok:
            failures.append(name)

    with tempfile.TemporaryDirectory() as top:
        password = b"check-pw"
        with open(os.path.join(top, "pw"), "wb") as f:
            f.write(password + b"\n")
        processes = []
        log = lambda index: os.path.join(top, f"emulator{index}.log")
        try:
            # 0 and 1 stay down after a reboot for the whole check; 2 and 3 keep their commits in a state file.
            paths = ["accept-while-down clean", "clean", "cut-before", "cut-after"]
            direct = []
            for index, words in enumerate(paths):
                args = [router, "--listen", "127.0.0.1:0", "--password-file", os.path.join(top, "pw"),
                        "--state", os.path.join(top, f"state{index}"), "--reboot-ms", "600000"]
                emulator = subprocess.Popen(args, stdout=subprocess.PIPE,
                                            stderr=open(log(index), "wb"))
                processes.append(emulator)
                line = emulator.stdout.readline().decode()
                if not line.startswith("listening on "):
                    raise SystemExit(f"emulator {index} did not start: {read(log(index))}")
                direct.append(int(line.rsplit(":", 1)[1]))
            with open(os.path.join(top, "paths"), "w") as f:
                for port, words in zip(direct, paths):
                    f.write(f"127.0.0.1:{port} {words}\n")
            seed = sys.argv[2] if len(sys.argv) > 2 else "1"
            proxied = subprocess.Popen([proxy, "--seed", seed, "--routers", os.path.join(top, "paths"),
                                        "--log", os.path.join(top, "proxy.log")], stdout=subprocess.PIPE)
            processes.append(proxied)
            ports = []
            for line in iter(proxied.stdout.readline, b""):
                if line.strip() == b"ready":
                    break
                ports.append(int(line.split()[0]))
            if len(ports) != len(paths):
                raise SystemExit("the proxy did not start")

            # A router that is down behind a NAT: the connection is taken, then closed, never refused.
            session = Session(ports[0], password)
            session.send(b"reboot\r")
            session.rest()
            check("the router itself refuses while down", connect_and_read(direct[0]) == "refused")
            met = connect_and_read(ports[0])
            check("accept-while-down takes the connection and closes it", met == "closed", met)
            check("the proxy logs it as accepted-closed",
                  wait_for(os.path.join(top, "proxy.log"), b"path=0 conn=1 accepted-closed"))

            # A plain path refuses as the router does, once it has seen the router go.
            session = Session(ports[1], password)
            session.send(b"reboot\r")
            session.rest()
            check("a plain path goes down with its router", wait_for(os.path.join(top, "proxy.log"), b"path=1 down"))
            met = connect_and_read(ports[1])
            check("a plain path refuses while the router is down", met == "refused", met)

            # Cut before the commit line, which arrives in two pieces that split the marker.
            session = Session(ports[2], password)
            session.run(b"nvram set a=1")
            before = session.sent
            session.send(COMMIT_LINE[:9])
            session.send(COMMIT_LINE[9:] + b"\r")
            text, end = session.rest()
            check("cut-before resets before the commit's answer", end == "reset" and b"PLC_" not in text, text)
            wait_for(log(2), b"session 1: closed")
            check("cut-before: the commit never ran", b"commit" not in read(log(2)) and read(
                os.path.join(top, "state2")) is None, read(log(2)))
            check("cut-before: the line before it passed", soak_check.read_live(
                f"127.0.0.1:{direct[2]}", password).get("a") == b"1")
            fields = proxy_line(top, 2)
            check("cut-before: every byte before the commit line passed, none of it",
                  fields.get("kind") == "cut-before" and fields.get("fired") == "1"
                  and fields.get("up") == str(before), fields)

            # Cut after the commit line: it runs; the cut falls on it or on what follows.
            session = Session(ports[3], password)
            session.run(b"nvram set a=1")
            before = session.sent
            session.send(COMMIT_LINE + b"\r")
            try:
                session.until(b"PLC_123456789_0")
                session.send(b"echo after\r")
            except (ConnectionError, ConnectionResetError):
                pass
            text, end = session.rest()
            check("cut-after resets the connection", end == "reset" and b"after\r\n" not in text, text)
            wait_for(log(3), b"session 1: closed")
            check("cut-after: the commit ran", b"session 1: commit, 1 keys" in read(log(3))
                  and read(os.path.join(top, "state3")) == b"a=1\n", read(log(3)))
            fields = proxy_line(top, 3)
            after = before + len(COMMIT_LINE) + 1
            check("cut-after: the cut falls 0 to 4 bytes after the commit line's end",
                  fields.get("kind") == "cut-after" and fields.get("fired") == "1"
                  and after <= int(fields.get("up", -1)) <= after + 4, fields)
        finally:
            for process in processes:
                process.terminate()
            for process in processes:
                process.wait()
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
