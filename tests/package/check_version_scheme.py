#!/usr/bin/env python3
"""Works out versions with cmake/Version.cmake in repositories of the check's own, through a
project's life: commits before any tag, the release's tag, commits after it, a changed file, a
new release, sources that are no checkout (alone, or inside another repository), a version set
by hand. Each version must read as told and sort above the one before it for dpkg.

Usage: check_version_scheme.py SOURCE_DIR
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from package_check import skip, version_newer


def git(repo, *args):
    subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True,
                   env=dict(os.environ, GIT_AUTHOR_NAME="check", GIT_AUTHOR_EMAIL="check@x.invalid",
                            GIT_COMMITTER_NAME="check", GIT_COMMITTER_EMAIL="check@x.invalid"))


def commit(repo, text="x"):
    (repo / "file.txt").write_text(text)
    git(repo, "add", "file.txt")
    git(repo, "commit", "-q", "-m", text)


def version(script, repo, release="0.1.0", override=""):
    out = repo.parent / "out"
    out.mkdir(exist_ok=True)
    template = out / "Version.cpp.in"
    template.write_text('const char* v = "@PITWARDEN_VERSION_TEXT@";\n')
    subprocess.run(["cmake", f"-DSOURCE_DIR={repo}", f"-DRELEASE={release}",
                    f"-DOVERRIDE={override}", f"-DTEMPLATE={template}",
                    f"-DSOURCE_OUT={out}/Version.cpp", f"-DTEXT_OUT={out}/version.txt", "-P",
                    script], check=True)
    text = (out / "version.txt").read_text().strip()
    source = (out / "Version.cpp").read_text()
    assert source == f'const char* v = "{text}";\n', f"the source says {source!r}, not {text}"
    return text


def main(source_dir):
    for tool in ("git", "dpkg"):
        if not shutil.which(tool):
            skip(f"{tool} not found (scripts/setup all installs it)")
    script = str(pathlib.Path(source_dir) / "cmake" / "Version.cmake")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        repo = pathlib.Path(tmp) / "repo"
        repo.mkdir()
        git(repo, "init", "-q")
        # Each step changes the repository, then names the version it must have.
        life = []

        def step(what, pattern, release="0.1.0"):
            got = version(script, repo, release)
            life.append((what, got))
            if not re.fullmatch(pattern, got):
                failures.append(f"{what}: {got} does not read as {pattern}")

        commit(repo, "a")
        step("first commit, no tag", r"0\.1\.0~git1\.g[0-9a-f]{7}")
        commit(repo, "b")
        step("second commit", r"0\.1\.0~git2\.g[0-9a-f]{7}")
        (repo / "file.txt").write_text("changed")
        step("a file changed", r"0\.1\.0~git2\.g[0-9a-f]{7}\.dirty")
        commit(repo, "c")
        git(repo, "tag", "v0.1.0")
        step("at the release's tag", r"0\.1\.0")
        (repo / "file.txt").write_text("changed again")
        step("the tag with a file changed", r"0\.1\.0\+dirty")
        commit(repo, "d")
        step("a commit after the tag", r"0\.1\.0\+git1\.g[0-9a-f]{7}")
        commit(repo, "e")
        step("the next release named, no tag yet", r"0\.2\.0~git5\.g[0-9a-f]{7}", "0.2.0")
        for (before, older), (after, newer) in zip(life, life[1:]):
            if not version_newer(newer, older):
                failures.append(f"{after} ({newer}) does not sort above {before} ({older})")

        if version(script, repo, override="9.9~test") != "9.9~test":
            failures.append("a version set by hand is not taken as it stands")

        plain = pathlib.Path(tmp) / "plain"
        plain.mkdir()
        if version(script, plain) != "0.1.0+nogit":
            failures.append("sources that are no checkout do not say so")
        inner = repo / "unpacked"
        inner.mkdir()
        if version(script, inner) != "0.1.0+nogit":
            failures.append("sources inside another repository take its history")
        for what, got in life:
            print(f"{what}: {got}")
    for failure in failures:
        print(f"FAIL: {failure}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main(sys.argv[1])
