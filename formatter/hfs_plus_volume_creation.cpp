/*
 * Lays down an HFS+ volume inside the extent that the wrapper's embedding set aside, then mounts
 * the whole area to give it a root folder and fills in the format summary. The steps run in a
 * fixed order: the layout is computed from the extent length, the system area is cleared, the
 * empty extents and catalog tree images and the allocation bitmap are written at their sector
 * offsets, and the volume header is written twice. The engine mounts only after all of these
 * writes, so it finds a complete volume through the wrapper.
 */
#include "hfs_plus_volume_creation.h"

#include "area_io.h"
#include "btree_image.h"
#include "engine_globals.h"
#include "format_error.h"
#include "format_messages.h"
#include "format_mount.h"
#include "hfs_plus_bitmap.h"
#include "hfs_plus_layout.h"
#include "hfs_plus_volume_header.h"
#include "system_area.h"

namespace {

// Builds an image with no records and writes it at the given byte offset; a shape that
// BuildBTreeImage refuses becomes a disk-full format error.
void WriteTreeImage(BlockDevice& area, uint64_t offset, const BTreeImageShape& shape) {
  auto image = BuildBTreeImage(shape, {});
  if (!image) RaiseFormatError(MSG_UNEXPECTED, STATUS_DISK_FULL);
  WriteArea(area, offset, image->data(), static_cast<uint32_t>(image->size()));
}

}  // namespace

void CreateHfsPlusVolume(BlockDevice& area, uint32_t areaSectors, uint64_t embedOffset, uint64_t embedLength,
                         const FormatOptions& options, FormatContext& context, FormatProgress* progress) {
  const HfsPlusLayout layout = ComputeHfsPlusLayout(embedLength);
  // The system area and the reserved tail must leave at least one block free; otherwise FreeBlocks
  // would be zero or wrap below zero.
  if (layout.N <= layout.F + layout.U) RaiseFormatError(MSG_UNEXPECTED, STATUS_DISK_FULL);
  ClearSystemArea(area, embedOffset, layout.SystemAreaSectors(),
                  options.superDisk ? BootBlocks::SuperDisk : BootBlocks::Zero, progress);
  ReportProgress(progress, STEP_HFS_PLUS_ROOT, 0);

  // A shape is node size, maximum key length, attributes and file size. Both trees are T sectors
  // long, so the catalog starts T sectors after the extents file.
  BTreeImageShape extents{1024, 10, 0x2, uint64_t{layout.T} * 512};
  BTreeImageShape catalog{4096, 516, 0x6, uint64_t{layout.T} * 512};
  WriteTreeImage(area, embedOffset + uint64_t{layout.ExtentsSector()} * 512, extents);
  WriteTreeImage(area, embedOffset + uint64_t{layout.CatalogSector()} * 512, catalog);
  WriteHfsPlusBitmap(area, embedOffset + uint64_t{layout.BitmapSector()} * 512, layout);

  uint8_t header[512];
  HfsPlusVolumeHeaderSector(NewHfsPlusVolumeHeader(layout, Platform().HostTimeToMacTime(Platform().CurrentTime(), false)),
                            header);
  // The primary header goes at byte 1024 of the extent (sector 2) and the alternate 1024 bytes
  // before the extent's end. Both are written from the same sector buffer.
  WriteArea(area, embedOffset + 1024, header, sizeof header);
  WriteArea(area, embedOffset + embedLength - 1024, header, sizeof header);

  FormatMount mount(area, areaSectors, MSG_UNEXPECTED);
  // Mount finds the HFS+ volume only when HFS+ support is on; never give the wrapper a root folder.
  if (!(mount.GetInformation(MSG_UNEXPECTED).volumeFlags & VOLUME_FLAG_HFS_PLUS))
    RaiseFormatError(MSG_UNEXPECTED, STATUS_UNRECOGNIZED_VOLUME);
  mount.CreateRootFolder(options.label, Platform().CurrentTime(), MSG_UNEXPECTED);
  mount.SetInformation(VOLINFO_FLAG_SET_CREATED, 0, context.wrapperCreateDate, MSG_UNEXPECTED);
  mount.Finish(MSG_UNEXPECTED);

  // Total counts the whole area, wrapper included, so system is everything in the area that is not
  // a free HFS+ block.
  context.summary.total = uint64_t{areaSectors} * 512;
  context.summary.available = uint64_t{layout.FreeBlocks()} * layout.BlockBytes();
  context.summary.system = context.summary.total - context.summary.available;
  context.summary.bad = 0;
}
