"""pomeridge's command-line failures: every error a user can cause gives exactly one line on
standard error and an exit status from 1 to 127 (never a signal, never a crash).

Cases: images that are not Mac volumes (zeros, a text file, a file shorter than the master
directory block), truncated volumes, missing image files, paths that do not exist or lead
through a file, a folder given to cat, a malformed registry file, and bad options. A sweep over
the bundled images cut at several lengths then runs info, ls -R and cat of every file: any
command may fail there, but only in the same clean way.
"""

import json
import os

from common import Faults, Pomeridge, unpack_image, write_registry

SAMPLE_FILE = "Read Me"       # in sample-hfs.img
SAMPLE_FOLDER = "Documents"


def _check_clean_failure(faults: Faults, what: str, result, stdout_must_be_empty=True, one_line=True):
    status = result.returncode
    if status == 0:
        faults.add(f"{what}: succeeded; a failure was expected")
        return
    if status < 0 or status >= 128:
        faults.add(f"{what}: exit status {status} (a signal or crash)")
    lines = result.stderr.decode(errors="replace").splitlines()
    if not lines or not lines[0].strip() or (one_line and len(lines) != 1):
        faults.add(f"{what}: standard error should be one line, got {lines!r}")
    if stdout_must_be_empty and result.stdout:
        faults.add(f"{what}: wrote {len(result.stdout)} bytes to standard output before failing")


def _check_no_crash(faults: Faults, what: str, result):
    """A command on a damaged image may succeed or fail, but a failure must be clean."""
    if result.returncode != 0:
        _check_clean_failure(faults, what, result, stdout_must_be_empty=False)


def make_bad_images(work: str, sample: str) -> dict:
    images = {}

    def write(name, data):
        images[name] = os.path.join(work, name)
        with open(images[name], "wb") as f:
            f.write(data)

    write("zeros.img", bytes(1024 * 1024))
    write("text.img", b"This is not a Mac volume.\n" * 4000)
    write("tiny.img", bytes(600))
    with open(sample, "rb") as f:
        head = f.read(64 * 1024)
    write("sample-mdb-only.img", head[:1536])        # the MDB, nothing after it
    write("sample-first-64k.img", head)              # cut before the catalog's leaves
    return images


def check_cli_errors(pomeridge_binary: str, fixtures: str, sample: str, work: str, env: dict, faults: Faults):
    pom = Pomeridge(pomeridge_binary, env)
    bad = make_bad_images(work, sample)
    bad_registry = os.path.join(work, "bad.reg")
    with open(bad_registry, "w") as f:
        f.write("this is not a registry file\n[unterminated\n")
    good_registry = write_registry(os.path.join(work, "good.reg"), {"EnableSequoiaSupport": "dword:00000001"})
    missing = os.path.join(work, "no-such-image.img")

    cases = []
    for name, image in bad.items():
        cases += [(f"info {name}", ["info", "--json", image]),
                  (f"ls {name}", ["ls", "-R", "--json", "--mac", image]),
                  (f"cat {name}", ["cat", "--mac", image, SAMPLE_FILE])]
    cases += [
        ("info of a missing image file", ["info", missing]),
        ("ls of a missing image file", ["ls", "--mac", missing]),
        ("ls of a missing folder", ["ls", "--json", "--mac", sample, "No Such Folder"]),
        ("ls of a missing path below a folder", ["ls", "--mac", sample, f"{SAMPLE_FOLDER}/No Such Thing"]),
        ("ls of a path through a file", ["ls", "--mac", sample, f"{SAMPLE_FILE}/x"]),
        ("cat of a missing file", ["cat", "--mac", sample, "No Such File"]),
        ("cat of a missing file below a folder", ["cat", "--mac", sample, f"{SAMPLE_FOLDER}/No Such File"]),
        ("cat of a folder", ["cat", "--mac", sample, SAMPLE_FOLDER]),
        ("cat of the root folder", ["cat", "--mac", sample, "/"]),
        ("malformed registry file", ["info", "--registry", bad_registry, sample]),
        ("unknown command", ["frobnicate", sample]),
        ("unknown long option", ["ls", "--bogus", "--mac", sample]),
        ("unknown short option", ["ls", "-Z", "--mac", sample]),
        ("option without its value", ["info", sample, "--registry"]),
        ("info without an image", ["info"]),
        ("info with two images", ["info", sample, sample]),
        ("ls with an unknown option", ["ls", "--frobnicate", sample]),
        ("cat of a missing Windows path", ["cat", sample, "No Such Folder\\file.txt"]),
        ("cat without a path", ["cat", "--mac", sample]),
        ("cat with a value given to a flag", ["cat", "--rsrc=1", "--mac", sample, SAMPLE_FILE]),
    ]
    for what, args in cases:
        _check_clean_failure(faults, what, pom.run(args, check=False))
    # Without any command the whole usage summary goes to standard error, by design.
    _check_clean_failure(faults, "no command", pom.run([], check=False), one_line=False)

    # The same commands succeed on the intact image (so the failures above are about the input).
    for what, args in [("info", ["info", "--json", sample]), ("ls", ["ls", "--mac", sample, SAMPLE_FOLDER]),
                       ("cat", ["cat", "--mac", sample, SAMPLE_FILE]),
                       ("info with a registry file", ["info", "--registry", good_registry, sample])]:
        result = pom.run(args, check=False)
        if result.returncode != 0:
            faults.add(f"{what} of the intact sample failed: {result.stderr.decode(errors='replace').strip()}")

    cut_images = _truncation_sweep(pom, fixtures, sample, work, faults)
    return f"{len(cases) + 1} failing commands, {cut_images} cut images"


