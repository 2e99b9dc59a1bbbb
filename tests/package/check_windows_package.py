#!/usr/bin/env python3
"""Unpacks the Windows package, starts Pitwarden.exe under Wine from another current
directory holding the configuration, and sees a user's command reach the simulated LFS
host (running natively) translated. Stops every process it started. Wine is the loader
named by PITWARDEN_WINE."""

import os
import pathlib
import sys
import tempfile
import zipfile

from package_check import (SimulatedHost, Started, check_command_road,
                           kill_processes_mentioning, write_service_folder)


def main(package, lfs_sim):
    with tempfile.TemporaryDirectory(prefix="pitwarden-winpkg-") as tmp:
        tmp = pathlib.Path(tmp)
        with zipfile.ZipFile(package) as archive:
            archive.extractall(tmp / "unpacked")
        (top,) = (tmp / "unpacked").iterdir()
        for name in ["Pitwarden.exe", "pitwarden-service.exe", "pathmark.dll", "osbridge.dll",
                     "i686/pathmark.dll", "i686/osbridge.dll", "hosts.txt", "commands.txt",
                     "admins.txt", "adminRights.cfg", "log4cplus.properties", "README.txt"]:
            assert (top / name).is_file(), f"{name} is not in the package"

        host = SimulatedHost(lfs_sim, tmp)
        folder = tmp / "server"
        write_service_folder(folder, host.port)
        wine = os.environ.get("PITWARDEN_WINE", "wine")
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
    main(sys.argv[1], sys.argv[2])
