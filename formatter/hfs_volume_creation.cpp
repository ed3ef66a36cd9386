/*
 * Writes a new HFS volume over the start of the area, either as a plain volume or as the wrapper
 * that an HFS+ volume will be embedded in, then finishes it through the engine. When bad sectors
 * were found, the layout comes from the surface scan and no wrapper is made; otherwise the layout
 * is computed from the sector count. The system area is cleared first. Next the extents and
 * catalog tree images are written from the first block, and the MDB with the bitmap is written at
 * byte 1024 and again at sector S - 2. Only then is the area mounted to create the root folder. A
 * plain volume then records its summary; a wrapper gets its note files, the embedded extent and
 * its lock flags, and the results go into the context.
 */
#include "hfs_volume_creation.h"

#include <cstring>
#include <vector>

#include "area_io.h"
#include "bad_block_records.h"
#include "btree_image.h"
#include "engine_globals.h"
#include "format_error.h"
#include "format_messages.h"
#include "format_mount.h"
#include "format_requests.h"
#include "master_directory_block.h"
#include "system_area.h"
#include "wrapper_resources.h"

namespace {

constexpr uint16_t EXTENTS_MAX_KEY_LENGTH = 7;
constexpr uint16_t CATALOG_MAX_KEY_LENGTH = 37;
// Operation 6 on the FrameVolume: software lock and spared blocks, both set.
constexpr uint16_t WRAPPER_ATTRIBUTE_FLAGS = VOLUME_FLAG_LOCKED | VOLUME_FLAG_ATTRIBUTE9;

void WriteTreeImage(BlockDevice& area, uint32_t sector, const HfsLayout& layout, uint16_t maxKeyLength,
                    const std::vector<std::vector<uint8_t>>& records) {
  BTreeImageShape shape;
  // HFS trees use 512-byte nodes in a file of e sectors.
  shape.nodeSize = 512;
  shape.maxKeyLength = maxKeyLength;
  shape.fileSize = uint64_t{layout.e} * 512;
  auto image = BuildBTreeImage(shape, records);
  if (!image) RaiseFormatError(MSG_UNEXPECTED, STATUS_DISK_FULL);
  WriteArea(area, uint64_t{sector} * 512, image->data(), static_cast<uint32_t>(image->size()));
}

// The MDB followed by the first m sectors of the bitmap, in one write at byte 1024; then the
// MDB's alternate copy at sector S - 2.
void WriteMasterDirectoryBlock(BlockDevice& area, uint32_t sectors, const HfsLayout& layout,
                               const MasterDirectoryBlock& mdb, const BlockBitmap& bitmap) {
  // The buffer is 1 + m sectors: the MDB first, then the m bitmap sectors. A single write at byte
  // 1024 therefore puts the MDB in sector 2 with the bitmap directly after it.
  std::vector<uint8_t> buffer((1 + uint64_t{layout.m}) * 512, 0);
  MasterDirectoryBlockSector(mdb, buffer.data());
  std::memcpy(buffer.data() + 512, bitmap.Bytes(), uint64_t{layout.m} * 512);
  WriteArea(area, 1024, buffer.data(), static_cast<uint32_t>(buffer.size()));
  // Only the first 512 bytes, which hold the MDB, are copied to sector sectors - 2; the bitmap
  // gets no second copy.
  WriteArea(area, uint64_t{sectors - 2} * 512, buffer.data(), 512);
}

// Only blocks after the two B-tree files and before the volume's end can be bad blocks: the trees
// are written whatever a scan said, and there are no blocks past the last one.
void KeepMarkableBadBlocks(const HfsLayout& layout, BlockBitmap* bad) {
  // Starts from an empty bitmap and copies over only bits from 2 * TreeFileBlocks up to n. For
  // example, with 100 blocks per tree and n = 5000, only bits 200 to 4999 are kept.
  BlockBitmap kept;
  for (uint32_t block = 2 * TreeFileBlocks(layout); block < layout.n; ++block)
    if (bad->Test(block)) kept.Set(block);
  *bad = kept;
}

// Each char widens to one UTF-16 unit with the same value.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The wrapper's note(s): one file per string resource from 10241 up.
void CreateWrapperFiles(FormatMount& mount, uint64_t now) {
  uint32_t created = 0;
  // Stops at the first id that has no format string. Ids whose type resource is missing or not 8
  // bytes long are skipped. The data and resource forks are optional and stay empty when absent.
  for (uint32_t id = FIRST_WRAPPER_FILE_ID; id < FIRST_WRAPPER_FILE_ID + MAX_WRAPPER_FILES; ++id) {
    std::string name;
    if (!FindFormatString(id, &name)) break;
    auto type = FindWrapperResource(WrapperResourceKind::Type, id);
    if (!type || type->size() != 8) continue;
    auto data = FindWrapperResource(WrapperResourceKind::Data, id);
    auto resource = FindWrapperResource(WrapperResourceKind::Resource, id);
    std::vector<uint8_t> dataBytes, resourceBytes;
    if (data) dataBytes.assign(data->begin(), data->end());
    if (resource) resourceBytes.assign(resource->begin(), resource->end());
    mount.CreateFile(Widen(name), reinterpret_cast<const uint8_t*>(type->data()), dataBytes, resourceBytes, now,
                     MSG_UNRECOVERABLE);
    ++created;
  }
  // A wrapper that ends up with no note file is a format failure.
  if (created == 0) RaiseFormatError(MSG_UNRECOVERABLE, STATUS_NOT_FOUND);
}

void FinishPlainVolume(FormatMount& mount, uint32_t sectors, const HfsLayout& layout, uint32_t firstBlock,
                       uint32_t badBlocks, FormatContext& context) {
  // The create date is read and written back with the set-created flag. The info returned by that
  // set supplies the free block count for the summary.
  VolumeInfoRequest info = mount.GetInformation(MSG_UNRECOVERABLE);
  info = mount.SetInformation(VOLINFO_FLAG_SET_CREATED, 0, info.createDate, MSG_UNEXPECTED);
  mount.Finish(MSG_UNEXPECTED);
  const uint64_t blockBytes = uint64_t{layout.a} * 512;
  context.summary.total = uint64_t{sectors} * 512;
  // For example, a first block at sector 20 and e = 780 give (20 + 1560 + 2) * 512 bytes of system
  // area.
  context.summary.system = (uint64_t{firstBlock} + 2 * layout.e + 2) * 512;
  context.summary.bad = badBlocks * blockBytes;
  context.summary.available = info.freeBlocks * blockBytes;
}

void FinishFrameVolume(FormatMount& mount, uint64_t now, FormatContext& context, FormatProgress* progress) {
  ReportProgress(progress, STEP_FRAME_VOLUME, 0);
  CreateWrapperFiles(mount, now);
  EmbedVolumeRequest embed;
  // Asks the engine to embed an HFS+ extent in the mounted wrapper; the request comes back with
  // the extent's offset and length.
  embed.operation = EngineEmbedVolume;
  embed.target = mount.volume();
  embed.embedSignature = SIGNATURE_HFS_PLUS;
  mount.Run(embed, MSG_UNRECOVERABLE);
  // Both bits appear in the mask and in the value, so both are turned on. The create date returned
  // is kept so that the HFS+ volume can set its own from it.
  VolumeInfoRequest info = mount.SetInformation(WRAPPER_ATTRIBUTE_FLAGS, WRAPPER_ATTRIBUTE_FLAGS, 0, MSG_UNRECOVERABLE);
  context.wrapperCreateDate = info.createDate;
  mount.Finish(MSG_UNRECOVERABLE);
  context.embedded = true;
  context.embedOffset = embed.embedOffset;
  context.embedLength = embed.embedLength;
}

}  // namespace

