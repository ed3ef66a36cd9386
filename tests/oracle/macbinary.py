"""MacBinary II encoding and decoding (both forks, type, creator, Finder flags, dates).

Written from the published MacBinary II layout: a 128-byte header, then the data fork and the
resource fork, each padded with zeros to a multiple of 128 bytes. The header's CRC is the
CCITT CRC-16 (polynomial 0x1021, initial value 0) of its first 124 bytes.
"""

import struct
from dataclasses import dataclass

HEADER_SIZE = 128
VERSION_WRITTEN = 129  # MacBinary II
VERSION_NEEDED = 129


def crc16_ccitt(data: bytes, crc: int = 0) -> int:
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


@dataclass
class MacFile:
    name: bytes  # Mac Roman, 1 to 63 bytes
    file_type: bytes = b"\0\0\0\0"
    creator: bytes = b"\0\0\0\0"
    finder_flags: int = 0
    locked: bool = False
    created: int = 0  # seconds since 1904-01-01
    modified: int = 0
    data: bytes = b""
    rsrc: bytes = b""


def _padded(fork: bytes) -> bytes:
    return fork + b"\0" * (-len(fork) % HEADER_SIZE)


def encode(f: MacFile) -> bytes:
    if not 1 <= len(f.name) <= 63:
        raise ValueError("a MacBinary name has 1 to 63 bytes")
    if len(f.file_type) != 4 or len(f.creator) != 4:
        raise ValueError("type and creator have 4 bytes each")
    header = bytearray(HEADER_SIZE)
    header[1] = len(f.name)
    header[2:2 + len(f.name)] = f.name
    header[65:69] = f.file_type
    header[69:73] = f.creator
    header[73] = (f.finder_flags >> 8) & 0xFF
    header[81] = 1 if f.locked else 0
    struct.pack_into(">IIII", header, 83, len(f.data), len(f.rsrc), f.created, f.modified)
    header[101] = f.finder_flags & 0xFF
    header[122] = VERSION_WRITTEN
    header[123] = VERSION_NEEDED
    struct.pack_into(">H", header, 124, crc16_ccitt(bytes(header[:124])))
    return bytes(header) + _padded(f.data) + _padded(f.rsrc)


def decode(blob: bytes) -> MacFile:
    """Decodes MacBinary I or II; raises ValueError for anything malformed."""
    if len(blob) < HEADER_SIZE:
        raise ValueError("shorter than a MacBinary header")
    header = blob[:HEADER_SIZE]
    if header[0] != 0 or header[74] != 0 or not 1 <= header[1] <= 63:
        raise ValueError("not a MacBinary header")
    if header[122] >= 129:
        stored = struct.unpack_from(">H", header, 124)[0]
        if stored != crc16_ccitt(header[:124]):
            raise ValueError("MacBinary II header CRC mismatch")
    secondary = struct.unpack_from(">H", header, 120)[0] if header[122] >= 129 else 0
    data_len, rsrc_len, created, modified = struct.unpack_from(">IIII", header, 83)
    data_at = HEADER_SIZE + secondary + (-secondary % HEADER_SIZE)
    rsrc_at = data_at + data_len + (-data_len % HEADER_SIZE)
    if rsrc_at + rsrc_len > len(blob):
        raise ValueError("MacBinary forks run past the end of the file")
    flags = (header[73] << 8) | (header[101] if header[122] >= 129 else 0)
    return MacFile(name=bytes(header[2:2 + header[1]]), file_type=bytes(header[65:69]),
                   creator=bytes(header[69:73]), finder_flags=flags, locked=bool(header[81] & 1),
                   created=created, modified=modified, data=bytes(blob[data_at:data_at + data_len]),
                   rsrc=bytes(blob[rsrc_at:rsrc_at + rsrc_len]))
