#!/usr/bin/env python3
"""Opens and closes a pty every PERIOD milliseconds (default 50) until stopped, as terminals, probers and
other programs' tests do on a busy machine: each close frees a /dev/pts number for the next pty, whoever
makes it. A pty of ours that receives bytes was opened by another program (through a name it kept for a
pty that had gone): that is said on standard error, with what came."""
import os
import select
import signal
import sys
import time

period = (int(sys.argv[1]) if len(sys.argv) > 1 else 50) / 1000.0
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
try:
    while True:
        master, slave = os.openpty()
        name = os.ttyname(slave)
        # Held for the period like a program's own terminal; bytes written into it by anyone else show.
        deadline = time.monotonic() + period
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([master], [], [], left)
            if not ready:
                break
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if data:
                print(f"pty-churn: {name} got {data!r} from another program", file=sys.stderr, flush=True)
        os.close(slave)
        os.close(master)
except SystemExit:
    pass
