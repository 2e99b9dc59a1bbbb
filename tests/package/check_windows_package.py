#!/usr/bin/env python3
"""Unpacks the Windows package, starts Pitwarden.exe under Wine from another current
directory holding the configuration, and sees a user's command reach the simulated LFS
host (running natively) translated. Stops every process it started."""

import os
import pathlib
import subprocess
import sys
import tempfile
import zipfile

from package_check import (SimulatedHost, check_command_road, kill_processes_mentioning,
                           write_service_folder)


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
        out = folder / "launcher.log"
        env = dict(os.environ, WINEDEBUG="-all")
        launcher = subprocess.Popen(["wine", top / "Pitwarden.exe"], cwd=folder, env=env,
                                    stdout=open(out, "w"), stderr=subprocess.STDOUT)
        try:
            check_command_road(host, out.read_text, 90)
        finally:
            launcher.kill()
            kill_processes_mentioning(tmp.name)
            launcher.wait()
            host.stop()
    print("Windows package check passed")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
