"""Windows names of awkward Mac names: an HFS volume made with hfsutils holds names that Windows
refuses or that collide in 8.3 form; pomeridge must list every item under a long and a short name
that are valid on Windows and unique within the folder, and each of them must open the item."""

import json
import os
import re
import subprocess

from common import Pomeridge, apple_findings, check_with_apple, mac_roman_name

INVALID_LONG = set('\\/:*?"<>|') | {chr(c) for c in range(0x20)}
INVALID_SHORT = INVALID_LONG | set("[]+=;,. ")
DEVICES = {"AUX", "CLOCK$", "CON", "NUL", "PRN"} | {f"COM{i}" for i in range(1, 10)} | {f"LPT{i}" for i in range(1, 10)}


def awkward_names():
    """Mac Roman names, each as bytes, grouped by folder."""
    root = [b"x" + bytes([c]) + b"y" for c in b'\\/*?"<>|']
    root += [b"Icon\r", b"tab\tname", b"\x01start", b"Read Me.", b"dots...", b"space  ", b"both. .", b"...", b" . "]
    root += [b"\xb6elta", b"price \xdb", b"c\x9cur", b"\xdeeld", b"\xd9es", b"Trade\xaa", b"bullet \xa5 x"]
    root += [b"x" * 31, b"x" * 30 + b"y", b"A name of thirty-one characters"]
    root += [b"CON", b"con.txt", b"CON.old.txt", b"PRN.doc", b"AUX", b"LPT1", b"COM9.x", b"NUL.", b"clock$"]
    root += [b"Budget 1/2", b"Invoice/2001.txt", b"Invoice*2001.txt", b"Invoice?2001.txt", b"Invoice<2001.txt",
             b"Invoice>2001.txt", b"Invoice|2001.txt"]
    collide = [b"Quarterly report %d.txt" % n for n in range(1, 15)]
    collide += [b"Quarterly report %d/.txt" % n for n in range(1, 4)]
    collide += [b"report.TXT", b"REPORT.txt.", b"Report.t?t", b"Re port.txt"]
    return {"": root, "Collide": collide}


def make_image(image, names, env):
    run = lambda args: subprocess.run(args, check=True, capture_output=True, env=env)
    run(["dd", "if=/dev/zero", f"of={image}", "bs=1024", "count=4096"])
    run(["hformat", "-l", "Awkward", image])
    run(["hmount", image])
    contents = {}
    try:
        for folder, items in names.items():
            if folder:
                run(["hmkdir", ":" + folder])
            for index, raw in enumerate(items):
                content = f"{folder}/{index} {raw!r}\n".encode()
                local = os.path.join(os.path.dirname(image), "content")
                with open(local, "wb") as f:
                    f.write(content)
                target = b":" + (folder.encode() + b":" if folder else b"") + raw
                run([b"hcopy", b"-r", local.encode(), target])
                contents[(folder, mac_roman_name(raw))] = content
    finally:
        subprocess.run(["humount"], capture_output=True, env=env)
    return contents


def long_name_faults(name):
    if not name:
        return "empty"
    if any(c in INVALID_LONG for c in name):
        return "holds a character Windows refuses"
    if name[-1] in ". ":
        return "ends in a dot or space"
    if name.split(".")[0].upper() in DEVICES:
        return "is a device name"
    return None


def short_name_faults(name):
    match = re.fullmatch(r"([^.]{1,8})(\.([^.]{1,3}))?", name)
    if not match:
        return "is not 8.3"
    if any(c in INVALID_SHORT for c in name.replace(".", "", 1)):
        return "holds a character short names refuse"
    if name != name.upper():
        return "is not upper case"
    if match.group(1) in DEVICES:
        return "is a device name"
    return None


def check_windows_names(binary, work, env, faults):
    image = os.path.join(work, "awkward.img")
    names = awkward_names()
    contents = make_image(image, names, env)
    pomeridge = Pomeridge(binary, env)
    entries = json.loads(pomeridge.run(["ls", "-R", "--json", image]).stdout.decode("utf-8"))
    by_folder = {}
    for entry in entries:
        folder = entry["path"].rsplit("/", 1)[0] if "/" in entry["path"] else ""
        by_folder.setdefault(folder, []).append(entry)
        for kind, check in (("longName", long_name_faults), ("shortName", short_name_faults)):
            problem = check(entry[kind])
            if problem:
                faults.add(f"{entry['macName']!r}: {kind} {entry[kind]!r} {problem}")
    shown = 0
    for folder, items in by_folder.items():
        seen = {}
        for entry in items:
            for name in {entry["longName"].upper(), entry["shortName"].upper()}:
                if name in seen:
                    faults.add(f"{folder or 'root'}: {name!r} names both {seen[name]!r} and {entry['macName']!r}")
                seen[name] = entry["macName"]
        expected = {mac for (f, mac) in contents if f == folder} | ({"Collide"} if folder == "" else set())
        listed = {entry["macName"] for entry in items}
        if listed != expected:
            faults.add(f"{folder or 'root'}: listed {sorted(listed - expected)!r}, missing {sorted(expected - listed)!r}")

    folder_short = {e["longName"]: e["shortName"] for e in by_folder.get("", [])}
    for folder, items in by_folder.items():
        for entry in items:
            if entry["kind"] != "file":
                continue
            want = contents.get((folder, entry["macName"]))
            long_path = entry["path"].replace("/", "\\")
            short_path = (folder_short[folder] + "\\" if folder else "") + entry["shortName"]
            for path in (long_path, short_path, long_path.lower(), "/" + short_path.lower().replace("\\", "/")):
                got = pomeridge.run(["cat", image, path], check=False)
                if got.returncode != 0 or got.stdout != want:
                    faults.add(f"cat {path!r} gave {got.stdout[:40]!r} (status {got.returncode}), "
                               f"wanted the content of {entry['macName']!r}")
            shown += 1
    return f"{len(entries)} names checked, {shown} files opened by 4 names each"


