// Operations 0 and 8 of the formatter's engine build: questions answered without a volume.
#include "catalog_change.h"
#include "engine_globals.h"
#include "format_requests.h"
#include "hfs_volume.h"
#include "raise_status.h"

void QuerySequoiaSupport(SequoiaSupportRequest* request) {
  request->setting = g_engine.enableSequoiaSupport;
  request->hfsPlusAllowed = g_engine.enableSequoiaSupport == 1 ? 1 : 0;
}

void CheckNameOnly(CheckNameRequest* request) {
  // The name rules look only at the format; a blank volume of that format stands in.
  HfsVolume* probe = PoolNew<HfsVolume>(ALLOC_ZERO);
  probe->isHfsPlus = (request->flags & CHECKNAME_FLAG_HFS_PLUS) != 0;
  try {
    CheckName(probe, request->name, (request->flags & CHECKNAME_FLAG_VOLUME_NAME) != 0);
  } catch (...) {
    PoolDelete(probe);
    throw;
  }
  PoolDelete(probe);
}
