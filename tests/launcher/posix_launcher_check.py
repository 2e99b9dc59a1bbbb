#!/usr/bin/env python3
"""Checks the Linux build of the launcher as a program.

Usage: posix_launcher_check.py SHIPPED_LAUNCHER BAD_TOKEN_LAUNCHER

The shipped launcher, copied into a folder whose name holds a space, starts the
pitwarden-service beside it from any current directory, passes its arguments on and ends with
the service's status; a failure is reported on standard error, with the service's last lines of
standard error (which also pass through as written), and so is a service that is missing. A
launcher whose template holds a token of an unknown type runs nothing and ends with -1 (255 to
its parent).
"""
import os
import shutil
import subprocess
import sys
import tempfile

SERVICE = """#!/bin/sh
echo "service args: $*"
[ "$1" = 0 ] || echo "cannot start: status $1" >&2
exit "$1"
"""


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=60)
    print(f"$ {args}: status {done.returncode}\n  stdout {done.stdout!r}\n  stderr {done.stderr!r}")
    return done


def main():
    shipped, bad = sys.argv[1:3]
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "pit warden")
        os.mkdir(home)
        launcher = os.path.join(home, "Pitwarden")
        shutil.copy(shipped, launcher)
        service = os.path.join(home, "pitwarden-service")
        with open(service, "w") as f:
            f.write(SERVICE)
        os.chmod(service, 0o755)

        done = run([launcher, "0", "a", "b c"], cwd=scratch)
        expect(done.returncode == 0, "status 0 is passed on")
        expect(done.stdout == "service args: 0 a b c\n", "arguments are appended unquoted")
        expect(done.stderr == "", "nothing is reported for status 0")

        done = run([launcher, "3"], cwd="/")
        expect(done.returncode == 3, "status 3 is passed on")
        expect(done.stderr == f'cannot start: status 3\nError: Executing\n"{service}" 3\nfailed.'
               '\n\nExit status 3.\nThe last lines of its standard error:\ncannot start: status 3\n',
               "a failure is reported with the command and the service's standard error")

        os.remove(service)
        done = run([launcher], cwd="/")
        expect(done.returncode == 127, "a missing service is the shell's status 127")
        box = done.stderr.partition("Error: ")[2]
        expect(box.startswith(f'Executing\n"{service}"\nfailed.\n\nExit status 127.\nThe last '
                              'lines of its standard error:\n') and "not found" in box,
               "a missing service is reported with the shell's words")

        done = run([bad], cwd=scratch)
        expect(done.returncode == 255, "an unknown token type ends with -1")
        expect("SHOULD-NOT-RUN" not in done.stdout, "nothing runs after an unknown token type")
        expect(done.stderr == 'Error: Error in string substitution:\n\nCannot handle type of token '
               '"bogus:x" - it is unknown\n', "the unknown token type is reported")

    for failure in failures:
        print(f"FAIL: {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
