#!/usr/bin/env python3
"""Packs the used allocation blocks of an HFS+ volume together, for small fuzzer seeds.

    compact_hfsplus.py IN OUT

IN is an HFS+ volume, or an HFS wrapper around one (then the embedded volume is packed and the
wrapper's MDB shortened to match). Blocks keep their order, so every extent stays contiguous;
all extent descriptors (volume header forks, file records, extents-tree records) are renumbered,
totalBlocks shrinks to the used blocks, the allocation bitmap is rewritten, and the free blocks
become 0. To keep the seed small, the journal is dropped (journaled attribute and journal info
block cleared), the attributes and startup files are emptied, and forks longer than 64 KB are
emptied. The alternate volume header is not written (the engine never reads it).
"""

import struct
import sys

FORK_LIMIT = 64 * 1024
VH = 1024


def u16(b, o):
    return struct.unpack_from('>H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('>I', b, o)[0]


class Volume:
    def __init__(self, data, base):
        self.d = data
        self.base = base
        self.h = base + VH
        if data[self.h:self.h + 2] != b'H+':
            raise SystemExit('not an HFS+ volume header')
        self.block = u32(data, self.h + 40)

    def fork(self, offset):
        return self.h + offset  # ForkData offset in the image

    def extents(self, fork_at, count=8):
        """(descriptor offset, start, count) of the non-empty descriptors of an extent record."""
        for i in range(count):
            at = fork_at + 8 * i
            start, blocks = u32(self.d, at), u32(self.d, at + 4)
            if blocks == 0:
                break
            yield at, start, blocks

    def read_fork(self, fork_at):
        out = bytearray()
        for _, start, blocks in self.extents(fork_at + 16):
            at = self.base + start * self.block
            out += self.d[at:at + blocks * self.block]
        return out, u64(self.d, fork_at)

    def tree_leaf_records(self, fork_at):
        """Image offsets of (record, record size) of every leaf record of a B-tree file."""
        # Map file offsets to image offsets through the first extent record.
        pieces = []
        position = 0
        for _, start, blocks in self.extents(fork_at + 16):
            pieces.append((position, self.base + start * self.block, blocks * self.block))
            position += blocks * self.block

        def image_at(file_offset):
            for begin, image, length in pieces:
                if begin <= file_offset < begin + length:
                    return image + file_offset - begin
            raise SystemExit('B-tree node outside its first extents')

        header = image_at(0) + 14
        node_size = u16(self.d, header + 18)
        node = u32(self.d, header + 10)
        seen = set()
        while node and node not in seen:
            seen.add(node)
            at = image_at(node * node_size)
            for i in range(u16(self.d, at + 10)):
                start = u16(self.d, at + node_size - 2 * (i + 1))
                end = u16(self.d, at + node_size - 2 * (i + 2))
                yield at + start, end - start
            node = u32(self.d, at)


def u64(b, o):
    return struct.unpack_from('>Q', b, o)[0]


def empty_fork(d, fork_at):
    d[fork_at:fork_at + 80] = bytes(80)


def main():
    src, dst = sys.argv[1:3]
    d = bytearray(open(src, 'rb').read())
    wrapper = None
    if d[VH:VH + 2] == b'BD' and d[VH + 124:VH + 126] == b'H+':
        wrapper = VH
        w_block = u32(d, VH + 20)
        base = u16(d, VH + 28) * 512 + u16(d, VH + 126) * w_block
    else:
        base = 0
    v = Volume(d, base)
    h = v.h

    # The journal, the attributes and startup files go.
    struct.pack_into('>I', d, h + 4, u32(d, h + 4) & ~0x2000)
    struct.pack_into('>I', d, h + 12, 0)
    empty_fork(d, v.fork(352))
    empty_fork(d, v.fork(432))

    descriptor_sites = []  # (offset of an 8-descriptor record)
    for offset in (112, 192, 272):
        descriptor_sites.append(v.fork(offset) + 16)
    for record, size in v.tree_leaf_records(v.fork(272)):
        key_length = u16(d, record)
        data = record + ((key_length + 3) & ~1)
        if u16(d, data) != 2:
            continue
        for fork_at in (data + 88, data + 168):
            if u64(d, fork_at) > FORK_LIMIT:
                empty_fork(d, fork_at)
            else:
                descriptor_sites.append(fork_at + 16)
    for record, size in v.tree_leaf_records(v.fork(192)):
        descriptor_sites.append(record + 12)

    used = set(range((VH + 512 + v.block - 1) // v.block))
    for site in descriptor_sites:
        for _, start, blocks in v.extents(site):
            used.update(range(start, start + blocks))
    order = sorted(used)
    renumber = {old: new for new, old in enumerate(order)}

    out = bytearray(d[:base])
    packed = bytearray(len(order) * v.block)
    for old, new in renumber.items():
        at = base + old * v.block
        packed[new * v.block:(new + 1) * v.block] = d[at:at + v.block].ljust(v.block, b'\0')
    # Descriptor sites are rewritten in the packed copy: their offsets move with their blocks.
    def packed_offset(image_offset):
        block, within = divmod(image_offset - base, v.block)
        return renumber[block] * v.block + within

    for site in descriptor_sites:
        for at, start, blocks in list(v.extents(site)):
            struct.pack_into('>I', packed, packed_offset(at), renumber[start])
    total = len(order)
    ph = packed_offset(h)
    struct.pack_into('>III', packed, ph + 44, total, 0, total)  # totalBlocks, freeBlocks, nextAllocation
    bitmap, length = Volume(packed, 0).read_fork(ph + 112)
    bits = bytearray(len(bitmap))
    for i in range(total):
        bits[i // 8] |= 0x80 >> (i % 8)
    for _, start, blocks in Volume(packed, 0).extents(ph + 112 + 16):
        packed[start * v.block:(start + blocks) * v.block] = bits[:blocks * v.block]
        bits = bits[blocks * v.block:]
    out += packed

    if wrapper is not None:
        count = (len(packed) + w_block - 1) // w_block
        struct.pack_into('>H', out, VH + 128, count)
        struct.pack_into('>H', out, VH + 18, u16(out, VH + 126) + count)
        struct.pack_into('>H', out, VH + 34, 0)
        out += bytes(-len(out) % 512)
    open(dst, 'wb').write(out)


if __name__ == '__main__':
    main()
