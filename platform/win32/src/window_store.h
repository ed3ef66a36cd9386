// The process's window classes and windows, under one lock.
//
// A window handle is a slot number and that slot's generation (HWND value = generation << 16 |
// slot + 1), so a handle of a destroyed window stays invalid after its slot is reused.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "win32/windows_and_classes.h"

struct WindowClassRecord {
  ATOM atom = 0;
  std::string name;
  HINSTANCE instance = nullptr;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::string menuName;
  size_t windows = 0;
};

struct WindowRecord {
  HWND handle = nullptr;
  ATOM classAtom = 0;
  std::string className;
  WNDPROC procedure = nullptr;
  std::string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};
  HWND parent = nullptr;
  HMENU menu = nullptr;
  HINSTANCE instance = nullptr;
  DWORD threadId = 0;
};

// Classes. Names compare without regard to case.
// 0 when `instance` has a class of that name already.
ATOM AddWindowClass(WindowClassRecord record);
// The class of that name for `instance`, else of that name for any module.
std::optional<WindowClassRecord> FindWindowClass(const std::string& name, HINSTANCE instance);
std::optional<WindowClassRecord> FindWindowClass(ATOM atom);
enum class ClassRemoval { Removed, NotFound, HasWindows };
ClassRemoval RemoveWindowClass(const std::string& name, HINSTANCE instance);

// Windows. AddWindow counts the window in its class.
HWND AddWindow(WindowRecord record);
std::optional<WindowRecord> FindWindowRecord(HWND window);
void RemoveWindow(HWND window);
std::vector<HWND> ChildWindows(HWND parent);
std::vector<HWND> TopLevelWindows();
std::vector<HWND> WindowsOfThread(DWORD threadId);

// Calls the window's procedure (outside the lock); 0 when the window does not exist.
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
