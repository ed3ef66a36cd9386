// Building a directory's names: the entries ".", ".." and (unless ResourceMode is 3) the
// resource-fork pseudo folder "RESOURCE.FRK", then every item of the directory as the volume
// engine lists it, with the Windows names ToWindowsName makes unique in this directory.
#pragma once
#include <cstdint>

#include "name_cache_state.h"

// `slot` is pinned and has no pages; `handle` names it; `held` are the buckets the operation holds.
// Any failure but the end of the listing is raised, and leaves the slot without pages so that the
// next open builds it again.
void BuildDirectoryNames(NameCacheSlot& slot, uint32_t handle, NameCacheBucketSet held);
