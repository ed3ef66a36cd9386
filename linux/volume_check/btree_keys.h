// The keys of the catalog, extents overflow and attributes B-trees of both formats: their
// form, their order and how they are shown in messages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class KeyKind {
  HfsCatalog,         // parent ID, Mac Roman name in the classic HFS sort order
  HfsPlusCatalog,     // parent ID, UTF-16 name in the HFS+ case-folding order
  HfsxCatalogBinary,  // parent ID, UTF-16 name in binary order (HFSX, case-sensitive)
  HfsExtents,         // file ID, fork type, u16 start block
  HfsPlusExtents,     // file ID, fork type, u32 start block
  HfsPlusAttributes,  // file ID, UTF-16 attribute name (binary order), start block
};

// A parsed key. `name` points into the buffer the key was parsed from.
struct Key {
  uint32_t id = 0;  // parent ID (catalog) or file ID (extents, attributes)
  uint8_t forkType = 0;
  uint32_t startBlock = 0;
  const uint8_t* name = nullptr;  // on-disk bytes: Mac Roman, or big-endian UTF-16 units
  uint32_t nameLength = 0;        // bytes (HFS) or units (UTF-16)
};

class KeyRules {
 public:
  explicit KeyRules(KeyKind kind) : kind_(kind) {}
  KeyKind kind() const { return kind_; }
  bool IsCatalog() const;
  // Width of the key length field: 1 on HFS, 2 on HFS+.
  uint32_t LengthFieldSize() const;
  // The key length every key of this kind has, or 0 when it varies.
  uint32_t FixedKeyLength() const;
  // Parses the key of `keySize` bytes (length field included). `padded`: an index key padded
  // to maxKeyLength. Returns an empty string, or what is wrong with the key.
  std::string Parse(const uint8_t* key, uint32_t keySize, bool padded, Key& out) const;
  int Compare(const Key& a, const Key& b) const;
  // The same key field by field (padding ignored, names compared exactly).
  bool Same(const Key& a, const Key& b) const;
  std::string Describe(const Key& key) const;
  // The name of a catalog key as quoted UTF-8.
  std::string NameText(const uint8_t* name, uint32_t nameLength) const;

 private:
  KeyKind kind_;
};

// A copy of a key's bytes, kept beyond the life of the node it came from.
struct OwnedKey {
  std::vector<uint8_t> bytes;
  bool padded = false;
};
