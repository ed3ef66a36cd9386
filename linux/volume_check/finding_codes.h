// The codes of the checker's findings. A code names the kind of inconsistency; the message says
// where. Tests and scripts match on codes, so they never change meaning.
#pragma once

namespace finding {

// The volume as a whole.
inline constexpr char kVolumeUnreadable[] = "volume.unreadable";  // a read failed or fell outside the volume
inline constexpr char kVolumeSignature[] = "volume.signature";    // neither HFS nor HFS+
inline constexpr char kVolumeBlockSize[] = "volume.block-size";   // allocation block size unusable
inline constexpr char kVolumeSize[] = "volume.size";              // blocks beyond the volume's range
inline constexpr char kVolumeLayout[] = "volume.layout";          // bitmap or header areas misplaced
inline constexpr char kVolumeName[] = "volume.name";              // HFS volume name differs from the root's
inline constexpr char kVolumeAlternateHeader[] = "volume.alternate-header";  // alternate header disagrees
inline constexpr char kWrapperEmbed[] = "wrapper.embed";          // HFS wrapper's embedded-volume fields
inline constexpr char kJournalPending[] = "journal.pending";      // journal holds unreplayed transactions
inline constexpr char kJournalInfo[] = "journal.info";            // journal info block unusable

// B-trees (catalog, extents overflow, attributes).
inline constexpr char kBtreeHeader[] = "btree.header";          // header node or record unusable
inline constexpr char kBtreeAttributes[] = "btree.attributes";  // key-format attributes wrong for the format
inline constexpr char kBtreeNodeSize[] = "btree.node-size";
inline constexpr char kBtreeMaxKeyLength[] = "btree.max-key-length";
inline constexpr char kBtreeDepth[] = "btree.depth";
inline constexpr char kBtreeRoot[] = "btree.root";
inline constexpr char kBtreeTotalNodes[] = "btree.total-nodes";  // totalNodes against the file size
inline constexpr char kBtreeFreeNodes[] = "btree.free-nodes";    // freeNodes against the map
inline constexpr char kBtreeFirstLeaf[] = "btree.first-leaf";
inline constexpr char kBtreeLastLeaf[] = "btree.last-leaf";
inline constexpr char kBtreeLeafRecords[] = "btree.leaf-records";
inline constexpr char kBtreeNodeUnreadable[] = "btree.node-unreadable";
inline constexpr char kBtreeNodeKind[] = "btree.node-kind";
inline constexpr char kBtreeNodeHeight[] = "btree.node-height";
inline constexpr char kBtreeRecordOffsets[] = "btree.record-offsets";
inline constexpr char kBtreeEmptyNode[] = "btree.empty-node";
inline constexpr char kBtreeKey[] = "btree.key";             // a key malformed or too long
inline constexpr char kBtreeKeyOrder[] = "btree.key-order";  // within a node or across siblings
inline constexpr char kBtreeSiblingLink[] = "btree.sibling-link";
inline constexpr char kBtreeIndexKey[] = "btree.index-key";         // differs from the child's first key
inline constexpr char kBtreeIndexRecord[] = "btree.index-record";   // index record of the wrong shape
inline constexpr char kBtreeIndexChild[] = "btree.index-child";     // child pointer unusable or repeated
inline constexpr char kBtreeMapNode[] = "btree.map-node";           // map node chain broken
inline constexpr char kBtreeMapSize[] = "btree.map-size";           // map bits fewer than totalNodes
inline constexpr char kBtreeMapBitClear[] = "btree.map-bit-clear";  // node in use, bit clear
inline constexpr char kBtreeMapBitSet[] = "btree.map-bit-set";      // bit set, node not in use
inline constexpr char kBtreeFreeNodeNotZero[] = "btree.free-node-not-zero";

// Forks and their extents.
inline constexpr char kForkExtentRecord[] = "fork.extent-record";  // descriptors after an empty one
inline constexpr char kForkExtentsShort[] = "fork.extents-short";  // extents cover less than the physical size
inline constexpr char kForkExtentsLong[] = "fork.extents-long";    // extents cover more than the physical size
inline constexpr char kForkLogicalSize[] = "fork.logical-size";    // logical size beyond the physical size
inline constexpr char kForkPhysicalSize[] = "fork.physical-size";  // HFS physical size not whole blocks
inline constexpr char kExtentsOrphanRecord[] = "extents.orphan-record";

// The allocation bitmap.
inline constexpr char kAllocExtentOutside[] = "alloc.extent-outside";  // extent beyond totalBlocks
inline constexpr char kAllocOverlap[] = "alloc.overlap";
inline constexpr char kAllocUnmarked[] = "alloc.unmarked";       // used block free in the bitmap
inline constexpr char kAllocLeaked[] = "alloc.leaked";           // marked block used by nothing
inline constexpr char kAllocFreeBlocks[] = "alloc.free-blocks";  // header freeBlocks against the bitmap

// The catalog's contents.
inline constexpr char kCatalogRecordType[] = "catalog.record-type";
inline constexpr char kCatalogRecordSize[] = "catalog.record-size";
inline constexpr char kCatalogKey[] = "catalog.key";  // key unfit for its record
inline constexpr char kCatalogRoot[] = "catalog.root";
inline constexpr char kCatalogValence[] = "catalog.valence";
inline constexpr char kCatalogSubfolderCount[] = "catalog.subfolder-count";
inline constexpr char kCatalogFileCount[] = "catalog.file-count";
inline constexpr char kCatalogFolderCount[] = "catalog.folder-count";
inline constexpr char kCatalogRootFileCount[] = "catalog.root-file-count";
inline constexpr char kCatalogRootFolderCount[] = "catalog.root-folder-count";
inline constexpr char kCatalogThreadMissing[] = "catalog.thread-missing";
inline constexpr char kCatalogThreadMismatch[] = "catalog.thread-mismatch";
inline constexpr char kCatalogThreadOrphan[] = "catalog.thread-orphan";
inline constexpr char kCatalogParentMissing[] = "catalog.parent-missing";
inline constexpr char kCatalogDuplicateId[] = "catalog.duplicate-id";
inline constexpr char kCatalogReservedId[] = "catalog.reserved-id";
inline constexpr char kCatalogNextId[] = "catalog.next-id";

// The check itself.
inline constexpr char kCheckSkipped[] = "check.skipped";      // a part could not be checked
inline constexpr char kCheckTruncated[] = "check.truncated";  // more findings than kept

}  // namespace finding
