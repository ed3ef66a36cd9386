#!/usr/bin/env python3
"""pomeridge on partitioned media, against independent Debian tools.

    oracle_partitions.py --pomeridge BIN --write-map BIN

Images (sparse, a few MB each), made in a temporary folder:
- a disk with the map the system writes (write_new_map, 512-byte sectors), whose HFS partition
  hfsutils formats and fills through the map (so libhfs reads the map too);
- a disk partitioned by parted with two HFS partitions, each formatted and filled by hfsutils;
- a CD image (2048-byte sectors) with the map the system writes and an HFS volume made by
  hfsutils copied in at byte 262144; then the same CD with an ISO 9660 descriptor at sector 16.

What must hold: parted and mmls read the written map with the expected layout; pomeridge info
lists exactly the HFS partitions mmls reports; ls and cat (with --partition and --sector-size)
give the files hfsutils put there; a file pomeridge puts into a partition reads back with hcopy
from that partition only; a dual-format CD is refused unless "PreferMacOnDualMedia" is set in
the machine's registry; bad partition numbers fail cleanly.

Exit status: 0 passed, 1 faults found (all printed), 77 skipped when a tool is missing.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from common import SKIP_EXIT, Faults, Skip, require_tools, temporary_directory  # noqa: E402
from common import check_range_with_apple, range_apple_findings, test_environment, write_registry  # noqa: E402

MIB = 1 << 20
HFS_PARTITION_OFFSET = 262144

# name on the volume -> contents
FILES_ONE = {"Read Me": b"A partitioned disk.\n", "Data": bytes(range(256)) * 300}
FILES_TWO = {"Second": b"second partition\n" * 1000}
FILES_CD = {"On the CD": b"2048-byte sectors\n" * 50}


def run(args, env, check=True, stdin=None):
    result = subprocess.run(args, capture_output=True, env=env, timeout=120, input=stdin)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, args))}: exit status {result.returncode}: "
                           f"{result.stderr.decode(errors='replace').strip()}")
    return result


def sparse_image(path, size):
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def fill_with_hfsutils(image, partition, label, files, work, env):
    """hformat the partition (None: the whole image) and hcopy the files into it."""
    home = dict(env, HOME=os.path.join(work, "hfs-home"))
    os.makedirs(home["HOME"], exist_ok=True)
    where = [] if partition is None else [str(partition)]
    run(["hformat", "-l", label, image] + where, home)
    run(["hmount", image] + where, home)
    try:
        for name, data in files.items():
            local = os.path.join(work, "upload.bin")
            with open(local, "wb") as f:
                f.write(data)
            run(["hcopy", "-r", local, ":" + name], home)
    finally:
        run(["humount"], home, check=False)


def hfsutils_read(image, partition, name, work, env):
    home = dict(env, HOME=os.path.join(work, "hfs-read-home"))
    os.makedirs(home["HOME"], exist_ok=True)
    run(["hmount", image, str(partition)], home)
    try:
        return run(["hcopy", "-r", ":" + name, "-"], home).stdout
    finally:
        run(["humount"], home, check=False)


def parted_partitions(image, env):
    """(table type, [(start, end, fs, name)]) from parted's machine-readable listing, in bytes."""
    out = run(["parted", "-s", "-m", image, "unit", "B", "print"], env).stdout.decode()
    lines = [line.rstrip(";") for line in out.splitlines() if line.strip()]
    table = lines[1].split(":")[5]
    parts = []
    for line in lines[2:]:
        fields = line.split(":")
        parts.append((int(fields[1].rstrip("B")), int(fields[2].rstrip("B")), fields[4], fields[5]))
    return table, parts


def mmls_slots(image, env, sector_size=512):
    """[(start, length, description)] of mmls's partition slots (meta rows left out), in bytes."""
    out = run(["mmls", "-t", "mac", "-b", str(sector_size), image], env).stdout.decode()
    slots = []
    for line in out.splitlines():
        m = re.match(r"^\d+:\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\S+)", line)
        if m:
            slots.append((int(m.group(2)) * sector_size, int(m.group(4)) * sector_size, m.group(5)))
    return slots


class Pom:
    def __init__(self, binary, env):
        self.binary = binary
        self.env = env

    def run(self, args, check=True):
        return run([self.binary] + args, self.env, check)

    def info(self, image, *options, registry=None):
        extra = ["--registry", registry] if registry else []
        return json.loads(self.run(["info", "--json"] + extra + list(options) + [image]).stdout.decode())

    def names(self, image, *options):
        listing = json.loads(self.run(["ls", "--json"] + list(options) + ["--mac", image]).stdout.decode())
        return sorted(entry["name"] for entry in listing)

    def cat(self, image, name, *options):
        return self.run(["cat"] + list(options) + ["--mac", image, name]).stdout


