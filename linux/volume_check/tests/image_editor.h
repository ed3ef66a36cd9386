// A small, independent editor of HFS and HFS+ images in memory, for making deliberate damage:
// it finds the bitmap, B-tree nodes and catalog records and changes their bytes. It finds
// B-tree nodes through the extents in the volume header only (enough for the test images) and
// throws for anything it cannot find.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TreeId { Extents, Catalog };

class ImageEditor {
 public:
  // Edits the HFS or HFS+ volume of the image; an HFS wrapper leads to its embedded volume.
  explicit ImageEditor(std::vector<uint8_t> image);
  std::vector<uint8_t>& bytes() { return image_; }
  bool hfsPlus() const { return plus_; }

  // The MDB or volume header.
  uint8_t* Header() { return image_.data() + volume_ + 1024; }
  uint32_t blockSize() const { return blockSize_; }
  uint32_t totalBlocks() const { return totalBlocks_; }

  // The allocation bitmap.
  bool BlockUsed(uint32_t block) const;
  void SetBlockUsed(uint32_t block, bool used);
  // The first block at or after `from` whose bit is `used`.
  uint32_t FindBlock(bool used, uint32_t from = 0) const;

  // B-tree nodes and header records.
  uint32_t NodeSize(TreeId tree) const;
  uint8_t* Node(TreeId tree, uint32_t n);
  uint8_t* TreeHeader(TreeId tree) { return Node(tree, 0) + 14; }
  uint32_t TotalNodes(TreeId tree);
  bool MapBit(TreeId tree, uint32_t n);
  void SetMapBit(TreeId tree, uint32_t n, bool set);
  // Node numbers of nodes in use of the given kind (-1 leaf, 0 index), in node-number order.
  std::vector<uint32_t> NodesOfKind(TreeId tree, int8_t kind);
  // A node whose map bit is clear.
  uint32_t FreeNode(TreeId tree);

  struct Record {
    uint32_t node = 0;
    uint32_t index = 0;
    uint8_t* start = nullptr;  // the key
    uint32_t size = 0;         // key and data
    uint8_t* data = nullptr;   // after the key
    uint32_t dataSize = 0;
  };
  uint32_t RecordCount(TreeId tree, uint32_t node);
  Record RecordAt(TreeId tree, uint32_t node, uint32_t index);
  // Every leaf record, following the leaf chain from firstLeafNode.
  std::vector<Record> LeafRecords(TreeId tree);
  // The catalog record with this parent and (ASCII) name, or the thread of a node ID.
  Record CatalogRecord(uint32_t parent, std::string_view name);
  Record ThreadRecord(uint32_t id);
  // The node ID of a file or folder record.
  uint32_t CatalogId(const Record& record) const;
  // The first extent record of a file record's fork, its logical size field and physical size field.
  uint8_t* ForkExtents(const Record& file, bool resource);
  uint8_t* ForkLogicalSize(const Record& file, bool resource);
  uint8_t* ForkPhysicalSize(const Record& file, bool resource);  // HFS: bytes; HFS+: totalBlocks
  // Removes a record from a leaf node and lowers the header's leafRecords.
  void RemoveRecord(TreeId tree, uint32_t node, uint32_t index);
  // Keeps only the first `headerMapBytes` bytes of the header node's map and moves the rest
  // into a new map node chained from the header node; returns the map node's number.
  uint32_t MoveMapIntoMapNode(TreeId tree, uint32_t headerMapBytes);
  // Re-packs every leaf record into leaves of at most `perLeaf` records under one index root,
  // with correct links, keys, map bits and header: a valid two-level tree.
  void RebuildTwoLevels(TreeId tree, uint32_t perLeaf);

 private:
  // Image offset of `length` bytes at `fileOffset` of a B-tree file.
  uint64_t TreeByteOffset(TreeId tree, uint64_t fileOffset, uint32_t length) const;
  uint64_t BitmapOffset() const;
  uint8_t* MapByte(TreeId tree, uint32_t n);
  uint32_t KeyFieldSize() const { return plus_ ? 2 : 1; }
  void WriteNode(TreeId tree, uint32_t n, int8_t kind, uint8_t height, uint32_t fLink, uint32_t bLink,
                 const std::vector<std::vector<uint8_t>>& records);

  std::vector<uint8_t> image_;
  uint64_t volume_ = 0;  // start of the edited volume in the image
  bool plus_ = false;
  uint32_t blockSize_ = 0;
  uint32_t totalBlocks_ = 0;
};
