#include "program_module.h"

#include <atomic>

namespace {

// The instance handle is the address of this object: never null, never a heap block, and not
// a pointer any library could hand out.
struct ProgramModule {
  std::atomic<const WIN32_PROGRAM*> image{nullptr};
} g_programModule;

}  // namespace

HINSTANCE ProgramInstance() { return reinterpret_cast<HINSTANCE>(&g_programModule); }

const WIN32_PROGRAM* ProgramImage() { return g_programModule.image.load(); }

void SetProgramImage(const WIN32_PROGRAM* program) { g_programModule.image.store(program); }
