#!/usr/bin/env python3
"""Installs, upgrades, removes and purges the .deb with dpkg as on a running system: in this
machine's own root, seen through an overlay in a mount namespace of the check's own (nothing
reaches the machine itself), with systemd marked as running (/run/systemd/system) and a
stand-in systemctl that records each call with the service's version installed at that moment.
deb-systemd-helper and deb-systemd-invoke are the real ones, their calls recorded too.

Usage: check_deb_system.py DEB UPGRADE_DEB    (a .deb, or the folder holding it)

The maintainer scripts must take the standard steps in order: installation neither enables nor
starts the unit; the operator enables and starts it; an upgrade restarts it (try-restart: only
when running) once the new programs are in place; removal stops it while its programs are still
there; a purge forgets the unit, leaving no enable link. The operator's files survive each step.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from package_check import (deb_field, folder_files, read_calls, skip, the_deb, unit_traces,
                           upstream_version, version_newer, write_recorders)

UNIT = "pitwarden.service"
CHECK = "pitwarden-check"  # the check's own folder in the overlay


def mount(*arguments):
    subprocess.run(["mount", *arguments], check=True, capture_output=True, text=True)


class System:
    """This machine's root under an overlay whose changes go to a tmpfs, as a chroot."""

    def __init__(self, tmp):
        self.layer = tmp / "layer"
        self.path = tmp / "merged"
        for folder in (self.layer, self.path):
            folder.mkdir()
        mount("-t", "tmpfs", "tmpfs", str(self.layer))
        for folder in ("upper", "work"):
            (self.layer / folder).mkdir()
        try:
            mount("-t", "overlay", "overlay", "-o",
                  f"lowerdir=/,upperdir={self.layer}/upper,workdir={self.layer}/work",
                  str(self.path))
        except subprocess.CalledProcessError as failure:
            skip(f"this machine's root cannot be seen through an overlay here "
                 f"({failure.stderr.strip()})")
        mount("-t", "tmpfs", "tmpfs", str(self.path / "run"))
        (self.path / "run/systemd/system").mkdir(parents=True)
        mount("--rbind", "/dev", str(self.path / "dev"))
        mount("-t", "proc", "proc", str(self.path / "proc"))
        mount("-t", "tmpfs", "tmpfs", str(self.path / "tmp"))
        # A container's policy-rc.d forbids starting services (deb-systemd-invoke asks it);
        # the system the check stands for has none.
        (self.path / "usr/sbin/policy-rc.d").unlink(missing_ok=True)
        self.check = self.path / CHECK
        self.check.mkdir()
        write_recorders(self.check / "bin", pathlib.Path("/") / CHECK / "calls.log",
                        fake_systemctl=pathlib.Path("/") / CHECK / "state")
        self.log = self.check / "calls.log"

    def run(self, *command):
        """Runs a command in the system; returns what it printed and the calls recorded."""
        shown = " ".join(str(c) for c in command)
        done = subprocess.run(
            ["chroot", str(self.path), *command], capture_output=True, text=True,
            env={"PATH": f"/{CHECK}/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8",
                 "DEBIAN_FRONTEND": "noninteractive"})
        calls = read_calls(self.log)
        print(f"# {shown}: status {done.returncode}\n{done.stdout}" +
              "".join(f"  called: {call}\n" for call in calls))
        assert done.returncode == 0, f"{shown} failed:\n{done.stderr}"
        return done.stdout + done.stderr, calls

    def copy_in(self, file):
        shutil.copy(file, self.check)
        return f"/{CHECK}/{pathlib.Path(file).name}"


def steps(calls):
    """The calls that act, without the questions deb-systemd-invoke asks systemctl first."""
    return [call for call in calls if not call.startswith("systemctl is-")]


