#!/usr/bin/env python3
"""Runs the example debugger client with --trace against the example debugging host and checks the
annotated conversation of the protocol page against the packets of that run: every packet the
page shows must be the run's packet of that name, byte for byte, except the values that change from
run to run (a variable's value, the system time), whose packets must agree in length."""

import re
import subprocess
import sys

# Packets whose bytes hold values of the run: compared by length only.
VARYING = {"getVariableReply", "breakpointStateMessage"}
HEX = re.compile(r"^[0-9A-F]{2}$")


def packets_of_trace(text):
    """(direction, name, bytes) for every packet of a --trace run, in order."""
    found, lines = [], text.splitlines()
    for i, line in enumerate(lines):
        match = re.match(r"^([<>]) (\w+)$", line)
        if match and i + 1 < len(lines):
            found.append((match.group(1), match.group(2), bytes.fromhex(lines[i + 1].strip())))
    return found


def packets_of_page(text):
    """The same for the annotated conversation: the hex tokens at the start of each field line."""
    block = text.split("## A conversation", 1)[1].split("```text", 1)[1].split("```", 1)[0]
    found = []
    for line in block.splitlines():
        match = re.match(r"^([<>]) (\w+)", line)
        if match:
            found.append([match.group(1), match.group(2), bytearray()])
            continue
        if not found or not line.strip():
            continue
        for token in line.split():
            if not HEX.match(token):
                break
            found[-1][2].append(int(token, 16))
    return [(direction, name, bytes(data)) for direction, name, data in found]


def main():
    client, host, page = sys.argv[1:4]
    run = subprocess.run([sys.executable, client, "--host", host, "--trace"], capture_output=True, text=True,
                         timeout=120)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0 or "debugger client ok" not in run.stdout:
        print("the debugger conversation failed")
        return 1
    traced = packets_of_trace(run.stdout)
    shown = packets_of_page(open(page, encoding="utf-8").read())
    if not shown:
        print("the protocol page shows no conversation")
        return 1
    failures = 0
    position = 0
    for direction, name, data in shown:
        # The page leaves packets out (the second read, the write): find the next of that name.
        while position < len(traced) and traced[position][:2] != (direction, name):
            position += 1
        if position == len(traced):
            print("the page shows %s %s, which the run does not send there" % (direction, name))
            return 1
        actual = traced[position][2]
        position += 1
        same = len(actual) == len(data) if name in VARYING else actual == data
        if not same:
            failures += 1
            print("%s %s differs from the run:\n  page %s\n  run  %s" % (direction, name, data.hex(" "),
                                                                       actual.hex(" ")))
    if failures:
        return 1
    print("the protocol page's conversation matches the run (%d packets)" % len(shown))
    return 0


if __name__ == "__main__":
    sys.exit(main())
