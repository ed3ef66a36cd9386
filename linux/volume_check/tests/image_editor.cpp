#include "image_editor.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "big_endian.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("image editor: ") + what);
}

}  // namespace

ImageEditor::ImageEditor(std::vector<uint8_t> image) : image_(std::move(image)) {
  Require(image_.size() >= 1536, "image too small");
  uint8_t* mdb = image_.data() + 1024;
  if (Get16(mdb) == 0x4244 && Get16(mdb + 124) == 0x482B) {
    volume_ = uint64_t{Get16(mdb + 28)} * 512 + uint64_t{Get16(mdb + 126)} * Get32(mdb + 20);
    Require(volume_ + 1536 <= image_.size(), "embedded volume outside the image");
  }
  const uint8_t* header = Header();
  plus_ = Get16(header) == 0x482B;
  Require(plus_ || Get16(header) == 0x4244, "not an HFS or HFS+ volume");
  blockSize_ = plus_ ? Get32(header + 40) : Get32(header + 20);
  totalBlocks_ = plus_ ? Get32(header + 44) : Get16(header + 18);
}

uint64_t ImageEditor::BitmapOffset() const {
  const uint8_t* header = image_.data() + volume_ + 1024;
  if (!plus_) return volume_ + uint64_t{Get16(header + 14)} * 512;
  Require(Get32(header + 112 + 16 + 12) == 0, "allocation file in more than one extent");
  return volume_ + uint64_t{Get32(header + 112 + 16)} * blockSize_;
}

bool ImageEditor::BlockUsed(uint32_t block) const {
  return image_.at(BitmapOffset() + block / 8) & (0x80 >> (block % 8));
}

void ImageEditor::SetBlockUsed(uint32_t block, bool used) {
  uint8_t& byte = image_.at(BitmapOffset() + block / 8);
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (block % 8));
  byte = used ? (byte | bit) : (byte & ~bit);
}

uint32_t ImageEditor::FindBlock(bool used, uint32_t from) const {
  for (uint32_t b = from; b < totalBlocks_; ++b)
    if (BlockUsed(b) == used) return b;
  throw std::runtime_error("image editor: no such block");
}

uint64_t ImageEditor::TreeByteOffset(TreeId tree, uint64_t fileOffset, uint32_t length) const {
  const uint8_t* header = image_.data() + volume_ + 1024;
  const uint64_t firstBlock = plus_ ? volume_ : volume_ + uint64_t{Get16(header + 28)} * 512;
  uint64_t extentStart = 0;
  auto search = [&](const uint8_t* record) -> std::optional<uint64_t> {
    for (int i = 0; i < (plus_ ? 8 : 3); ++i) {
      const uint64_t start = plus_ ? Get32(record + 8 * i) : Get16(record + 4 * i);
      const uint64_t bytes = uint64_t{plus_ ? Get32(record + 8 * i + 4) : Get16(record + 4 * i + 2)} * blockSize_;
      if (fileOffset >= extentStart && fileOffset + length <= extentStart + bytes)
        return firstBlock + start * blockSize_ + (fileOffset - extentStart);
      extentStart += bytes;
    }
    return std::nullopt;
  };
  const uint8_t* first =
      plus_ ? header + (tree == TreeId::Extents ? 192 : 272) + 16 : header + (tree == TreeId::Extents ? 134 : 150);
  if (std::optional<uint64_t> at = search(first)) return *at;
  if (tree == TreeId::Catalog) {
    // The catalog file continues in the extents tree: records of file 4, data fork, in key order.
    for (const Record& r : const_cast<ImageEditor*>(this)->LeafRecords(TreeId::Extents)) {
      const uint32_t fileId = Get32(r.start + (plus_ ? 4 : 2));
      const uint8_t forkType = r.start[plus_ ? 2 : 1];
      if (fileId != 4 || forkType != 0) continue;
      if (std::optional<uint64_t> at = search(r.data)) return *at;
    }
  }
  throw std::runtime_error("image editor: B-tree node outside the tree file's extents");
}

