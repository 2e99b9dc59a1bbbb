#!/usr/bin/env python3
"""Runs the checks of the Windows builds under Wine, or skips them with the reason.

Usage:
  windows_runtime.py probe STATE [--x86_64 PROGRAM] [--i686 PROGRAM]
  windows_runtime.py run STATE ARCH -- COMMAND [ARG...]

probe   finds Wine's loaders, creates the Wine prefix with the 64-bit one (in the folder of
        STATE, unless WINEPREFIX names another) and tries each architecture once with a
        trivial program of that build (run as PROGRAM exit 0). What it found goes to STATE.
run     runs COMMAND with the loader for ARCH (x86_64, i686, or any: the first that works)
        in PITWARDEN_WINE and the prefix in WINEPREFIX. When that architecture cannot run
        here, it prints the reason and ends with status 77, which CTest counts as a skip.

Wine's 64-bit loader is looked for as wine64 on the PATH, then beside the wine command and
where that command says it is, then in the usual folders; 32-bit programs go through the
wine command, which picks Wine's 32-bit loader. Some machines cannot run 32-bit programs at
all; others have no Wine. PITWARDEN_WINE_PROBE=no-32bit or no-wine makes this machine act
as one of those, to see the skips.
"""
import json
import os
import re
import shutil
import subprocess
import sys

SKIP_STATUS = 77
ARCHES = ("x86_64", "i686")
PROBE_TIMEOUT = 300
# Folders where distributions put Wine's loaders when they are not on the PATH.
LOADER_FOLDERS = ("/usr/lib/wine", "/usr/lib64/wine", "/usr/lib/x86_64-linux-gnu/wine",
                  "/usr/libexec/wine", "/opt/wine-stable/bin", "/opt/wine-devel/bin",
                  "/opt/wine-staging/bin")


def executable(path):
    return path if path and os.path.isfile(path) and os.access(path, os.X_OK) else None


def find_wine64(path=None, folders=LOADER_FOLDERS):
    """Wine's 64-bit loader, or None."""
    found = executable(shutil.which("wine64", path=path))
    if found:
        return found
    wine = shutil.which("wine", path=path)
    candidates = []
    if wine:
        candidates.append(os.path.join(os.path.dirname(os.path.realpath(wine)), "wine64"))
        # A wrapper script such as Debian's names the loaders it starts.
        try:
            with open(wine, "rb") as script:
                head = script.read(8192).decode("latin-1")
            candidates += re.findall(r"^\s*wine64=[\"']?([^\"'\s]+)", head, re.M)
        except OSError:
            pass
    candidates += [os.path.join(folder, "wine64") for folder in folders]
    for candidate in candidates:
        if executable(candidate):
            return candidate
    return None


def find_loaders(path=None, folders=LOADER_FOLDERS):
    """The command for each architecture, or None. Without a separate 64-bit loader, the
    wine command itself is tried for both (newer Wine runs both from one loader)."""
    wine = executable(shutil.which("wine", path=path))
    return {"x86_64": find_wine64(path, folders) or wine, "i686": wine}


def run_bounded(command, env, timeout):
    """(status, output); status None when it did not end in time or could not start."""
    try:
        done = subprocess.run(command, env=env, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, f"no answer within {timeout} s"
    except OSError as error:
        return None, str(error)
    text = (done.stdout + done.stderr).decode("latin-1").strip()
    return done.returncode, text


def last_lines(text, count=5):
    return "\n".join(text.splitlines()[-count:])


def wine_environment(prefix, loader=None):
    env = dict(os.environ, WINEPREFIX=prefix)
    env.setdefault("WINEDEBUG", "-all")
    if loader:
        env["PITWARDEN_WINE"] = loader
    return env


def create_prefix(prefix, loader):
    """Creates the prefix with the 64-bit loader; returns a reason when it fails."""
    if os.path.isfile(os.path.join(prefix, "system.reg")):
        return None
    os.makedirs(os.path.dirname(prefix) or ".", exist_ok=True)
    env = wine_environment(prefix)
    status, output = run_bounded([loader, "wineboot", "-i"], env, PROBE_TIMEOUT)
    server = executable(os.path.join(os.path.dirname(loader), "wineserver")) or \
        shutil.which("wineserver")
    if server:
        run_bounded([server, "-w"], env, PROBE_TIMEOUT)
    if status != 0 or not os.path.isfile(os.path.join(prefix, "system.reg")):
        return f"creating the Wine prefix with {loader} failed ({status}): {last_lines(output)}"
    return None


def probe(state_file, programs):
    forced = os.environ.get("PITWARDEN_WINE_PROBE", "")
    prefix = os.environ.get("WINEPREFIX") or os.path.join(
        os.path.dirname(os.path.abspath(state_file)), "wineprefix")
    loaders = {} if forced == "no-wine" else find_loaders()
    state = {"prefix": prefix, "loaders": {}, "reasons": {}}

    prefix_failure = None
    if loaders.get("x86_64"):
        prefix_failure = create_prefix(prefix, loaders["x86_64"])
    for arch in ARCHES:
        loader = loaders.get(arch)
        if forced == "no-wine":
            reason = "Wine is not installed here (PITWARDEN_WINE_PROBE=no-wine)"
        elif arch == "i686" and forced == "no-32bit":
            reason = "32-bit programs cannot run here (PITWARDEN_WINE_PROBE=no-32bit)"
        elif not loader:
            reason = "Wine is not installed here (no wine command on the PATH)"
        elif prefix_failure:
            reason = prefix_failure
        elif not programs.get(arch):
            reason = f"there is no {arch} Windows build to probe with"
        else:
            status, output = run_bounded([loader, programs[arch], "exit", "0"],
                                         wine_environment(prefix), PROBE_TIMEOUT)
            reason = None if status == 0 and "probe args:" in output else (
                f"{arch} Windows programs cannot run here: {loader} gave "
                f"{'no status' if status is None else f'status {status}'}: {last_lines(output)}")
        if reason:
            state["reasons"][arch] = reason
            print(f"{arch}: skipped: {reason}")
        else:
            state["loaders"][arch] = loader
            print(f"{arch}: runs with {loader}")
    with open(state_file, "w") as out:
        json.dump(state, out, indent=1)
    print(f"Wine prefix: {prefix}")


def run(state_file, arch, command):
    try:
        with open(state_file) as saved:
            state = json.load(saved)
    except OSError as error:
        sys.exit(f"the Windows runtime probe has not run ({error})")
    arches = ARCHES if arch == "any" else (arch,)
    for candidate in arches:
        loader = state["loaders"].get(candidate)
        if loader:
            env = wine_environment(state["prefix"], loader)
            sys.stdout.flush()
            os.execvpe(command[0], command, env)
    reasons = "; ".join(dict.fromkeys(state["reasons"].get(a, "not probed") for a in arches))
    print(f"SKIPPED: {reasons}")
    sys.exit(SKIP_STATUS)


def main(argv):
    if len(argv) >= 2 and argv[0] == "probe":
        programs, rest = {}, argv[2:]
        while len(rest) >= 2 and rest[0] in ("--x86_64", "--i686"):
            programs[rest[0][2:]] = rest[1]
            rest = rest[2:]
        if not rest:
            return probe(argv[1], programs)
    if len(argv) >= 5 and argv[0] == "run" and argv[3] == "--" and \
            argv[2] in ARCHES + ("any",):
        return run(argv[1], argv[2], argv[4:])
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
