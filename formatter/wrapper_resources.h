// The files the FrameVolume carries for systems that see only the wrapper: for each string
// resource from 10241 upward (the file's name), a KV_TYPE resource (type and creator, 8 bytes),
// a KV_DATA resource (the data fork) and optionally a KV_RSRC resource (the resource fork).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

enum class WrapperResourceKind { Type, Data, Resource };

constexpr uint32_t FIRST_WRAPPER_FILE_ID = 10241;
constexpr uint32_t MAX_WRAPPER_FILES = 10;

// The resource of that kind and number, when the formatter carries one.
std::optional<std::string> FindWrapperResource(WrapperResourceKind kind, uint32_t id);
