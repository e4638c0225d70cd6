#!/usr/bin/env python3
"""Paired runs of a sort and its peer, in-process and as whole processes, side by side.

Reads a JSON description from the file named by its one argument:
  {"title": "...", "input": "versions.txt", "rounds": 7,
   "ours": {"name": "zodider", "in_process": [...], "in_process_format": "benchmark",
            "whole": [...]},
   "peer": {"name": "...", "in_process": [...], "whole": [...]},
   "baseline": {"name": "previous build", "whole": [...]}}      (optional)
An in-process command prints "WALL_MS CPU_MS" for one measured parse-and-sort (the peer after its
warm-up), or Google Benchmark JSON when its format is "benchmark". A whole-process command reads
the input on standard input and prints the sorted list. Each round runs ours and the peer one
after the other, so both see the same machine load; a ratio is taken per round.
Wall time comes first; processor time is user plus system time of every thread, page faults
are the minor faults of the whole process. A baseline, when given, sorts the same input once
and its output must be byte-identical to ours.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def in_process(command, form):
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    if form == "benchmark":
        runs = [b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"]
        return runs[0]["real_time"], runs[0]["cpu_time"]
    wall, cpu = out.split()
    return float(wall), float(cpu)


def whole(command, input_path):
    # Peak memory through GNU time: a child forked from this interpreter would report the
    # interpreter's own peak when that is larger.
    with open(input_path, "rb") as stdin, tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M %R", "-o", peak.name, *command],
                                   stdin=stdin, stdout=subprocess.PIPE)
        output = process.stdout.read()
        _, status, usage = os.wait4(process.pid, 0)
        wall = (time.perf_counter() - start) * 1000
        peak_kib, faults = (int(field) for field in peak.read().split()[-2:])
    if status != 0:
        sys.exit(f"{command[0]} failed with status {status}")
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, peak_kib / 1024, faults, output


def spread(values, digits=1):
    return (f"{statistics.median(values):8.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


def main():
    with open(sys.argv[1]) as file:
        plan = json.load(file)
    sides = [plan["ours"], plan["peer"]]
    rounds = plan["rounds"]
    figures = {(side["name"], mode): [] for side in sides for mode in ("in", "whole")}
    outputs = {}
    for _ in range(rounds):
        for side in sides:
            figures[(side["name"], "in")].append(
                in_process(side["in_process"], side.get("in_process_format")))
        for side in sides:
            wall, cpu, peak, faults, output = whole(side["whole"], plan["input"])
            figures[(side["name"], "whole")].append((wall, cpu, peak, faults))
            outputs[side["name"]] = output

    size = os.path.getsize(plan["input"]) / 2**20
    count = sum(1 for _ in open(plan["input"], "rb"))
    ours, peer = (side["name"] for side in sides)
    print(f"{plan['title']}: {count} versions, input {size:.2f} MiB, {rounds} paired rounds")
    print(f"{'':26}{'wall ms, median (min-max)':>30}{'CPU ms':>10}{'peak MiB':>10}"
          f"{'faults':>10}")
    met = True
    for mode, label in (("in", "in-process"), ("whole", "whole process")):
        for name in (ours, peer):
            rows = figures[(name, mode)]
            memory = (f"{max(r[2] for r in rows):10.1f}{statistics.median(r[3] for r in rows):10.0f}"
                      if mode == "whole" else "")
            print(f"{label + ', ' + name:26}{spread([r[0] for r in rows]):>30}"
                  f"{statistics.median(r[1] for r in rows):10.1f}{memory}")
        ratios = [o[0] / p[0] for o, p in zip(figures[(ours, mode)], figures[(peer, mode)])]
        enough = statistics.median(ratios) <= 0.1
        met = met and enough
        print(f"{'  ' + ours + ' / ' + peer + ', wall':26}{spread(ratios, 3):>30}x"
              f"   goal <= 0.1x: {'met' if enough else 'MISSED'}")
    peak = max(r[2] for r in figures[(ours, "whole")])
    small = peak <= 10 * size
    print(f"peak memory of {ours}: {peak:.1f} MiB = {peak / size:.1f}x the input"
          f" (goal <= 10x: {'met' if small else 'MISSED'})")
    same = outputs[ours] == outputs[peer]
    print(f"sorted outputs identical: {'yes' if same else 'NO'}")
    if "baseline" in plan:
        *_, output = whole(plan["baseline"]["whole"], plan["input"])
        unchanged = output == outputs[ours]
        print(f"output identical to {plan['baseline']['name']}: {'yes' if unchanged else 'NO'}")
        same = same and unchanged
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
