// The machine's registry: keys and typed values kept in one text file in the format of
// a registry editor export. Every program and driver of a machine shares the file.
//
// Key paths given to the methods are relative to HKEY_LOCAL_MACHINE and use backslashes
// ("Software\\Kestrova Inc.\\Pomeridge"); names compare without regard to case.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ntstatus.h"
#include "registry_error.h"
#include "registry_key.h"
#include "registry_value.h"

class Registry {
 public:
  Registry();

  // Reads the file; a file that does not exist gives an empty registry. Throws
  // RegistryError for a file that cannot be read or is malformed (with its line).
  static Registry Load(const std::filesystem::path& file);
  // Parses the bytes of a registry file (UTF-8 with or without BOM, or UTF-16LE with BOM);
  // `source` names the text in error messages.
  static Registry Parse(std::string_view bytes, const std::string& source = "registry");

  // Writes the registry back to the file it was loaded from, atomically: the file is
  // either the old one or the new one, never a mixture. Throws RegistryError.
  void Save() const;
  void SaveAs(const std::filesystem::path& file) const;
  // The file's text (UTF-8).
  std::string ToText() const;
  const std::filesystem::path& File() const { return file_; }

  std::optional<RegistryValue> QueryValue(std::string_view keyPath, std::string_view name) const;
  // Creates the key (and those above it) when missing. Throws std::invalid_argument
  // for a key path with an empty name in it.
  void SetValue(std::string_view keyPath, std::string_view name, uint32_t type, std::vector<uint8_t> data);
  void SetValue(std::string_view keyPath, std::string_view name, RegistryValue value);
  // False when the value (or its key) did not exist.
  bool DeleteValue(std::string_view keyPath, std::string_view name);

  void CreateKey(std::string_view keyPath);
  // Removes the key and everything below it; false when it did not exist.
  bool DeleteKey(std::string_view keyPath);
  bool KeyExists(std::string_view keyPath) const;

  // Names of the key's subkeys / its values, empty when the key does not exist.
  std::vector<std::string> EnumerateKeys(std::string_view keyPath) const;
  std::vector<NamedRegistryValue> EnumerateValues(std::string_view keyPath) const;

  bool operator==(const Registry& other) const { return roots_ == other.roots_; }

 private:
  const RegistryKey* FindKey(std::string_view keyPath) const;
  RegistryKey* FindKey(std::string_view keyPath);
  RegistryKey& CreateKeyOrThrow(std::string_view keyPath);
  const RegistryKey& Machine() const;
  RegistryKey& Machine();

  std::filesystem::path file_;
  RegistryKey roots_;  // its subkeys are the root keys (HKEY_LOCAL_MACHINE, ...)
};

// Reads a value the way the kernel's registry query routine does: copies at most `size`
// bytes into `buffer`, returns STATUS_BUFFER_OVERFLOW when the value was longer, and
// reports the value's full length and its type (`type` and `length` may be null). A missing
// key or value gives STATUS_OBJECT_NAME_NOT_FOUND with type REG_NONE and length 0.
NTSTATUS ReadRegistryValueFrom(const Registry& registry, const char* keyPath, const char* valueName, void* buffer,
                               uint32_t size, uint32_t* type, uint32_t* length);
