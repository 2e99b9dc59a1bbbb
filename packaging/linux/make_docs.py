#!/usr/bin/env python3
"""Writes the documents the .deb carries that are made at build time, gzip-compressed as
gzip -9n does (no name, no time in the header):

  make_docs.py manpage SOURCE_DIR VERSION_FILE TEMPLATE SERVICE OUTPUT
      the manual page pitwarden-service(8), from its template and the service's own --help
      text, so that the page's synopsis, description and options are the words --help prints
  make_docs.py changelog SOURCE_DIR VERSION_FILE REVISION MAINTAINER OUTPUT
      changelog.Debian.gz: one entry for the version built, naming the commit it was built from

The template's @VERSION@, @DATE@, @SYNOPSIS@, @DESCRIPTION@ and @OPTIONS@ are filled in.
--help is read as: a "usage: " line, paragraphs, then the options, each starting on a line
indented by two spaces with a "-", its text after two or more spaces or on the lines below,
indented further; paragraphs after the options are kept after them.
"""
import email.utils
import gzip
import os
import re
import subprocess
import sys
import time

OPTION = re.compile(r"^  (-\S*(?: \S+)*?)(?:\s{2,}(.*))?$")


def roff(text):
    """Text as roff shows it as written: backslashes, minus signs and leading dots escaped."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def paragraphs(lines):
    """Blank-line separated paragraphs, each joined into one line."""
    out, current = [], []
    for line in lines + [""]:
        if line.strip():
            current.append(line.strip())
        elif current:
            out.append(" ".join(current))
            current = []
    return out


def parse(help_text):
    lines = help_text.rstrip("\n").split("\n")
    if not lines[0].startswith("usage: "):
        sys.exit(f"make_docs: --help does not start with a usage line: {lines[0]!r}")
    synopsis = lines[0][len("usage: "):]
    before, options, after = [], [], []
    for line in lines[1:]:
        match = OPTION.match(line)
        if match:
            options.append([match.group(1), [match.group(2)] if match.group(2) else []])
        elif options and line.startswith("   ") and line.strip():
            options[-1][1].append(line.strip())
        elif options and (line.strip() or after):
            after.append(line)
        elif not options:
            before.append(line)
    if not options:
        sys.exit("make_docs: --help lists no options")
    return synopsis, paragraphs(before), options, paragraphs(after)


def git(source, *args):
    done = subprocess.run(["git", "-C", source, *args], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else ""


def commit_of(source):
    """The commit the sources are, or "" for sources that are no checkout of their own."""
    top = git(source, "rev-parse", "--show-toplevel")
    if top and os.path.realpath(top) == os.path.realpath(source):
        return git(source, "rev-parse", "HEAD")
    return ""


def write_gzip(output, text):
    with open(output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", compresslevel=9,
                                                  fileobj=raw, mtime=0) as compressed:
        compressed.write(text.encode())


def manpage(source, version_file, template, service, output):
    # The commit's own date, so that a rebuild of the same commit writes the same page.
    date = git(source, "log", "-1", "--format=%cs") if commit_of(source) else \
        time.strftime("%Y-%m-%d", time.gmtime())
    help_text = subprocess.run([service, "--help"], capture_output=True, text=True,
                               check=True).stdout
    synopsis, description, options, after = parse(help_text)
    program, _, arguments = synopsis.partition(" ")
    page = open(template).read()
    fields = {
        "@VERSION@": open(version_file).read().strip(),
        "@DATE@": date,
        "@SYNOPSIS@": f".B {roff(program)}\n{roff(arguments)}",
        "@DESCRIPTION@": "\n.PP\n".join(roff(p) for p in description),
        "@OPTIONS@": "\n".join(f".TP\n.B {roff(name)}\n{roff(' '.join(text))}"
                               for name, text in options)
        + "".join(f"\n.PP\n{roff(p)}" for p in after),
    }
    for key, value in fields.items():
        if key not in page:
            sys.exit(f"make_docs: the template has no {key}")
        page = page.replace(key, value)
    write_gzip(output, page)


def changelog(source, version_file, revision, maintainer, output):
    version = open(version_file).read().strip()
    commit = commit_of(source)
    if commit:
        date = git(source, "log", "-1", "--format=%cD")
        change = (f"Built from commit {commit[:12]} of the Pitwarden repository; what\n"
                  "    changed is told in the repository's history.")
    else:
        date = email.utils.formatdate(time.time())
        change = "Built from sources that are no git checkout."
    write_gzip(output, f"pitwarden ({version}-{revision}) unstable; urgency=medium\n\n"
                       f"  * {change}\n\n"
                       f" -- {maintainer}  {date}\n")


def main():
    commands = {"manpage": manpage, "changelog": changelog}
    if len(sys.argv) != 7 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
