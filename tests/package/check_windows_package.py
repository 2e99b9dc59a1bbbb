#!/usr/bin/env python3
"""Unpacks the Windows package (the one in PACKAGE_DIR), checks that its service tells the
package's version, starts Pitwarden.exe under Wine from another current directory holding
the configuration, and sees a user's command reach the simulated LFS host (running natively)
translated. Stops every process it started. Wine is the loader named by PITWARDEN_WINE.

Usage: check_windows_package.py PACKAGE_DIR LFS_SIM"""

import os
import pathlib
import subprocess
import sys
import tempfile
import zipfile

from package_check import (SimulatedHost, Started, check_command_road,
                           kill_processes_mentioning, package_file, write_service_folder)

NAME = "pitwarden-*-windows-x64.zip"


def main(package, lfs_sim):
    version = package.name[len("pitwarden-"):-len("-windows-x64.zip")]
    with tempfile.TemporaryDirectory(prefix="pitwarden-winpkg-") as tmp:
        tmp = pathlib.Path(tmp)
        with zipfile.ZipFile(package) as archive:
            archive.extractall(tmp / "unpacked")
        (top,) = (tmp / "unpacked").iterdir()
        for name in ["Pitwarden.exe", "pitwarden-service.exe", "pathmark.dll", "osbridge.dll",
                     "i686/pathmark.dll", "i686/osbridge.dll", "hosts.txt", "commands.txt",
                     "admins.txt", "adminRights.cfg", "log4cplus.properties", "README.txt"]:
            assert (top / name).is_file(), f"{name} is not in the package"

        wine = os.environ.get("PITWARDEN_WINE", "wine")
        told = subprocess.run([wine, top / "pitwarden-service.exe", "--version"],
                              capture_output=True, text=True, timeout=240,
                              env=dict(os.environ, WINEDEBUG="-all")).stdout
        assert told.replace("\r\n", "\n") == f"pitwarden-service {version}\n", \
            f"--version says {told!r}, the package is {version}"

        host = SimulatedHost(lfs_sim, tmp)
        folder = tmp / "server"
        write_service_folder(folder, host.port)
        launcher = Started([wine, top / "Pitwarden.exe"], folder, folder / "launcher.log",
                           dict(os.environ, WINEDEBUG="-all"))
        try:
            check_command_road(host, launcher, 90)
        finally:
            launcher.process.kill()
            kill_processes_mentioning(tmp.name)
            launcher.process.wait()
            host.stop()
    print("Windows package check passed")


if __name__ == "__main__":
    main(package_file(sys.argv[1], NAME), sys.argv[2])
