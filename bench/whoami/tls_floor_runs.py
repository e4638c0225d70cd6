#!/usr/bin/env python3
"""Interleaved runs of korvanta, curl and the C floor (whoami_tls_floor) over HTTPS, with the
host's OpenSSL configuration and with OpenSSL's defaults (OPENSSL_CONF naming an empty file).

Usage: tls_floor_runs.py ROUNDS CLIENT FLOOR ENDPOINT TOKEN CERT
Every command trusts the one certificate file CERT (SSL_CERT_FILE; --cacert for curl). Each
round runs every command once, one after the other; ratios are taken per round and their median
shown. Wall time, processor time (user and system) and minor page faults come from the child's
own accounting; peak memory from GNU time in runs of their own (a child forked from this
interpreter would report the interpreter's peak). A command that fails ends the run.
"""
import os
import statistics
import subprocess
import sys
import tempfile

from trust_runs import ratio, run

def plan(client, floor, endpoint, token, cert, empty_conf):
    body = '{"version":"1.0","args":["whoami"]}'
    tools = {
        "korvanta": [client, "--endpoint", endpoint, "whoami"],
        "curl": ["curl", "-s", "--cacert", cert, "-X", "POST", "-H",
                 "Content-Type: application/json", "-H", f"Authorization: Bearer {token}",
                 "-d", body, f"{endpoint}/api/v1/cli"],
        "floor": [floor, endpoint.rsplit(":", 1)[1], token],
    }
    configurations = {"host": {}, "defaults": {"OPENSSL_CONF": empty_conf}}
    commands = {}
    for configuration, variables in configurations.items():
        for tool, argv in tools.items():
            commands[f"{tool} {configuration}"] = {
                "env": {"SSL_CERT_FILE": cert, **variables}, "argv": argv}
    return list(configurations), commands


def peak_kib(command):
    """The median peak resident size of three runs under GNU time."""
    environment = {k: v for k, v in os.environ.items() if k != "SSL_CERT_FILE"}
    environment.update(command["env"])
    peaks = []
    with tempfile.NamedTemporaryFile("r") as report:
        for _ in range(3):
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *command["argv"]],
                           env=environment, stdout=subprocess.DEVNULL, check=True)
            report.seek(0)
            peaks.append(int(report.read().split()[-1]))
    return statistics.median(peaks)


def main():
    rounds = int(sys.argv[1])
    with tempfile.NamedTemporaryFile(suffix=".cnf") as empty_conf:
        configurations, commands = plan(*sys.argv[2:7], empty_conf.name)
        figures = {name: [] for name in commands}
        for _ in range(rounds):
            for name, command in commands.items():
                figures[name].append(run(command))
        peaks = {name: peak_kib(command) for name, command in commands.items()}

    with open("/proc/loadavg") as file:
        load = " ".join(file.read().split()[:3])
    print(f"HTTPS whoami beside the C floor, by OpenSSL configuration, {rounds} interleaved "
          f"rounds (load {load}); medians, ratios per round")
    print(f"{'command':18}{'wall ms (min-max)':>24}{'cpu ms':>8}{'faults':>8}{'peak KiB':>10}"
          f"{'x floor':>9}{'cpu x f':>9}{'x curl':>8}{'cpu x c':>9}")
    for configuration in configurations:
        for tool in ("korvanta", "curl", "floor"):
            name = f"{tool} {configuration}"
            rows = figures[name]
            walls = [row[0] for row in rows]
            line = (f"{name:18}"
                    f"{f'{statistics.median(walls):.2f} ({min(walls):.2f}-{max(walls):.2f})':>24}"
                    f"{statistics.median(row[1] for row in rows):8.2f}"
                    f"{int(statistics.median(row[2] for row in rows)):8d}"
                    f"{int(peaks[name]):10d}")
            if tool != "floor":
                floor, curl = f"floor {configuration}", f"curl {configuration}"
                line += (f"{ratio(figures, name, floor, 0):9.2f}"
                         f"{ratio(figures, name, floor, 1):9.2f}")
                if tool == "korvanta":
                    line += (f"{ratio(figures, name, curl, 0):8.2f}"
                             f"{ratio(figures, name, curl, 1):9.2f}")
            print(line)


if __name__ == "__main__":
    main()