uint32_t ImageEditor::NodeSize(TreeId tree) const {
  return Get16(image_.data() + TreeByteOffset(tree, 0, 512) + 14 + 18);
}

uint8_t* ImageEditor::Node(TreeId tree, uint32_t n) {
  const uint64_t at = TreeByteOffset(tree, uint64_t{n} * NodeSize(tree), NodeSize(tree));
  Require(at + NodeSize(tree) <= image_.size(), "node outside the image");
  return image_.data() + at;
}

uint32_t ImageEditor::TotalNodes(TreeId tree) { return Get32(TreeHeader(tree) + 22); }

uint8_t* ImageEditor::MapByte(TreeId tree, uint32_t n) {
  // The header node's map record, then the map nodes chained from the header node.
  const uint32_t size = NodeSize(tree);
  uint8_t* node = Node(tree, 0);
  uint32_t first = 0;  // node number of the current map's first bit
  uint32_t start = Get16(node + size - 6);
  uint32_t end = Get16(node + size - 8);
  for (uint32_t guard = 0; guard < 64; ++guard) {
    const uint32_t bits = (end - start) * 8;
    if (n < first + bits) return node + start + (n - first) / 8;
    first += bits;
    const uint32_t next = Get32(node);
    Require(next != 0, "node beyond the node map");
    node = Node(tree, next);
    start = Get16(node + size - 2);
    end = Get16(node + size - 4);
  }
  throw std::runtime_error("image editor: map node chain too long");
}

bool ImageEditor::MapBit(TreeId tree, uint32_t n) { return *MapByte(tree, n) & (0x80 >> (n % 8)); }

void ImageEditor::SetMapBit(TreeId tree, uint32_t n, bool set) {
  uint8_t& byte = *MapByte(tree, n);
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (n % 8));
  byte = set ? (byte | bit) : (byte & ~bit);
}

std::vector<uint32_t> ImageEditor::NodesOfKind(TreeId tree, int8_t kind) {
  std::vector<uint32_t> nodes;
  for (uint32_t n = 1; n < TotalNodes(tree); ++n)
    if (MapBit(tree, n) && static_cast<int8_t>(Node(tree, n)[8]) == kind) nodes.push_back(n);
  return nodes;
}

uint32_t ImageEditor::FreeNode(TreeId tree) {
  for (uint32_t n = 1; n < TotalNodes(tree); ++n)
    if (!MapBit(tree, n)) return n;
  throw std::runtime_error("image editor: no free node");
}

uint32_t ImageEditor::RecordCount(TreeId tree, uint32_t node) { return Get16(Node(tree, node) + 10); }

ImageEditor::Record ImageEditor::RecordAt(TreeId tree, uint32_t node, uint32_t index) {
  uint8_t* n = Node(tree, node);
  const uint32_t size = NodeSize(tree);
  Require(index < Get16(n + 10), "record index beyond the node");
  Record r;
  r.node = node;
  r.index = index;
  const uint32_t start = Get16(n + size - 2 * (index + 1));
  const uint32_t end = Get16(n + size - 2 * (index + 2));
  r.start = n + start;
  r.size = end - start;
  const uint32_t keyLength = plus_ ? Get16(r.start) : r.start[0];
  const uint32_t dataOffset = (KeyFieldSize() + keyLength + 1) & ~1u;
  r.data = r.start + dataOffset;
  r.dataSize = r.size - dataOffset;
  return r;
}

std::vector<ImageEditor::Record> ImageEditor::LeafRecords(TreeId tree) {
  std::vector<Record> records;
  uint32_t node = Get32(TreeHeader(tree) + 10);
  for (uint32_t guard = 0; node != 0 && guard < TotalNodes(tree); ++guard) {
    for (uint32_t i = 0; i < RecordCount(tree, node); ++i) records.push_back(RecordAt(tree, node, i));
    node = Get32(Node(tree, node));
  }
  return records;
}

