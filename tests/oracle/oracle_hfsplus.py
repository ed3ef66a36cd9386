"""HFS+ volumes: pomeridge's listings and forks against 7-Zip and sleuthkit.

7zz (`l -slt` for the listing, `x -snc` for the contents) puts everything under one top folder
named after the volume. Every item it lists must be listed by `pomeridge ls -R --json --mac`
with the same kind, data size and creation and modification dates, and every pomeridge entry
must be among 7zz's items. Every extracted file must equal `pomeridge cat`; a symbolic link's
target must equal the link's data fork; every `name:rsrc` stream must equal `pomeridge cat
--rsrc`, and every file with a resource fork must have one. sleuthkit's `fls -r -p` must show
the same paths with the same catalog node IDs.

HFS+ dates are UTC: listed under another time zone they must not change.

Deliberately not compared:
- other `name:attribute` streams of 7zz: extended attributes, which pomeridge does not show;
- the volume's special files that fls lists as $ExtentsFile, $CatalogFile, ... (IDs below 16):
  they are not in the catalog and pomeridge does not list them;
- Finder flags, type and creator: neither oracle shows them.
7zz shows the metadata folder whose name starts with four NUL characters ("HFS+ Private Data")
as "[HFS+ Private Data]" and fls shows control characters as '^': names are compared in those
renderings.
"""

import os
import re
import subprocess
import unicodedata

from common import WEST_ZONE, Faults, PomeridgeError, compare_dates_in_west_zone

PRIVATE_DATA_NAME = "\0\0\0\0HFS+ Private Data"


def sevenzip_name(name: str) -> str:
    return "[HFS+ Private Data]" if name == PRIVATE_DATA_NAME else unicodedata.normalize("NFC", name)


def fls_name(name: str) -> str:
    return "".join("^" if ord(c) < 0x20 else c for c in name)


def _rendered_paths(listing, render):
    """pomeridge path -> the same path with every name rendered as an oracle shows it."""
    return {e["path"]: "/".join(render(n) for n in e["path"].split("/")) for e in listing}


def sevenzip_listing(image: str, env: dict) -> list:
    """The items of `7zz l -slt` as dictionaries (Path, Folder, Size, Created, Modified, ...)."""
    out = subprocess.run(["7zz", "l", "-slt", image], capture_output=True, env=env, timeout=60, check=True).stdout
    text = out.decode("utf-8", errors="surrogateescape")
    body = text.split("\n----------\n", 1)
    if len(body) != 2:
        raise RuntimeError("7zz l -slt: no item list in its output")
    items, current = [], {}
    for line in body[1].split("\n"):
        if not line:
            if current:
                items.append(current)
            current = {}
            continue
        key, sep, value = line.partition(" = ")
        if sep:
            current[key] = value
    if current:
        items.append(current)
    return [i for i in items if "Path" in i]


def sevenzip_extract(image: str, target: str, env: dict):
    subprocess.run(["7zz", "x", "-snc", "-y", "-o" + target, image], capture_output=True, env=env,
                   timeout=120, check=True)


def fls_listing(image: str, env: dict) -> list:
    """(kind letter, inode, path) for every allocated entry of `fls -r -p`."""
    out = subprocess.run(["fls", "-r", "-p", image], capture_output=True, env=env, timeout=60, check=True).stdout
    entries = []
    for line in out.decode("utf-8", errors="surrogateescape").split("\n"):
        m = re.match(r"^(\S)/(\S) (\* )?(\d+)(?:-\S+)?:\t(.*)$", line)
        if m and not m.group(3):
            entries.append((m.group(2), int(m.group(4)), m.group(5)))
    return entries


def _sevenzip_time(text: str) -> str:
    """'2022-01-14 07:19:42' (TZ=UTC) as pomeridge's ISO form; fractions of a second dropped."""
    return text.split(".")[0].replace(" ", "T") + "Z" if text else ""


