#!/usr/bin/env python3
"""Installs, upgrades, removes and purges the .deb with dpkg in a temporary root, as dpkg does
for another root (--root, maintainer scripts run with DPKG_ROOT set to it), the calls of the
maintainer scripts to deb-systemd-helper recorded.

Usage: check_deb_install.py DEB UPGRADE_DEB LFS_SIM    (a .deb, or the folder holding it)

After installation the pitwarden user and /var/lib/pitwarden (owned by it, closed to others)
are there, the unit is not enabled, and the installed service, run as that user, serves a host
from files root wrote. The operator then enables the unit. The upgrade (UPGRADE_DEB, a build
with a higher version) keeps the user, the enabling and the files; removing keeps the folder;
purging forgets the unit (no enable link is left) and keeps the folder while it holds files.
Starting and stopping the service are steps for a running system, which a root that is not
the running one skips (check_deb_system.py checks them).
"""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from package_check import (SimulatedHost, Started, check_command_road, deb_field, folder_files,
                           read_calls, skip, the_deb, unit_traces, upstream_version, version_newer,
                           write_recorders, write_service_folder)

FOLDER = "var/lib/pitwarden"
UNIT = "pitwarden.service"
LINK = "etc/systemd/system/multi-user.target.wants/pitwarden.service"


def entry(root, database, name):
    """The fields of `name`'s line in the root's etc/passwd or etc/group, or None."""
    for line in (root / "etc" / database).read_text().splitlines():
        fields = line.split(":")
        if fields[0] == name:
            return fields
    return None


def check_user_and_folder(root):
    """The user, its group and the folder as postinst leaves them; returns uid and gid."""
    user = entry(root, "passwd", "pitwarden")
    assert user, "postinst created no pitwarden user:\n" + (root / "etc/passwd").read_text()
    uid, gid = int(user[2]), int(user[3])
    assert 0 < uid < 1000, f"pitwarden is not a system user: {user}"
    assert user[5] == "/var/lib/pitwarden" and user[6].endswith("nologin"), user
    group = entry(root, "group", "pitwarden")
    assert group and int(group[2]) == gid, f"group pitwarden: {group}, user's gid {gid}"

    folder = root / FOLDER
    assert folder.is_dir() and not folder.is_symlink(), f"postinst created no {FOLDER}"
    status = folder.stat()
    assert (status.st_uid, status.st_gid) == (uid, gid), \
        f"{FOLDER} is owned by {status.st_uid}:{status.st_gid}, not pitwarden ({uid}:{gid})"
    assert status.st_mode & 0o777 == 0o750, f"{FOLDER} has mode {status.st_mode & 0o777:o}"
    return uid, gid


class TestRoot:
    """A root holding only what dpkg needs to install into it, and a user database without
    the package's user."""

    def __init__(self, tmp):
        self.path = tmp / "root"
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers",
                       "var/log", "etc"):
            (self.path / folder).mkdir(parents=True)
        for file in ("status", "available"):
            (self.path / "var/lib/dpkg" / file).touch()
        (self.path / "etc/passwd").write_text("root:x:0:0:root:/root:/bin/sh\n")
        (self.path / "etc/group").write_text("root:x:0:\n")
        self.log = tmp / "calls.log"
        self.tools = tmp / "bin"
        write_recorders(self.tools, self.log)

    def dpkg(self, *arguments):
        """Runs dpkg on the root; returns what it printed and the calls its scripts made. The
        root holds none of the package's dependencies: dpkg is told to go on without them."""
        shown = " ".join(str(a) for a in arguments)
        done = subprocess.run(
            ["dpkg", f"--root={self.path}", "--force-script-chrootless", "--force-depends",
             *arguments], capture_output=True, text=True,
            env=dict(os.environ, PATH=f"{self.tools}:/usr/sbin:/usr/bin:/sbin:/bin"))
        calls = read_calls(self.log)
        print(f"dpkg {shown}: status {done.returncode}\n{done.stdout}" +
              "".join(f"  called: {call}\n" for call in calls))
        assert done.returncode == 0, f"dpkg {shown} failed:\n{done.stderr}"
        return done.stdout + done.stderr, calls


