// Where a machine's registry file lives.
#pragma once
#include <filesystem>

// The machine directory: $POMERIDGE_MACHINE_DIR, else ~/.local/share/pomeridge.
// Throws std::runtime_error when neither it nor a home directory is known.
std::filesystem::path LocateMachineDirectory();

// The registry file: the --registry option's value when given, else
// $POMERIDGE_REGISTRY, else registry.reg in the machine directory. The file need not
// exist; a missing file is an empty registry.
std::filesystem::path LocateRegistryFile(const char* optionValue);