def check_hfsplus_image(pom, image: str, work: str, env: dict, faults: Faults):
    info = pom.info(image)
    listing = pom.ls(image)
    by_path = {e["path"]: e for e in listing}
    compare_dates_in_west_zone(faults, listing, pom.in_time_zone(WEST_ZONE).ls(image), 0)
    for path, entry in by_path.items():
        faults.equal(f"{path!r}: name against the path's last part", path.rpartition("/")[2], entry.get("name"))
    shown = _rendered_paths(listing, sevenzip_name)
    by_shown = {shown[p]: e for p, e in by_path.items()}
    if len(by_shown) != len(by_path):
        faults.add("two pomeridge entries have the same path as 7zz shows them")

    # The listing.
    items = sevenzip_listing(image, env)
    tops = {i["Path"].split("/")[0] for i in items}
    top = sevenzip_name(info.get("name", ""))
    faults.equal("7zz top folder (the volume name)", {top}, tops)
    listed = set()
    for item in items:
        rel = item["Path"].partition("/")[2]
        if not rel:
            continue
        rel = unicodedata.normalize("NFC", rel)
        listed.add(rel)
        entry = by_shown.get(rel)
        if entry is None:
            faults.add(f"{rel!r}: listed by 7zz, not by pomeridge")
            continue
        is_folder = item.get("Folder") == "+"
        faults.equal(f"{rel!r}: kind", "folder" if is_folder else "file", entry.get("kind"))
        if not is_folder:
            faults.equal(f"{rel!r}: dataSize", int(item.get("Size") or 0), entry.get("dataSize"))
        faults.equal(f"{rel!r}: created", _sevenzip_time(item.get("Created", "")), entry.get("created"))
        faults.equal(f"{rel!r}: modified", _sevenzip_time(item.get("Modified", "")), entry.get("modified"))
    for rel in sorted(set(by_shown) - listed):
        faults.add(f"{rel!r}: listed by pomeridge, not by 7zz")

    # The contents.
    extracted = os.path.join(work, "7zz")
    sevenzip_extract(image, extracted, env)
    root = os.path.join(extracted, top)
    rsrc_streams = set()
    for directory, folders, files in os.walk(root):
        for name in folders + files:
            full = os.path.join(directory, name)
            rel = unicodedata.normalize("NFC", os.path.relpath(full, root))
            base, colon, stream = rel.rpartition(":")
            if colon and base in by_shown and not os.path.isdir(full):
                if stream == "rsrc":
                    rsrc_streams.add(base)
                    _compare_fork(faults, pom, image, by_shown[base], full, rsrc=True)
                continue  # another stream: an extended attribute
            entry = by_shown.get(rel)
            if entry is None:
                faults.add(f"{rel!r}: extracted by 7zz, not listed by pomeridge")
            elif os.path.isdir(full) and not os.path.islink(full):
                faults.equal(f"{rel!r}: kind", "folder", entry.get("kind"))
            else:
                _compare_fork(faults, pom, image, entry, full, rsrc=False)
    for rel, entry in by_shown.items():
        if entry.get("kind") == "file" and entry.get("rsrcSize") and rel not in rsrc_streams:
            faults.add(f"{rel!r}: pomeridge shows a {entry['rsrcSize']}-byte resource fork; 7zz gives no :rsrc")

    # Catalog node IDs against sleuthkit.
    fls_shown = _rendered_paths(listing, fls_name)
    by_fls = {fls_shown[p]: e for p, e in by_path.items()}
    seen = set()
    for kind, inode, path in fls_listing(image, env):
        if "/" not in path and path.startswith("$") and inode < 16:
            continue  # the special files
        path = unicodedata.normalize("NFC", path)
        seen.add(path)
        entry = by_fls.get(path)
        if entry is None:
            faults.add(f"{path!r}: listed by fls (node {inode}), not by pomeridge")
            continue
        faults.equal(f"{path!r}: id against fls", inode, entry.get("id"))
        faults.equal(f"{path!r}: kind against fls", "folder" if kind == "d" else "file", entry.get("kind"))
    for path in sorted(set(by_fls) - seen):
        faults.add(f"{path!r}: listed by pomeridge, not by fls")
    return len(listing)


def _compare_fork(faults: Faults, pom, image: str, entry: dict, extracted: str, rsrc: bool):
    what = f"{entry['path']!r} {'resource' if rsrc else 'data'} fork"
    if entry.get("kind") != "file":
        faults.add(f"{what}: 7zz extracted a file, pomeridge lists a {entry.get('kind')}")
        return
    if os.path.islink(extracted):
        expected = os.fsencode(os.readlink(extracted))
    else:
        with open(extracted, "rb") as f:
            expected = f.read()
    try:
        got = pom.cat(image, entry["path"], rsrc=rsrc)
    except PomeridgeError as e:
        faults.add(str(e))
        return
    if got != expected:
        faults.add(f"{what}: {len(expected)} bytes from 7zz, {len(got)} bytes from pomeridge cat, contents differ")
    faults.equal(f"{what}: length against {'rsrcSize' if rsrc else 'dataSize'}",
                 entry.get("rsrcSize" if rsrc else "dataSize"), len(got))
