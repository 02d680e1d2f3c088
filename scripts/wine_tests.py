#!/usr/bin/env python3
"""Runs the Windows build's tests under wine (`ctest --preset windows`) and runs
a failed test again, up to three times in all, only when its wine program
failed before any code of ours ran: its output shows that it lost the wine
server, or it ended having written nothing at all (every test of ours writes
a first line as it starts). Any other failure stands at once. The summary
names every test that was run again and how each try ended, so that a test
that fails only now and then is seen even when it passed in the end.

    python3 scripts/wine_tests.py [CTEST OPTIONS]   (e.g. -j2)

Run it with wine's environment set (WINEPREFIX, WINEDEBUG); it runs ctest in
the source folder, where the presets are. Exit status 0 when every test
passed in the end, 1 otherwise."""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

TRIES = 3
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-windows")

# What wine writes when a program's connection to its server breaks (its
# server_protocol_error and server_protocol_perror), as in
#   wine client error:2c: read: Connection reset by peer
SERVER_LOST = re.compile(r"wine client error:[0-9a-fA-F]+: ")


def wine_fault(output):
    """How a failed test's wine program failed before running code of ours,
    or None when the failure may be the test's own. Now and then wine ends a
    program with status 1 a few milliseconds after its start, having written
    nothing."""
    if SERVER_LOST.search(output):
        return "lost the wine server"
    if not output.strip():
        return "wrote nothing"
    return None


def run_tests(options, junit, numbers=None):
    """Runs ctest with `options`, only the tests `numbers` when given, and
    returns its exit status, the number of tests run and each test's
    (passed, output) by name."""
    command = ["ctest", "--preset", "windows", "--output-junit", junit] + options
    if numbers:
        command += ["-I", "0,0,0," + ",".join(str(n) for n in sorted(numbers))]
    status = subprocess.run(command, cwd=ROOT).returncode
    cases = ET.parse(junit).getroot().findall(".//testcase") if os.path.exists(junit) else []
    results = {}
    for case in cases:
        passed = case.find("failure") is None and case.get("status") != "fail"
        # Two tests of one name (two parameters printed alike) count as one,
        # failed when either failed.
        earlier, output = results.get(case.get("name"), (True, ""))
        results[case.get("name")] = (passed and earlier, output + (case.findtext("system-out") or ""))
    return status, len(cases), results


def failed_numbers():
    """The number of each test that failed in ctest's last run, by name."""
    numbers = {}
    path = os.path.join(BUILD, "Testing", "Temporary", "LastTestsFailed.log")
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as listing:
            for line in listing:
                number, _, name = line.rstrip("\n").partition(":")
                if number.isdigit():
                    numbers[name] = int(number)
    return numbers


def main(options):
    tries = {}  # test name: how each of its tries ended
    with tempfile.TemporaryDirectory() as work:
        status, count, results = run_tests(options, os.path.join(work, "try1.xml"))
        failed = {name for name, (passed, _) in results.items() if not passed}
        first_failed = set(failed)
        for name in failed:
            fault = wine_fault(results[name][1])
            if fault:
                tries[name] = [fault]
        retry = set(tries)
        for attempt in range(2, TRIES + 1):
            numbers = failed_numbers()
            again = {name: numbers[name] for name in retry if name in numbers}
            if not again:
                break
            print("\nwine_tests.py: try %d of %d for the tests whose wine program failed before running them: %s"
                  % (attempt, TRIES, ", ".join(sorted(again))), flush=True)
            _, _, rerun = run_tests(options, os.path.join(work, "try%d.xml" % attempt), again.values())
            retry = set()
            for name in again:
                if name not in rerun:
                    tries[name].append("not run")
                    continue
                passed, output = rerun[name]
                if passed:
                    failed.discard(name)
                    tries[name].append("passed")
                    continue
                fault = wine_fault(output)
                if fault:
                    retry.add(name)
                tries[name].append(fault or "failed")

    print("\nwine_tests.py: %d tests, %d failed in the end" % (count, len(failed)))
    if tries:
        print("Run again because their wine program failed before running them (how each try ended):")
        for name in sorted(tries):
            print("  %s: %s" % (name, ", ".join(tries[name])))
    else:
        print("No test was run again.")
    if failed:
        print("Failed:")
        for name in sorted(failed):
            print("  " + name)
    # A ctest that failed with no failed test (a test program that could not
    # be listed, no tests at all) fails the stage too.
    return 0 if results and not failed and (status == 0 or first_failed) else 1

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
