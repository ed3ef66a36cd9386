// Dual media and the recognition of a device at mount time. A CD that also carries an ISO
// 9660, High Sierra or UDF file system, or a disk whose block 0 is a PC boot record, is left
// to the system's own file systems unless "PreferMacOnDualMedia" is non-zero.
#pragma once
#include <cstdint>

#include "media_reader.h"
#include "partition_scan.h"

struct Settings;

// Where a CD's first volume descriptor lies (sector 16 of 2048 bytes).
constexpr uint64_t CD_VOLUME_DESCRIPTOR_OFFSET = 32768;

// True when the sector (at least 14 bytes) holds a standard CD volume descriptor: bytes 1-5
// "BEA01", "BOOT2", "CD001", "CDW02", "NSR02" or "TEA01", or bytes 9-13 "CDROM".
bool IsDualFormatCd(const uint8_t* sector);

// The dual-media test (the setting is not looked at here): on a CD-ROM device the sector at
// byte 32768, on any other device block 0. STATUS_UNRECOGNIZED_VOLUME when it shows another
// file system; a read error is returned, except that a CD too short to reach byte 32768
// holds no descriptor.
NTSTATUS DualMediaTest(MediaReader& reader);

// The dual-media test unless "PreferMacOnDualMedia" is non-zero, then the scan from byte 0
// with partition information queried and PC-formatted partitions refused. Every extent of
// the scan is returned: a host that gives each partition its own device picks among them.
NTSTATUS FindVolumesForMount(MediaReader& reader, const Settings& settings, PartitionScan* scan);

// Recognises a device offered for mounting: FindVolumesForMount, then the first extent in
// map order is the volume. STATUS_UNRECOGNIZED_VOLUME when there is none, or when it does not
// start at byte 0 of a device that is neither a CD-ROM nor a floppy (partitioned disks are
// mounted through the devices of their partitions, where the volume starts at byte 0).
NTSTATUS RecognizeVolume(MediaReader& reader, const Settings& settings, PartitionExtent* volume);
