// Creating, destroying and asking about windows, and the default window procedure.
#include <cstring>

#include "api_trace.h"
#include "fault_injection.h"
#include "thread_queue.h"
#include "window_store.h"
#include "win32/errors.h"
#include "win32/message_queue.h"
#include "win32/process.h"

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

// A null class name finds no class. Values up to 0xFFFF are looked up as atoms, anything else by
// name for the instance.
std::optional<WindowClassRecord> ClassOfCreate(LPCSTR className, HINSTANCE instance) {
  const auto value = reinterpret_cast<uintptr_t>(className);
  if (value == 0) return std::nullopt;
  if (value <= 0xFFFF) return FindWindowClass(static_cast<ATOM>(value));
  return FindWindowClass(className, instance);
}

// Where CW_USEDEFAULT puts a window: an overlapped window at (0, 0) with 640 x 480, a child at
// 0 with no size. A default x makes y default too; a default width makes the height default.
RECT PlaceWindow(DWORD style, int x, int y, int width, int height) {
  const bool child = (style & WS_CHILD) != 0;
  // A default x forces y to 0 even when y was given. For example (CW_USEDEFAULT, 50, 200,
  // CW_USEDEFAULT) puts an overlapped window at (0, 0) with size 200 x 480.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (y == CW_USEDEFAULT) y = 0;
  // A default width resets the height as well, even when a height was passed.
  if (width == CW_USEDEFAULT) {
    width = child ? 0 : kDefaultWidth;
    height = child ? 0 : kDefaultHeight;
  }
  if (height == CW_USEDEFAULT) height = child ? 0 : kDefaultHeight;
  return RECT{x, y, x + width, y + height};
}

std::string PositionText(int value) { return value == CW_USEDEFAULT ? "default" : std::to_string(value); }

int CopyText(const std::string& text, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Copies at most bufferMax - 1 characters plus '\0': a "Hello" title into 4 bytes gives "Hel"
  // and returns 3.
  const size_t copied = text.size() < static_cast<size_t>(bufferMax) ? text.size() : bufferMax - 1;
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return static_cast<int>(copied);
}

