"""`pomeridge info --json` of every bundled image against its expected format and name, and
its numbers against independent readers: for HFS the master directory block as read by
hfs_inspect.py (and hfsutils' free space), for HFS+ sleuthkit's fsstat.

The volume's dates are local time on HFS and UTC on HFS+ (the creation date too): under a time
zone five hours behind UTC, HFS dates must be five hours later and HFS+ dates unchanged.

The wrapped HFS+ image mounts as its HFS+ volume by default and as the HFS wrapper when the
registry's "EnableSequoiaSupport" is 0; a value of the wrong width is ignored (default kept).
"""

import os
import re
import subprocess

import hfs_inspect
from common import WEST_ZONE, WEST_ZONE_HOURS, Faults, Pomeridge, PomeridgeError, compare_dates_in_west_zone
from common import mac_date_iso, unpack_image, write_registry

SEQUOIA_OFF = {"EnableSequoiaSupport": "dword:00000000"}
SEQUOIA_ON = {"EnableSequoiaSupport": "dword:00000001"}
SEQUOIA_WRONG_WIDTH = {"EnableSequoiaSupport": "hex:00"}

# (fixture, registry values, format, name)
CASES = [
    ("utillinux-hfs.img.xz", None, "HFS", "BBB"),
    ("made-hfs-floppy800.img.xz", None, "HFS", "Disk 800K"),
    ("opf-artefactual-hello-world-untitled-volume.img.xz", None, "HFS", "Untitled"),
    ("utillinux-hfsplus.img.xz", None, "HFS+", "123456789ABCDE"),
    ("dfvfs-hfsplus.raw.xz", None, "HFS+", "hfsplus_test"),
    ("made-hfsplus-journaled-empty.img.xz", None, "HFS+", "Plus Journaled"),
    ("made-hfsplus-wrapped-empty.img.xz", None, "wrapped HFS+", "Plus Wrapped"),
    ("made-hfsplus-wrapped-empty.img.xz", SEQUOIA_ON, "wrapped HFS+", "Plus Wrapped"),
    ("made-hfsplus-wrapped-empty.img.xz", SEQUOIA_WRONG_WIDTH, "wrapped HFS+", "Plus Wrapped"),
    ("made-hfsplus-wrapped-empty.img.xz", SEQUOIA_OFF, "HFS", "untitled"),
]

ATTRIBUTE_BITS = [("locked", 0x8000), ("attribute-14", 0x4000)]


def expected_hfs_numbers(image: str) -> dict:
    with open(image, "rb") as f:
        mdb = hfs_inspect.HfsImage(f.read())
    attributes = [name for name, bit in ATTRIBUTE_BITS if mdb.attributes & bit]
    if not mdb.attributes & 0x0100:
        attributes.append("not-cleanly-unmounted")
    return {"blockSize": mdb.block_size, "totalBlocks": mdb.total_blocks, "freeBlocks": mdb.free_blocks,
            "files": mdb.files, "folders": mdb.folders, "created": mac_date_iso(mdb.created),
            "modified": mac_date_iso(mdb.modified), "attributes": sorted(attributes)}


def hfsutils_volume(image: str, work: str, env: dict) -> tuple:
    """(name, free bytes) as hmount reports them, from a copy of the image."""
    copy = os.path.join(work, "hmount-copy.img")
    subprocess.run(["cp", image, copy], check=True)
    home = os.path.join(work, "hmount-home")
    os.makedirs(home, exist_ok=True)
    run_env = dict(env, HOME=home)
    out = subprocess.run(["hmount", copy], capture_output=True, env=run_env, timeout=60, check=True).stdout
    subprocess.run(["humount"], capture_output=True, env=run_env, timeout=60)
    name = re.search(rb'^Volume name is "(.*)"', out, re.M)
    free = re.search(rb"^Volume has (\d+) bytes free", out, re.M)
    return (name.group(1).decode("mac_roman") if name else None, int(free.group(1)) if free else None)


def fsstat_numbers(image: str, env: dict) -> dict:
    out = subprocess.run(["fsstat", image], capture_output=True, env=env, timeout=60, check=True).stdout.decode()
    field = lambda label: re.search(rf"^{label}:\s*(.*)$", out, re.M).group(1).strip()  # noqa: E731
    last_block = int(field("Block Range").split("-")[1])
    return {"name": field("Volume Name"), "blockSize": int(field("Allocation Block Size")),
            "totalBlocks": last_block + 1, "freeBlocks": int(field("Number of Free Blocks")),
            "files": int(field("Number of files")), "folders": int(field("Number of folders")),
            "created": field("Creation Date").replace(" (UTC)", "").replace(" ", "T") + "Z",
            "modified": field("Last Written Date").replace(" (UTC)", "").replace(" ", "T") + "Z",
            "cleanly unmounted": "Volume Unmounted Properly" in out}


def check_info(pomeridge_binary: str, fixtures: str, work: str, env: dict, faults: Faults):
    images = {}
    for number, (fixture, registry, fmt, name) in enumerate(CASES):
        context = f"{fixture}" + (f" with {registry}" if registry else "")
        if fixture not in images:
            images[fixture] = unpack_image(os.path.join(fixtures, fixture), work, fixture[:-3])
        image = images[fixture]
        registry_file = write_registry(os.path.join(work, f"case{number}.reg"), registry) if registry else None
        pom = Pomeridge(pomeridge_binary, env, registry_file)
        try:
            info = pom.info(image)
            west = pom.in_time_zone(WEST_ZONE).info(image)
        except (PomeridgeError, ValueError) as e:
            faults.add(f"{context}: {e}")
            continue
        faults.equal(f"{context}: format", fmt, info.get("format"))
        faults.equal(f"{context}: name", name, info.get("name"))
        if fmt == "HFS":
            expected = expected_hfs_numbers(image)
            hfs_name, free_bytes = hfsutils_volume(image, work, env)
            faults.equal(f"{context}: name against hfsutils", hfs_name, info.get("name"))
            faults.equal(f"{context}: free bytes against hfsutils", free_bytes,
                         info.get("freeBlocks", 0) * info.get("blockSize", 0))
        else:
            expected = fsstat_numbers(image, env)
            faults.equal(f"{context}: name against fsstat", expected.pop("name"), info.get("name"))
            clean = expected.pop("cleanly unmounted")
            faults.equal(f"{context}: not-cleanly-unmounted attribute against fsstat", not clean,
                         "not-cleanly-unmounted" in info.get("attributes", []))
        compare_dates_in_west_zone(faults, [dict(info, volume=context)], [dict(west, volume=context)],
                                   WEST_ZONE_HOURS if fmt == "HFS" else 0, key="volume")
        for key, value in expected.items():
            got = sorted(info.get(key, [])) if key == "attributes" else info.get(key)
            faults.equal(f"{context}: {key}", value, got)
