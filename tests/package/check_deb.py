#!/usr/bin/env python3
"""Unpacks the .deb into a temporary root and checks what it holds: its files, the version the
service tells, the changelog and the copyright. Runs the installed service
against the simulated LFS host until a user's command reaches the host, with a notification
socket as systemd gives a notify unit, shows what systemctl status would, and verifies the
unit.

Usage: check_deb.py PACKAGE_DIR LFS_SIM"""

import gzip
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from package_check import (SimulatedHost, Started, check_command_road, deb_field, the_deb,
                           upstream_version, write_service_folder)

# The check's watchdog interval: the unit's 30 s would take too long to watch.
WATCHDOG_USEC = 1000000


class NotifySocket:
    """What systemd listens on for a notify unit: a datagram socket of the check's own that
    keeps every message with the time it came."""

    def __init__(self, path):
        self.path = str(path)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.socket.settimeout(0.1)
        self.messages = []
        self.started = time.monotonic()
        self.stopping = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.stopping:
            try:
                text = self.socket.recv(4096).decode(errors="replace")
            except socket.timeout:
                continue
            self.messages.append((time.monotonic() - self.started, text))

    def fields(self, name):
        """(time, value) of every NAME=value line received, in order."""
        return [(at, line[len(name) + 1:]) for at, text in self.messages
                for line in text.split("\n") if line.startswith(name + "=")]

    def wait_for(self, name, value, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(v == value for _, v in self.fields(name)):
                return True
            time.sleep(0.05)
        return False

    def close(self):
        self.stopping = True
        self.thread.join()
        self.socket.close()


def check_notifications(systemd, service, unit):
    """The service ran as the unit's Type=notify has it: READY=1 once its host was tried, the
    status line, the watchdog's keep-alive at half its interval, STOPPING=1 at SIGTERM. Prints
    what systemctl status would show of the run."""
    ready = systemd.fields("READY")
    statuses = systemd.fields("STATUS")
    description = next(line.split("=", 1)[1] for line in unit.splitlines()
                       if line.startswith("Description="))
    print("systemctl status, as it would show this run under a notify socket:")
    print(f"* pitwarden.service - {description}")
    if ready:
        print(f"     Active: active (running); READY=1 came {ready[0][0]:.2f} s after the start")
    else:
        print("     Active: activating (start)")
    print(f'     Status: "{statuses[-1][1] if statuses else ""}"')
    for at, value in statuses:
        print(f"        {at:6.2f} s  STATUS={value}")
    assert ready, "no READY=1: " + repr(systemd.messages) + "\n" + service.describe()
    assert statuses and statuses[-1][1] == "1 of 1 host in session", repr(statuses)

    beats = [at for at, value in systemd.fields("WATCHDOG") if value == "1"]
    print(f"   Watchdog: {len(beats)} keep-alives in {beats[-1] - beats[0]:.2f} s "
          f"(WATCHDOG_USEC={WATCHDOG_USEC})" if beats else "   Watchdog: no keep-alive")
    assert len(beats) >= 3, f"the watchdog heard {len(beats)} keep-alives"
    interval = (beats[-1] - beats[0]) / (len(beats) - 1)
    assert interval >= WATCHDOG_USEC / 1e6 / 4, f"keep-alives every {interval:.3f} s"

    service.process.send_signal(signal.SIGTERM)
    assert service.process.wait(10) == 0, service.describe()
    assert systemd.wait_for("STOPPING", "1", 5), repr(systemd.messages)
    print("     SIGTERM: STOPPING=1, exit status 0")


# Every file the .deb holds: the service and the simulated host, their documents, the unit and
# its user and folder; nothing for Windows (no launcher, no JNI libraries).
CONTENTS = {
    "usr/bin/pitwarden-service", "usr/lib/pitwarden/pitwarden-service",
    "usr/lib/pitwarden/lfs-sim", "usr/share/man/man8/pitwarden-service.8.gz",
    "usr/share/doc/pitwarden/copyright", "usr/share/doc/pitwarden/changelog.Debian.gz",
    "usr/share/doc/pitwarden/operators-guide.md",
    *(f"usr/share/doc/pitwarden/examples/{name}" for name in (
        "adminRights.cfg", "hosts.txt", "commands.txt", "admins.txt", "log4cplus.properties")),
    "usr/share/lintian/overrides/pitwarden", "usr/lib/systemd/system/pitwarden.service",
    "usr/lib/sysusers.d/pitwarden.conf", "usr/lib/tmpfiles.d/pitwarden.conf",
}


def check_documents(root, version):
    """The version the service tells is the package's; the changelog's entry is this version;
    the copyright is in the machine-readable format."""
    service = root / "usr/bin/pitwarden-service"
    told = subprocess.run([service, "--version"], capture_output=True, text=True).stdout
    assert told == f"pitwarden-service {upstream_version(version)}\n", \
        f"--version says {told!r}, the package is {version}"
    changelog = gzip.open(root / "usr/share/doc/pitwarden/changelog.Debian.gz", "rt").read()
    assert changelog.startswith(f"pitwarden ({version}) "), changelog
    copyright_text = (root / "usr/share/doc/pitwarden/copyright").read_text()
    assert copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                     "copyright-format/1.0/\n"), copyright_text


