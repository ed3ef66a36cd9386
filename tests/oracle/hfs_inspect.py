"""A small, independent reader of an HFS volume's structure, used to check sample images.

It reads the master directory block, the B-tree header of the catalog and of the extents
overflow file, and the leaf records of both trees, so a sample builder can confirm that an
image has what its tests rely on: a catalog tree with index nodes and forks whose extents
continue in the extents overflow tree.

    hfs_inspect.py free IMAGE        free bytes
    hfs_inspect.py summary IMAGE     JSON: catalog depth and node counts, and for every file
                                     with extents overflow records: name, fork, record count
"""

import json
import struct
import sys

MDB_OFFSET = 1024
HFS_SIGNATURE = 0x4244


class HfsImage:
    def __init__(self, raw: bytes):
        self.raw = raw
        mdb = raw[MDB_OFFSET:MDB_OFFSET + 162]
        if len(mdb) < 162 or struct.unpack_from(">H", mdb, 0)[0] != HFS_SIGNATURE:
            raise ValueError("not an HFS volume")
        (self.created, self.modified, self.attributes) = struct.unpack_from(">IIH", mdb, 2)
        (self.files, self.folders) = struct.unpack_from(">II", mdb, 84)
        self.total_blocks = struct.unpack_from(">H", mdb, 18)[0]
        self.block_size = struct.unpack_from(">I", mdb, 20)[0]
        self.first_block_sector = struct.unpack_from(">H", mdb, 28)[0]
        self.free_blocks = struct.unpack_from(">H", mdb, 34)[0]
        self.extents_file = self._fork(struct.unpack_from(">I", mdb, 130)[0], mdb[134:146])
        self.catalog_file = self._fork(struct.unpack_from(">I", mdb, 146)[0], mdb[150:162])

    def _fork(self, size: int, extent_record: bytes) -> bytes:
        """The bytes of a B-tree file whose extents all sit in its MDB extent record."""
        out = bytearray()
        for i in range(3):
            start, count = struct.unpack_from(">HH", extent_record, 4 * i)
            at = self.first_block_sector * 512 + start * self.block_size
            out += self.raw[at:at + count * self.block_size]
        if len(out) < size:
            raise ValueError("B-tree file continues in the extents tree; not supported here")
        return bytes(out[:size])


class BTree:
    def __init__(self, file: bytes):
        self.file = file
        header = file[14:14 + 106]
        (self.depth, self.root, self.records, self.first_leaf, self.last_leaf, self.node_size,
         self.max_key, self.total_nodes, self.free_nodes) = struct.unpack_from(">HIIIIHHII", header, 0)

    def node(self, number: int) -> bytes:
        at = number * self.node_size
        if number == 0 or at + self.node_size > len(self.file):
            raise ValueError(f"node {number} is out of range")
        return self.file[at:at + self.node_size]

    def leaf_records(self):
        number, seen = self.first_leaf, set()
        while number:
            if number in seen:
                raise ValueError("leaf chain loops")
            seen.add(number)
            node = self.node(number)
            forward, _, kind, _, count = struct.unpack_from(">IIbBH", node, 0)
            if kind != -1:
                raise ValueError(f"node {number} in the leaf chain is not a leaf")
            offsets = [struct.unpack_from(">H", node, self.node_size - 2 * (i + 1))[0] for i in range(count + 1)]
            for i in range(count):
                yield node[offsets[i]:offsets[i + 1]]
            number = forward

    def index_node_count(self) -> int:
        count = 0
        pending = [self.root] if self.root else []
        while pending:
            node = self.node(pending.pop())
            if struct.unpack_from(">b", node, 8)[0] != 0:
                continue
            count += 1
            records = struct.unpack_from(">H", node, 10)[0]
            for i in range(records):
                at = struct.unpack_from(">H", node, self.node_size - 2 * (i + 1))[0]
                key_length = node[at]
                pointer_at = at + 1 + key_length
                pointer_at += pointer_at & 1
                pending.append(struct.unpack_from(">I", node, pointer_at)[0])
        return count


def file_names(catalog: BTree) -> dict:
    """Maps each file's ID to its Mac Roman name (decoded for display)."""
    names = {}
    for record in catalog.leaf_records():
        key_length = record[0]
        name = record[7:7 + record[6]]
        data_at = 1 + key_length
        data_at += data_at & 1
        if record[data_at] == 2:  # file record
            names[struct.unpack_from(">I", record, data_at + 20)[0]] = name.decode("mac_roman")
    return names


def folder_orders(catalog: BTree) -> dict:
    """Maps each folder ID to its entries' Mac Roman names in the order of the leaf records."""
    orders = {}
    for record in catalog.leaf_records():
        parent = struct.unpack_from(">I", record, 2)[0]
        name = record[7:7 + record[6]]
        if name:  # thread records have an empty name
            orders.setdefault(parent, []).append(name)
    return orders


def summary(image: HfsImage) -> dict:
    catalog = BTree(image.catalog_file)
    extents = BTree(image.extents_file)
    names = file_names(catalog)
    overflow = {}
    for record in extents.leaf_records():
        fork_type, file_id = record[1], struct.unpack_from(">I", record, 2)[0]
        entry = overflow.setdefault(f"{file_id}", {"name": names.get(file_id, ""), "data": 0, "rsrc": 0})
        entry["rsrc" if fork_type == 0xFF else "data"] += 1
    return {"catalogDepth": catalog.depth, "catalogIndexNodes": catalog.index_node_count(),
            "catalogLeafRecords": catalog.records, "overflow": overflow}


def main(argv):
    if len(argv) != 3 or argv[1] not in ("free", "summary"):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[2], "rb") as f:
        image = HfsImage(f.read())
    if argv[1] == "free":
        print(image.free_blocks * image.block_size)
    else:
        print(json.dumps(summary(image), indent=1, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
