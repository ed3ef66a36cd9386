// The directory name cache: per directory, the Windows long and short names shown for its items,
// with each item's node ID, Mac name and text encoding. A Windows name given by a program is
// resolved by finding it here, and new names are made unique against it.
//
// A directory's names are built the first time they are needed, by listing the directory through
// the volume engine and translating every item with ToWindowsName; the front ends keep them up to
// date with AddDirectoryName and RemoveDirectoryName around their own creates, renames and
// deletes. Around such a change a front end pins the directory (or, for a rename, both
// directories) with OpenDirectoryNames and lets go with ReleaseDirectoryNames; LookupWindowsName
// and LookupNamesById pin and release by themselves, so they are called while nothing of the same
// directory's bucket is pinned by the caller.
#pragma once
#include <cstdint>

#include "name_request.h"

// The services (status stored in the request, thrown when the request asks for it).
void OpenDirectoryNames(OpenDirectoryNamesRequest* request);
void LookupWindowsName(LookupWindowsNameRequest* request);
void LookupNamesById(LookupNamesByIdRequest* request);
void AddDirectoryName(AddDirectoryNameRequest* request);
void RemoveDirectoryName(RemoveDirectoryNameRequest* request);
void ReleaseDirectoryNames(ReleaseDirectoryNamesRequest* request);
void InvalidateDirectoryNames(InvalidateDirectoryNamesRequest* request);

// Whether the directory pinned by `handle` (its bucket held by the caller) has an item whose long
// or short name equals `name` (the Windows name comparison). While PreventDosDeviceNames is 1 a
// device name, alone or followed by '.', counts as present in every directory. Takes no lock.
// An invalid handle raises STATUS_INVALID_PARAMETER.
bool PinnedDirectoryHasName(uint32_t handle, const char16_t* name, uint16_t lengthBytes);

// Driver start: creates the bucket locks; the cache is empty.
void NameCacheStart();
// Unload: frees every directory's names and the bucket locks. No operation may be running.
void NameCacheShutdown();