def check_files(faults, what, pom, image, files, options):
    faults.equal(f"{what}: names", sorted(files), pom.names(image, *options))
    for name, data in files.items():
        got = pom.cat(image, name, *options)
        if got != data:
            faults.add(f"{what}: {name!r}: {len(got)} bytes read, {len(data)} expected, or other contents")


def check_partition_list(faults, what, info, expected, mounted):
    got = [(p.get("index"), p.get("start"), p.get("length"), p.get("mounted")) for p in info.get("partitions", [])]
    want = [(i + 1, start, length, i + 1 == mounted) for i, (start, length) in enumerate(expected)]
    faults.equal(f"{what}: partitions", want, got)


def check_clean_failure(faults, what, result):
    lines = result.stderr.decode(errors="replace").splitlines()
    if result.returncode <= 0 or result.returncode >= 128 or len(lines) != 1:
        faults.add(f"{what}: expected one line on standard error and exit status 1-127, "
                   f"got {result.returncode} and {lines!r}")


def written_map_disk(pom, write_map, work, env, faults):
    size = 16 * MIB
    image = sparse_image(os.path.join(work, "written-map.img"), size)
    run([write_map, image, "512"], env)
    fill_with_hfsutils(image, 1, "Written Map", FILES_ONE, work, env)

    table, parts = parted_partitions(image, env)
    faults.equal("written map: parted table", "mac", table)
    faults.equal("written map: parted partitions",
                 [(512, 32767, "", "Apple"), (32768, 262143, "", "Empty"), (262144, size - 1, "hfs", "MacOS")],
                 parts)
    slots = mmls_slots(image, env)
    faults.equal("written map: mmls slots",
                 [(512, 63 * 512, "Apple_partition_map"), (64 * 512, 448 * 512, "Apple_Free"),
                  (262144, size - 262144, "Apple_HFS")],
                 [s for s in slots if s[2] != "Unallocated"])

    for options in ([], ["--partition", "1"]):
        what = "written map " + " ".join(options)
        info = pom.info(image, *options)
        faults.equal(f"{what}: name", "Written Map", info.get("name"))
        check_partition_list(faults, what, info, [(HFS_PARTITION_OFFSET, size - HFS_PARTITION_OFFSET)], 1)
        check_files(faults, what, pom, image, FILES_ONE, options)

    # A file written through the partition reads back with hfsutils.
    local = os.path.join(work, "put.bin")
    data = os.urandom(70000)
    with open(local, "wb") as f:
        f.write(data)
    # hfsutils made the volume: only what Apple's checker finds new after our put counts.
    baseline = range_apple_findings(image, HFS_PARTITION_OFFSET, size - HFS_PARTITION_OFFSET)
    pom.run(["put", "--mac", image, local, "Put Here"])
    faults.equal("written map: file put by pomeridge, read by hcopy", data,
                 hfsutils_read(image, 1, "Put Here", work, env))
    check_range_with_apple(faults, image, HFS_PARTITION_OFFSET, size - HFS_PARTITION_OFFSET, "written map after put",
                           baseline)
    check_clean_failure(faults, "written map: --partition 2", pom.run(["ls", "--partition", "2", "--mac", image],
                                                                       check=False))
    for option, value in (("--partition", "0"), ("--partition", "-1"), ("--partition", "1x"),
                          ("--sector-size", "3000"), ("--sector-size", "0")):
        result = pom.run(["ls", option, value, "--mac", image], check=False)
        check_clean_failure(faults, f"written map: {option} {value}", result)
        faults.equal(f"written map: {option} {value}: exit status of a usage error", 2, result.returncode)


