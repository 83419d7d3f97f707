#!/usr/bin/env python3
"""Checks one round of bench/soak.sh: every router's outcome from portloom-cli --json against what its emulator
holds, committed (its --state file) and live (read with "nvram show" on a direct connection, not through the proxy).

Usage: soak-check.py WORK_DIR ROUTERS PASSWORD_FILE EXIT_STATUS
Prints the round's figures and every disagreement, and a last line "totals {json}" for soak.sh to add up.
       soak-check.py --show ADDRESS PASSWORD_FILE
Prints what "nvram show" gives on the router at ADDRESS, as KEY=VALUE lines sorted by key (a state file's form).
"""
import collections
import concurrent.futures
import json
import os
import re
import socket
import sys
import time

# What each outcome of `apply --backup --verify --wait-back` promises about the router afterwards, written from the
# outcome table (cli/Report.cpp) and the manual page. P is the state before the run (committed and live), S the
# layout's values for the keys the script sets (K), C the committed state after the run, L the live state after it.
#   committed   C holds S on K             "layout"   (nothing else committed: C is P with K replaced by S)
#               C is P                     "before"
#               no promise                 None
#   live        L holds S on K             "layout"
#               L holds P on K             "before"
#               L holds what the differences call "now"   "now"
#   rebooted    the emulator rebooted during the run (True), did not (False), no promise (None)
#   commitLogged  the emulator logged a commit and then a reboot (True), no promise (absent)
#   provenNotRebooted  the emulator logged no reboot between the commit and the last read of the boot identity after
#               it (True), no promise (absent)
#   noted       the outcome is only noted, with whether the emulator rebooted
# The backup file a report names must hold P on exactly K, whatever the outcome. An outcome not in the table cannot end
# this command (succeeded and verified give way to the wait for the return, disconnected to
# disconnected-before-reboot; read, planned and rolled-back belong to other commands), so it counts as a disagreement.
PROMISES = {
    # the restarted router holds every value sent; the commit answered 0, so the emulator committed, then rebooted
    "confirmed": dict(committed="layout", live="layout", rebooted=True, commitLogged=True),
    # after the reboot the restarted router holds other values: the differences' "now" are live, and the reboot
    # brought back what was committed
    "lost-at-reboot": dict(committed=None, live="now", rebooted=True),
    # the script, reboot included, was handed over; the router went away and did not greet again in time
    "not-back": dict(committed=None, live=None, rebooted=True),
    # after the reboot was typed the boot identity showed the same boot: proven not rebooted by then
    "not-rebooted": dict(committed=None, live=None, rebooted=None, provenNotRebooted=True),
    # no boot identity, and still answering at the end of the wait: nothing proven either way
    "no-reboot-seen": dict(committed=None, live=None, rebooted=None, noted=True),
    # the commit answered with a status other than 0 and no reboot was typed: the new values are live, the flash
    # holds the old
    "commit-failed": dict(committed="before", live="layout", rebooted=False),
    # as commit-failed, and the values from before are live again
    "commit-failed-reverted": dict(committed="before", live="before", rebooted=False),
    # as commit-failed; some keys still differ from the backup
    "commit-failed-revert-failed": dict(committed="before", live=None, rebooted=None),
    # the commit was typed and its status never came: the committed state is the one before or the layout over it,
    # as for every outcome; nothing more
    "commit-unknown": dict(committed=None, live=None, rebooted=None),
    # the connection ended before the whole script was handed over: nothing is known to be committed
    "disconnected-before-reboot": dict(committed=None, live=None, rebooted=None),
    # a read-back differed or had no answer: neither commit nor reboot was typed
    "not-verified": dict(committed="before", live=None, rebooted=False),
    # as not-verified, and the values from before are live again
    "not-verified-reverted": dict(committed="before", live="before", rebooted=False),
    # as not-verified; some keys still differ from the backup
    "not-verified-revert-failed": dict(committed="before", live=None, rebooted=False),
    # the backup could not be read or written: nothing more was typed, so no set either
    "backup-failed": dict(committed="before", live="before", rebooted=False),
    # nothing but the login was typed
    "connection-failed": dict(committed="before", live="before", rebooted=False),
    "no-greeting": dict(committed="before", live="before", rebooted=False),
    "wrong-password": dict(committed="before", live="before", rebooted=False),
    # a read after the router's return had no answer in time: nothing known about the return's values
    "no-answer": dict(committed=None, live=None, rebooted=None),
    # Ctrl+C before the script was all handed over: closed before its commit
    "interrupted": dict(committed="before", live=None, rebooted=False),
    # Ctrl+C after the script was handed over, before the return was seen: nothing known
    "interrupted-waiting": dict(committed=None, live=None, rebooted=None),
    # Ctrl+C before the router was contacted
    "not-started": dict(committed="before", live="before", rebooted=False),
}
# A commit that the emulator carried out or refused, and a read of the boot identity, as its log shows them.
COMMIT_LOGGED = re.compile(r"session \d+: commit, \d+ keys$", re.M)
COMMIT_TRIED = re.compile(r"session \d+: commit(, \d+ keys| lost| failed)", re.M)
REBOOT_LOGGED = re.compile(r"session \d+: reboot$", re.M)
BOOT_IDENTITY_READ = re.compile(r"session \d+: command: .*/proc/sys/kernel/random/boot_id", re.M)


