// RegisterClassA and UnregisterClassA.
#include "api_trace.h"
#include "fault_injection.h"
#include "window_store.h"
#include "win32/errors.h"

namespace {

constexpr size_t kLongestClassName = 256;

// Values up to 0xFFFF are taken as atoms, not pointers; a null pointer counts as an atom too.
bool IsAtom(LPCSTR name) { return reinterpret_cast<uintptr_t>(name) <= 0xFFFF; }

}  // namespace

ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass) {
  if (!windowClass) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const WNDCLASSA& c = *windowClass;
  // Atom names are traced as null so the small integer is never read as a string.
  TraceCall("RegisterClass", "name=%s style=0x%x icon=%p cursor=%p brush=%p menu=%s instance=%p",
            TraceText(IsAtom(c.lpszClassName) ? nullptr : c.lpszClassName).c_str(), c.style,
            static_cast<void*>(c.hIcon), static_cast<void*>(c.hCursor), static_cast<void*>(c.hbrBackground),
            TraceText(IsAtom(c.lpszMenuName) ? nullptr : c.lpszMenuName).c_str(), static_cast<void*>(c.hInstance));
  // The injected failure comes before validation, so even a call with bad arguments gets the
  // memory error.
  if (FailureInjected("RegisterClass")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // Only named classes are accepted, a procedure is required, and extra class or window bytes are
  // refused.
  if (IsAtom(c.lpszClassName) || !c.lpfnWndProc || c.cbClsExtra != 0 || c.cbWndExtra != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string name = c.lpszClassName;
  // Names must be 1 to 256 characters long; a 257-character name fails.
  if (name.empty() || name.size() > kLongestClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WindowClassRecord record;
  record.name = name;
  record.instance = c.hInstance;
  record.style = c.style;
  record.procedure = c.lpfnWndProc;
  record.icon = c.hIcon;
  record.cursor = c.hCursor;
  record.background = c.hbrBackground;
  if (!IsAtom(c.lpszMenuName)) record.menuName = c.lpszMenuName;
  const ATOM atom = AddWindowClass(std::move(record));
  // AddWindowClass returns 0 both for a name the instance already has and when atoms run out; both
  // cases report that the class already exists.
  if (!atom) SetLastError(ERROR_CLASS_ALREADY_EXISTS);
  return atom;
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance) {
  // Unregistering by atom is not supported: null and atom values report a missing class.
  if (!className || IsAtom(className)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  switch (RemoveWindowClass(className, instance)) {
    case ClassRemoval::Removed: return TRUE;
    case ClassRemoval::HasWindows: SetLastError(ERROR_CLASS_HAS_WINDOWS); return FALSE;
    case ClassRemoval::NotFound: break;
  }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}
