#!/usr/bin/env python3
"""Paired, interleaved start-up runs: every round runs each command once, in an order that rotates
from round to round, so that all see the same machine load. Prints, per command, the median wall
time, processor time (user and system) and minor page faults (from wait4), and the wall-time
ratio to the first command's, the floor.

Usage: paired.py ROUNDS NAME COMMAND [NAME COMMAND...]   (COMMAND split on white space)
"""
import os
import statistics
import subprocess
import sys
import time


def run_once(argv):
    """One run: wall ms, processor ms, minor page faults."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = (time.perf_counter() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"paired.py: {' '.join(argv)} failed")
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_minflt


def main():
    if len(sys.argv) < 4 or len(sys.argv) % 2 != 0:
        sys.exit(__doc__.strip().splitlines()[-1])
    rounds = int(sys.argv[1])
    pairs = list(zip(sys.argv[2::2], sys.argv[3::2]))
    names = [name for name, _ in pairs]
    commands = {name: command.split() for name, command in pairs}
    samples = {name: [] for name in names}
    for warmup in range(10):
        for name in names:
            run_once(commands[name])
    for round_number in range(rounds):
        shift = round_number % len(names)
        for name in names[shift:] + names[:shift]:
            samples[name].append(run_once(commands[name]))

    def median(name, index):
        return statistics.median(sample[index] for sample in samples[name])

    floor = median(names[0], 0)
    print(f"{'command':<22} {'wall ms':>9} {'x floor':>8} {'cpu ms':>8} {'minor faults':>13}")
    for name in names:
        print(f"{name:<22} {median(name, 0):9.3f} {median(name, 0) / floor:8.2f} "
              f"{median(name, 1):8.3f} {median(name, 2):13.0f}")


if __name__ == "__main__":
    main()
