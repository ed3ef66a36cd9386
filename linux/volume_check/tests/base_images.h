// The images the checker tests start from, made once per test program.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// An HFS volume made by hfsutils without deletions (so its free nodes are zero): folders
// ":Folder", ":Folder:Sub" (holding "Deep") and ":Empty", "File 01" to "File 40" in
// ":Folder" (a catalog three levels deep) and ":Root File". Empty when hfsutils is missing.
const std::vector<uint8_t>& FreshHfsImage();

// An HFS volume made by hfsutils whose file "big" is fragmented into holes left by deleted
// files, so its data fork continues in the extents overflow tree; also ":Folder:Alpha".
// Empty when hfsutils is missing.
const std::vector<uint8_t>& FragmentedHfsImage();

// The bytes of tests/fixtures/<name>.xz.
std::vector<uint8_t> FixtureBytes(const std::string& name);