def rebooted_between(log, start, end=None):
    """Whether the log shows a reboot from offset `start` on, before offset `end` when given."""
    match = REBOOT_LOGGED.search(log, start)
    return match is not None and (end is None or match.start() < end)


def read_state(path):
    values = {}
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            if b"=" in line:
                key, value = line.split(b"=", 1)
                values[key.decode()] = value
    return values


def strip_telnet(data, sock):
    """Drops telnet commands from `data`, refusing every option asked for."""
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        if b != 255:
            out.append(b)
            i += 1
            continue
        if i + 1 >= len(data):
            break
        cmd = data[i + 1]
        if cmd in (251, 252, 253, 254) and i + 2 < len(data):
            opt = data[i + 2]
            if cmd == 253:  # DO -> WONT
                sock.sendall(bytes([255, 252, opt]))
            elif cmd == 251:  # WILL -> DONT
                sock.sendall(bytes([255, 254, opt]))
            i += 3
        elif cmd == 250:  # SB ... IAC SE
            end = data.find(bytes([255, 240]), i)
            i = len(data) if end < 0 else end + 2
        elif cmd == 255:
            out.append(255)
            i += 2
        else:
            i += 2
    return bytes(out)


def read_live(address, password, limit=30.0):
    """The live values of the emulator at `address`, by "nvram show" over a direct telnet session."""
    host, port = address.rsplit(":", 1)
    deadline = time.monotonic() + limit
    with socket.create_connection((host, int(port)), timeout=limit) as sock:
        text = b""

        def until(marker):
            nonlocal text
            while marker not in text:
                if time.monotonic() > deadline:
                    raise TimeoutError(f"{address}: no {marker!r}")
                chunk = sock.recv(65536)
                if not chunk:
                    raise ConnectionError(f"{address}: closed before {marker!r}")
                text += strip_telnet(chunk, sock)
            head, _, text = text.partition(marker)
            return head

        until(b"login:")
        sock.sendall(b"root\r\n")
        until(b"assword:")
        sock.sendall(password + b"\r\n")
        until(b"# ")
        # The marker is made by the shell, so the typed line's echo cannot end the wait.
        sock.sendall(b"nvram show\r\necho SOAK$((6*7))END\r\n")
        until(b"nvram show")
        shown = until(b"SOAK42END")
    values = {}
    for line in shown.split(b"\n"):
        line = line.rstrip(b"\r")
        if b"=" in line and re.fullmatch(rb"[A-Za-z0-9_.:-]+", line.split(b"=", 1)[0]):
            key, value = line.split(b"=", 1)
            values[key.decode()] = value
    return values


def json_value(value):
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    return value.encode() if value is not None else None


