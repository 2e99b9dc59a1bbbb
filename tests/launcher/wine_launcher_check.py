#!/usr/bin/env python3
"""Checks a Windows build of the launcher under Wine.

Usage: wine_launcher_check.py WINDOWS_BUILD_DIR CHECK
       wine_launcher_check.py --prepare

Every launcher runs with Wine's relay trace limited to MessageBoxA, system and ExitProcess, so
each check sees the message boxes (owner, text, caption, style), the command handed to the
command processor and the exit code of the launcher process itself, besides what the command
printed and the exit status a POSIX parent sees. A Windows parent's view comes from the probe,
which starts a launcher with CreateProcess and prints GetExitCodeProcess as a signed number.

The launcher hands system() its command in one more pair of double quotes, which the command
processor takes off again (see handed()); the failure box shows the command without them, then
why it failed: its exit status and the last lines of its standard error.

--prepare writes what the checks read from the registry (run once per Wine prefix, before the
checks): the relay filter and test values under HKEY_CURRENT_USER, one of them longer than the
launcher's 256-byte value buffer.

Wine is the loader named by PITWARDEN_WINE (tests/support/windows_runtime.py sets it).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

WINE = os.environ.get("PITWARDEN_WINE", "wine")

RELAY_FILTER = "user32.MessageBoxA;msvcrt.system;kernel32.ExitProcess"
REG_KEY = r"HKCU\Software\PwTest"
REG_DIR = r"C:\Pw Test"
REG_LONG = "L" * 300
PREFIX = "Error in string substitution:\n\n"
NOTHING_ON_STDERR = "\n\nExit status %d.\nIt wrote nothing to its standard error."
STDERR_HEADING = "\nThe last lines of its standard error:\n"

STRING = r'[0-9a-fA-F]+ "((?:[^"\\]|\\.)*)"'
CALL = re.compile(r"^([0-9a-f]+):Call (user32\.MessageBoxA|msvcrt\.system|KERNEL32\.ExitProcess)\((.*)\) ret=[0-9a-f]+$")
BOX_ARGS = re.compile(r"^([0-9a-f]+)," + STRING + "," + STRING + r",([0-9a-f]+)$")
SYSTEM_ARGS = re.compile(r"^" + STRING + r"$")


def unescape(text):
    """Undoes the escaping of Wine's debug strings."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        if n == "x":
            out.append(chr(int(text[i + 2:i + 4], 16)))
            i += 4
            continue
        out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
        i += 2
    return "".join(out)


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


class Run:
    """One run of a Windows program under Wine, with what the relay trace showed."""

    def __init__(self, args, cwd=None, env=None):
        environment = dict(os.environ)
        environment.pop("PW_TEST_MISSING", None)
        environment.update(env or {})
        environment["WINEDEBUG"] = "+relay"
        done = subprocess.run([WINE, *args], cwd=cwd, env=environment, capture_output=True,
                              timeout=240)
        self.status = done.returncode
        self.stdout = done.stdout.decode("latin-1").replace("\r\n", "\n")
        # What reached standard error, the relay trace's lines among it.
        self.stderr_lines = done.stderr.decode("latin-1").replace("\r\n", "\n").splitlines()
        self.boxes, self.commands, self.exits = [], [], {}
        launcher_threads = set()
        for line in done.stderr.decode("latin-1").splitlines():
            match = CALL.match(line)
            if not match:
                continue
            thread, function, arguments = match.groups()
            if function == "user32.MessageBoxA":
                box = BOX_ARGS.match(arguments)
                expect(box, f"unexpected MessageBoxA arguments: {arguments}")
                owner, text, caption, style = box.groups()
                self.boxes.append((int(owner, 16), unescape(text), unescape(caption),
                                   int(style, 16)))
                launcher_threads.add(thread)
            elif function == "msvcrt.system":
                if int(arguments.split(" ")[0], 16) == 0:
                    continue  # system(NULL): asks whether there is a command processor
                command = SYSTEM_ARGS.match(arguments)
                expect(command, f"unexpected system arguments: {arguments}")
                self.commands.append(unescape(command.group(1)))
                launcher_threads.add(thread)
            else:
                self.exits[thread] = int(arguments, 16)
        # The launcher's own exit code, as Windows holds it (32 bits).
        codes = {self.exits.get(thread) for thread in launcher_threads}
        self.exit_code = codes.pop() if len(codes) == 1 else None
        print(f"$ {WINE} {' '.join(args)}\n  POSIX status {self.status}, launcher exit code "
              f"{self.exit_code}\n  commands {self.commands}\n  boxes {self.boxes}\n"
              f"  output {self.stdout!r}")

    def expect_boxes(self, *texts):
        expect(self.boxes == [(0, text, "Error", 0) for text in texts],
               f"message boxes {self.boxes}, expected {texts} with no owner, caption Error, "
               "style 0")


