#include "registry_key.h"

#include <algorithm>
#include <utility>

namespace {

char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

template <typename Keys>
auto LowerBound(Keys& keys, std::string_view name) {
  return std::lower_bound(keys.begin(), keys.end(), name,
                          [](const RegistryKey& key, std::string_view n) { return RegistryNameLess(key.name, n); });
}

}  // namespace

bool RegistryNamesEqual(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return FoldChar(x) == FoldChar(y); });
}

bool RegistryNameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(FoldChar(x)) < static_cast<unsigned char>(FoldChar(y));
  });
}

const RegistryKey* RegistryKey::FindSubkey(std::string_view subkeyName) const {
  auto it = LowerBound(subkeys, subkeyName);
  return (it != subkeys.end() && RegistryNamesEqual(it->name, subkeyName)) ? &*it : nullptr;
}

RegistryKey* RegistryKey::FindSubkey(std::string_view subkeyName) {
  return const_cast<RegistryKey*>(std::as_const(*this).FindSubkey(subkeyName));
}

RegistryKey& RegistryKey::CreateSubkey(std::string_view subkeyName) {
  auto it = LowerBound(subkeys, subkeyName);
  if (it != subkeys.end() && RegistryNamesEqual(it->name, subkeyName)) return *it;
  return *subkeys.insert(it, RegistryKey{std::string(subkeyName), {}, {}});
}

bool RegistryKey::RemoveSubkey(std::string_view subkeyName) {
  auto it = LowerBound(subkeys, subkeyName);
  if (it == subkeys.end() || !RegistryNamesEqual(it->name, subkeyName)) return false;
  subkeys.erase(it);
  return true;
}

const NamedRegistryValue* RegistryKey::FindValue(std::string_view valueName) const {
  for (const auto& value : values) {
    if (RegistryNamesEqual(value.name, valueName)) return &value;
  }
  return nullptr;
}

void RegistryKey::SetValue(std::string_view valueName, RegistryValue value) {
  for (auto& existing : values) {
    if (RegistryNamesEqual(existing.name, valueName)) {
      existing.value = std::move(value);
      return;
    }
  }
  values.push_back(NamedRegistryValue{std::string(valueName), std::move(value)});
}

bool RegistryKey::RemoveValue(std::string_view valueName) {
  auto it = std::find_if(values.begin(), values.end(),
                         [&](const NamedRegistryValue& v) { return RegistryNamesEqual(v.name, valueName); });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

bool SplitKeyPath(std::string_view path, std::vector<std::string_view>* names) {
  names->clear();
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (name.empty()) return false;
    names->push_back(name);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

const RegistryKey* FindKeyPath(const RegistryKey& start, const std::vector<std::string_view>& names) {
  const RegistryKey* key = &start;
  for (std::string_view name : names) {
    key = key->FindSubkey(name);
    if (key == nullptr) return nullptr;
  }
  return key;
}

RegistryKey* FindKeyPath(RegistryKey& start, const std::vector<std::string_view>& names) {
  return const_cast<RegistryKey*>(FindKeyPath(std::as_const(start), names));
}

RegistryKey& CreateKeyPath(RegistryKey& start, const std::vector<std::string_view>& names) {
  RegistryKey* key = &start;
  for (std::string_view name : names) key = &key->CreateSubkey(name);
  return *key;
}
