#!/usr/bin/env python3
"""Runs the Windows build's tests under wine (`ctest --preset windows`) and runs
a failed test again, up to three times in all, only when its output shows
that its wine program lost the wine server. Any other failure stands at once.
The summary names every test that was run again and how each try ended, so
that a test that fails only now and then is seen even when it passed in the
end.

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
        lost = {name for name in failed if SERVER_LOST.search(results[name][1])}
        for name in lost:
            tries[name] = ["lost the wine server"]
        for attempt in range(2, TRIES + 1):
            numbers = failed_numbers()
            again = {name: numbers[name] for name in lost if name in numbers}
            if not again:
                break
            print("\nwine_tests.py: try %d of %d for the tests whose wine program lost its server: %s"
                  % (attempt, TRIES, ", ".join(sorted(again))), flush=True)
            _, _, rerun = run_tests(options, os.path.join(work, "try%d.xml" % attempt), again.values())
            lost = set()
            for name in again:
                passed, output = rerun.get(name, (False, ""))
                if passed:
                    failed.discard(name)
                    tries[name].append("passed")
                elif SERVER_LOST.search(output):
                    lost.add(name)
                    tries[name].append("lost the wine server")
                else:
                    tries[name].append("failed")

    print("\nwine_tests.py: %d tests, %d failed in the end" % (count, len(failed)))
    if tries:
        print("Run again because their wine program lost the wine server (how each try ended):")
        for name in sorted(tries):
            print("  %s: %s" % (name, ", ".join(tries[name])))
    else:
        print("No test lost the wine server.")
    if failed:
        print("Failed:")
        for name in sorted(failed):
            print("  " + name)
    # A ctest that failed with no failed test (a test program that could not
    # be listed, no tests at all) fails the stage too.
    return 0 if results and not failed and (status == 0 or first_failed) else 1

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
