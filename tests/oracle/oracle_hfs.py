"""HFS volumes: pomeridge's listings and forks against hfsutils.

For every folder hfsutils reaches (hls -a -l -i -N, one folder at a time), the entries that
`pomeridge ls -R --json --mac` gives for that folder must be the same, with equal catalog IDs,
kinds, fork sizes, item counts, locked and invisible flags, type and creator, and modification
dates to the minute (or year) that hls shows. For every
file, `pomeridge cat` must give the bytes of `hcopy -r`, and both forks, type, creator, Finder
flags and both dates must equal what `hcopy -m` (MacBinary II, decoded here) gives.

HFS dates are local time: listed under a time zone five hours behind UTC, every date must be
five hours later than under UTC.

The order of a folder's entries must be the order of their records in the catalog's leaf nodes,
read here by hfs_inspect.py: hls sorts its output with strcasecmp even with -U, so its order is
not the catalog's for names with letters beyond ASCII.
"""

import datetime
import os
import queue
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

import hfs_inspect
import macbinary
from common import WEST_ZONE, WEST_ZONE_HOURS, Faults, PomeridgeError, compare_dates_in_west_zone, mac_date_iso
from common import mac_roman_name, mac_roman_text
from hfsutils_oracle import HfsutilsVolume, hls_code_field

INVISIBLE = 0x4000
ROOT_FOLDER_ID = 2


def _first_difference(a: bytes, b: bytes) -> str:
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"first difference at byte {i}"
    return "one is a prefix of the other"


def _bytes_equal(faults: Faults, what: str, expected: bytes, got: bytes):
    if expected != got:
        faults.add(f"{what}: {len(expected)} bytes expected, {len(got)} bytes got, {_first_difference(expected, got)}")


def hls_date_forms(iso: str) -> set:
    """The two ways hls may show a date (recent: time of day; otherwise: year)."""
    when = (datetime.datetime.strptime(iso, "%Y-%m-%dT%H:%M:%SZ") if iso
            else datetime.datetime(1904, 1, 1))
    stem = f"{when:%b} {when.day:>2}"
    return {f"{stem} {when:%H:%M}", f"{stem}  {when.year}"}


def _mac_roman_bytes(text: str) -> bytes:
    return text.replace("\u20ac", "\u00a4").encode("mac_roman")


def compare_folder(faults: Faults, folder: str, hls_entries, pom_entries, catalog_order):
    where = folder or "(root)"
    expected_names = [mac_roman_name(h.raw_name) for h in hls_entries]
    got_names = [p.get("name") for p in pom_entries]
    if sorted(expected_names) != sorted(got_names):
        missing = sorted(set(expected_names) - set(got_names))
        extra = sorted(set(got_names) - set(expected_names))
        faults.add(f"{where}: names differ; missing {missing!r}, unexpected {extra!r}")
    else:
        ordered = [mac_roman_name(raw) for raw in catalog_order]
        if ordered != got_names:
            at = next(i for i, (a, b) in enumerate(zip(ordered + [None], got_names + [None])) if a != b)
            faults.add(f"{where}: entries not in catalog order from entry {at}: "
                       f"catalog has {ordered[at:at + 3]!r}, pomeridge {got_names[at:at + 3]!r}")
    by_name = {p.get("name"): p for p in pom_entries}
    for h in hls_entries:
        name = mac_roman_name(h.raw_name)
        p = by_name.get(name)
        if p is None:
            continue
        what = f"{folder}/{name}" if folder else name
        faults.equal(f"{what}: path", what, p.get("path"))
        faults.equal(f"{what}: kind", "folder" if h.is_folder else "file", p.get("kind"))
        faults.equal(f"{what}: id", h.cnid, p.get("id"))
        faults.equal(f"{what}: invisible flag", h.invisible, bool(p.get("flags", 0) & INVISIBLE))
        if h.date_text not in hls_date_forms(p.get("modified", "")):
            faults.add(f"{what}: modified {p.get('modified')!r} does not match hls date {h.date_text!r}")
        if h.is_folder:
            faults.equal(f"{what}: valence", h.valence, p.get("valence"))
            continue
        faults.equal(f"{what}: dataSize", h.data_size, p.get("dataSize"))
        faults.equal(f"{what}: rsrcSize", h.rsrc_size, p.get("rsrcSize"))
        faults.equal(f"{what}: locked", h.locked, p.get("locked"))
        for field, shown in (("type", h.type_field), ("creator", h.creator_field)):
            try:
                faults.equal(f"{what}: {field} as hls shows it", shown,
                             hls_code_field(_mac_roman_bytes(p.get(field, ""))))
            except UnicodeEncodeError:
                faults.add(f"{what}: {field} {p.get(field)!r} is not Mac Roman")


