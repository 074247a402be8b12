#!/usr/bin/env python3
"""Runs one command and prints its wall time and the peak resident size of the process it
ends as (for `wine PROGRAM.exe`, the Windows program's process), for the qirpack
benchmarks: `qirpack_measure.py LABEL COMMAND...` prints `LABEL: 12.34 s, 19.8 MB peak`.
The command's output is dropped; a failed command stops the benchmark."""

import os
import sys
import time

label, command = sys.argv[1], sys.argv[2:]
start = time.monotonic()
# Spawned and waited for by hand: wait4 gives the one process's own resource use.
null = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_RDWR, 0) for fd in (0, 1, 2)]
pid = os.posix_spawnp(command[0], command, os.environ, file_actions=null)
_, status, usage = os.wait4(pid, 0)
seconds = time.monotonic() - start
if os.waitstatus_to_exitcode(status) != 0:
    sys.exit(f"{label}: {' '.join(command)} failed with status {os.waitstatus_to_exitcode(status)}")
# ru_maxrss is in kilobytes on Linux.
print(f"{label}: {seconds:.2f} s, {usage.ru_maxrss / 1024:.1f} MB peak", flush=True)
