#!/usr/bin/env python3
"""Runs the Windows build of the service as a Windows service under Wine, from its
installation to its removal, against a simulated LFS host running natively.

Usage: wine_service_check.py WINDOWS_BUILD_DIR LFS_SIM ZIP_LOG_SETUP

The service is installed with --install-service into a folder with a blank in its name (from
another working folder, with --dir), started with `net start`, relays a user's command, reloads
a changed admins.txt on PARAMCHANGE, stops with `net stop` (every host gets TINY_CLOSE, the log
ends cleanly), keeps the console program out of its folder, fails to start without hosts.txt
(its own exit code, the event log's line, one FATAL record), starts by itself at the next
"boot", and is removed with --uninstall-service, which stops it first. Its folder holds the zip's logging setup (the console and the daily file):
under the service no console exists, and the file must get everything.

Where Wine's service control manager differs from Windows, this check does what Wine allows:
- Wine's sc.exe has no "control" and no "qc": the build's service-probe.exe sends PARAMCHANGE
  (as `sc control NAME paramchange` does) and reads the service's configuration.
- A Wine session ends its services without a SHUTDOWN control, and has no boot: a new session
  starts the services set to start automatically, which is what Windows does at boot.
- Wine keeps no failure actions (restart after a failure), runs every service as the user
  (the account NT SERVICE\\NAME is only recorded), applies no access list to files and asks for
  no elevation. Those are checked by the unit tests (tests/scm) and by hand on Windows.
- Wine's event log is its debug output: the service's line shows as err:eventlog there.

Every wait is bounded. The check makes a Wine prefix of its own (the services it installs would
otherwise start in every later session of the shared prefix) and ends every process it
started. Wine's 64-bit loader is the one named by PITWARDEN_WINE."""

import hashlib
import os
import pathlib
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "package"))
from package_check import SimulatedHost, kill_processes_mentioning, write_service_folder  # noqa: E402

NAME = "PitwardenCheck"
WINE = os.environ.get("PITWARDEN_WINE", "wine64")
STOPPED, START_PENDING, STOP_PENDING, RUNNING = 1, 2, 3, 4


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


def service_sid(name):
    digest = hashlib.sha1(name.upper().encode("utf-16-le")).digest()
    return "S-1-5-80-" + "-".join(str(word) for word in struct.unpack("<5I", digest))


def wait_until(condition, timeout, step=0.25):
    deadline = time.time() + timeout
    while time.time() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(step)
    return condition()


class Session:
    """A Wine prefix of the check's own and a session kept open in it: Wine ends its services
    when the last other program of the session ends. What the services write to their standard
    error (Wine's debug output, the event log's lines among it) goes to `errors`."""

    def __init__(self, folder):
        self.env = dict(os.environ, WINEPREFIX=str(folder / "prefix"),
                        WINEDEBUG="-all,err+eventlog")
        self.errors = folder / "wine-errors.txt"
        server = pathlib.Path(WINE).resolve().parent / "wineserver"
        self.server = str(server) if server.exists() else shutil.which("wineserver")
        self.keeper = None
        started = time.time()
        done = subprocess.run([WINE, "wineboot", "-i"], env=self.env, capture_output=True,
                              timeout=600)
        self.wait_for_server()
        expect(done.returncode == 0, f"creating the Wine prefix failed: {done.stderr[-2000:]}")
        print(f"Wine prefix made in {time.time() - started:.0f} s")

    def begin(self):
        """Starts a session, as Windows boots: services set to start automatically start.
        The keeper must be the session's first program: Wine's own programs started with the
        session (services.exe, ...) keep its standard streams open while the session lasts."""
        self.keeper = subprocess.Popen([WINE, "cmd"], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE,
                                       stderr=open(self.errors, "a"), env=self.env)
        self.keeper.stdin.write(b"echo keeper is up\r\n")
        self.keeper.stdin.flush()
        seen = b""
        deadline = time.time() + 300
        while b"keeper is up\r" not in seen and b"keeper is up\n" not in seen:
            ready, _, _ = select.select([self.keeper.stdout], [], [], 1)
            if ready:
                seen += os.read(self.keeper.stdout.fileno(), 4096)
            expect(time.time() < deadline and self.keeper.poll() is None,
                   f"the Wine session did not start: {seen[-500:]!r}")

    def end(self):
        """Ends the session: every program in it, the services too."""
        if self.keeper is not None:
            self.keeper.stdin.close()
            try:
                self.keeper.wait(60)
            except subprocess.TimeoutExpired:
                self.keeper.kill()
            self.keeper = None
        self.wait_for_server()

    def wait_for_server(self):
        if self.server:
            try:
                subprocess.run([self.server, "-w"], env=self.env, timeout=120)
            except subprocess.TimeoutExpired:
                subprocess.run([self.server, "-k"], env=self.env, timeout=60)

    def run(self, *args, cwd=None, timeout=180):
        done = subprocess.run([WINE, *args], cwd=cwd, env=self.env, capture_output=True,
                              timeout=timeout)
        out = done.stdout.decode("latin-1").replace("\r\n", "\n")
        err = done.stderr.decode("latin-1").replace("\r\n", "\n")
        print(f"$ {' '.join(str(a) for a in args)}\n  status {done.returncode}\n"
              + "".join(f"  | {line}\n" for line in (out + err).splitlines()))
        return done.returncode, out, err

    def winpath(self, path):
        return self.run("winepath", "-w", str(path))[1].strip()

    def query(self):
        """The service's state and exit codes as sc query tells them; None when it does not
        exist."""
        status, out, _ = self.run("sc", "query", NAME)
        if status != 0:
            return None
        fields = {}
        for line in out.splitlines():
            key, _, value = line.partition(":")
            if key.strip() in ("STATE", "WIN32_EXIT_CODE", "SERVICE_EXIT_CODE", "CHECKPOINT"):
                fields[key.strip()] = int(value.split()[0], 0)
        return fields

    def wait_for_state(self, state, timeout):
        found = wait_until(lambda: (lambda q: q if q and q.get("STATE") == state else None)(
            self.query()), timeout, step=0.5)
        expect(found, f"the service did not reach state {state} within {timeout} s: "
                      f"{self.query()}")
        return found


