#!/usr/bin/env python3
"""pomeridge as a user expects it, on volumes pomformat makes, each checked by Apple's checker after
every change (where it is installed):

- journaled HFS+: an empty journal stays writable and is stamped "8.10"; a journal holding
  transactions, or one that cannot be judged, leaves the volume read-only with a message;
- names Windows refuses (control characters, * ? : " < > |) reach the same file through put, cat,
  mv and rm, with either name mapping mode;
- files put under Windows names list under those names, with the built-in mapping database and
  with the sample registry;
- setinfo refuses impossible dates and dates an HFS volume cannot keep in local time;
- a command whose output cannot be written fails;
- failures are told in words;
- ls quotes control characters on a terminal as ls does, writes them byte for byte elsewhere,
  escapes them in JSON, and takes the quoted form back as a PATH.

    cli_behaviour.py --pomeridge BIN --pomformat BIN --fixtures DIR --sample-registry FILE

Exit status: 0 passed, 1 faults found (all printed), 77 skipped because a tool is missing.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import SKIP_EXIT, Faults, Skip, check_with_apple, require_tools  # noqa: E402
from common import temporary_directory, test_environment, unpack_image, write_registry  # noqa: E402

REFUSED_NAMES = ["x*y?", "a:b", "c\x1b[31mred", 'q"<>|', "tab\there", "ends with?"]


class Cli:
    def __init__(self, args, work):
        self.pomeridge = os.path.abspath(args.pomeridge)
        self.pomformat = os.path.abspath(args.pomformat)
        self.fixtures = args.fixtures
        self.sample_registry = args.sample_registry
        self.work = work
        self.env = test_environment(work)
        self.hfsplus_registry = write_registry(os.path.join(work, "plus.reg"), {"EnableSequoiaSupport": "dword:00000001"})
        self.mapping_registry = write_registry(os.path.join(work, "sfm.reg"), {"MapSfmCompatible": "dword:00000001"})

    def run(self, args, env=None, stdin=None, stdout=None):
        return subprocess.run([self.pomeridge] + args, env=env or self.env, cwd=self.work, timeout=120,
                              stdout=stdout if stdout is not None else subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=stdin)

    def volume(self, name, hfsplus=False, size="2M"):
        image = os.path.join(self.work, name)
        if os.path.exists(image):
            os.unlink(image)
        args = [self.pomformat, "--size", size, "--label", "Test"]
        if hfsplus:
            args += ["--hfsplus", "--registry", self.hfsplus_registry]
        subprocess.run(args + [image], check=True, capture_output=True, env=self.env, timeout=120)
        return image

    def local(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


def stderr_of(result):
    return result.stderr.decode(errors="replace").strip()


def expect_ok(faults, what, result):
    if result.returncode != 0:
        faults.add(f"{what}: exit {result.returncode}: {stderr_of(result)}")
        return False
    return True


def expect_failure(faults, what, result, words, status=None):
    if result.returncode == 0 or (status is not None and result.returncode != status):
        faults.add(f"{what}: exit {result.returncode}, a failure{'' if status is None else f' ({status})'} expected")
    if words not in stderr_of(result):
        faults.add(f"{what}: the message {stderr_of(result)!r} does not say {words!r}")


def check_journal(cli, faults):
    """Item: journaled HFS+ volumes."""
    source = os.path.join(cli.fixtures, "made-hfsplus-journaled-empty.img.xz")
    payload = cli.local("payload.txt", b"journal test\n")

    image = unpack_image(source, cli.work, "journaled.img")
    if expect_ok(faults, "put on a volume whose journal is empty", cli.run(["put", image, payload, "new.txt"])):
        with open(image, "rb") as f:
            f.seek(1024 + 8)
            faults.equal("lastMountedVersion after a change", b"8.10", f.read(4))
        check_with_apple(faults, image, "journaled volume after put")

    def patched(name, start, end, magic=0x4A4E4C78):
        path = unpack_image(source, cli.work, name)
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            block_size = struct.unpack_from(">I", data, 1024 + 40)[0]
            info = struct.unpack_from(">I", data, 1024 + 12)[0] * block_size
            struct.pack_into(">I", data, info, 1)  # in this file system, initialised
            offset, size = struct.unpack_from(">QQ", data, info + 36)
            struct.pack_into(">IIQQQ", data, offset, magic, 0x12345678, start, end, size)
            f.seek(0)
            f.write(data)
        return path

    cases = [("transactions", patched("pending.img", 512, 4096), "its journal holds changes not yet written"),
             ("a journal header without its signature", patched("unsigned.img", 512, 512, magic=0x11111111),
              "its journal cannot be judged (its header has no journal signature)")]
    for what, image, words in cases:
        with open(image, "rb") as f:
            before = f.read()
        for command in (["put", image, payload, "new.txt"], ["mkdir", image, "Folder"], ["label", image, "Other"]):
            expect_failure(faults, f"{command[0]} on a volume with {what}", cli.run(command), words)
        with open(image, "rb") as f:
            if f.read() != before:
                faults.add(f"a volume with {what} was changed")
        listing = cli.run(["ls", image])
        if expect_ok(faults, f"ls of a volume with {what}", listing) and words not in stderr_of(listing):
            faults.add(f"ls of a volume with {what}: no warning, stderr {stderr_of(listing)!r}")


def check_refused_names(cli, faults):
    """Item: names Windows refuses reach the same file through put, cat, mv and rm."""
    for hfsplus in (False, True):
        for registry in (None, cli.mapping_registry):
            kind = f"{'HFS+' if hfsplus else 'HFS'}{', MapSfmCompatible 1' if registry else ''}"
            image = cli.volume("names.img", hfsplus)
            extra = ["--registry", registry] if registry else (["--registry", cli.hfsplus_registry] if hfsplus else [])
            for index, name in enumerate(REFUSED_NAMES):
                what = f"{kind}: {name!r}"
                data = f"file {index}\n".encode()
                local = cli.local("named.bin", data)
                if not expect_ok(faults, f"{what}: put", cli.run(["put"] + extra + [image, local, name])):
                    continue
                faults.equal(f"{what}: cat", data, cli.run(["cat"] + extra + [image, name]).stdout)
                renamed = name + "!"
                if expect_ok(faults, f"{what}: mv", cli.run(["mv"] + extra + [image, name, renamed])):
                    faults.equal(f"{what}: cat after mv", data, cli.run(["cat"] + extra + [image, renamed]).stdout)
                    expect_ok(faults, f"{what}: rm", cli.run(["rm"] + extra + [image, renamed]))
                # The Mac name is the name given, ':' standing for '/'.
                expect_ok(faults, f"{what}: put again", cli.run(["put"] + extra + [image, local, name]))
            listing = cli.run(["ls", "--mac"] + extra + [image]).stdout.decode("utf-8", errors="replace")
            faults.equal(f"{kind}: Mac names", sorted(REFUSED_NAMES), sorted(listing.splitlines()))
            if registry:
                listing = cli.run(["ls"] + extra + [image]).stdout.decode("utf-8", errors="replace")
                faults.equal(f"{kind}: Windows names", sorted(REFUSED_NAMES), sorted(listing.splitlines()))
            check_with_apple(faults, image, f"refused names, {kind}")


def check_names_both_ways(cli, faults):
    """Item: a file put under a Windows name lists under that name, with either mapping database."""
    names = ["a.tar.gz", "notes", "Photo.jpg", "report.txt", "Letter.TXT", "page.htm", "page.html", "x.tgz",
             "movie.qt", "read me", "a.b.c", "Data.xyz", ".profile", "archive.zip", "song.mp3", "Budget.xls"]
    local = cli.local("both.bin", b"both ways\n")
    for registry in (None, cli.sample_registry):
        kind = "the sample registry" if registry else "the built-in database"
        extra = ["--registry", registry] if registry else []
        image = cli.volume("both.img")
        for name in names:
            expect_ok(faults, f"{kind}: put {name!r}", cli.run(["put"] + extra + [image, local, name]))
        listing = cli.run(["ls"] + extra + [image]).stdout.decode("utf-8").splitlines()
        faults.equal(f"{kind}: names listed", sorted(names), sorted(listing))
        for name in names:
            faults.equal(f"{kind}: cat {name!r}", b"both ways\n", cli.run(["cat"] + extra + [image, name]).stdout)
        check_with_apple(faults, image, f"names both ways, {kind}")


def check_dates(cli, faults):
    """Item: setinfo refuses impossible dates and dates an HFS volume cannot keep."""
    local = cli.local("dated.bin", b"dated\n")
    hfs = cli.volume("dates.img")
    plus = cli.volume("dates-plus.img", hfsplus=True)
    for image in (hfs, plus):
        cli.run(["put", "--registry", cli.hfsplus_registry, image, local, "f"])
    west = dict(cli.env, TZ="XST5")  # five hours behind UTC
    east = dict(cli.env, TZ="XST-5")  # five hours ahead
    cases = [  # image, time, environment, accepted
        (hfs, "2024-02-30T00:00:00Z", None, False), (hfs, "2023-02-29T12:00:00Z", None, False),
        (hfs, "2024-13-01T00:00:00Z", None, False), (hfs, "2024-01-01T24:00:00Z", None, False),
        (hfs, "2024-02-29T12:00:00Z", None, True), (hfs, "1903-12-31T23:59:59Z", None, False),
        (hfs, "1904-01-01T01:00:00Z", west, False), (hfs, "1904-01-01T06:00:00Z", west, True),
        (hfs, "2040-02-06T04:00:00Z", east, False), (hfs, "2040-02-05T12:00:00Z", east, True),
        (plus, "1904-01-01T01:00:00Z", west, True), (plus, "2040-02-06T04:00:00Z", east, True),
    ]
    for image, when, env, accepted in cases:
        what = f"setinfo --created {when} on {'HFS' if image == hfs else 'HFS+'} in TZ={(env or cli.env)['TZ']}"
        result = cli.run(["setinfo", "--registry", cli.hfsplus_registry, "--created", when, image, "f"], env=env)
        if accepted:
            if expect_ok(faults, what, result):
                listed = json.loads(cli.run(["ls", "--json", "--registry", cli.hfsplus_registry, image], env=env).stdout)
                faults.equal(f"{what}: date read back", when, listed[0]["created"])
        else:
            if result.returncode != 2 or not stderr_of(result):
                faults.add(f"{what}: exit {result.returncode} ({stderr_of(result)!r}), a refusal (2) expected")
    for image in (hfs, plus):
        check_with_apple(faults, image, "after setinfo")


def check_output_failures(cli, faults):
    """Item: a command whose output cannot be written fails."""
    image = cli.volume("output.img")
    cli.run(["put", image, cli.local("out.bin", b"x" * 100000), "file"])
    with open("/dev/full", "wb") as full:
        for args in (["ls", image], ["ls", "-l", "-R", image], ["ls", "--json", image], ["info", image],
                     ["info", "--json", image], ["check", image], ["check", "--json", image], ["cat", image, "file"],
                     ["get", image, "file", "-"]):
            result = cli.run(args, stdout=full)
            if result.returncode == 0 or "No space left on device" not in stderr_of(result):
                faults.add(f"{' '.join(args[:-1])} > /dev/full: exit {result.returncode}, {stderr_of(result)!r}")


def check_messages(cli, faults):
    """Item: failures are told in words, never as status numbers."""
    floppy = os.path.join(cli.work, "floppy.img")
    if os.path.exists(floppy):
        os.unlink(floppy)
    subprocess.run([cli.pomformat, "--floppy", floppy], check=True, capture_output=True, env=cli.env)
    big = cli.local("big.bin", os.urandom(2 * 1024 * 1024))
    expect_failure(faults, "put of a file larger than the volume", cli.run(["put", floppy, big, "big"]),
                   "the volume is full")
    cli.run(["mkdir", floppy, "Folder"])
    expect_failure(faults, "mkdir of an existing name", cli.run(["mkdir", floppy, "Folder"]),
                   "a file or folder with that name exists")
    expect_failure(faults, "an empty label", cli.run(["label", floppy, ""]), "the volume name is empty", 2)
    for size in (600, 1100, 2000):
        tiny = cli.local(f"tiny{size}.img", bytes(size))
        expect_failure(faults, f"an image of {size} bytes", cli.run(["ls", tiny]), "not an HFS or HFS+ volume")
    check_with_apple(faults, floppy, "after the refused commands")

    # The folder of the image is not writable: the rollback journal cannot be created.
    runuser = shutil.which("runuser")
    if os.geteuid() == 0 and runuser:
        closed = os.path.join(cli.work, "closed")
        os.makedirs(closed, exist_ok=True)
        image = shutil.copy(floppy, os.path.join(closed, "v.img"))
        os.chmod(image, 0o666)
        os.chmod(closed, 0o555)
        os.chmod(cli.work, 0o755)
        result = subprocess.run([runuser, "-u", "nobody", "--", cli.pomeridge, "mkdir", image, "Other"],
                                capture_output=True, env=cli.env, timeout=60)
        expect_failure(faults, "mkdir where the journal cannot be created", result,
                       "cannot be created: permission denied")
        os.chmod(closed, 0o755)
    for words, args in (("status 0x", ["ls", floppy, "No Such"]),):
        if words in stderr_of(cli.run(args)):
            faults.add(f"{' '.join(args)}: a status number in {stderr_of(cli.run(args))!r}")


def check_quoting(cli, faults):
    """Item: control characters on a terminal, in pipes, in JSON and back as a PATH."""
    require_tools("script")
    image = cli.volume("quoting.img")
    name = "c\x1b[31mred"
    cli.run(["put", image, cli.local("q.bin", b"quoted\n"), name])
    raw = cli.run(["ls", "--mac", image]).stdout
    faults.equal("ls --mac into a pipe", name.encode() + b"\n", raw)
    shown = subprocess.run(["script", "-qec", f"'{cli.pomeridge}' ls --mac '{image}'", "/dev/null"],
                           capture_output=True, env=cli.env, timeout=60).stdout
    quoted = "'c'$'\\033''[31mred'"
    if b"\x1b" in shown or quoted.encode() not in shown:
        faults.add(f"ls --mac on a terminal: {shown!r}, wanted {quoted!r}")
    listed = cli.run(["ls", "--json", "--mac", image]).stdout.decode()
    if "\\u001b" not in listed or "\x1b" in listed:
        faults.add(f"ls --json: the escape character is not escaped: {listed!r}")
    for mode in (["--mac"], []):
        faults.equal(f"cat {' '.join(mode)} by the quoted form", b"quoted\n",
                     cli.run(["cat"] + mode + [image, quoted]).stdout)
    check_with_apple(faults, image, "quoting")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pomeridge", required=True)
    parser.add_argument("--pomformat", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--sample-registry", required=True)
    args = parser.parse_args()
    faults = Faults()
    try:
        require_tools("xz")
        with temporary_directory() as work:
            os.chmod(work, 0o755)
            cli = Cli(args, work)
            for check in (check_journal, check_refused_names, check_names_both_ways, check_dates,
                          check_output_failures, check_messages, check_quoting):
                check(cli, faults)
    except Skip as e:
        print(f"SKIPPED command line behaviour: {e}")
        return SKIP_EXIT
    if faults:
        print(f"FAILED command line behaviour: {len(faults.messages)} fault(s)")
        for message in faults.messages:
            print("  " + message)
        return 1
    print("passed command line behaviour")
    return 0


if __name__ == "__main__":
    sys.exit(main())
