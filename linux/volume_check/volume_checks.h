// The checks of one volume of each format, run by CheckVolume.
#pragma once
#include <cstdint>
#include <optional>

#include "byte_source.h"
#include "extent_record.h"
#include "finding_sink.h"
#include "volume_check.h"

// An HFS volume. `embedded`: the allocation blocks of an HFS+ volume inside this wrapper.
void CheckHfsVolume(const VolumeReader& volume, std::optional<Extent> embedded, const CheckOptions& options,
                    FindingSink& sink, CheckSummary& summary);

// An HFS+ or HFSX volume.
void CheckHfsPlusVolume(const VolumeReader& volume, const CheckOptions& options, FindingSink& sink,
                        CheckSummary& summary);

// The alternate volume header near the end of `volume` against the primary one (`primary`: its
// raw bytes, 162 for HFS, 512 for HFS+).
void CheckAlternateHeader(const VolumeReader& volume, const uint8_t* primary, bool hfsPlus, FindingSink& sink);

// The journal of a journaled HFS+ volume: whether it still holds transactions.
void CheckJournal(const VolumeReader& volume, uint32_t blockSize, uint32_t journalInfoBlock, FindingSink& sink);

// The HFS wrapper's fields that place the embedded volume. Returns the embedded volume's range,
// or nothing when it cannot be placed.
std::optional<VolumeReader> LocateEmbeddedVolume(const VolumeReader& wrapper, const uint8_t* mdb, FindingSink& sink);
