// Forks that the attributes B-tree of an HFS+ volume keeps for large attribute values: a fork
// data record and the extents records that continue it.
#pragma once
#include <utility>
#include <vector>

#include "btree_check.h"
#include "extent_record.h"
#include "finding_sink.h"
#include "fork_extents.h"

// Every attribute fork with its extents, checked against its sizes like a file's fork.
std::vector<std::pair<ForkEntry, std::vector<Extent>>> AttributeForks(const TreeContents& tree, uint32_t blockSize,
                                                                      FindingSink& sink);
