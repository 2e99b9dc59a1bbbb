#!/usr/bin/env python3
"""Installs the .deb into a temporary root, runs the installed service against the
simulated LFS host until a user's command reaches the host, and verifies the unit."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

from package_check import SimulatedHost, Started, check_command_road, write_service_folder


def main(deb, lfs_sim):
    with tempfile.TemporaryDirectory(prefix="pitwarden-deb-") as tmp:
        tmp = pathlib.Path(tmp)
        root = tmp / "root"
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        for path in ["usr/bin/pitwarden-service", "usr/lib/pitwarden/Pitwarden",
                     "usr/share/doc/pitwarden/examples/hosts.txt",
                     "usr/lib/systemd/system/pitwarden.service",
                     "usr/lib/sysusers.d/pitwarden.conf", "usr/lib/tmpfiles.d/pitwarden.conf"]:
            assert (root / path).exists(), f"{path} is not in the package"

        unit = (root / "usr/lib/systemd/system/pitwarden.service").read_text()
        # The user and the folder are the ones the package creates (check_deb_install.py);
        # the folder's mode is the same at every start.
        for line in ["WorkingDirectory=/var/lib/pitwarden", "User=pitwarden", "Group=pitwarden",
                     "StateDirectory=pitwarden", "StateDirectoryMode=0750", "UMask=0027",
                     "Restart=on-failure", "StandardOutput=journal", "LimitNOFILE=65536",
                     "ExecStart=/usr/lib/pitwarden/pitwarden-service",
                     "ExecReload=/bin/kill -HUP $MAINPID", "NoNewPrivileges=yes",
                     "ProtectSystem=strict", "ProtectHome=yes", "PrivateTmp=yes"]:
            assert line in unit.splitlines(), f"the unit lacks {line}"
        assert "DynamicUser=yes" not in unit.splitlines(), "the unit runs as a dynamic user"
        sysusers = (root / "usr/lib/sysusers.d/pitwarden.conf").read_text()
        tmpfiles = (root / "usr/lib/tmpfiles.d/pitwarden.conf").read_text()
        assert "u pitwarden " in sysusers, sysusers
        assert "d /var/lib/pitwarden 0750 pitwarden pitwarden" in tmpfiles, tmpfiles
        if shutil.which("systemd-analyze"):
            # Nothing is installed system-wide: the unit is verified as shipped, with
            # its program taken from the temporary root.
            copy = tmp / "pitwarden.service"
            copy.write_text(unit.replace("ExecStart=/usr/", f"ExecStart={root}/usr/"))
            verify = subprocess.run(["systemd-analyze", "verify", copy],
                                    capture_output=True, text=True)
            assert verify.returncode == 0 and not verify.stderr.strip(), verify.stderr
        else:
            print("systemd-analyze not found: unit not verified")

        host = SimulatedHost(lfs_sim, tmp)
        folder = tmp / "var/lib/pitwarden"
        write_service_folder(folder, host.port)
        service = Started([root / "usr/bin/pitwarden-service"], folder, folder / "service.log")
        try:
            check_command_road(host, service, 15)
        finally:
            service.stop()
            host.stop()
    print("deb check passed")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