def handed(command):
    """The line system() receives for a command: the command processor takes the first and the
    last double quote off a line that holds special characters or more than two quotes, so the
    launcher adds a pair for it to take."""
    return f'"{command}"'


def winepath(path):
    done = subprocess.run([WINE, "winepath", "-w", path], capture_output=True, check=True)
    return done.stdout.decode().strip()


class Checks:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.tests = os.path.join(self.build, "tests", "launcher")

    def exe(self, name):
        return os.path.join(self.tests, name + ".exe")

    def probe(self, *command_line, cwd=None, env=None):
        """Runs a command line from a Windows parent; returns (run, exit code it saw)."""
        run = Run([self.exe("launcher-probe"), "run", *command_line], cwd=cwd, env=env)
        seen = re.search(r"^exit code: (-?\d+)$", run.stdout, re.M)
        expect(seen, "the probe did not report an exit code")
        return run, int(seen.group(1))

    def check_env(self):
        run = Run([self.exe("launcher-env")], env={"PW_TEST_VALUE": "hello world"})
        command = "cmd /c echo env=[hello world] dflt=[fallback] miss=[]"
        expect(run.commands == [handed(command)], "env tokens expanded wrongly")
        expect("env=[hello world] dflt=[fallback] miss=[]\n" in run.stdout, "command output")
        run.expect_boxes(PREFIX + 'Enviroment variable "PW_TEST_MISSING" does not exist')
        expect(run.status == 0 and run.exit_code == 0, "exit status is not 0")

    def check_reg(self):
        run = Run([self.exe("launcher-reg")])
        expect(run.commands == [handed(rf"cmd /c echo reg=[{REG_DIR}] none=[none]")],
               "registry tokens expanded wrongly")
        expect(f"reg=[{REG_DIR}] none=[none]\n" in run.stdout, "command output")
        run.expect_boxes()
        expect(run.status == 0, "exit status is not 0")

        # A value longer than the buffer is a failed read: the default stands in for it, and
        # without one the message is shown and the command still runs.
        run = Run([self.exe("launcher-reg-long")])
        expect(run.commands == [handed("cmd /c echo long=[short] nodef=[]")],
               "a registry value too long to read")
        expect("long=[short] nodef=[]\n" in run.stdout, "command output")
        run.expect_boxes(PREFIX + r'Registry value "Long" in subKey "Software\PwTest" does not '
                         "exist or cannot be opened")
        expect(run.status == 0 and run.exit_code == 0, "exit status is not 0")

    def check_app(self):
        folder = winepath(self.tests)
        own = folder + "\\launcher-app.exe"
        started_by_path = Run([self.exe("launcher-app"), "a"])
        expect(started_by_path.commands ==
               [handed(f"cmd /c echo path=[{folder}] name=[launcher-app] own=[{own}] a")],
               "app tokens or marker from a launcher started by its full path")
        expect(f"path=[{folder}]" in started_by_path.stdout, "command output")

        # Started by its bare name, the launcher finds itself on the search path...
        with tempfile.TemporaryDirectory() as elsewhere:
            run, code = self.probe("launcher-app", cwd=elsewhere, env={"WINEPATH": folder})
            expect(f"own=[{own}]" in run.stdout and code == 0,
                   "marker of a launcher found on the search path")
            # ...and without it there, the marker is its name with the suffix.
            run, code = self.probe("launcher-app", cwd=elsewhere)
            expect("own=[launcher-app.exe]" in run.stdout and f"path=[{folder}]" in run.stdout,
                   "marker of a launcher not on the search path")

    def check_status(self):
        ok = Run([self.exe("launcher-exit"), "0"])
        expect(ok.commands == [handed("cmd /c exit 0")], "command with argument")
        ok.expect_boxes()
        expect(ok.status == 0 and ok.exit_code == 0, "a command that exits 0 gives 0")

        failed = Run([self.exe("launcher-exit"), "1"])
        failed.expect_boxes("Executing\ncmd /c exit 1\nfailed.\n\nExit status 1.\nIt wrote nothing "
                            "to its standard error.")
        expect(failed.status == 1 and failed.exit_code == 1, "a command that exits 1 gives 1")
        _, code = self.probe("launcher-exit", "1")
        expect(code == 1, f"a Windows parent sees {code}, not 1")

    def check_unknown(self):
        run = Run([self.exe("launcher-bad")])
        expect(run.commands == [] and "SHOULD-NOT-RUN" not in run.stdout, "a command ran")
        run.expect_boxes(PREFIX + 'Cannot handle type of token "bogus:x" - it is unknown')
        # -1 is the process's exit code; a POSIX parent gets its low eight bits.
        expect(run.exit_code == 0xFFFFFFFF, f"exit code {run.exit_code}, not -1")
        expect(run.status == 255, f"POSIX status {run.status}, not 255")
        _, code = self.probe("launcher-bad")
        expect(code == -1, f"a Windows parent sees {code}, not -1")

    def check_args(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("one.pwt", "two.pwt", "other.txt"):
                open(os.path.join(folder, name), "w").close()
            run = Run([self.exe("launcher-args"), "*.pwt", "a b"], cwd=folder)
            expect(len(run.commands) == 1, "no command ran")
            words = run.commands[0].removeprefix('"').removesuffix('"').split(" ")
            expect(words[:4] == ["cmd", "/c", "echo", "args:"], "template")
            expect(sorted(words[4:6]) == ["one.pwt", "two.pwt"] and words[6:] == ["a", "b"],
                   "wildcards are expanded, quotes are not put back")

    def check_shipped(self):
        with tempfile.TemporaryDirectory() as scratch:
            home = os.path.join(scratch, "pit warden")
            os.mkdir(home)
            elsewhere = os.path.join(scratch, "elsewhere")
            os.mkdir(elsewhere)
            shutil.copy(os.path.join(self.build, "launcher", "Pitwarden.exe"), home)
            shutil.copy(self.exe("launcher-probe"), os.path.join(home, "pitwarden-service.exe"))
            service = winepath(os.path.join(home, "pitwarden-service.exe"))
            launcher = os.path.join(home, "Pitwarden.exe")

            run = Run([launcher, "exit", "0", "x", "y z"], cwd=elsewhere)
            expect(run.commands == [handed(f'"{service}" exit 0 x y z')], "shipped template")
            expect("probe args: [x] [y] [z]\n" in run.stdout, "the service beside it ran")
            run.expect_boxes()
            expect(run.status == 0, "exit status is not 0")

            run = Run([launcher, "exit", "7"], cwd=elsewhere)
            run.expect_boxes(f'Executing\n"{service}" exit 7\nfailed.{NOTHING_ON_STDERR % 7}')
            expect(run.status == 7 and run.exit_code == 7, "the service's status is passed on")

    def check_folders(self):
        """The shipped launcher in folders whose names the command processor reads specially,
        with arguments that hold blanks and quotes: the service beside it gets them all."""
        folders = ("pit warden", "Program Files (x86)", "x (1)", "a&b", "c^d", "50% p%q")
        with tempfile.TemporaryDirectory() as scratch:
            elsewhere = os.path.join(scratch, "elsewhere")
            os.mkdir(elsewhere)
            root = winepath(scratch)
            for name in folders:
                home = os.path.join(scratch, name)
                os.mkdir(home)
                shutil.copy(os.path.join(self.build, "launcher", "Pitwarden.exe"), home)
                shutil.copy(self.exe("launcher-probe"),
                            os.path.join(home, "pitwarden-service.exe"))
                service = f"{root}\\{name}\\pitwarden-service.exe"
                launcher = os.path.join(home, "Pitwarden.exe")

                run = Run([launcher, "exit", "0", "x", "y z", '"p q"', 'a"b'], cwd=elsewhere)
                expect(run.commands == [handed(f'"{service}" exit 0 x y z "p q" a"b')],
                       f"command handed on from {name}")
                expect("probe args: [x] [y] [z] [p q] [ab]\n" in run.stdout,
                       f"the service in {name} did not run with the arguments")
                run.expect_boxes()
                expect(run.status == 0 and run.exit_code == 0, f"exit status from {name}")

            # A failing service in the usual install folder: its status is passed on and the
            # box shows the command as it was built.
            home = os.path.join(scratch, "Program Files (x86)")
            run = Run([os.path.join(home, "Pitwarden.exe"), "exit", "7", "a b"], cwd=elsewhere)
            service = f"{root}\\Program Files (x86)\\pitwarden-service.exe"
            expect("probe args: [a] [b]\n" in run.stdout, "the failing service ran")
            run.expect_boxes(f'Executing\n"{service}" exit 7 a b\nfailed.{NOTHING_ON_STDERR % 7}')
            expect(run.status == 7 and run.exit_code == 7, "the service's status is passed on")

    def check_failures(self):
        """The shipped launcher says why its service failed: a missing service in the command
        processor's words, a service that ends at once in the last lines of its standard error,
        which also reach the console as written."""
        with tempfile.TemporaryDirectory() as scratch:
            home = os.path.join(scratch, "pit warden")
            elsewhere = os.path.join(scratch, "elsewhere")
            os.mkdir(home)
            os.mkdir(elsewhere)
            shutil.copy(os.path.join(self.build, "launcher", "Pitwarden.exe"), home)
            launcher = os.path.join(home, "Pitwarden.exe")
            service = winepath(os.path.join(home, "pitwarden-service.exe"))

            # The command processor ends with 9009 for a command it cannot find.
            run = Run([launcher, "a"], cwd=elsewhere)
            head = f'Executing\n"{service}" a\nfailed.\n\nExit status 9009.{STDERR_HEADING}'
            expect(len(run.boxes) == 1 and run.boxes[0][1].startswith(head) and
                   len(run.boxes[0][1]) > len(head), "a missing service's box")
            said = run.boxes[0][1][len(head):].splitlines()
            expect(said[-1] in run.stderr_lines, "the command processor's words reach the console")
            expect(run.exit_code == 9009, "a missing service's status")

            shutil.copy(self.exe("launcher-probe"), os.path.join(home, "pitwarden-service.exe"))
            run = Run([launcher, "fail", "3", "starting", "cannot-read-hosts.txt"], cwd=elsewhere)
            run.expect_boxes(f'Executing\n"{service}" fail 3 starting cannot-read-hosts.txt\n'
                             f'failed.\n\nExit status 3.{STDERR_HEADING}starting\n'
                             'cannot-read-hosts.txt')
            expect("starting" in run.stderr_lines and "cannot-read-hosts.txt" in run.stderr_lines,
                   "the service's standard error reaches the console")
            expect(run.status == 3 and run.exit_code == 3, "the service's status is passed on")

            # The real service, where this build has one, started in a folder without its files.
            real = os.path.join(self.build, "service", "pitwarden-service.exe")
            if os.path.exists(real):
                shutil.copy(real, home)
                run = Run([launcher], cwd=elsewhere)
                # 78: a file or setting the service cannot work with.
                expect(len(run.boxes) == 1 and run.status == 78, "the service without its files")
                text = run.boxes[0][1]
                expect(text.startswith(f'Executing\n"{service}"\nfailed.\n\nExit status 78.'
                                       f'{STDERR_HEADING}pitwarden-service: Cannot read ') and
                       "adminRights.cfg" in text, "the service's reason is in the box")


def prepare():
    for args in (["HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude", "/t", "REG_SZ", "/d",
                  RELAY_FILTER],
                 [REG_KEY, "/v", "Dir", "/t", "REG_SZ", "/d", REG_DIR],
                 [REG_KEY, "/v", "Long", "/t", "REG_SZ", "/d", REG_LONG]):
        subprocess.run([WINE, "reg", "add", *args, "/f"], check=True, capture_output=True,
                       env={**os.environ, "WINEDEBUG": "-all"}, timeout=240)


def main():
    if sys.argv[1:] == ["--prepare"]:
        prepare()
        return
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    checks = Checks(sys.argv[1])
    check = getattr(checks, "check_" + sys.argv[2], None)
    if check is None:
        sys.exit(f"no check named {sys.argv[2]}")
    try:
        check()
    except Failure as failure:
        print(f"FAIL: {failure}")
        sys.exit(1)
    print("PASS")


if __name__ == "__main__":
    main()
