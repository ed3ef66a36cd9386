#!/usr/bin/env python3
"""Volumes made by pomformat, read by independent Debian tools.

    pomformat_oracle.py SUITE --pomformat BIN --pomeridge BIN

Suites: hfs, hfsplus (bare volumes of many sizes), maps (behind an Apple partition map, 512- and
2048-byte sectors), cli (refused labels and sizes, failed runs, bad sectors, progress, settings).
Every volume must be accepted by hfsutils (hmount on a copy, hvol, hls, hcopy in and out), for HFS+
also by 7-Zip (7zz l, 7zz x) and The Sleuth Kit (fsstat, fls); a partition map by parted and mmls.
`pomeridge check` must find each volume consistent, also after files were added and removed.
Images are sparse; nothing here fills a large volume.
Exit status: 0 passed, 1 faults found (all printed), 77 skipped because a tool is missing.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import SKIP_EXIT, Faults, Skip, require_tools, temporary_directory, test_environment  # noqa: E402
from common import check_with_apple, write_registry  # noqa: E402

MAP_OFFSET = 262144
FLOPPY_BYTES = 1474560
NOTE_NAME = "Where_have_all_my_files_gone?"
KB, MB, GB = 1 << 10, 1 << 20, 1 << 30


class Case:
    def __init__(self, size, hfsplus=False, partition_map=False, sector_size=512, floppy=False, label=None):
        self.size = FLOPPY_BYTES if floppy else size
        self.hfsplus = hfsplus
        self.partition_map = partition_map
        self.sector_size = sector_size
        self.floppy = floppy
        self.label = label or ("Plus " if hfsplus else "Disk ") + human(self.size)

    @property
    def offset(self):
        return MAP_OFFSET if self.partition_map else 0

    def arguments(self):
        args = ["--hfsplus" if self.hfsplus else "--hfs", "--label", self.label]
        args += ["--floppy"] if self.floppy else ["--size", str(self.size)]
        if self.partition_map:
            args.append("--partition-map")
        if self.sector_size != 512:
            args += ["--sector-size", str(self.sector_size)]
        return args

    def __str__(self):
        kind = "HFS+" if self.hfsplus else "HFS"
        where = f" in a map of {self.sector_size}-byte sectors" if self.partition_map else (
            f" on {self.sector_size}-byte sectors" if self.sector_size != 512 else "")
        return f"{kind} {human(self.size)}{' floppy' if self.floppy else ''}{where}"


def human(size):
    for unit, name in ((GB, "G"), (MB, "M"), (KB, "K")):
        if size % unit == 0:
            return f"{size // unit}{name}"
    return str(size)


SUITES_OF_CASES = {
    "hfs": [Case(800 * KB), Case(0, floppy=True), Case(20 * MB), Case(1 * GB), Case(8 * GB),
            Case(40 * GB, label="Map Nodes"),  # trees larger than the header node's map
            Case(100 * MB, sector_size=2048),
            # Sizes where the block size must keep the whole area within 65535 blocks, and where
            # four blocks would make a clump larger than 1 MB.
            Case(64 * MB), Case(96 * MB), Case(128 * MB), Case(16 * GB), Case(20 * GB)],
    "hfsplus": [Case(800 * KB, hfsplus=True), Case(20 * MB, hfsplus=True), Case(1 * GB, hfsplus=True),
                Case(8 * GB, hfsplus=True)],
    "maps": [Case(100 * MB, partition_map=True), Case(8 * GB, partition_map=True),
             Case(1 * GB, partition_map=True, sector_size=2048),
             Case(100 * MB, hfsplus=True, partition_map=True),
             Case(8 * GB, hfsplus=True, partition_map=True, sector_size=2048)],
}


class Tools:
    def __init__(self, pomformat, pomeridge, env, work):
        self.pomformat = pomformat
        self.pomeridge = pomeridge
        self.env = env
        self.work = work

    def run(self, command, input_bytes=None, timeout=300):
        return subprocess.run(command, capture_output=True, env=self.env, cwd=self.work, input=input_bytes,
                              timeout=timeout)

    def shell(self, script, timeout=300):
        return subprocess.run(["sh", "-c", script], capture_output=True, env=self.env, cwd=self.work, timeout=timeout)


def text(result):
    return result.stdout.decode("utf-8", errors="replace")


def describe(result):
    return f"exit {result.returncode}: {result.stderr.decode(errors='replace').strip()[:400]}"


def sparse_copy(source, target, offset=0, length=None):
    """Copies [offset, offset + length) of a sparse file, reading only its data regions."""
    with open(source, "rb") as src, open(target, "wb") as dst:
        size = os.fstat(src.fileno()).st_size
        end = size if length is None else offset + length
        dst.truncate(end - offset)
        position = offset
        while position < end:
            try:
                data_start = os.lseek(src.fileno(), position, os.SEEK_DATA)
            except OSError:
                break
            if data_start >= end:
                break
            hole = min(os.lseek(src.fileno(), data_start, os.SEEK_HOLE), end)
            src.seek(data_start)
            dst.seek(data_start - offset)
            remaining = hole - data_start
            while remaining:
                chunk = src.read(min(remaining, 4 * MB))
                dst.write(chunk)
                remaining -= len(chunk)
            position = hole


def summary_counts(output):
    numbers = [int(n) for n in re.findall(r"^\s+(\d+) bytes", output, re.M)]
    return numbers if len(numbers) == 4 else None


def check_volume(tools, faults, image, stage, apple=True):
    """pomeridge check, and Apple's checker unless another tool (hfsutils) wrote the volume last."""
    result = tools.run([tools.pomeridge, "check", image])
    if result.returncode != 0:
        faults.add(f"pomeridge check ({stage}): {text(result).strip()[:600]}")
    if apple:
        check_with_apple(faults, image, stage)


