// The engine's single entry point: checks the request block, runs the operation, stores
// the status and re-throws a failure only when the caller asked for it.
#include "engine_ops.h"
#include "raise_status.h"
#ifdef POMERIDGE_FORMATTER_BUILD
#include "format_requests.h"
#endif

namespace {

void RunOperation(EngineRequest* request) {
  switch (request->operation) {
    case EngineMountVolume: return MountVolume(static_cast<MountRequest*>(request));
    case EngineUnmountVolume: return UnmountVolume(static_cast<UnmountRequest*>(request));
    case EngineFlushVolume: return FlushVolume(static_cast<FlushVolumeRequest*>(request));
    case EngineGetVolumeInfo: return GetVolumeInfo(static_cast<VolumeInfoRequest*>(request));
    case EngineSetVolumeInfo: return SetVolumeInfo(static_cast<VolumeInfoRequest*>(request));
    case EngineCreateNode: return CreateNode(static_cast<CreateRequest*>(request));
    case EngineDeleteNode: return DeleteNode(static_cast<DeleteRequest*>(request));
    case EngineMoveNode: return MoveNode(static_cast<MoveRequest*>(request));
    case EngineWriteFork: return WriteFork(static_cast<ForkIoRequest*>(request));
    case EngineSetForkSize: return SetForkSize(static_cast<SetSizeRequest*>(request));
    case EngineFlushFork: return FlushFork(static_cast<FlushForkRequest*>(request));
    case EngineOpenEnumeration: return OpenEnumeration(static_cast<OpenEnumerationRequest*>(request));
    case EngineReadNextEntry: return ReadNextEntry(static_cast<ReadNextEntryRequest*>(request));
    case EngineRepositionEnumeration: return RepositionEnumeration(static_cast<RepositionRequest*>(request));
    case EngineCloseEnumeration: return CloseEnumeration(static_cast<CloseEnumerationRequest*>(request));
    case EngineCatalogInfo: {
      auto* info = static_cast<CatalogInfoRequest*>(request);
      return (info->flags & CATINFO_SET_MASK) ? SetCatalogInfo(info) : GetCatalogInfo(info);
    }
    case EngineOpenFork: return OpenFork(static_cast<OpenForkRequest*>(request));
    case EngineReadFork: return ReadFork(static_cast<ForkIoRequest*>(request));
    case EngineSetMappingMode: return SetMappingMode(static_cast<MappingModeRequest*>(request));
    case EngineGetForkInfo: return GetForkInfo(static_cast<ForkInfoRequest*>(request));
    case EngineCloseFork: return CloseFork(static_cast<CloseForkRequest*>(request));
#ifdef POMERIDGE_FORMATTER_BUILD
    // Only the formatter's build answers these; the drivers' build refuses them below.
    case EngineQuerySequoiaSupport: return QuerySequoiaSupport(static_cast<SequoiaSupportRequest*>(request));
    case EngineEmbedVolume: return EmbedVolume(static_cast<EmbedVolumeRequest*>(request));
    case EngineCheckName: return CheckNameOnly(static_cast<CheckNameRequest*>(request));
#endif
    default: RaiseStatus(STATUS_INVALID_PARAMETER);
  }
}

}  // namespace

void HfsEngineRequest(EngineRequest* request) {
  if (!request || request->signature != ENGINE_REQUEST_SIGNATURE) {
    if (request) request->status = STATUS_INVALID_PARAMETER;
    return;
  }
  NTSTATUS status = STATUS_SUCCESS;
  try {
    RunOperation(request);
  } catch (const StatusException& e) {
    status = e.status;
  }
  request->status = status;
  if ((request->flags & ENGINE_FLAG_RAISE) && !NT_SUCCESS(status)) RaiseStatus(status);
}
