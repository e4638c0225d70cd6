#!/usr/bin/env python3
"""Interleaved runs of korvanta and curl over HTTPS, by how trust is given.

Usage: trust_runs.py ROUNDS CLIENT ENDPOINT TOKEN CERT BUNDLE FOLDER
CERT is the server's certificate file, BUNDLE a bundle file holding it (or "" to leave the
bundle out), FOLDER a hashed CA folder holding it (or ""). korvanta gets the trust through
SSL_CERT_FILE or SSL_CERT_DIR, curl through --cacert or --capath. Each round runs every command
once, one after the other, so that all see the same machine load; ratios are taken per round and
their median shown. Wall time, processor time (user and system) and minor page faults come from
the child's own accounting. A command that fails ends the run.
"""
import os
import statistics
import subprocess
import sys
import time


# The variables that give trust: each command gets only the one its row names.
TRUST_VARIABLES = ("SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE")


def run(command):
    environment = {k: v for k, v in os.environ.items() if k not in TRUST_VARIABLES}
    environment.update(command["env"])
    start = time.perf_counter()
    process = subprocess.Popen(command["argv"], env=environment, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = (time.perf_counter() - start) * 1000
    if status != 0:
        sys.exit(f"{' '.join(command['argv'])} failed with status {status}")
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_minflt


def ratio(figures, a, b, field):
    return statistics.median(x[field] / y[field] for x, y in zip(figures[a], figures[b]))


def plan(client, endpoint, token, cert, bundle, folder):
    body = '{"version":"1.0","args":["whoami"]}'
    curl = ["curl", "-s", "-X", "POST", "-H", "Content-Type: application/json", "-H",
            f"Authorization: Bearer {token}", "-d", body, f"{endpoint}/api/v1/cli"]
    korvanta = [client, "--endpoint", endpoint, "whoami"]
    trusts = {"file": ({"SSL_CERT_FILE": cert}, ["--cacert", cert])}
    if bundle:
        trusts["bundle"] = ({"SSL_CERT_FILE": bundle}, ["--cacert", bundle])
    if folder:
        trusts["folder"] = ({"SSL_CERT_DIR": folder}, ["--capath", folder])
    commands = {}
    for trust, (variables, options) in trusts.items():
        commands[f"korvanta {trust}"] = {"env": variables, "argv": korvanta}
        commands[f"curl {trust}"] = {"env": {}, "argv": curl[:2] + options + curl[2:]}
    return list(trusts), commands


def main():
    rounds = int(sys.argv[1])
    trusts, commands = plan(*sys.argv[2:8])
    names = list(commands)
    figures = {name: [] for name in names}
    for _ in range(rounds):
        for name in names:
            figures[name].append(run(commands[name]))

    load = "?"
    if os.path.exists("/proc/loadavg"):
        with open("/proc/loadavg") as file:
            load = " ".join(file.read().split()[:3])
    print(f"HTTPS whoami by how trust is given, {rounds} interleaved rounds (load {load})")
    print(f"{'command':18}{'wall ms, median (min-max)':>28}{'cpu ms':>8}{'faults':>8}"
          f"{'x 1 cert':>10}{'x curl':>8}{'cpu x c':>9}{'faults x c':>11}")
    for trust in trusts:
        for tool in ("korvanta", "curl"):
            name = f"{tool} {trust}"
            rows = figures[name]
            walls = [row[0] for row in rows]
            spread = f"{statistics.median(walls):.2f} ({min(walls):.2f}-{max(walls):.2f})"
            line = (f"{name:18}{spread:>28}"
                    f"{statistics.median(row[1] for row in rows):8.2f}"
                    f"{int(statistics.median(row[2] for row in rows)):8d}")
            if tool == "korvanta":
                peer = f"curl {trust}"
                line += (f"{ratio(figures, name, 'korvanta file', 0):10.2f}"
                         f"{ratio(figures, name, peer, 0):8.2f}{ratio(figures, name, peer, 1):9.2f}"
                         f"{ratio(figures, name, peer, 2):11.2f}")
            print(line)


if __name__ == "__main__":
    main()
