// The three operations only the formatter's build of the engine carries (compiled with
// POMERIDGE_FORMATTER_BUILD): whether HFS+ may be used, embedding an HFS+ volume in a freshly
// made HFS volume, and checking a name without a volume. The drivers' build refuses their codes.
#pragma once
#include <cstdint>

#include "engine_request.h"

enum FormatEngineOperation : uint8_t {
  EngineQuerySequoiaSupport = 0,
  EngineEmbedVolume = 7,
  EngineCheckName = 8,
};

// Operation 0: the "EnableSequoiaSupport" setting as the engine read it. HFS+ may be used only
// when it is 1, the one value with which mount finds an HFS+ volume inside its HFS wrapper.
struct SequoiaSupportRequest : EngineRequest {
  uint32_t setting = 0;     // out: the value read
  uint8_t hfsPlusAllowed = 0;  // out: 1 when HFS+ volumes may be made
};

// Operation 7 (target: a mounted HFS volume): takes the largest free extent, records it as an
// extent of the bad-block file, marks it allocated, stores it in the MDB's embed fields with the
// given signature and rewrites the MDB. Returns the extent in bytes of the volume's range.
struct EmbedVolumeRequest : EngineRequest {
  uint16_t embedSignature = 0;  // must be "H+"
  uint64_t embedOffset = 0;     // out
  uint64_t embedLength = 0;     // out
  uint16_t embedStartBlock = 0;  // out: the extent in allocation blocks of the HFS volume
  uint16_t embedBlockCount = 0;  // out
};

// Operation 8: checks a name with the rules of create (operation 13), touching no volume.
constexpr uint16_t CHECKNAME_FLAG_HFS_PLUS = 0x0001;
constexpr uint16_t CHECKNAME_FLAG_VOLUME_NAME = 0x0002;
struct CheckNameRequest : EngineRequest {
  EngineName name;
};

void QuerySequoiaSupport(SequoiaSupportRequest* request);
void EmbedVolume(EmbedVolumeRequest* request);
void CheckNameOnly(CheckNameRequest* request);