def main(deb, lfs_sim):
    with tempfile.TemporaryDirectory(prefix="pitwarden-deb-") as tmp:
        tmp = pathlib.Path(tmp)
        root = tmp / "root"
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        contents = {str(path.relative_to(root)) for path in root.rglob("*")
                    if not path.is_dir() or path.is_symlink()}
        assert contents == CONTENTS, (f"not in the package: {sorted(CONTENTS - contents)}; "
                                      f"unexpected: {sorted(contents - CONTENTS)}")
        check_documents(root, deb_field(deb, "Version"))

        unit = (root / "usr/lib/systemd/system/pitwarden.service").read_text()
        # The user and the folder are the ones the package creates (check_deb_install.py);
        # the folder's mode is the same at every start.
        for line in ["WorkingDirectory=/var/lib/pitwarden", "User=pitwarden", "Group=pitwarden",
                     "StateDirectory=pitwarden", "StateDirectoryMode=0750", "UMask=0027",
                     "Restart=on-failure", "StandardOutput=journal", "LimitNOFILE=65536",
                     "ExecStart=/usr/lib/pitwarden/pitwarden-service",
                     "ExecReload=/bin/kill -HUP $MAINPID", "NoNewPrivileges=yes",
                     "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes",
                     "Type=notify", "NotifyAccess=main", "WatchdogSec=30s"]:
            assert line in unit.splitlines(), f"the unit lacks {line}"
        assert "DynamicUser=yes" not in unit.splitlines(), "the unit runs as a dynamic user"
        sysusers = (root / "usr/lib/sysusers.d/pitwarden.conf").read_text()
        tmpfiles = (root / "usr/lib/tmpfiles.d/pitwarden.conf").read_text()
        assert "u pitwarden " in sysusers, sysusers
        assert "d /var/lib/pitwarden 0750 pitwarden pitwarden" in tmpfiles, tmpfiles
        if shutil.which("systemd-analyze"):
            # Nothing is installed system-wide: the unit is verified as shipped, with
            # its program and its manual page (Documentation=) taken from the temporary root.
            copy = tmp / "pitwarden.service"
            copy.write_text(unit.replace("ExecStart=/usr/", f"ExecStart={root}/usr/"))
            man = "yes" if shutil.which("man") else "no"
            verify = subprocess.run(["systemd-analyze", "verify", f"--man={man}", copy],
                                    capture_output=True, text=True,
                                    env=dict(os.environ, MANPATH=f"{root}/usr/share/man"))
            assert verify.returncode == 0 and not verify.stderr.strip(), verify.stderr
        else:
            print("systemd-analyze not found: unit not verified")

        host = SimulatedHost(lfs_sim, tmp)
        folder = tmp / "var/lib/pitwarden"
        write_service_folder(folder, host.port)
        # Run as the unit runs it: systemd's notification socket and watchdog interval.
        systemd = NotifySocket(tmp / "notify")
        environment = dict(os.environ, NOTIFY_SOCKET=systemd.path,
                           WATCHDOG_USEC=str(WATCHDOG_USEC))
        environment.pop("WATCHDOG_PID", None)
        service = Started([root / "usr/bin/pitwarden-service"], folder, folder / "service.log",
                          env=environment)
        try:
            check_command_road(host, service, 15)
            time.sleep(2.5)  # a few of the watchdog's intervals
            check_notifications(systemd, service, unit)
        finally:
            service.stop()
            host.stop()
            systemd.close()
    print("deb check passed")


if __name__ == "__main__":
    main(the_deb(sys.argv[1]), sys.argv[2])
