#!/usr/bin/env python3
"""Installs the .deb as dpkg does into a temporary root: unpacks it and runs its
maintainer scripts with DPKG_ROOT set to that root. After postinst the pitwarden user and
/var/lib/pitwarden (owned by it, closed to others) must be there, ready for the four
files; the installed service, run as that user, serves a host from files root wrote.
Removing keeps the folder; purging keeps it while it holds files."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from package_check import SimulatedHost, Started, check_command_road, write_service_folder

SKIP = 77
FOLDER = "var/lib/pitwarden"


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def entry(root, database, name):
    """The fields of `name`'s line in the root's etc/passwd or etc/group, or None."""
    for line in (root / "etc" / database).read_text().splitlines():
        fields = line.split(":")
        if fields[0] == name:
            return fields
    return None


def run_script(control, root, *arguments):
    """Runs one of the package's maintainer scripts as dpkg would for that root."""
    done = subprocess.run([control / arguments[0], *arguments[1:]], capture_output=True,
                          text=True, env=dict(os.environ, DPKG_ROOT=str(root),
                                              DPKG_MAINTSCRIPT_PACKAGE="pitwarden"))
    shown = " ".join(arguments)
    print(f"{shown}: status {done.returncode}\n{done.stdout}{done.stderr}", end="")
    assert done.returncode == 0, f"{shown} failed"
    return done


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


def main(deb, lfs_sim):
    missing = [tool for tool in ("systemd-sysusers", "systemd-tmpfiles")
               if not shutil.which(tool)]
    if missing:
        skip(f"{' and '.join(missing)} not found (scripts/setup all installs systemd): the "
             "maintainer scripts cannot run here")
    if os.geteuid() != 0:
        skip("not running as root: the maintainer scripts set owners and write the user "
             "database in the test root, which only root may")

    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True,
                             text=True, check=True).stdout
    for needed in ["systemd-standalone-sysusers", "systemd-standalone-tmpfiles"]:
        assert needed in depends, f"Depends lacks {needed}: {depends}"

    with tempfile.TemporaryDirectory(prefix="pitwarden-debroot-") as tmp:
        tmp = pathlib.Path(tmp)
        tmp.chmod(0o755)  # the service, run as pitwarden, reaches its folder through here
        root = tmp / "root"
        control = tmp / "control"
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
        for script in ["postinst", "postrm"]:
            assert os.access(control / script, os.X_OK), f"the package has no {script}"
        # A system's user database, without the package's user.
        (root / "etc").mkdir()
        (root / "etc/passwd").write_text("root:x:0:0:root:/root:/bin/sh\n")
        (root / "etc/group").write_text("root:x:0:\n")

        run_script(control, root, "postinst", "configure")
        uid, gid = check_user_and_folder(root)
        # An upgrade runs it again: the same user, the folder as it was.
        run_script(control, root, "postinst", "configure", "0.1.0")
        assert check_user_and_folder(root) == (uid, gid), "the user changed at an upgrade"

        # The operator writes the four files as root; the service runs as the unit runs it.
        host = SimulatedHost(lfs_sim, tmp)
        folder = root / FOLDER
        write_service_folder(folder, host.port)
        service = Started([root / "usr/bin/pitwarden-service"], folder, tmp / "service.log",
                          user=uid, group=gid, extra_groups=[])
        try:
            check_command_road(host, service, 15)
        finally:
            service.stop()
            host.stop()

        run_script(control, root, "postrm", "remove")
        assert (folder / "hosts.txt").is_file(), "removing the package lost the folder"
        assert entry(root, "passwd", "pitwarden"), "removing the package lost the user"
        purge = run_script(control, root, "postrm", "purge")
        assert (folder / "hosts.txt").is_file(), "purging lost the operator's files"
        assert "kept" in purge.stderr, "purging kept the folder without a word"
        for file in folder.iterdir():
            file.unlink()
        run_script(control, root, "postrm", "purge")
        assert not folder.exists(), "purging left the empty folder"
    print("deb install check passed")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
