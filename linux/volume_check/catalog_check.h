// The contents of the catalog: record types and sizes, the root folder, folder valences,
// thread records, parents, node IDs and the volume header's counts. Returns every fork the
// catalog describes, for the allocation check.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "btree_check.h"
#include "btree_keys.h"
#include "finding_sink.h"
#include "fork_extents.h"

struct CatalogExpectations {
  bool hfsPlus = false;
  uint32_t blockSize = 0;
  uint32_t fileCount = 0;
  uint32_t folderCount = 0;
  uint32_t nextCatalogId = 0;
  bool idsMayBeReused = false;              // HFS+ attribute bit 12: nextCatalogId has wrapped
  std::optional<uint16_t> rootFileCount;    // HFS only
  std::optional<uint16_t> rootFolderCount;  // HFS only
  const uint8_t* volumeName = nullptr;      // HFS only: length byte and Mac Roman bytes
};

struct CatalogContents {
  std::vector<ForkEntry> forks;
  uint32_t files = 0;
  uint32_t folders = 0;  // root excluded
};

CatalogContents CheckCatalog(const TreeContents& tree, const KeyRules& keys, const CatalogExpectations& expect,
                             FindingSink& sink);
