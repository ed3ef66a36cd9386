"""Writes the host-side files that make_samples.sh copies into the sample HFS volume.

Everything is generated from fixed seeds, so every run gives the same bytes:

    sample_content.py DIR

DIR receives plain files (copied raw), MacBinary II files (copied with both forks, type and
creator), and DIR/many/ with the files of the large folder (host names in Mac Roman).
"""

import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import macbinary  # noqa: E402

MAC_EPOCH_2001 = 3061152000  # 2001-01-01 00:00:00 in seconds since 1904


def seeded_bytes(seed: str, length: int) -> bytes:
    """Deterministic bytes: SHA-256 of the seed and a counter, concatenated."""
    out = bytearray()
    counter = 0
    while len(out) < length:
        out += hashlib.sha256(f"{seed}/{counter}".encode()).digest()
        counter += 1
    return bytes(out[:length])


def text(lines: int, seed: str) -> bytes:
    return "".join(f"{seed} line {i}: {seeded_bytes(seed + str(i), 12).hex()}\r" for i in range(lines)).encode()


MACBINARY_FILES = {
    # host name: the file inside
    "both-forks.bin": macbinary.MacFile(
        name=b"Both Forks", file_type=b"APPL", creator=b"PomR", finder_flags=0x2000,
        created=MAC_EPOCH_2001 + 12345, modified=MAC_EPOCH_2001 + 987654,
        data=seeded_bytes("both-forks data", 3001), rsrc=seeded_bytes("both-forks rsrc", 1537)),
    # A creator of four NUL bytes, as many files have.
    "rsrc-only.bin": macbinary.MacFile(
        name=b"Rsrc Only", file_type=b"rsrc", creator=b"\0\0\0\0",
        created=MAC_EPOCH_2001, modified=MAC_EPOCH_2001 + 1,
        rsrc=seeded_bytes("rsrc-only", 700)),
    # Both forks are big enough to take more than three extents in a fragmented volume.
    "fragmented-forks.bin": macbinary.MacFile(
        name=b"Fragmented Forks", file_type=b"BINA", creator=b"PomF",
        created=MAC_EPOCH_2001 + 3600, modified=MAC_EPOCH_2001 + 7200,
        data=seeded_bytes("fragmented-forks data", 9 * 1024 + 77),
        rsrc=seeded_bytes("fragmented-forks rsrc", 11 * 1024 + 5)),
}

PLAIN_FILES = {
    "readme.txt": text(20, "readme"),
    "resume.txt": text(5, "resume"),
    "cafe.txt": text(3, "cafe"),
    "notes.txt": text(7, "notes"),
    "report.txt": text(4, "report"),
    "long-name.txt": text(2, "long-name"),
    "locked.txt": text(1, "locked"),
    "hidden.txt": text(2, "hidden"),
    "empty.txt": b"",
    "nested.txt": text(9, "nested"),
    # One allocation clump (2048 bytes on a 20 MB volume): the size of the holes.
    "hole.dat": seeded_bytes("hole", 2048),
    # Twenty holes' worth and a partial block, so the fork needs many extents.
    "fragmented.dat": seeded_bytes("fragmented", 20 * 2048 - 300),
}

# The large folder: several hundred entries with mixed case and accented first letters, so
# the catalog needs index nodes and its order exercises the Mac Roman ordering.
MANY_WORDS = ["alpha", "Beta", "gamma", "D\u00e9lta", "\u00e9psilon", "Zeta", "eta", "\u00c5ngstr\u00f6m"]
MANY_COUNT = 400


def many_name(i: int) -> bytes:
    return f"{MANY_WORDS[i % len(MANY_WORDS)]} {i:03d}".encode("mac_roman")


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    os.makedirs(os.path.join(out, "many"), exist_ok=True)
    for name, content in PLAIN_FILES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(content)
    for name, mac_file in MACBINARY_FILES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(macbinary.encode(mac_file))
    many = os.fsencode(os.path.join(out, "many"))
    for i in range(MANY_COUNT):
        with open(os.path.join(many, many_name(i)), "wb") as f:
            f.write(text(i % 5, f"many {i}"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
