// A registry key: its values in creation order and its subkeys. Key and value names
// compare without regard to case (ASCII letters); the case a name was created with is kept.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "registry_value.h"

struct RegistryKey {
  std::string name;
  std::vector<NamedRegistryValue> values;  // in creation order
  std::vector<RegistryKey> subkeys;        // ordered by case-folded name

  const RegistryKey* FindSubkey(std::string_view subkeyName) const;
  RegistryKey* FindSubkey(std::string_view subkeyName);
  // The existing subkey of that name, or a new empty one.
  RegistryKey& CreateSubkey(std::string_view subkeyName);
  // Removes the subkey with everything below it; false when there was none.
  bool RemoveSubkey(std::string_view subkeyName);

  const NamedRegistryValue* FindValue(std::string_view valueName) const;
  // Replaces the value's type and data (keeping the stored name) or adds it.
  void SetValue(std::string_view valueName, RegistryValue value);
  bool RemoveValue(std::string_view valueName);

  bool operator==(const RegistryKey&) const = default;
};

// Key and value name comparison: case-insensitive for ASCII letters.
bool RegistryNamesEqual(std::string_view a, std::string_view b);
// Ordering of subkeys (regedit lists them this way).
bool RegistryNameLess(std::string_view a, std::string_view b);

// Splits "A\B\C" into its names. An empty path has no names (the starting key itself).
// Returns false when a name is empty ("A\\B", a leading or trailing backslash).
bool SplitKeyPath(std::string_view path, std::vector<std::string_view>* names);

const RegistryKey* FindKeyPath(const RegistryKey& start, const std::vector<std::string_view>& names);
RegistryKey* FindKeyPath(RegistryKey& start, const std::vector<std::string_view>& names);
RegistryKey& CreateKeyPath(RegistryKey& start, const std::vector<std::string_view>& names);