ImageEditor::Record ImageEditor::CatalogRecord(uint32_t parent, std::string_view name) {
  for (const Record& r : LeafRecords(TreeId::Catalog)) {
    if (Get32(r.start + 2) != parent) continue;
    const uint32_t length = plus_ ? Get16(r.start + 6) : r.start[6];
    if (length != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = (plus_ ? Get16(r.start + 8 + 2 * i) : r.start[7 + i]) == static_cast<unsigned char>(name[i]);
    if (same) return r;
  }
  throw std::runtime_error("image editor: no catalog record " + std::string(name));
}

ImageEditor::Record ImageEditor::ThreadRecord(uint32_t id) { return CatalogRecord(id, ""); }

uint32_t ImageEditor::CatalogId(const Record& record) const {
  const uint16_t type = Get16(record.data);
  if (plus_) return Get32(record.data + 8);
  return type == 0x0100 ? Get32(record.data + 6) : Get32(record.data + 20);
}

uint8_t* ImageEditor::ForkExtents(const Record& file, bool resource) {
  return file.data + (plus_ ? (resource ? 168 : 88) + 16 : (resource ? 86 : 74));
}

uint8_t* ImageEditor::ForkLogicalSize(const Record& file, bool resource) {
  return file.data + (plus_ ? (resource ? 168 : 88) : (resource ? 36 : 26));
}

uint8_t* ImageEditor::ForkPhysicalSize(const Record& file, bool resource) {
  return file.data + (plus_ ? (resource ? 168 : 88) + 12 : (resource ? 40 : 30));
}

void ImageEditor::RemoveRecord(TreeId tree, uint32_t node, uint32_t index) {
  uint8_t* n = Node(tree, node);
  const uint32_t size = NodeSize(tree);
  const uint32_t count = Get16(n + 10);
  Require(index < count, "record index beyond the node");
  std::vector<uint32_t> offsets(count + 1);
  for (uint32_t i = 0; i <= count; ++i) offsets[i] = Get16(n + size - 2 * (i + 1));
  const uint32_t removed = offsets[index + 1] - offsets[index];
  std::memmove(n + offsets[index], n + offsets[index + 1], offsets[count] - offsets[index + 1]);
  std::memset(n + offsets[count] - removed, 0, removed);
  for (uint32_t i = index + 1; i <= count; ++i) offsets[i] -= removed;
  offsets.erase(offsets.begin() + index + 1);
  std::memset(n + size - 2 * (count + 1), 0, 2 * (count + 1));
  for (uint32_t i = 0; i < count; ++i) Put16(n + size - 2 * (i + 1), static_cast<uint16_t>(offsets[i]));
  Put16(n + 10, static_cast<uint16_t>(count - 1));
  uint8_t* header = TreeHeader(tree);
  Put32(header + 6, Get32(header + 6) - 1);
}

void ImageEditor::WriteNode(TreeId tree, uint32_t n, int8_t kind, uint8_t height, uint32_t fLink, uint32_t bLink,
                            const std::vector<std::vector<uint8_t>>& records) {
  uint8_t* node = Node(tree, n);
  const uint32_t size = NodeSize(tree);
  std::memset(node, 0, size);
  Put32(node, fLink);
  Put32(node + 4, bLink);
  node[8] = static_cast<uint8_t>(kind);
  node[9] = height;
  Put16(node + 10, static_cast<uint16_t>(records.size()));
  uint32_t at = 14;
  for (size_t i = 0; i < records.size(); ++i) {
    Require(at + records[i].size() + 2 * (records.size() + 1) <= size, "records do not fit in a node");
    Put16(node + size - 2 * (i + 1), static_cast<uint16_t>(at));
    std::memcpy(node + at, records[i].data(), records[i].size());
    at += static_cast<uint32_t>(records[i].size());
  }
  Put16(node + size - 2 * (records.size() + 1), static_cast<uint16_t>(at));
}

void ImageEditor::RebuildTwoLevels(TreeId tree, uint32_t perLeaf) {
  std::vector<std::vector<uint8_t>> records;
  for (const Record& r : LeafRecords(tree)) records.emplace_back(r.start, r.start + r.size);
  // Free every index and leaf node, then take free nodes in order for the new ones.
  for (int8_t kind : {int8_t{-1}, int8_t{0}})
    for (uint32_t n : NodesOfKind(tree, kind)) {
      std::memset(Node(tree, n), 0, NodeSize(tree));
      SetMapBit(tree, n, false);
    }
  const uint32_t leaves = static_cast<uint32_t>((records.size() + perLeaf - 1) / perLeaf);
  std::vector<uint32_t> nodes;
  for (uint32_t i = 0; i <= leaves; ++i) {
    nodes.push_back(FreeNode(tree));
    SetMapBit(tree, nodes.back(), true);
  }
  const uint32_t root = nodes.back();
  uint8_t* header = TreeHeader(tree);
  const bool variableIndexKeys = Get32(header + 38) & 4;
  const uint32_t maxKeyLength = Get16(header + 20);
  std::vector<std::vector<uint8_t>> index;
  for (uint32_t l = 0; l < leaves; ++l) {
    const size_t first = size_t{l} * perLeaf;
    const size_t last = std::min(records.size(), first + perLeaf);
    std::vector<std::vector<uint8_t>> group(records.begin() + first, records.begin() + last);
    WriteNode(tree, nodes[l], -1, 1, l + 1 < leaves ? nodes[l + 1] : 0, l > 0 ? nodes[l - 1] : 0, group);
    // The index record: the leaf's first key (padded when index keys are fixed) and its node number.
    const std::vector<uint8_t>& key = group.front();
    const uint32_t keyLength = plus_ ? Get16(key.data()) : key[0];
    std::vector<uint8_t> entry(key.begin(), key.begin() + KeyFieldSize() + keyLength);
    if (!variableIndexKeys) {
      entry.resize(KeyFieldSize() + maxKeyLength, 0);
      if (plus_)
        Put16(entry.data(), static_cast<uint16_t>(maxKeyLength));
      else
        entry[0] = static_cast<uint8_t>(maxKeyLength);
    }
    if (entry.size() % 2) entry.push_back(0);
    entry.resize(entry.size() + 4);
    Put32(entry.data() + entry.size() - 4, nodes[l]);
    index.push_back(std::move(entry));
  }
  WriteNode(tree, root, 0, 2, 0, 0, index);
  Put16(header + 0, 2);
  Put32(header + 2, root);
  Put32(header + 10, nodes.front());
  Put32(header + 14, nodes[leaves - 1]);
  uint32_t freeNodes = 0;
  for (uint32_t n = 0; n < TotalNodes(tree); ++n)
    if (!MapBit(tree, n)) ++freeNodes;
  Put32(header + 26, freeNodes);
}

uint32_t ImageEditor::MoveMapIntoMapNode(TreeId tree, uint32_t headerMapBytes) {
  const uint32_t size = NodeSize(tree);
  const uint32_t mapNode = FreeNode(tree);
  uint8_t* header = Node(tree, 0);
  Require(Get16(header + 10) == 3, "header node without exactly three records");
  const uint32_t mapStart = Get16(header + size - 6);
  const uint32_t mapEnd = Get16(header + size - 8);
  Require(headerMapBytes < mapEnd - mapStart, "header map already that small");
  std::vector<uint8_t> rest(header + mapStart + headerMapBytes, header + mapEnd);
  std::memset(header + mapStart + headerMapBytes, 0, rest.size());
  Put16(header + size - 8, static_cast<uint16_t>(mapStart + headerMapBytes));
  Require(Get32(header) == 0, "header node already has map nodes");
  Put32(header, mapNode);
  // The map node: one record from 14 to nodeSize - 6, continuing the bit numbering.
  uint8_t* node = Node(tree, mapNode);
  std::memset(node, 0, size);
  node[8] = 2;
  Put16(node + 10, 1);
  Put16(node + size - 2, 14);
  Put16(node + size - 4, static_cast<uint16_t>(size - 6));
  Require(rest.size() <= size - 20, "map does not fit in one map node");
  std::memcpy(node + 14, rest.data(), rest.size());
  SetMapBit(tree, mapNode, true);
  uint8_t* record = TreeHeader(tree);
  Put32(record + 26, Get32(record + 26) - 1);
  return mapNode;
}