def inside(tmp, deb, upgrade_deb):
    old = upstream_version(deb_field(deb, "Version"))
    new = upstream_version(deb_field(upgrade_deb, "Version"))
    system = System(pathlib.Path(tmp))
    deb, upgrade_deb = system.copy_in(deb), system.copy_in(upgrade_deb)
    folder = system.path / "var/lib/pitwarden"

    _, calls = system.run("dpkg", "-i", deb)
    assert steps(calls) == [f"deb-systemd-helper debian-installed {UNIT}",
                            f"deb-systemd-helper update-state {UNIT}",
                            f"systemctl daemon-reload [installed: {old}]"], calls
    assert "pitwarden:" in (system.path / "etc/passwd").read_text(), "no pitwarden user"
    assert folder.is_dir(), "no /var/lib/pitwarden"

    # The operator writes the files and enables and starts the service.
    for name, text in (("adminRights.cfg", "prefix = $\n"), ("hosts.txt", "10.0.0.7;29999;pw\n"),
                       ("commands.txt", "kick;/kick\n"), ("admins.txt", "alice;kick\n")):
        (folder / name).write_text(text)
    files = folder_files(folder)
    system.run("/usr/bin/systemctl", "--root=/", "enable", UNIT)
    system.run("systemctl", "start", UNIT)

    _, calls = system.run("dpkg", "-i", upgrade_deb)
    assert steps(calls) == [f"deb-systemd-helper debian-installed {UNIT}",
                            f"deb-systemd-helper unmask {UNIT}",
                            f"deb-systemd-helper --quiet was-enabled {UNIT}",
                            f"deb-systemd-helper enable {UNIT}",
                            f"deb-systemd-helper update-state {UNIT}",
                            f"systemctl daemon-reload [installed: {new}]",
                            f"deb-systemd-invoke try-restart {UNIT}",
                            f"systemctl try-restart {UNIT} [installed: {new}]"], calls
    assert folder_files(folder) == files, "the upgrade changed the operator's files"

    _, calls = system.run("dpkg", "-r", "pitwarden")
    assert steps(calls) == [f"deb-systemd-invoke stop {UNIT}",
                            f"systemctl stop {UNIT} [installed: {new}]",
                            "systemctl daemon-reload [installed: none]"], calls
    assert folder_files(folder) == files, "removing changed the operator's files"

    output, calls = system.run("dpkg", "-P", "pitwarden")
    assert [call for call in steps(calls) if not call.startswith("systemctl daemon-reload")] == \
        [f"deb-systemd-helper purge {UNIT}"], calls
    assert unit_traces(system.path) == [], f"purging left {unit_traces(system.path)}"
    assert folder_files(folder) == files, "purging changed the operator's files"
    assert "is kept: it holds your files" in output, "purging kept the folder without a word"
    print("deb system check passed")


def main(deb, upgrade_deb):
    if os.geteuid() != 0:
        skip("not running as root: dpkg installs into this machine's root, seen through an "
             "overlay, which only root may mount")
    missing = [tool for tool in ("dpkg", "unshare", "mount", "chroot", "deb-systemd-helper",
                                 "systemctl") if not shutil.which(tool)]
    if missing:
        skip(f"{' and '.join(missing)} not found (scripts/setup all installs them)")
    installed = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "pitwarden"],
                               capture_output=True, text=True).stdout
    if "installed" in installed.split():
        skip("pitwarden is installed on this machine: the check installs it as new")
    old, new = deb_field(deb, "Version"), deb_field(upgrade_deb, "Version")
    assert version_newer(new, old), f"the upgrade's version {new} is not above {old}"

    with tempfile.TemporaryDirectory(prefix="pitwarden-debsystem-") as tmp:
        # A first mount in a namespace of its own tells whether this machine allows the rest.
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "mount", "-t",
                                "tmpfs", "tmpfs", tmp], capture_output=True, text=True)
        if probe.returncode != 0:
            skip(f"no mount namespace of the check's own here ({probe.stderr.strip()})")
        done = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                               __file__, "--inside", tmp, deb, upgrade_deb])
    sys.exit(done.returncode)


if __name__ == "__main__":
    if sys.argv[1] == "--inside":
        inside(*sys.argv[2:5])
    else:
        main(the_deb(sys.argv[1]), the_deb(sys.argv[2]))
