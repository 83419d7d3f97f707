#!/usr/bin/env python3
"""Holds bench/soak-check.py's table against made-up rounds: for each case, a router's report, its committed state,
its live state (an emulator on a 127.0.0.1 port it picks itself, holding those values) and its emulator's log, and
whether the check must find a disagreement. Run by hand: bench/soak-check-cases.py [BUILD_DIR] (default build; needs
portloom-router built). Exits 1 when the check disagrees with a case.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

BEFORE = {"wan1_ifname": "eth1", "wan2_ifname": "eth2", "lan_ifname": "br0"}
LAYOUT = {"wan1_ifname": "eth1.100", "wan2_ifname": "eth1.101"}
OVER = {**BEFORE, **LAYOUT}

COMMIT = "session 1: command: nvram commit; printf 'PLC_%d_%d\\n' $((5*1)) $?\nsession 1: commit, 3 keys"
FAILED = ("session 1: command: nvram commit; printf 'PLC_%d_%d\\n' $((5*1)) $?\n"
          "session 1: commit failed: the flash cannot be written (--commit-fails)")
REBOOT = "session 1: command: reboot\nsession 1: reboot"
READ = ("session 2: command: printf 'PLV_%d_BEGIN\\n' $((5*1)); printf 'PLV_%d_BOOT_%s_%s_\\n' $((5*1)) "
        "\"$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)\" \"$(cat /proc/uptime 2>/dev/null)\"; nvram show")

# outcome, committed, live, log events, whether the check must disagree
CASES = [
    ("confirmed", OVER, OVER, [COMMIT, REBOOT, READ], False),
    ("confirmed", OVER, OVER, [REBOOT, READ], True),  # no commit in the log
    ("confirmed", OVER, OVER, [COMMIT], True),  # no reboot
    ("commit-failed", BEFORE, OVER, [FAILED], False),
    ("commit-failed", BEFORE, BEFORE, [FAILED], True),  # the layout is not live
    ("commit-failed", OVER, OVER, [COMMIT], True),  # committed after all
    ("commit-failed", BEFORE, OVER, [FAILED, REBOOT], True),  # rebooted
    ("commit-failed-reverted", BEFORE, BEFORE, [FAILED], False),
    ("commit-failed-reverted", BEFORE, OVER, [FAILED], True),  # not reverted
    ("commit-failed-revert-failed", BEFORE, OVER, [FAILED], False),
    ("commit-failed-revert-failed", OVER, OVER, [COMMIT], True),  # committed after all
    ("commit-unknown", OVER, OVER, [COMMIT], False),
    ("commit-unknown", BEFORE, BEFORE, [], False),
    ("commit-unknown", {**BEFORE, "wan1_ifname": "eth9"}, BEFORE, [], True),  # neither before nor the layout
    ("not-rebooted", OVER, OVER, [COMMIT, READ], False),
    ("not-rebooted", OVER, OVER, [COMMIT, READ, REBOOT], False),  # a reboot after the proof is only noted
    ("not-rebooted", OVER, OVER, [COMMIT, REBOOT, READ], True),  # rebooted before the read
    ("not-rebooted", OVER, OVER, [COMMIT], True),  # no read that proves it
    ("no-reboot-seen", OVER, OVER, [COMMIT, REBOOT], False),
    ("no-reboot-seen", OVER, OVER, [COMMIT], False),
]


def state_text(values):
    return "".join(f"{key}={values[key]}\n" for key in sorted(values))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    router = os.path.join(build, "emulator", "portloom-router")
    processes = []
    with tempfile.TemporaryDirectory() as work:
        try:
            with open(os.path.join(work, "pw"), "w") as f:
                f.write("cases-pw\n")
            with open(os.path.join(work, "layout"), "w") as f:
                f.write(state_text(LAYOUT))
            routers, reports = [], []
            for index, (outcome, committed, live, events, _) in enumerate(CASES):
                for name, values in ((f"before{index}", BEFORE), (f"state{index}", committed),
                                     (f"live{index}", live)):
                    with open(os.path.join(work, name), "w") as f:
                        f.write(state_text(values))
                with open(os.path.join(work, f"emulator{index}.log"), "w") as f:
                    f.write("".join(f"portloom-router: port 1 {line}\n" for e in events for line in e.split("\n")))
                emulator = subprocess.Popen(
                    [router, "--listen", "127.0.0.1:0", "--password-file", os.path.join(work, "pw"), "--state",
                     os.path.join(work, f"live{index}")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                processes.append(emulator)
                line = emulator.stdout.readline().decode()
                if not line.startswith("listening on "):
                    raise SystemExit(f"emulator {index} did not start")
                proxied = f"proxied-{index}"  # a name only: the check never connects to it
                routers.append(f"{index} {proxied} {line.split()[-1]}\n")
                reports.append(json.dumps({"router": proxied, "outcome": outcome}) + "\n")
            with open(os.path.join(work, "routers"), "w") as f:
                f.writelines(routers)
            with open(os.path.join(work, "out.json"), "w") as f:
                f.writelines(reports)
            open(os.path.join(work, "proxy.log"), "w").close()
            result = subprocess.run([sys.executable, os.path.join(HERE, "soak-check.py"), work,
                                     os.path.join(work, "routers"), os.path.join(work, "pw"), "1"],
                                    capture_output=True, text=True, timeout=120)
        finally:
            for process in processes:
                process.terminate()
            for process in processes:
                process.wait()
    if result.returncode != 0 or "totals " not in result.stdout:
        print(result.stdout + result.stderr)
        return 1
    disagreeing = {int(m.group(1)) for m in re.finditer(r"^  DISAGREEMENT proxied-(\d+) ", result.stdout, re.M)}
    wrong = 0
    for index, (outcome, _, _, events, disagrees) in enumerate(CASES):
        ok = (index in disagreeing) == disagrees
        wrong += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {index:2} {outcome}: {'disagrees' if index in disagreeing else 'agrees'}")
    notes = re.findall(r"^    note: (.*)$", result.stdout, re.M)
    print("notes: " + "; ".join(notes))
    print(f"{wrong} failed")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