// A text of the window's record, copied like LoadStringA copies.
int CopyWindowText(HWND window, std::string WindowRecord::*text, LPSTR buffer, int bufferMax) {
  const std::optional<WindowRecord> record = FindWindowRecord(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // The text is read through a member pointer, so one function serves both the class name and the
  // title.
  return CopyText((*record).*text, buffer, bufferMax);
}

HWND CreateWindowUnchecked(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                           int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (FailureInjected("CreateWindow")) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const std::optional<WindowClassRecord> windowClass = ClassOfCreate(className, instance);
  if (!windowClass) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (parent && !IsWindow(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if ((style & WS_CHILD) && !parent) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return nullptr;
  }
  // The queue is made first because only its owner's destructor removes the thread's windows when
  // the thread ends.
  CurrentThreadQueue();  // a thread with windows has a queue
  WindowRecord record;
  record.classAtom = windowClass->atom;
  record.className = windowClass->name;
  record.procedure = windowClass->procedure;
  record.title = windowName ? windowName : "";
  record.style = style;
  record.exStyle = exStyle;
  record.rect = PlaceWindow(style, x, y, width, height);
  record.parent = parent;
  record.menu = menu;
  record.instance = instance;
  record.threadId = GetCurrentThreadId();
  // The record is passed by copy, so record.rect is still readable below for the create structure.
  const HWND window = AddWindow(record);
  if (!window) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Fields follow CREATESTRUCTA's order (cy, cx, y, x). The sizes come from the placed rectangle,
  // so CW_USEDEFAULT never reaches the procedure.
  CREATESTRUCTA create{param,
                       instance,
                       menu,
                       parent,
                       static_cast<int>(record.rect.bottom - record.rect.top),
                       static_cast<int>(record.rect.right - record.rect.left),
                       static_cast<int>(record.rect.top),
                       static_cast<int>(record.rect.left),
                       static_cast<LONG>(style),
                       windowName,
                       windowClass->name.c_str(),
                       exStyle};
  const LPARAM createParameter = reinterpret_cast<LPARAM>(&create);
  // A zero from WM_NCCREATE drops the window without WM_DESTROY; DefWindowProcA answers TRUE here.
  if (!CallWindowProcedure(window, WM_NCCREATE, 0, createParameter)) {
    RemoveWindow(window);
    return nullptr;
  }
  // A -1 from WM_CREATE destroys the window the full way, so both WM_DESTROY and WM_NCDESTROY
  // reach the procedure.
  if (CallWindowProcedure(window, WM_CREATE, 0, createParameter) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

}  // namespace

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // The trace is written after creation so it can show the resulting handle.
  const HWND window =
      CreateWindowUnchecked(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
  // Atoms and a null class are traced as "atom" because they are not strings.
  const bool namedClass = reinterpret_cast<uintptr_t>(className) > 0xFFFF;
  TraceCall("CreateWindow", "class=%s title=%s style=0x%x exStyle=0x%x x=%s y=%s width=%s height=%s parent=%p menu=%p -> %p",
            namedClass ? TraceText(className).c_str() : "atom", TraceText(windowName).c_str(), style, exStyle,
            PositionText(x).c_str(), PositionText(y).c_str(), PositionText(width).c_str(),
            PositionText(height).c_str(), static_cast<void*>(parent), static_cast<void*>(menu),
            static_cast<void*>(window));
  return window;
}

BOOL WINAPI DestroyWindow(HWND window) {
  const std::optional<WindowRecord> record = FindWindowRecord(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Only the thread that created a window may destroy it.
  if (record->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  CallWindowProcedure(window, WM_DESTROY, 0, 0);
  // Children are destroyed after the parent's WM_DESTROY and before its WM_NCDESTROY. Each child
  // recurses the same way, so a tree comes down parent first.
  for (HWND child : ChildWindows(window)) DestroyWindow(child);
  CallWindowProcedure(window, WM_NCDESTROY, 0, 0);
  RemoveWindow(window);
  return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE:
    // TRUE lets creation proceed and lets the session end, and WM_CLOSE destroys the window.
    case WM_QUERYENDSESSION: return TRUE;
    case WM_CLOSE: DestroyWindow(window); return 0;
    default: return 0;
  }
}

BOOL WINAPI IsWindow(HWND window) { return FindWindowRecord(window) ? TRUE : FALSE; }

BOOL WINAPI IsWindowVisible(HWND window) {
  const std::optional<WindowRecord> record = FindWindowRecord(window);
  // A missing window counts as not visible, and no error is set.
  return record && (record->style & WS_VISIBLE) ? TRUE : FALSE;
}

HWND WINAPI GetParent(HWND window) {
  const std::optional<WindowRecord> record = FindWindowRecord(window);
  if (!record) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return record ? record->parent : nullptr;
}

BOOL WINAPI GetWindowRect(HWND window, RECT* rect) {
  const std::optional<WindowRecord> record = FindWindowRecord(window);
  if (!record || !rect) {
    // An unknown window takes precedence over a null rect in the error reported.
    SetLastError(record ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *rect = record->rect;
  return TRUE;
}

int WINAPI GetClassNameA(HWND window, LPSTR buffer, int bufferMax) {
  return CopyWindowText(window, &WindowRecord::className, buffer, bufferMax);
}

int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int bufferMax) {
  return CopyWindowText(window, &WindowRecord::title, buffer, bufferMax);
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  const std::optional<WindowRecord> record = FindWindowRecord(window);
  if (!record) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Every window in the store belongs to this process, so this is always the current process id.
  if (processId) *processId = GetCurrentProcessId();
  return record->threadId;
}