def main():
    if sys.argv[1] == "--show":
        values = read_live(sys.argv[2], open(sys.argv[3], "rb").read().split(b"\n")[0])
        for key in sorted(values):
            sys.stdout.buffer.write(key.encode() + b"=" + values[key] + b"\n")
        return
    work, routers_file, password_file, exit_status = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    password = open(password_file, "rb").read().split(b"\n")[0]
    layout = read_state(os.path.join(work, "layout"))
    keys = sorted(layout)
    # index, proxied address, direct address
    routers = [line.split() for line in open(routers_file).read().splitlines() if line.strip()]

    reports = {}
    for line in open(os.path.join(work, "out.json")):
        if line.strip():
            report = json.loads(line)
            reports[report["router"]] = report

    with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
        lives = list(pool.map(lambda r: read_live(r[2], password), routers))

    proxy = collections.defaultdict(list)
    for line in open(os.path.join(work, "proxy.log")):
        fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
        if "conn" in fields:
            proxy[int(fields["path"])].append(line.strip())

    outcomes = collections.Counter()
    disagreements = []
    rebootNotes = []
    backups = 0
    for (index, proxied, direct), live in zip(routers, lives):
        index = int(index)
        before = read_state(os.path.join(work, f"before{index}"))
        committed = read_state(os.path.join(work, f"state{index}"))
        log = open(os.path.join(work, f"emulator{index}.log"), errors="replace").read()
        rebooted = REBOOT_LOGGED.search(log) is not None
        report = reports.get(proxied)
        problems = []
        if report is None:
            problems.append("no report")
            outcome = "none"
        else:
            outcome = report["outcome"]
        outcomes[outcome] += 1

        # Whatever the outcome: a commit is whole, so the committed state is the one before or the layout on it.
        if committed != before and committed != {**before, **layout}:
            problems.append("committed state is neither the one before nor the layout")
        promise = PROMISES.get(outcome)
        onKeys = lambda state: {k: state.get(k) for k in keys}
        if report is not None and promise is None:
            problems.append("an outcome the soak does not know")
        elif promise is not None:
            if promise["committed"] == "layout" and onKeys(committed) != layout:
                problems.append("committed state does not hold the layout")
            if promise["committed"] == "before" and committed != before:
                problems.append("committed state is not the one before")
            if promise["live"] == "layout" and onKeys(live) != layout:
                problems.append("live state does not hold the layout")
            if promise["live"] == "before" and onKeys(live) != onKeys(before):
                problems.append("live state is not the one before")
            if promise["live"] == "now":
                differences = {d["key"]: json_value(d["now"]) for d in report.get("differences", [])}
                if not differences:
                    problems.append("lost at reboot without a difference")
                for key in keys:
                    if live.get(key) != differences.get(key, layout[key]):
                        problems.append(f"live {key} is neither what the report calls now nor the value sent")
            said = f"the emulator {'did' if rebooted else 'did not'} reboot"
            if promise["rebooted"] is not None and promise["rebooted"] != rebooted:
                problems.append(said)
            if promise.get("noted"):
                rebootNotes.append(f"{proxied} {outcome}: {said}")
            if promise.get("commitLogged"):
                commit = COMMIT_LOGGED.search(log)
                if commit is None:
                    problems.append("no commit in the emulator's log")
                elif not rebooted_between(log, commit.end()):
                    problems.append("no reboot in the emulator's log after the commit")
            if promise.get("provenNotRebooted"):
                # The proof is the boot identity read after the reboot was typed; a reboot line held up on the path
                # (a long stall) may still arrive after that read, which is noted, not counted.
                commit = COMMIT_TRIED.search(log)
                start = commit.end() if commit else 0
                reads = [m.start() for m in BOOT_IDENTITY_READ.finditer(log, start)]
                if not reads:
                    problems.append("no read of the boot identity after the commit in the emulator's log")
                elif rebooted_between(log, start, reads[-1]):
                    problems.append("the emulator rebooted before the read that found the same boot")
                elif rebooted_between(log, reads[-1]):
                    rebootNotes.append(f"{proxied} {outcome}: the emulator rebooted after the read")
        if report is not None and "backup" in report:
            backups += 1
            try:
                saved = json.load(open(report["backup"]))
                values = {k: json_value(v) for k, v in saved["values"].items()}
                if values != onKeys(before):
                    problems.append("the backup does not hold the state before")
            except (OSError, ValueError, KeyError) as error:
                problems.append(f"the backup cannot be read: {error}")
        if problems:
            disagreements.append((proxied, direct, outcome, problems, proxy[index], log))

    # Every file in the backup directory is one a report names: none left behind unnamed, no temporary file.
    named = {os.path.realpath(r["backup"]) for r in reports.values() if "backup" in r}
    directory = os.path.join(work, "backups")
    for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
        if os.path.realpath(os.path.join(directory, name)) not in named:
            disagreements.append(("(backups)", "", name, ["a file no report names"], [], ""))

    good = outcomes.get("confirmed", 0) == len(routers)
    if (exit_status == 0) != good:
        disagreements.append(("(run)", "", f"exit {exit_status}", ["exit status does not follow the outcomes"], [], ""))

    faults = collections.Counter()
    planned = collections.Counter()
    connections = 0
    for lines in proxy.values():
        for line in lines:
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            kind = line.split()[2]
            connections += 1
            planned[kind] += 1
            if kind in ("refused", "accepted-closed", "pass") or fields.get("fired") == "1":
                faults[kind] += 1

    print(f"  routers {len(routers)}, connections {connections}, backups named {backups}, exit status {exit_status}")
    print("  faults that came into effect: " + ", ".join(f"{k} {faults[k]}" for k in sorted(faults))
          + "  (drawn: " + ", ".join(f"{k} {planned[k]}" for k in sorted(planned)) + ")")
    print("  outcomes: " + ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
    print(f"  disagreements: {len(disagreements)}; reboot wording notes: {len(rebootNotes)}")
    for note in rebootNotes:
        print("    note: " + note)
    for proxied, direct, outcome, problems, lines, log in disagreements:
        print(f"  DISAGREEMENT {proxied} (emulator {direct}) {outcome}: " + "; ".join(problems))
        for line in lines:
            print("      proxy " + line)
        for line in log.splitlines()[-12:]:
            print("      emulator " + line)
    print("totals " + json.dumps(dict(routers=len(routers), connections=connections, faults=faults,
                                      outcomes=outcomes, disagreements=len(disagreements),
                                      rebootNotes=len(rebootNotes))))


if __name__ == "__main__":
    main()
