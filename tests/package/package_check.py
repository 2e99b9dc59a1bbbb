"""What the package checks share: the packages, a simulated LFS host, a working directory and
stand-ins for systemd's tools that record how the maintainer scripts call them."""

import os
import pathlib
import signal
import subprocess
import sys
import textwrap
import time

PASSWORD = "pkg-check-pass"
SKIP = 77


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def package_file(folder, pattern):
    """The one file in `folder` that matches `pattern` (scripts/package leaves one of each)."""
    found = sorted(pathlib.Path(folder).glob(pattern))
    if len(found) != 1:
        raise AssertionError(f"{len(found)} files match {pattern} in {folder}: {found}")
    return found[0]


def the_deb(place):
    """The .deb named, or the one in the folder named."""
    place = pathlib.Path(place)
    return package_file(place, "pitwarden_*_amd64.deb") if place.is_dir() else place


def deb_field(deb, field):
    return subprocess.run(["dpkg-deb", "-f", deb, field], capture_output=True, text=True,
                          check=True).stdout.strip()


def upstream_version(version):
    """The version the programs carry: the package's version without its Debian revision."""
    return version.rsplit("-", 1)[0]


def version_newer(a, b):
    return subprocess.run(["dpkg", "--compare-versions", a, "gt", b]).returncode == 0


def write_recorders(folder, log, fake_systemctl=None):
    """Puts deb-systemd-helper and deb-systemd-invoke into `folder`, each writing its call to
    `log` and then running the real one. With fake_systemctl (a state file), a systemctl too,
    which stands in for a running systemd: it records each call with the version of the
    service installed at that moment, and keeps whether the unit is active in the state file.
    Calls are logged one a line, as "tool argument..."."""
    folder.mkdir(parents=True, exist_ok=True)
    for tool in ("deb-systemd-helper", "deb-systemd-invoke"):
        write_script(folder / tool, f"""
            import os, sys
            with open({str(log)!r}, "a") as log:
                log.write(" ".join([{tool!r}] + sys.argv[1:]) + "\\n")
            os.execv("/usr/bin/{tool}", ["/usr/bin/{tool}"] + sys.argv[1:])
            """)
    if fake_systemctl is not None:
        write_script(folder / "systemctl", f"""
            import os, subprocess, sys
            SERVICE = "/usr/lib/pitwarden/pitwarden-service"
            LINK = "/etc/systemd/system/multi-user.target.wants/pitwarden.service"
            STATE = {str(fake_systemctl)!r}
            words = [a for a in sys.argv[1:] if not a.startswith("-")]
            installed = "none"
            if os.path.exists(SERVICE):
                installed = subprocess.run([SERVICE, "--version"], capture_output=True,
                                           text=True).stdout.split()[-1]
            with open({str(log)!r}, "a") as log:
                log.write(" ".join(["systemctl"] + words) + f" [installed: {{installed}}]\\n")
            active = os.path.exists(STATE) and open(STATE).read() == "active"
            verb = words[0] if words else ""
            if verb == "is-active":
                sys.exit(0 if active else 3)
            if verb == "is-enabled":
                enabled = os.path.lexists(LINK)
                print("enabled" if enabled else "disabled")
                sys.exit(0 if enabled else 1)
            if verb in ("start", "restart") or (verb == "try-restart" and active):
                open(STATE, "w").write("active")
            elif verb == "stop":
                open(STATE, "w").write("inactive")
            """)


def write_script(path, body):
    path.write_text("#!/usr/bin/python3\n" + textwrap.dedent(body).lstrip())
    path.chmod(0o755)


def folder_files(folder):
    """Each file in `folder` with its contents, mode and owner: what must survive a step."""
    return {path.name: (path.read_bytes(), path.stat().st_mode, path.stat().st_uid,
                        path.stat().st_gid) for path in sorted(folder.iterdir())}


def unit_traces(root):
    """What is left of the unit's enabling in a root: links under etc/systemd/system and
    deb-systemd-helper's records of them."""
    return sorted(str(path.relative_to(root)) for pattern in (
        "etc/systemd/system/**/pitwarden*", "var/lib/systemd/deb-systemd-helper-*/**/pitwarden*")
        for path in root.glob(pattern))


def read_calls(log):
    """The calls logged since the last read; the log is emptied."""
    lines = log.read_text().splitlines() if log.exists() else []
    log.write_text("")
    return lines


class SimulatedHost:
    """lfs-sim with alice on it; `say` types chat, `wait_for` reads what it printed."""

    def __init__(self, program, folder):
        port_file = folder / "sim.port"
        self.log = folder / "sim.log"
        self.process = subprocess.Popen(
            [program, "--port", "0", "--port-file", str(port_file), "--password", PASSWORD,
             "--connection", "1:alice:Alice"],
            stdin=subprocess.PIPE, stdout=open(self.log, "w"), stderr=subprocess.STDOUT,
            text=True)
        deadline = time.time() + 10
        while not (port_file.exists() and port_file.read_text().strip()):
            if time.time() > deadline:
                raise RuntimeError("lfs-sim did not start")
            time.sleep(0.05)
        self.port = int(port_file.read_text())

    def say(self, text):
        self.process.stdin.write(f"say 1 {text}\n")
        self.process.stdin.flush()

    def wait_for(self, text, timeout, started=None):
        """Waits until lfs-sim printed `text`; stops early once `started` has ended, since
        what it waits for can then no longer come."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log.read_text():
                return True
            if started is not None and started.has_ended():
                return text in self.log.read_text()
            time.sleep(0.1)
        return False

    def stop(self):
        self.process.kill()
        self.process.wait()


def write_service_folder(folder, port):
    """The four files: alice may run kick, translated as /kick."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "adminRights.cfg").write_text("prefix=$\n")
    (folder / "hosts.txt").write_text(f"127.0.0.1;{port};{PASSWORD}\n")
    (folder / "commands.txt").write_text("kick;/kick\n")
    (folder / "admins.txt").write_text("alice;kick\n")


class Started:
    """A program the check started (the service, or the launcher that starts it), with its
    output going to one file; `popen` passes more to subprocess.Popen (user=, ...)."""

    def __init__(self, command, cwd, output, env=None, **popen):
        self.output = output
        self.process = subprocess.Popen(command, cwd=cwd, env=env, stdout=open(output, "w"),
                                        stderr=subprocess.STDOUT, **popen)

    def has_ended(self):
        return self.process.poll() is not None

    def describe(self, lines=20):
        status = self.process.poll()
        state = "still running" if status is None else f"exited with status {status}"
        tail = self.output.read_text(errors="replace").splitlines()[-lines:]
        return f"{state}; its last {len(tail)} lines of output:\n" + "\n".join(tail)

    def stop(self):
        self.process.kill()
        self.process.wait()


def check_command_road(host, started, timeout):
    """The service connects, then alice's $kick Bob reaches the host as /kick Bob."""
    if not host.wait_for("IS_TINY NCN", timeout, started):
        raise AssertionError("the service did not connect:\n" + host.log.read_text() +
                             "\n--- what the check started " + started.describe())
    time.sleep(0.5)
    host.say("$kick Bob")
    if not host.wait_for('<- IS_MST "/kick Bob"', 15, started):
        raise AssertionError("the command did not reach the host:\n" + host.log.read_text() +
                             "\n--- what the check started " + started.describe())


def kill_processes_mentioning(marker):
    """Ends every process whose command line names `marker` (a unique folder name)."""
    me = os.getpid()
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == me:
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if marker in cmdline:
            try:
                os.kill(int(entry.name), signal.SIGKILL)
            except ProcessLookupError:
                pass
