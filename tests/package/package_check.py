"""What both package checks share: a simulated LFS host and a working directory."""

import os
import pathlib
import signal
import subprocess
import time

PASSWORD = "pkg-check-pass"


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
