// The extension mapping database: the records of "RelationData" and the current default mapping
// ("SuffixDefault", or the built-in default), both read from "Software\Kestrova Inc.\PomCommon"
// at each settings reload, and the lookups in both directions.
//
// The records and the default are kept normalised, guarded by one reader/writer lock: lookups
// hold it shared for the scan and the copy of the result; a reload builds the new database first
// and swaps it in while holding the lock exclusively, so a published record array never changes.
#pragma once
#include "name_request.h"
#include "relation_entry.h"

inline constexpr char kRelationDataValue[] = "RelationData";
inline constexpr char kSuffixDefaultValue[] = "SuffixDefault";
inline constexpr char kRelationDescValue[] = "RelationDesc";  // display names, read only by the preferences program
inline constexpr size_t kRelationDescBytes = 65;

// Driver start: creates the lock; the database holds the built-in default and no records.
void RelationDatabaseStart();
// Part of the settings reload: re-reads "SuffixDefault" (used only when exactly 42 bytes) and
// "RelationData" (its whole 42-byte records; a partial record at the end is ignored). When a
// record cannot be normalised or memory runs out, the database is left with the new default and
// no records and the failure is raised.
void RelationDatabaseReload();
// Unload: frees the records and the lock; the built-in default stays.
void RelationDatabaseShutdown();

// The services (status stored in the request, thrown when asked).
//
// PC to Mac: the first record usable in this direction whose extension (the short column with
// RELATION_LOOKUP_SHORT_COLUMN, else the long one) equals the request's extension after its '.',
// compared as Windows names compare; a creator "****" comes back as the default's creator. No
// extension, or no match: the default, with RELATION_DEFAULT_USED.
void LookupRelationByExtension(LookupRelationByExtensionRequest* request);
// Mac to PC: the first record usable in this direction with the same type and creator, else the
// first with the same type and creator "****", else the default (RELATION_DEFAULT_USED). Gives the
// record's flags and its extensions with a leading '.', each only when not empty and the buffer
// holds it (otherwise its length comes back 0).
void LookupRelationByType(LookupRelationByTypeRequest* request);
// Normalises the caller's record in place.
void NormalizeRelationEntry(NormalizeRelationEntryRequest* request);