def compare_file(pom, image, hfs: HfsutilsVolume, homes: queue.Queue, mac_names, entry) -> list:
    """Compares one file's forks; takes one of hfsutils' homes for the time it runs."""
    worker = homes.get()
    try:
        return _compare_file(pom, image, hfs, worker, mac_names, entry)
    finally:
        homes.put(worker)


def _compare_file(pom, image, hfs: HfsutilsVolume, worker: int, mac_names, entry) -> list:
    faults = Faults()
    what = entry["path"]
    try:
        data = pom.cat(image, what)
        rsrc = pom.cat(image, what, rsrc=True)
    except PomeridgeError as e:
        faults.add(str(e))
        return faults.messages
    _bytes_equal(faults, f"{what}: data fork against hcopy -r", hfs.copy_raw(mac_names, worker), data)
    faults.equal(f"{what}: data fork length against dataSize", entry.get("dataSize"), len(data))
    faults.equal(f"{what}: resource fork length against rsrcSize", entry.get("rsrcSize"), len(rsrc))
    try:
        mac = macbinary.decode(hfs.copy_macbinary(mac_names, worker))
    except ValueError as e:
        faults.add(f"{what}: hcopy -m output: {e}")
        return faults.messages
    _bytes_equal(faults, f"{what}: data fork against hcopy -m", mac.data, data)
    _bytes_equal(faults, f"{what}: resource fork against hcopy -m", mac.rsrc, rsrc)
    faults.equal(f"{what}: type", mac_roman_text(mac.file_type), entry.get("type"))
    faults.equal(f"{what}: creator", mac_roman_text(mac.creator), entry.get("creator"))
    faults.equal(f"{what}: Finder flags", mac.finder_flags, entry.get("flags"))
    faults.equal(f"{what}: created", mac_date_iso(mac.created), entry.get("created"))
    faults.equal(f"{what}: modified", mac_date_iso(mac.modified), entry.get("modified"))
    return faults.messages


def check_hfs_image(pom, image: str, work: str, env: dict, faults: Faults):
    """Compares one HFS image (pomeridge reads `image`; hfsutils a copy of it)."""
    workers = max(2, min(8, (os.cpu_count() or 2) * 2))
    hfs = HfsutilsVolume(image, work, env, workers)
    with open(image, "rb") as f:
        orders = hfs_inspect.folder_orders(hfs_inspect.BTree(hfs_inspect.HfsImage(f.read()).catalog_file))
    try:
        listing = pom.ls(image)
        children = defaultdict(list)
        for entry in listing:
            children[entry.get("path", "").rpartition("/")[0]].append(entry)
        files = []
        visited = set()
        pending = [([], "", ROOT_FOLDER_ID)]
        while pending:
            mac_names, folder, folder_id = pending.pop()
            visited.add(folder)
            hls_entries = hfs.list_folder(mac_names)
            compare_folder(faults, folder, hls_entries, children.get(folder, []), orders.get(folder_id, []))
            by_name = {p.get("name"): p for p in children.get(folder, [])}
            for h in hls_entries:
                name = mac_roman_name(h.raw_name)
                path = f"{folder}/{name}" if folder else name
                if h.is_folder:
                    pending.append((mac_names + [h.raw_name], path, h.cnid))
                elif name in by_name and by_name[name].get("kind") == "file":
                    files.append((mac_names + [h.raw_name], by_name[name]))
        for folder in sorted(set(children) - visited):
            faults.add(f"pomeridge lists entries under {folder!r}, a folder hfsutils does not show")
        compare_dates_in_west_zone(faults, listing, pom.in_time_zone(WEST_ZONE).ls(image), WEST_ZONE_HOURS)
        homes = queue.Queue()
        for worker in range(workers):
            homes.put(worker)
        with ThreadPoolExecutor(max_workers=workers) as pool:
            jobs = [pool.submit(compare_file, pom, image, hfs, homes, names, entry) for names, entry in files]
            for job in jobs:
                for message in job.result():
                    faults.add(message)
        return len(listing), len(files)
    finally:
        hfs.unmount()
