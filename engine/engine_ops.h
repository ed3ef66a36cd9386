// The engine operations behind HfsEngineRequest; each raises its failure as a StatusException.
#pragma once
#include "engine_request.h"

void MountVolume(MountRequest* request);
void UnmountVolume(UnmountRequest* request);
void FlushVolume(FlushVolumeRequest* request);
void GetVolumeInfo(VolumeInfoRequest* request);
void SetVolumeInfo(VolumeInfoRequest* request);

void OpenEnumeration(OpenEnumerationRequest* request);
void ReadNextEntry(ReadNextEntryRequest* request);
void RepositionEnumeration(RepositionRequest* request);
void CloseEnumeration(CloseEnumerationRequest* request);
void GetCatalogInfo(CatalogInfoRequest* request);
void SetCatalogInfo(CatalogInfoRequest* request);
void CreateNode(CreateRequest* request);
void DeleteNode(DeleteRequest* request);
void MoveNode(MoveRequest* request);

void OpenFork(OpenForkRequest* request);
void ReadFork(ForkIoRequest* request);
void SetMappingMode(MappingModeRequest* request);
void GetForkInfo(ForkInfoRequest* request);
void CloseFork(CloseForkRequest* request);
void WriteFork(ForkIoRequest* request);
void SetForkSize(SetSizeRequest* request);
void FlushFork(FlushForkRequest* request);

// Writes a fork's pending modification date into its catalog record and flushes the
// volume's structures (inside the caller's catalog change, under the fork lock).
void WritePendingDate(HfsFork* fork);

// The target of a fork request, checked.
HfsFork* CheckFork(void* target);