void CreateHfsVolume(BlockDevice& area, uint32_t sectors, const FormatOptions& options, FormatContext& context,
                     FormatProgress* progress) {
  // A disk with bad blocks is formatted as HFS, with the layout its surface scan used.
  const bool wrapper = options.hfsPlus && !context.badSectorFlag;
  // Bad sectors reuse the scan's layout, because the block numbers in context.badBlocks were
  // computed against it.
  const HfsLayout layout = context.badSectorFlag ? context.scanLayout : ComputeHfsLayout(sectors, wrapper);
  const uint32_t firstBlock = FirstBlockSector(layout, wrapper);
  if (context.badSectorFlag) KeepMarkableBadBlocks(layout, &context.badBlocks);
  // Floppy takes precedence when both floppy and SuperDisk are set.
  const BootBlocks boot = options.floppy ? BootBlocks::Floppy : options.superDisk ? BootBlocks::SuperDisk : BootBlocks::Zero;

  // Set before the first write, so it is already true if clearing raises an error.
  context.wroteToArea = true;
  ClearSystemArea(area, 0, SystemAreaSectors(layout, wrapper), boot, progress);
  ReportProgress(progress, STEP_ROOT_FOLDER, 0);
  WriteTreeImage(area, firstBlock, layout, EXTENTS_MAX_KEY_LENGTH,
                 context.badSectorFlag ? BadBlockRecords(context.badBlocks) : std::vector<std::vector<uint8_t>>{});
  // The catalog file starts e sectors after the extents file and is empty.
  WriteTreeImage(area, firstBlock + layout.e, layout, CATALOG_MAX_KEY_LENGTH, {});

  NewVolumeFacts facts;
  facts.wrapper = wrapper;
  facts.badSectors = context.badSectorFlag;
  facts.badBlockCount = context.badSectorFlag ? context.badBlocks.Count() : 0;
  facts.now = Platform().HostTimeToMacTime(Platform().CurrentTime(), true);
  // The volume bitmap starts as the bad blocks plus the blocks of the two B-tree files.
  BlockBitmap bitmap = context.badSectorFlag ? context.badBlocks : BlockBitmap{};
  // Tree blocks are 0 up to 2 * TreeFileBlocks - 1, matching the MDB's extents at block 0 and
  // catalog at block TreeFileBlocks.
  for (uint32_t block = 0; block < 2 * TreeFileBlocks(layout); ++block) bitmap.Set(block);
  WriteMasterDirectoryBlock(area, sectors, layout, NewMasterDirectoryBlock(layout, facts), bitmap);

  // The mount comes after every structure is on the area, because the engine reads the volume back
  // from it.
  FormatMount mount(area, sectors, MSG_UNEXPECTED);
  const uint64_t now = Platform().CurrentTime();
  mount.CreateRootFolder(options.label, now, MSG_UNEXPECTED);
  if (wrapper)
    FinishFrameVolume(mount, now, context, progress);
  else
    FinishPlainVolume(mount, sectors, layout, firstBlock, facts.badBlockCount, context);
}
