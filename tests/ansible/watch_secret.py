"""Looks for a secret in the command line and environment of every process until a stop file appears.

    python3 watch_secret.py SECRET_FILE STOP_FILE REPORT_FILE

The secret is read from a file, so it is on no command line of its own. Every process found holding it is written to
REPORT_FILE, one line each: PID, where (cmdline or environ) and its command line with the secret masked.
"""
import os
import sys
import time

secret = open(sys.argv[1], 'rb').read().split(b'\n')[0]
stop, report = sys.argv[2], sys.argv[3]
me = str(os.getpid())
found = {}
while not os.path.exists(stop):
    for pid in os.listdir('/proc'):
        if not pid.isdigit() or pid == me:
            continue
        for where in ('cmdline', 'environ'):
            try:
                with open('/proc/%s/%s' % (pid, where), 'rb') as f:
                    data = f.read()
            except OSError:
                continue
            if secret in data and (pid, where) not in found:
                try:
                    with open('/proc/%s/cmdline' % pid, 'rb') as f:
                        cmdline = f.read().replace(secret, b'***').replace(b'\0', b' ')
                except OSError:
                    cmdline = b'?'
                found[(pid, where)] = cmdline
    time.sleep(0.005)
with open(report, 'wb') as f:
    for (pid, where), cmdline in sorted(found.items()):
        f.write(b'%s %s %s\n' % (pid.encode(), where.encode(), cmdline))