def parted_disk(pom, work, env, faults):
    image = sparse_image(os.path.join(work, "parted.img"), 12 * MIB)
    run(["parted", "-s", image, "mklabel", "mac", "mkpart", "First", "hfs", "1MiB", "5MiB",
         "mkpart", "Second", "hfs", "5MiB", "11MiB"], env)
    fill_with_hfsutils(image, 1, "One", FILES_ONE, work, env)
    fill_with_hfsutils(image, 2, "Two", FILES_TWO, work, env)
    hfs_slots = [(start, length) for start, length, kind in mmls_slots(image, env) if kind == "Apple_HFS"]
    faults.equal("parted map: HFS partitions by mmls", [(1 * MIB, 4 * MIB), (5 * MIB, 6 * MIB)], hfs_slots)

    for number, label, files in ((1, "One", FILES_ONE), (2, "Two", FILES_TWO)):
        options = ["--partition", str(number)]
        what = f"parted map partition {number}"
        info = pom.info(image, *options)
        faults.equal(f"{what}: name", label, info.get("name"))
        check_partition_list(faults, what, info, hfs_slots, number)
        check_files(faults, what, pom, image, files, options)

    data = b"only in the second partition\n"
    local = os.path.join(work, "second.bin")
    with open(local, "wb") as f:
        f.write(data)
    baseline = range_apple_findings(image, 5 * MIB, 6 * MIB)
    pom.run(["put", "--partition=2", "--mac", image, local, "New"])
    faults.equal("parted map: put into partition 2, read by hcopy", data, hfsutils_read(image, 2, "New", work, env))
    faults.equal("parted map: partition 1 unchanged", sorted(FILES_ONE), pom.names(image, "--partition", "1"))
    check_range_with_apple(faults, image, 5 * MIB, 6 * MIB, "parted map partition 2 after put", baseline)
    check_clean_failure(faults, "parted map: --partition 3", pom.run(["info", "--partition", "3", image], check=False))


def cd_image(pom, write_map, work, env, faults):
    size = 8 * MIB
    image = sparse_image(os.path.join(work, "cd.img"), size)
    run([write_map, image, "2048"], env)
    volume = sparse_image(os.path.join(work, "cd-volume.img"), size - HFS_PARTITION_OFFSET)
    fill_with_hfsutils(volume, None, "Mac CD", FILES_CD, work, env)
    with open(volume, "rb") as source, open(image, "r+b") as target:
        target.seek(HFS_PARTITION_OFFSET)
        target.write(source.read())

    slots = mmls_slots(image, env, 2048)
    faults.equal("CD: mmls slots (2048-byte blocks)",
                 [(2048, 15 * 2048, "Apple_partition_map"), (16 * 2048, 112 * 2048, "Apple_Free"),
                  (128 * 2048, size - 262144, "Apple_HFS")],
                 [s for s in slots if s[2] != "Unallocated"])

    for options in (["--sector-size", "2048"], ["--sector-size", "2048", "--partition", "1"], []):
        what = "CD " + " ".join(options)
        info = pom.info(image, *options)
        faults.equal(f"{what}: name", "Mac CD", info.get("name"))
        check_partition_list(faults, what, info, [(HFS_PARTITION_OFFSET, size - HFS_PARTITION_OFFSET)], 1)
        check_files(faults, what, pom, image, FILES_CD, options)

    # The same disc with an ISO 9660 volume descriptor at sector 16.
    with open(image, "r+b") as f:
        f.seek(32768)
        f.write(b"\x01CD001\x01")
    check_clean_failure(faults, "dual-format CD", pom.run(["info", "--sector-size", "2048", image], check=False))
    for value, mounts in (("dword:00000001", True), ("dword:00000000", False), ("hex:01", False)):
        registry = write_registry(os.path.join(work, f"prefer-{value[-2:]}-{len(value)}.reg"),
                                  {"PreferMacOnDualMedia": value})
        result = pom.run(["info", "--json", "--registry", registry, "--sector-size", "2048", image], check=False)
        what = f"dual-format CD with PreferMacOnDualMedia={value}"
        if mounts:
            faults.equal(f"{what}: exit status", 0, result.returncode)
        else:
            check_clean_failure(faults, what, result)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pomeridge", required=True)
    parser.add_argument("--write-map", required=True)
    args = parser.parse_args()
    faults = Faults()
    started = time.monotonic()
    try:
        require_tools("hformat", "hmount", "hcopy", "humount", "parted", "mmls")
        with temporary_directory() as work:
            env = test_environment(work)
            pom = Pom(args.pomeridge, env)
            for part in (written_map_disk, parted_disk, cd_image):
                try:
                    if part is parted_disk:
                        part(pom, work, env, faults)
                    else:
                        part(pom, args.write_map, work, env, faults)
                except (RuntimeError, ValueError, KeyError, IndexError) as e:
                    faults.add(f"{part.__name__}: {e}")
    except Skip as e:
        print(f"SKIPPED partitions: {e} (Debian packages hfsutils, parted, sleuthkit)")
        return SKIP_EXIT
    seconds = time.monotonic() - started
    if faults:
        print(f"FAILED partitions: {len(faults.messages)} fault(s) ({seconds:.1f} s)")
        for message in faults.messages:
            print("  " + message)
        return 1
    print(f"passed partitions: written map, parted map, CD ({seconds:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
