#include "registry.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "file_replace.h"
#include "reg_file_format.h"
#include "utf_text.h"

namespace {

constexpr std::string_view kMachineKey = "HKEY_LOCAL_MACHINE";

std::vector<std::string_view> SplitOrThrow(std::string_view keyPath) {
  std::vector<std::string_view> names;
  if (!SplitKeyPath(keyPath, &names)) {
    throw std::invalid_argument("registry key path has an empty key name: " + std::string(keyPath));
  }
  return names;
}

// Names end up on lines of the file: they must be text without line breaks.
void CheckName(std::string_view name) {
  if (FindInvalidUtf8(name) != name.npos || name.find_first_of(std::string_view("\0\r\n", 3)) != name.npos) {
    throw std::invalid_argument("registry name is not single-line UTF-8 text");
  }
}

}  // namespace

Registry::Registry() { roots_.CreateSubkey(kMachineKey); }

Registry Registry::Load(const std::filesystem::path& file) {
  Registry registry;
  registry.file_ = file;
  std::string bytes;
  try {
    if (!ReadFileIfExists(file, &bytes)) return registry;
  } catch (const std::system_error& e) {
    throw RegistryError(file.string(), 0, e.what());
  }
  ReadRegFile(bytes, registry.roots_, file.string());
  return registry;
}

Registry Registry::Parse(std::string_view bytes, const std::string& source) {
  Registry registry;
  ReadRegFile(bytes, registry.roots_, source);
  return registry;
}

void Registry::Save() const {
  if (file_.empty()) throw RegistryError("registry", 0, "no file to save to");
  SaveAs(file_);
}

void Registry::SaveAs(const std::filesystem::path& file) const {
  try {
    ReplaceFileAtomically(file, ToText());
  } catch (const std::system_error& e) {
    throw RegistryError(file.string(), 0, e.what());
  }
}

std::string Registry::ToText() const { return FormatRegFile(roots_); }

const RegistryKey& Registry::Machine() const { return *roots_.FindSubkey(kMachineKey); }
RegistryKey& Registry::Machine() { return *roots_.FindSubkey(kMachineKey); }

const RegistryKey* Registry::FindKey(std::string_view keyPath) const {
  std::vector<std::string_view> names;
  if (!SplitKeyPath(keyPath, &names)) return nullptr;
  return FindKeyPath(Machine(), names);
}

RegistryKey* Registry::FindKey(std::string_view keyPath) {
  return const_cast<RegistryKey*>(std::as_const(*this).FindKey(keyPath));
}

RegistryKey& Registry::CreateKeyOrThrow(std::string_view keyPath) {
  const auto names = SplitOrThrow(keyPath);
  for (std::string_view name : names) CheckName(name);
  return CreateKeyPath(Machine(), names);
}

std::optional<RegistryValue> Registry::QueryValue(std::string_view keyPath, std::string_view name) const {
  const RegistryKey* key = FindKey(keyPath);
  if (key == nullptr) return std::nullopt;
  const NamedRegistryValue* value = key->FindValue(name);
  if (value == nullptr) return std::nullopt;
  return value->value;
}

void Registry::SetValue(std::string_view keyPath, std::string_view name, uint32_t type, std::vector<uint8_t> data) {
  SetValue(keyPath, name, RegistryValue{type, std::move(data)});
}

void Registry::SetValue(std::string_view keyPath, std::string_view name, RegistryValue value) {
  CheckName(name);
  CreateKeyOrThrow(keyPath).SetValue(name, std::move(value));
}

bool Registry::DeleteValue(std::string_view keyPath, std::string_view name) {
  RegistryKey* key = FindKey(keyPath);
  return key != nullptr && key->RemoveValue(name);
}

void Registry::CreateKey(std::string_view keyPath) { CreateKeyOrThrow(keyPath); }

bool Registry::DeleteKey(std::string_view keyPath) {
  auto names = SplitOrThrow(keyPath);
  if (names.empty()) throw std::invalid_argument("HKEY_LOCAL_MACHINE cannot be deleted");
  const std::string_view leaf = names.back();
  names.pop_back();
  RegistryKey* parent = FindKeyPath(Machine(), names);
  return parent != nullptr && parent->RemoveSubkey(leaf);
}

bool Registry::KeyExists(std::string_view keyPath) const { return FindKey(keyPath) != nullptr; }

std::vector<std::string> Registry::EnumerateKeys(std::string_view keyPath) const {
  std::vector<std::string> names;
  if (const RegistryKey* key = FindKey(keyPath)) {
    for (const auto& subkey : key->subkeys) names.push_back(subkey.name);
  }
  return names;
}

std::vector<NamedRegistryValue> Registry::EnumerateValues(std::string_view keyPath) const {
  const RegistryKey* key = FindKey(keyPath);
  return key != nullptr ? key->values : std::vector<NamedRegistryValue>{};
}
