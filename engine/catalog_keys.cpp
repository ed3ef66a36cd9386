// Catalog key order and the search-name preparation hooks.
#include <cstring>

#include "big_endian.h"
#include "btree.h"
#include "catalog.h"
#include "charset.h"
#include "hfs_volume.h"
#include "raise_status.h"
#include "tree_growth.h"

namespace {

int CompareUnsigned(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Folded HFS+ order of the prepared (already folded, ignorables removed) name against a
// big-endian name from the volume, folded on the fly.
int ComparePreparedPlus(const char16_t* folded, uint32_t units, const uint8_t* name, uint32_t nameUnits) {
  uint32_t i = 0, j = 0;
  for (;;) {
    char16_t b = 0;
    while (j < nameUnits && (b = FoldHfsPlusUnit(Get16(name + 2 * j))) == 0) ++j;
    bool endA = i >= units;
    bool endB = j >= nameUnits;
    if (endA || endB) return endA && endB ? 0 : (endA ? -1 : 1);
    if (folded[i] != b) return folded[i] < b ? -1 : 1;
    ++i;
    ++j;
  }
}

}  // namespace

void RequireMacRomanEncoding() {
  if (g_engine.defaultTextEncodingBase != 0) RaiseStatus(STATUS_NOT_IMPLEMENTED);
}

void CatalogPreSearch(BTreeRequest* request) {
  CatalogSearchKey& key = request->catalogKey;
  key.allocationBegun = false;
  if (request->operation == BTreeInsertRecord || request->operation == BTreeReplaceRecord)
    ReserveCatalogGrowth(request);
  const auto* file = static_cast<TreeFile*>(request->tree->owner);
  key.hasPreparedName = false;
  key.foldedName = nullptr;
  key.foldedUnits = 0;
  key.macNameLength = 0;
  const EngineName* name = key.name;
  const uint32_t units = name && name->buffer ? name->length / 2u : 0;
  if (file->volume->isHfsPlus) {
    if (units == 0) return;
    key.foldedName = static_cast<char16_t*>(Platform().Allocate(units * sizeof(char16_t), 0));
    for (uint32_t i = 0; i < units; ++i) {
      char16_t folded = FoldHfsPlusUnit(name->buffer[i]);
      if (folded != 0) key.foldedName[key.foldedUnits++] = folded;
    }
    key.hasPreparedName = true;
    return;
  }
  RequireMacRomanEncoding();
  size_t length = 0, position = 0;
  int32_t result = UnicodeToMacRoman(units ? name->buffer : nullptr, units * 2u, key.macName, 31, &length, &position);
  if (result != 0) RaiseStatus(STATUS_NOT_FOUND);
  key.macNameLength = static_cast<uint32_t>(length);
  key.hasPreparedName = units != 0;
}

void CatalogPostOperation(BTreeRequest* request) {
  CatalogSearchKey& key = request->catalogKey;
  ReleaseCatalogGrowth(request);
  Platform().Free(key.foldedName);
  key.foldedName = nullptr;
  key.foldedUnits = 0;
  key.hasPreparedName = false;
}

int CompareCatalogKeys(BTreeRequest* request, const uint8_t* record, uint32_t recordSize) {
  const CatalogSearchKey& key = request->catalogKey;
  const auto* file = static_cast<TreeFile*>(request->tree->owner);
  const bool plus = file->volume->isHfsPlus;
  const uint32_t keySize = KeySize(record, recordSize, TreeHasBigKeys(request->tree));
  uint32_t parentId;
  int nameOrder;
  if (plus) {
    RequireDisk(keySize >= 8);
    parentId = Get32(record + 2);
    uint32_t nameUnits = Get16(record + 6);
    RequireDisk(8 + 2 * nameUnits <= keySize);
    int parentOrder = CompareUnsigned(request->catalogKey.parentId, parentId);
    if (parentOrder != 0) return parentOrder < 0 ? COMPARE_BEFORE : COMPARE_AFTER;
    if (!key.hasPreparedName)
      nameOrder = nameUnits == 0 ? 0 : -1;
    else
      nameOrder = ComparePreparedPlus(key.foldedName, key.foldedUnits, record + 8, nameUnits);
  } else {
    RequireDisk(keySize >= 7);
    parentId = Get32(record + 2);
    uint32_t nameLength = record[6];
    RequireDisk(7 + nameLength <= keySize && nameLength <= 31);
    int parentOrder = CompareUnsigned(request->catalogKey.parentId, parentId);
    if (parentOrder != 0) return parentOrder < 0 ? COMPARE_BEFORE : COMPARE_AFTER;
    if (!key.hasPreparedName)
      nameOrder = nameLength == 0 ? 0 : -1;
    else
      nameOrder = CompareHfsNames(key.macName, key.macNameLength, record + 7, nameLength);
  }
  if (nameOrder < 0) return key.matchMode == 2 ? (COMPARE_BEFORE | COMPARE_CANDIDATE) : COMPARE_BEFORE;
  if (nameOrder > 0) return COMPARE_AFTER;
  return key.matchMode == 1 ? (COMPARE_EQUAL | COMPARE_CANDIDATE) : COMPARE_EQUAL;
}
