// The engine's name argument over a UTF-16 string the caller keeps alive: capacity and length
// are the string's size, so a name the engine returns in place fits where the string was.
#pragma once
#include <cstdint>
#include <string>

#include "engine_request.h"

inline EngineName EngineNameOf(std::u16string& text) {
  EngineName name;
  name.buffer = text.data();
  name.capacity = static_cast<uint16_t>(text.size() * 2);
  name.length = static_cast<uint16_t>(text.size() * 2);
  return name;
}