def check_extension_mapping(binary, registry, work, env, faults):
    """With the sample registry's mapping database, Mac files show the extension of their type and
    creator, and files put under a Windows name get the type and creator of its extension."""
    image = os.path.join(work, "mapped.img")
    run = lambda args: subprocess.run(args, check=True, capture_output=True, env=env)
    run(["dd", "if=/dev/zero", f"of={image}", "bs=1024", "count=1600"])
    run(["hformat", "-l", "Mapped", image])
    run(["hmount", image])
    local = os.path.join(work, "content")
    try:
        for name, type_, creator in (("Notes", "TEXT", "ttxt"), ("Photo", "JPEG", "ogle"),
                                     ("Report.doc", "W8BN", "MSWD"), ("Odd", "zzzz", "zzzz")):
            with open(local, "w") as f:
                f.write(name)
            run(["hcopy", "-r", local, ":" + name])
            run(["hattrib", "-t", type_, "-c", creator, ":" + name])
    finally:
        subprocess.run(["humount"], capture_output=True, env=env)

    pomeridge = Pomeridge(binary, env)
    baseline = apple_findings(image)  # of what hfsutils wrote: only new findings count
    listed = json.loads(pomeridge.run(["ls", "--registry", registry, "--json", image]).stdout)
    shown = {e["macName"]: e["longName"] for e in listed}
    want = {"Notes": "Notes.txt", "Photo": "Photo.jpg", "Report.doc": "Report.doc", "Odd": "Odd"}
    if shown != want:
        faults.add(f"mapped listing {shown!r}, wanted {want!r}")

    # Windows name -> type and creator it maps to, and the name the file is then listed under: the
    # name it was put under (the default type and creator show no extension).
    puts = {"Picture.jpg": ("JPEG", "ogle", "Picture.jpg"), "Letter.TXT": ("TEXT", "ttxt", "Letter.TXT"),
            "Data.xyz": ("TEXT", "mdos", "Data.xyz")}
    for name in puts:
        with open(local, "w") as f:
            f.write("put " + name)
        pomeridge.run(["put", "--registry", registry, image, local, name])
    pomeridge.run(["mkdir", "--registry", registry, image, "Folder.jpg"])
    for name, (_, _, shown_as) in puts.items():
        got = pomeridge.run(["cat", "--registry", registry, image, shown_as.upper()], check=False).stdout
        if got != ("put " + name).encode():
            faults.add(f"cat {shown_as.upper()!r} after put {name!r} gave {got!r}")

    home = os.path.join(work, "hls-home")
    os.makedirs(home, exist_ok=True)
    hls_env = dict(env, HOME=home)
    copy = os.path.join(work, "mapped-copy.img")
    run(["cp", image, copy])
    subprocess.run(["hmount", copy], check=True, capture_output=True, env=hls_env)
    try:
        lines = subprocess.run(["hls", "-a", "-l", "-i", "-N"], check=True, capture_output=True,
                               env=hls_env).stdout.splitlines()
    finally:
        subprocess.run(["humount"], capture_output=True, env=hls_env)
    from hfsutils_oracle import parse_hls_line
    stored = {e.raw_name.decode("mac_roman"): e for e in map(parse_hls_line, lines)}
    for name, (type_, creator, _) in puts.items():
        entry = stored.get(name)
        if entry is None or (entry.type_field, entry.creator_field) != (type_.encode(), creator.encode()):
            faults.add(f"put {name!r}: hfsutils shows {entry!r}, wanted {type_}/{creator}")
    if "Folder.jpg" not in stored or not stored["Folder.jpg"].is_folder:
        faults.add(f"mkdir Folder.jpg: hfsutils shows {sorted(stored)!r}")
    check_with_apple(faults, image, "after put and mkdir by Windows names", baseline)
    return f"{len(want)} mapped names, {len(puts)} files put by Windows name"