def service_processes(marker):
    """Processes whose command line names the folder (the service's, under Wine)."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                line = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(
                    "latin-1")
            except OSError:
                continue
            if "pitwarden-service.exe" in line and marker in line:
                found.append(int(entry.name))
    return found


def main(build, lfs_sim, zip_log_setup):
    exe = pathlib.Path(build) / "service" / "pitwarden-service.exe"
    probe = pathlib.Path(build) / "tests" / "scm" / "service-probe.exe"
    with tempfile.TemporaryDirectory(prefix="pitwarden-winsvc-") as tmp:
        tmp = pathlib.Path(tmp)
        host = SimulatedHost(lfs_sim, tmp)
        session = Session(tmp)
        try:
            check(session, host, tmp, exe, probe, zip_log_setup)
        finally:
            session.end()
            kill_processes_mentioning(tmp.name)
            host.stop()
    print("Windows service check passed")


def check(session, host, tmp, exe, probe, zip_log_setup):
    folder = tmp / "Pit warden"
    write_service_folder(folder, host.port)
    # A reload then comes from PARAMCHANGE alone.
    (folder / "adminRights.cfg").write_text("prefix=$\nwatchFiles = false\n")
    shutil.copy(zip_log_setup, folder / "log4cplus.properties")
    shutil.copy(exe, folder / "pitwarden-service.exe")
    log = folder / "logs" / "pitwarden.log"
    session.begin()
    win_folder = session.winpath(folder)
    win_exe = session.winpath(folder / "pitwarden-service.exe")

    print("== install, from another folder")
    status, out, err = session.run(win_exe, "--install-service", "--name", NAME, "--dir",
                                   win_folder, cwd=tmp)
    expect(status == 0, f"--install-service ended with {status}: {err}")
    expect(f"NT SERVICE\\{NAME} ({service_sid(NAME)})" in out,
           "the service's account and its identifier are told")
    expect(f"net start {NAME}" in out, "the install says how to start the service")
    status, out, _ = session.run(probe, "config", NAME)
    expect(f"start: 2\ncommand: \"{win_exe}\" --dir \"{win_folder}\"\n"
           f"account: NT SERVICE\\{NAME}\n" in out,
           "registered to start at boot, on its folder, as its own account")
    expect(f"description: Pitwarden admin service for LFS hosts, on the files in {win_folder}"
           in out, "the service's description")
    expect(session.query().get("STATE") == STOPPED, "installed, not started")

    print("== net start: running once its host has been tried")
    status, _, _ = session.run("net", "start", NAME)
    expect(status == 0, "net start failed")
    session.wait_for_state(RUNNING, 60)
    expect("<- IS_ISI" in host.log.read_text(), "RUNNING before the host was tried")

    print("== a user's command reaches the host")
    time.sleep(0.5)
    host.say("$kick Bob")
    expect(host.wait_for('<- IS_MST "/kick Bob"', 20), "the command did not reach the host:\n"
           + host.log.read_text())

    print("== PARAMCHANGE reloads the files")
    (folder / "admins.txt").write_text("bob;kick\n")
    status, out, _ = session.run(probe, "paramchange", NAME)
    expect(status == 0 and out.strip() == "sent", "PARAMCHANGE was not taken")
    expect(wait_until(lambda: "admins.txt reloaded:" in log.read_text(), 60),
           "admins.txt was not reloaded:\n" + log.read_text()[-2000:])
    host.say("$kick Carol")
    expect(wait_until(lambda: "alice is NOT authorized for $kick" in log.read_text(), 20),
           "alice kept her right after the reload")
    expect('"/kick Carol"' not in host.log.read_text(), "a refused command reached the host")

    print("== the console program in the service's folder refuses: the service holds its lock")
    status, _, err = session.run(win_exe, cwd=folder, timeout=60)
    expect(status == 75 and "Another Pitwarden service runs in this folder" in err,
           f"a second service in the folder ended with {status}: {err}")

    print("== net stop: every host gets TINY_CLOSE, the log ends cleanly")
    status, _, _ = session.run("net", "stop", NAME)
    expect(status == 0, "net stop failed")
    stopped = session.wait_for_state(STOPPED, 30)
    expect(stopped["WIN32_EXIT_CODE"] == 0, f"a clean stop ends with exit code 0: {stopped}")
    expect(host.wait_for("<- IS_TINY CLOSE", 10), "the host got no TINY_CLOSE")
    expect(wait_until(lambda: not service_processes(folder.name), 20),
           "the service's process did not end")
    text = log.read_text()
    expect(text.endswith("\n"), "the log's last record is cut")
    expect(not any(level in line for line in text.splitlines()
                   for level in (" ERROR ", " FATAL ", " WARN ")),
           "the log has warnings or errors:\n" + text[-2000:])
    expect("Status: 1 of 1 host in session" in text, "the status line is in the log")
    expect(text.endswith(" - Stopped on SERVICE_CONTROL_STOP; exit status 0\n"),
           "the log's last record is not the stop line:\n" + text[-500:])

    print("== a start without hosts.txt: its own exit code, the event log, a FATAL record")
    (folder / "hosts.txt").rename(folder / "hosts.moved")
    session.run("net", "start", NAME)
    failed = session.wait_for_state(STOPPED, 60)
    expect(failed["WIN32_EXIT_CODE"] == 1066 and failed["SERVICE_EXIT_CODE"] == 78,
           f"a file that cannot be read ends with the service's exit code 78: {failed}")
    reason = f"Cannot read {win_folder}\\hosts.txt: "
    expect(wait_until(lambda: f'ReportEventW L"{NAME} did not start: {reason}'.replace(
                          "\\", "\\\\") in session.errors.read_text(errors="replace"), 10),
           "no line in the event log:\n" + session.errors.read_text(errors="replace")[-2000:])
    fatal = [line for line in log.read_text().splitlines() if " FATAL " in line]
    expect(len(fatal) == 1 and
           f"FATAL it.corvane.LFS.Pitwarden.Pitwarden - Start-up failed: {reason}" in fatal[0]
           and fatal[0].endswith("; exit status 78"),
           f"not one FATAL record in the log: {fatal}")
    (folder / "hosts.moved").rename(folder / "hosts.txt")

    print("== a new session (Wine's boot) starts the service by itself")
    sessions = host.log.read_text().count("<- IS_ISI")
    session.end()
    session.begin()
    session.wait_for_state(RUNNING, 90)
    expect(host.log.read_text().count("<- IS_ISI") > sessions, "the host was not tried again")

    print("== --uninstall-service stops the service first and removes it")
    closes = host.log.read_text().count("<- IS_TINY CLOSE")
    status, out, err = session.run(win_exe, "--uninstall-service", "--name", NAME, cwd=tmp)
    expect(status == 0, f"--uninstall-service ended with {status}: {err}")
    expect(f"Stopping the service {NAME}...\nRemoved the service {NAME}" in out, "what it told")
    expect(host.log.read_text().count("<- IS_TINY CLOSE") > closes, "no TINY_CLOSE at removal")
    expect(session.query() is None, "the service is still registered")
    expect((folder / "admins.txt").read_text() == "bob;kick\n", "the folder's files stay")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    try:
        main(*sys.argv[1:])
    except Failure as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