def main(deb, upgrade_deb, lfs_sim):
    missing = [tool for tool in ("systemd-sysusers", "systemd-tmpfiles", "systemctl", "dpkg",
                                 "deb-systemd-helper") if not shutil.which(tool)]
    if missing:
        skip(f"{' and '.join(missing)} not found (scripts/setup all installs systemd and "
             "init-system-helpers): the maintainer scripts cannot run here")
    if os.geteuid() != 0:
        skip("not running as root: dpkg sets owners and the maintainer scripts write the user "
             "database in the test root, which only root may")

    depends = deb_field(deb, "Depends")
    for needed in ["systemd-standalone-sysusers", "systemd-standalone-tmpfiles",
                   "init-system-helpers"]:
        assert needed in depends, f"Depends lacks {needed}: {depends}"
    old, new = deb_field(deb, "Version"), deb_field(upgrade_deb, "Version")
    assert version_newer(new, old), f"the upgrade's version {new} is not above {old}"

    with tempfile.TemporaryDirectory(prefix="pitwarden-debroot-") as tmp:
        tmp = pathlib.Path(tmp)
        tmp.chmod(0o755)  # the service, run as pitwarden, reaches its folder through here
        root = TestRoot(tmp)
        folder = root.path / FOLDER

        _, calls = root.dpkg("-i", deb)
        assert calls == [f"deb-systemd-helper debian-installed {UNIT}",
                         f"deb-systemd-helper update-state {UNIT}"], calls
        uid, gid = check_user_and_folder(root.path)
        assert not (root.path / LINK).exists(), "installing enabled the unit"

        # The operator writes the four files as root; the service runs as the unit runs it.
        host = SimulatedHost(lfs_sim, tmp)
        write_service_folder(folder, host.port)
        service = Started([root.path / "usr/bin/pitwarden-service"], folder, tmp / "service.log",
                          user=uid, group=gid, extra_groups=[])
        try:
            check_command_road(host, service, 15)
        finally:
            service.stop()
            host.stop()
        files = folder_files(folder)
        # ... and enables the unit.
        subprocess.run(["systemctl", f"--root={root.path}", "enable", UNIT], check=True)
        assert (root.path / LINK).is_symlink(), "systemctl enable made no link"

        _, calls = root.dpkg("-i", upgrade_deb)
        # The operator's enabling is recorded, so that a purge can undo it.
        assert calls == [f"deb-systemd-helper debian-installed {UNIT}",
                         f"deb-systemd-helper unmask {UNIT}",
                         f"deb-systemd-helper --quiet was-enabled {UNIT}",
                         f"deb-systemd-helper enable {UNIT}",
                         f"deb-systemd-helper update-state {UNIT}"], calls
        installed = subprocess.run([root.path / "usr/bin/pitwarden-service", "--version"],
                                   capture_output=True, text=True).stdout
        assert installed == f"pitwarden-service {upstream_version(new)}\n", installed
        assert check_user_and_folder(root.path) == (uid, gid), "the user changed at an upgrade"
        assert (root.path / LINK).is_symlink(), "the upgrade lost the enabling"
        assert folder_files(folder) == files, "the upgrade changed the operator's files"

        _, calls = root.dpkg("-r", "pitwarden")
        assert calls == [], calls
        assert not (root.path / "usr/lib/pitwarden").exists(), "removing left the programs"
        assert folder_files(folder) == files, "removing changed the operator's files"
        assert entry(root.path, "passwd", "pitwarden"), "removing the package lost the user"

        output, calls = root.dpkg("-P", "pitwarden")
        assert calls == [f"deb-systemd-helper purge {UNIT}"], calls
        assert unit_traces(root.path) == [], f"purging left {unit_traces(root.path)}"
        # The service's lock file goes with the package; the operator's files stay as they were.
        assert not (folder / "pitwarden.lock").exists(), "purging left the service's lock file"
        operators = {name: file for name, file in files.items() if name != "pitwarden.lock"}
        assert folder_files(folder) == operators, "purging changed the operator's files"
        assert "is kept: it holds your files" in output, "purging kept the folder without a word"

        # Without files of the operator's, purging takes the folder too.
        root.dpkg("-i", deb)
        for file in folder.iterdir():
            file.unlink()
        root.dpkg("-P", "pitwarden")
        assert not folder.exists(), "purging left the empty folder"
        assert entry(root.path, "passwd", "pitwarden"), "purging removed the system user"
    print("deb install check passed")


if __name__ == "__main__":
    main(the_deb(sys.argv[1]), the_deb(sys.argv[2]), sys.argv[3])