def _spread(items, count):
    """Up to `count` items spread evenly over the list (first and last included)."""
    if len(items) <= count:
        return list(items)
    return [items[round(i * (len(items) - 1) / (count - 1))] for i in range(count)]


def _truncation_sweep(pom: Pomeridge, fixtures: str, sample: str, work: str, faults: Faults):
    """Cuts every image at several lengths. A command on a cut image may fail (cleanly), but
    when it succeeds it must give exactly what it gives on the whole image: a listing or a fork
    silently shortened or filled with zeros is a fault."""
    sources = [sample] + sorted(os.path.join(fixtures, f) for f in os.listdir(fixtures) if f.endswith(".xz"))
    cut_images = 0
    for source in sources:
        whole = unpack_image(source, work, "whole.img")
        with open(whole, "rb") as f:
            data = f.read()
        full_listing = pom.run(["ls", "-R", "--json", "--mac", whole])
        files = [e for e in json.loads(full_listing.stdout.decode("utf-8")) if e.get("kind") == "file"]
        largest = sorted(files, key=lambda e: -(e.get("dataSize", 0) + e.get("rsrcSize", 0)))[:4]
        files = largest + [e for e in _spread(sorted(files, key=lambda e: e["path"]), 6) if e not in largest]
        forks = {}
        for entry in files:
            for fork in ((), ("--rsrc",)):
                forks[(entry["path"], fork)] = pom.run(["cat", *fork, "--mac", whole, entry["path"]]).stdout
        cuts = sorted({1024, 1536, 4096, 16384, 65536, 262144, len(data) // 2, len(data) - 512})
        for cut in (c for c in cuts if c < len(data)):
            cut_images += 1
            image = os.path.join(work, "cut.img")
            with open(image, "wb") as f:
                f.write(data[:cut])
            what = f"{os.path.basename(source)} cut at {cut} bytes"
            _check_no_crash(faults, f"{what}: info", pom.run(["info", "--json", image], check=False))
            listing = pom.run(["ls", "-R", "--json", "--mac", image], check=False)
            _check_no_crash(faults, f"{what}: ls -R", listing)
            if listing.returncode == 0 and listing.stdout != full_listing.stdout:
                faults.add(f"{what}: ls -R succeeded with a listing that differs from the whole image's")
            for (path, fork), expected in forks.items():
                result = pom.run(["cat", *fork, "--mac", image, path], check=False)
                _check_no_crash(faults, f"{what}: cat {' '.join(fork)} {path!r}", result)
                if result.returncode == 0 and result.stdout != expected:
                    faults.add(f"{what}: cat {' '.join(fork)} {path!r} succeeded with {len(result.stdout)} bytes "
                               f"that differ from the whole image's {len(expected)}")
    return cut_images
