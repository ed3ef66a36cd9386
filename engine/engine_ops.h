// The engine operations behind HfsEngineRequest; each raises its failure as a StatusException.
#pragma once
#include "engine_request.h"

void MountVolume(MountRequest* request);
void UnmountVolume(UnmountRequest* request);
void FlushVolume(FlushVolumeRequest* request);
void GetVolumeInfo(VolumeInfoRequest* request);

void OpenEnumeration(OpenEnumerationRequest* request);
void ReadNextEntry(ReadNextEntryRequest* request);
void RepositionEnumeration(RepositionRequest* request);
void CloseEnumeration(CloseEnumerationRequest* request);
void GetCatalogInfo(CatalogInfoRequest* request);

void OpenFork(OpenForkRequest* request);
void ReadFork(ForkIoRequest* request);
void SetMappingMode(MappingModeRequest* request);
void GetForkInfo(ForkInfoRequest* request);
void CloseFork(CloseForkRequest* request);

// The target of a fork request, checked.
HfsFork* CheckFork(void* target);