def check_with_hfsutils(tools, faults, case, image, volume_copy):
    """hmount on a copy (of the whole image when it has a 512-byte map, which hfsutils reads), hvol
    and hls; on HFS a file copied in and back out, after which pomeridge must agree with what
    hfsutils wrote; on the locked wrapper of HFS+ the note copied out."""
    mounted = volume_copy
    partition = ""
    if case.partition_map and case.sector_size == 512:
        mounted = image + ".hfsutils"
        partition = " 1"
        sparse_copy(image, mounted)
    payload = os.path.join(tools.work, "payload.txt")
    with open(payload, "wb") as f:
        f.write(b"Written by hfsutils\n" * 500)
    if case.hfsplus:
        copy = f"hcopy -r ':{NOTE_NAME}' copied.out"
        expected = None
    else:
        copy = f"hcopy -r '{payload}' ':Payload' && hcopy -r ':Payload' copied.out && hls -a1"
        with open(payload, "rb") as f:
            expected = f.read()
    result = tools.shell(f"hmount '{mounted}'{partition} >/dev/null && hvol && hls -a1 && {copy} && humount >/dev/null")
    out = text(result)
    if result.returncode != 0:
        faults.add(f"hfsutils refused the volume: {describe(result)}")
    else:
        shown_name = f'Volume name is "{case.label}"' + (" (locked)" if case.hfsplus else "")
        if shown_name not in out:
            faults.add(f"hvol: expected {shown_name!r}: {out[:300]!r}")
        with open(os.path.join(tools.work, "copied.out"), "rb") as f:
            copied = f.read()
        if case.hfsplus:
            if len(copied) != 1940 or not copied.startswith(b"This disk is formatted Mac OS Extended"):
                faults.add(f"hcopy: the wrapper's note reads {len(copied)} bytes: {copied[:60]!r}")
        elif copied != expected:
            faults.add("hcopy: the file copied in does not read back the same")
    if not case.hfsplus and result.returncode == 0:
        if mounted != volume_copy:
            sparse_copy(mounted, volume_copy, case.offset, case.size - case.offset)
        # hcopy writes catalog records whose reserved fields Apple's checker finds wrong.
        check_volume(tools, faults, volume_copy, "after hcopy", apple=False)
        listing = tools.run([tools.pomeridge, "ls", "--json", "--mac", volume_copy])
        names = [e.get("name") for e in json.loads(text(listing) or "[]")] if listing.returncode == 0 else []
        if names != ["Payload"]:
            faults.add(f"pomeridge ls after hcopy: {names!r}")
    if mounted != volume_copy:
        os.unlink(mounted)


