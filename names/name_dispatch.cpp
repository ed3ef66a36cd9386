// The one entry of the name services: routes a request by its code.
#include "directory_name_cache.h"
#include "name_service.h"
#include "relation_database.h"
#include "windows_names.h"

// Each case casts the base request to the type that its code names. The cast is unchecked, so the
// code must match the object the caller built.
void NameServiceRequest(NameRequest* request) {
  switch (request->code) {
    // Every handler returns void, so `return` both runs the handler and leaves the function.
    case QueryNameModesCode: return QueryNameModes(static_cast<QueryNameModesRequest*>(request));
    case LookupRelationByExtensionCode:
      return LookupRelationByExtension(static_cast<LookupRelationByExtensionRequest*>(request));
    case LookupRelationByTypeCode: return LookupRelationByType(static_cast<LookupRelationByTypeRequest*>(request));
    case NormalizeRelationEntryCode:
      return NormalizeRelationEntry(static_cast<NormalizeRelationEntryRequest*>(request));
    case FromWindowsNameCode: return FromWindowsName(static_cast<FromWindowsNameRequest*>(request));
    case ToWindowsNameCode: return ToWindowsName(static_cast<ToWindowsNameRequest*>(request));
    case LookupWindowsNameCode: return LookupWindowsName(static_cast<LookupWindowsNameRequest*>(request));
    case LookupNamesByIdCode: return LookupNamesById(static_cast<LookupNamesByIdRequest*>(request));
    // OpenDirectoryNames returns with the bucket locks still held (its pin is handed over), so a
    // ReleaseDirectoryNames request has to follow to let them go.
    case OpenDirectoryNamesCode: return OpenDirectoryNames(static_cast<OpenDirectoryNamesRequest*>(request));
    case AddDirectoryNameCode: return AddDirectoryName(static_cast<AddDirectoryNameRequest*>(request));
    case RemoveDirectoryNameCode: return RemoveDirectoryName(static_cast<RemoveDirectoryNameRequest*>(request));
    case ReleaseDirectoryNamesCode: return ReleaseDirectoryNames(static_cast<ReleaseDirectoryNamesRequest*>(request));
    // NameLayerReload also calls this handler directly after reloading the settings.
    case InvalidateDirectoryNamesCode:
      return InvalidateDirectoryNames(static_cast<InvalidateDirectoryNamesRequest*>(request));
    default:
      // An unknown code does no work: the body handed to RunNameService just yields
      // STATUS_INVALID_PARAMETER.
      RunNameService(request, [] { return STATUS_INVALID_PARAMETER; });
  }
}
