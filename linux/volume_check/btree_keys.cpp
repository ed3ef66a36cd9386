#include "btree_keys.h"

#include <algorithm>
#include <cstring>

#include "big_endian.h"
#include "charset.h"
#include "name_text.h"

namespace {

constexpr uint32_t kHfsNameMax = 31;
constexpr uint32_t kHfsPlusNameMax = 255;
constexpr uint32_t kAttributeNameMax = 127;

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Units of a big-endian UTF-16 name in host order (at most 255 by construction).
size_t HostUnits(const Key& key, char16_t* out) {
  const size_t n = std::min<size_t>(key.nameLength, kHfsPlusNameMax);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(Get16(key.name + 2 * i));
  return n;
}

int CompareUnitsBinary(const Key& a, const Key& b) {
  const uint32_t n = std::min(a.nameLength, b.nameLength);
  for (uint32_t i = 0; i < n; ++i) {
    int c = Order(Get16(a.name + 2 * i), Get16(b.name + 2 * i));
    if (c != 0) return c;
  }
  return Order(a.nameLength, b.nameLength);
}

const char* ForkName(uint8_t forkType) {
  return forkType == 0 ? "data fork" : forkType == 0xFF ? "resource fork" : "fork of unknown type";
}

}  // namespace

bool KeyRules::IsCatalog() const {
  return kind_ == KeyKind::HfsCatalog || kind_ == KeyKind::HfsPlusCatalog || kind_ == KeyKind::HfsxCatalogBinary;
}

uint32_t KeyRules::LengthFieldSize() const {
  return kind_ == KeyKind::HfsCatalog || kind_ == KeyKind::HfsExtents ? 1 : 2;
}

uint32_t KeyRules::FixedKeyLength() const {
  if (kind_ == KeyKind::HfsExtents) return 7;
  if (kind_ == KeyKind::HfsPlusExtents) return 10;
  return 0;
}

std::string KeyRules::Parse(const uint8_t* key, uint32_t keySize, bool padded, Key& out) const {
  out = Key{};
  const uint32_t field = LengthFieldSize();
  const uint32_t keyLength = keySize - field;
  switch (kind_) {
    case KeyKind::HfsCatalog: {
      // keyLength, reserved, parentID, name length, name. Writers differ in whether they count
      // a pad byte after the name, so keyLength may exceed the name's end by one.
      if (keySize < 7) return "catalog key of " + std::to_string(keySize) + " bytes is too short";
      out.id = Get32(key + 2);
      out.nameLength = key[6];
      out.name = key + 7;
      if (out.nameLength > kHfsNameMax) return "name of " + std::to_string(out.nameLength) + " characters";
      if (7 + out.nameLength > keySize) return "name runs past the key length";
      if (!padded && keySize > 7 + out.nameLength + 1)
        return "key length " + std::to_string(keyLength) + " too long for its name";
      return {};
    }
    case KeyKind::HfsPlusCatalog:
    case KeyKind::HfsxCatalogBinary: {
      // keyLength, parentID, name length, name units.
      if (keySize < 8) return "catalog key of " + std::to_string(keySize) + " bytes is too short";
      out.id = Get32(key + 2);
      out.nameLength = Get16(key + 6);
      out.name = key + 8;
      if (out.nameLength > kHfsPlusNameMax) return "name of " + std::to_string(out.nameLength) + " units";
      if (8 + 2 * out.nameLength > keySize) return "name runs past the key length";
      if (!padded && keyLength != 6 + 2 * out.nameLength)
        return "key length " + std::to_string(keyLength) + " does not match its name of " +
               std::to_string(out.nameLength) + " units";
      return {};
    }
    case KeyKind::HfsExtents:
    case KeyKind::HfsPlusExtents: {
      const bool plus = kind_ == KeyKind::HfsPlusExtents;
      const uint32_t expected = FixedKeyLength();
      if (keyLength < expected || (!padded && keyLength != expected))
        return "extents key length " + std::to_string(keyLength) + " instead of " + std::to_string(expected);
      out.forkType = key[field];
      out.id = Get32(key + (plus ? 4 : 2));
      out.startBlock = plus ? Get32(key + 8) : Get16(key + 6);
      if (out.forkType != 0 && out.forkType != 0xFF)
        return "fork type " + std::to_string(out.forkType) + " is neither data (0) nor resource (255)";
      return {};
    }
    case KeyKind::HfsPlusAttributes: {
      // keyLength, pad, fileID, startBlock, name length, name units.
      if (keySize < 14) return "attribute key of " + std::to_string(keySize) + " bytes is too short";
      out.id = Get32(key + 4);
      out.startBlock = Get32(key + 8);
      out.nameLength = Get16(key + 12);
      out.name = key + 14;
      if (out.nameLength > kAttributeNameMax) return "attribute name of " + std::to_string(out.nameLength) + " units";
      if (14 + 2 * out.nameLength > keySize) return "name runs past the key length";
      if (!padded && keyLength != 12 + 2 * out.nameLength)
        return "key length " + std::to_string(keyLength) + " does not match its name";
      return {};
    }
  }
  return "unknown key kind";
}

int KeyRules::Compare(const Key& a, const Key& b) const {
  int c = Order(a.id, b.id);
  if (c != 0) return c;
  switch (kind_) {
    case KeyKind::HfsCatalog:
      return CompareHfsNames(a.name, a.nameLength, b.name, b.nameLength);
    case KeyKind::HfsPlusCatalog: {
      char16_t ua[kHfsPlusNameMax], ub[kHfsPlusNameMax];
      size_t na = HostUnits(a, ua), nb = HostUnits(b, ub);
      return CompareHfsPlusNames(ua, na, ub, nb);
    }
    case KeyKind::HfsxCatalogBinary:
      return CompareUnitsBinary(a, b);
    case KeyKind::HfsExtents:
    case KeyKind::HfsPlusExtents:
      c = Order(a.forkType, b.forkType);
      return c != 0 ? c : Order(a.startBlock, b.startBlock);
    case KeyKind::HfsPlusAttributes:
      c = CompareUnitsBinary(a, b);
      return c != 0 ? c : Order(a.startBlock, b.startBlock);
  }
  return 0;
}

bool KeyRules::Same(const Key& a, const Key& b) const {
  if (a.id != b.id || a.forkType != b.forkType || a.startBlock != b.startBlock || a.nameLength != b.nameLength)
    return false;
  const size_t bytes = LengthFieldSize() == 1 ? a.nameLength : 2 * size_t{a.nameLength};
  return bytes == 0 || std::memcmp(a.name, b.name, bytes) == 0;
}

std::string KeyRules::NameText(const uint8_t* name, uint32_t nameLength) const {
  return kind_ == KeyKind::HfsCatalog ? HfsNameText(name, nameLength) : HfsPlusNameText(name, nameLength);
}

std::string KeyRules::Describe(const Key& key) const {
  switch (kind_) {
    case KeyKind::HfsCatalog:
    case KeyKind::HfsPlusCatalog:
    case KeyKind::HfsxCatalogBinary:
      return "(parent " + std::to_string(key.id) + ", " + NameText(key.name, key.nameLength) + ")";
    case KeyKind::HfsExtents:
    case KeyKind::HfsPlusExtents:
      return "(file " + std::to_string(key.id) + " " + ForkName(key.forkType) + " from block " +
             std::to_string(key.startBlock) + ")";
    case KeyKind::HfsPlusAttributes:
      return "(file " + std::to_string(key.id) + " attribute " + HfsPlusNameText(key.name, key.nameLength) +
             " from block " + std::to_string(key.startBlock) + ")";
  }
  return "(?)";
}