def check_hfsplus_tools(tools, faults, case, image):
    """7-Zip (which reads the partition map itself) and sleuthkit at the volume's offset."""
    result = tools.run(["7zz", "l", "-slt", image])
    paths = re.findall(r"^Path = (.*)$", text(result), re.M)
    if result.returncode != 0 or case.label not in paths:
        faults.add(f"7zz l: no root folder {case.label!r}: {paths[-3:]!r} {describe(result)}")
    sectors = str(case.offset // 512)
    result = tools.run(["fsstat", "-o", sectors, image])
    out = text(result)
    if result.returncode != 0 or "File System Type: HFS+" not in out or f"Volume Name: {case.label}" not in out:
        faults.add(f"fsstat: {out[:300]!r} {describe(result)}")
    result = tools.run(["fls", "-r", "-o", sectors, image])
    user_entries = [line for line in text(result).splitlines() if "$" not in line]
    if result.returncode != 0 or user_entries:
        faults.add(f"fls: {text(result)[:300]!r} {describe(result)}")


def check_partition_map(tools, faults, case, image):
    blocks = case.size // case.sector_size
    start = MAP_OFFSET // case.sector_size
    result = tools.run(["mmls", "-b", str(case.sector_size), image])
    rows = [line.split() for line in text(result).splitlines() if "Apple_HFS" in line]
    if result.returncode != 0 or len(rows) != 1 or int(rows[0][2]) != start or int(rows[0][4]) != blocks - start:
        faults.add(f"mmls: expected Apple_HFS from {start} for {blocks - start}: {text(result)!r}")
    if case.sector_size != 512:
        return  # parted reads a file with 512-byte sectors only
    if not shutil.which("parted"):
        print(f"  note: parted is not installed (Debian package parted): {case} not read by parted")
        return
    result = tools.run(["parted", "-s", image, "print"])
    out = text(result)
    if result.returncode != 0 or "Partition Table: mac" not in out or not re.search(r"^\s*3\s.*MacOS", out, re.M):
        faults.add(f"parted: {out!r} {describe(result)}")


def put_read_remove(tools, faults, case, volume_copy):
    """pomeridge puts a file, independent readers read it, pomeridge removes it again."""
    data = bytes((i * 7) % 251 for i in range(300000))
    local = os.path.join(tools.work, "put.bin")
    with open(local, "wb") as f:
        f.write(data)
    result = tools.run([tools.pomeridge, "put", "--mac", volume_copy, local, "Put File"])
    if result.returncode != 0:
        faults.add(f"pomeridge put: {describe(result)}")
        return
    check_volume(tools, faults, volume_copy, "after put")
    if case.hfsplus:
        result = tools.run(["7zz", "x", "-so", volume_copy, f"{case.label}/Put File"])
    else:
        result = tools.shell(f"hmount '{volume_copy}' >/dev/null && hcopy -r ':Put File' - && humount >/dev/null")
    if result.stdout != data:
        faults.add(f"the file pomeridge put reads back differently ({len(result.stdout)} bytes) {describe(result)}")
    result = tools.run([tools.pomeridge, "rm", "--mac", volume_copy, "Put File"])
    if result.returncode != 0:
        faults.add(f"pomeridge rm: {describe(result)}")
    check_volume(tools, faults, volume_copy, "after rm")


def check_case(tools, case):
    faults = Faults(str(case))
    image = os.path.join(tools.work, "image.img")
    volume_copy = os.path.join(tools.work, "volume.img")
    for path in (image, volume_copy):
        if os.path.exists(path):
            os.unlink(path)
    result = tools.run([tools.pomformat] + case.arguments() + [image])
    if result.returncode != 0:
        faults.add(f"pomformat failed: {describe(result)}")
        return faults
    counts = summary_counts(text(result))
    area = case.size - case.offset
    if not counts or counts[0] != area or counts[2] != 0 or counts[1] + counts[3] > area:
        faults.add(f"summary counters {counts!r} for an area of {area} bytes")
    if os.stat(image).st_blocks * 512 > 64 * MB:
        faults.add(f"{os.stat(image).st_blocks * 512} bytes written: more than the system area")
    info = tools.run([tools.pomeridge, "info", "--json", image])
    if info.returncode != 0:
        faults.add(f"pomeridge info: {describe(info)}")
    else:
        fields = json.loads(text(info))
        faults.equal("pomeridge info: name", case.label, fields.get("name"))
        faults.equal("pomeridge info: format", "wrapped HFS+" if case.hfsplus else "HFS", fields.get("format"))
        if counts:
            faults.equal("free bytes", counts[3], fields.get("freeBlocks", 0) * fields.get("blockSize", 0))
    sparse_copy(image, volume_copy, case.offset, area)
    check_volume(tools, faults, volume_copy, "new")
    check_with_hfsutils(tools, faults, case, image, volume_copy)
    if case.hfsplus:
        check_hfsplus_tools(tools, faults, case, image)
    if case.partition_map:
        check_partition_map(tools, faults, case, image)
    sparse_copy(image, volume_copy, case.offset, area)
    put_read_remove(tools, faults, case, volume_copy)
    for path in (image, volume_copy):
        os.unlink(path)
    return faults


def run_volumes(tools, suite):
    require_tools("hmount", "hvol", "hls", "hcopy", "humount", "7zz", "fsstat", "fls", "mmls")
    all_faults = []
    for case in SUITES_OF_CASES[suite]:
        started = time.monotonic()
        faults = check_case(tools, case)
        print(f"  {case}: {'ok' if not faults else 'FAULTS'} ({time.monotonic() - started:.1f} s)")
        all_faults += faults.messages
    return all_faults, f"{len(SUITES_OF_CASES[suite])} volumes"


def expect_refused(tools, faults, what, args, status, message=None, image_left=False):
    image = os.path.join(tools.work, "refused.img")
    result = tools.run([tools.pomformat] + args + [image])
    stderr = result.stderr.decode(errors="replace")
    if result.returncode != status:
        faults.add(f"{what}: exit {result.returncode}, expected {status}: {stderr.strip()[:300]}")
    if message and message not in stderr:
        faults.add(f"{what}: message {message!r} not in {stderr!r}")
    if os.path.exists(image) != image_left:
        faults.add(f"{what}: the image was {'removed' if image_left else 'left behind'}")
    if os.path.exists(image):
        os.unlink(image)


def signature_at(path, offset):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(2)


def run_cli(tools, suite):
    require_tools("hmount", "hvol", "hls", "humount", "script")
    faults = Faults()
    label_message = "The label is invalid. Check that no invalid"
    expect_refused(tools, faults, "a colon in the label", ["--size", "1M", "--label", "Disk:1"], 2, label_message)
    expect_refused(tools, faults, "a 28-character label", ["--size", "1M", "--label", "x" * 28], 2, label_message)
    expect_refused(tools, faults, "a label outside Mac Roman", ["--size", "1M", "--label", "\u4e00"], 2, label_message)
    expect_refused(tools, faults, "no size for a new image", [], 2, "--size")
    expect_refused(tools, faults, "a floppy with HFS+", ["--floppy", "--hfsplus"], 2)
    expect_refused(tools, faults, "an area too small for its trees", ["--size", "100K"], 1,
                   "An unexpected error occured")
    expect_refused(tools, faults, "a size not a whole number of sectors", ["--size", "1000000", "--sector-size", "2048"], 2)
    expect_refused(tools, faults, "a bad sector in the system area", ["--size", "20M", "--bad-blocks", "40"], 1,
                   "A system sector is damaged.")
    registry = write_registry(os.path.join(tools.work, "off.reg"), {"EnableSequoiaSupport": "dword:00000000"})
    expect_refused(tools, faults, "HFS+ turned off", ["--hfsplus", "--size", "40M", "--registry", registry], 1,
                   "EnableSequoiaSupport")

    # A failed run over an existing image that held a volume leaves it without any signature.
    existing = os.path.join(tools.work, "existing.img")
    with open(existing, "wb") as f:
        f.truncate(100 * KB)
        f.seek(1024)
        f.write(b"BD")
    result = tools.run([tools.pomformat, existing])
    if result.returncode == 0 or not os.path.exists(existing) or signature_at(existing, 1024) != b"\0\0":
        faults.add(f"failed run over an existing image: exit {result.returncode}, "
                   f"signature {signature_at(existing, 1024)!r}")

    # Bad sectors: the blocks around them are marked, the volume is HFS, and it stays consistent.
    image = os.path.join(tools.work, "bad.img")
    result = tools.run([tools.pomformat, "--hfsplus", "--size", "20M", "--bad-blocks", "30000,35000-35010", image])
    counts = summary_counts(text(result))
    if result.returncode != 0 or not counts or counts[2] == 0:
        faults.add(f"bad sectors: {describe(result)} counters {counts!r}")
    elif "Mac OS Standard" not in result.stderr.decode(errors="replace"):
        faults.add("bad sectors with --hfsplus: no word that the volume became HFS")
    else:
        info = json.loads(text(tools.run([tools.pomeridge, "info", "--json", image])))
        faults.equal("bad sectors: format", "HFS", info.get("format"))
        faults.equal("bad sectors: free bytes", counts[3], info.get("freeBlocks", 0) * info.get("blockSize", 0))
        check_volume(tools, faults, image, "with bad blocks")
        result = tools.shell(f"hmount '{image}' >/dev/null && hvol && humount >/dev/null")
        if result.returncode != 0:
            faults.add(f"hfsutils on a volume with bad blocks: {describe(result)}")

    # Progress shows on a terminal only.
    quiet = os.path.join(tools.work, "quiet.img")
    result = tools.run([tools.pomformat, "--size", "20M", quiet])
    if "Initializing system information" in text(result):
        faults.add("progress was shown although standard output is not a terminal")
    shown = os.path.join(tools.work, "shown.img")
    command = f"'{tools.pomformat}' --size 20M '{shown}'"
    result = tools.run(["script", "-qec", command, "/dev/null"])
    if result.returncode != 0 or "Initializing system information" not in text(result) or "%" not in text(result):
        faults.add(f"no progress on a terminal: {text(result)[:300]!r}")
    return faults.messages, "command line cases"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("suite", choices=["hfs", "hfsplus", "maps", "cli"])
    parser.add_argument("--pomformat", required=True)
    parser.add_argument("--pomeridge", required=True)
    args = parser.parse_args()
    started = time.monotonic()
    try:
        with temporary_directory() as work:
            tools = Tools(os.path.abspath(args.pomformat), os.path.abspath(args.pomeridge), test_environment(work), work)
            if args.suite == "cli":
                messages, summary = run_cli(tools, args.suite)
            else:
                messages, summary = run_volumes(tools, args.suite)
    except Skip as e:
        print(f"SKIPPED pomformat {args.suite}: {e}")
        return SKIP_EXIT
    seconds = time.monotonic() - started
    if messages:
        print(f"FAILED pomformat {args.suite}: {len(messages)} fault(s) ({seconds:.1f} s)")
        for message in messages:
            print("  " + message)
        return 1
    print(f"passed pomformat {args.suite}: {summary} ({seconds:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
