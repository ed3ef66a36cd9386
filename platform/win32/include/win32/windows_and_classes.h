// Window classes and windows.
//
// There is no display: a window is an object with its class, title, styles, rectangle, parent
// and window procedure, owned by the thread that created it. Messages reach its procedure
// through DispatchMessageA and SendMessageA (message_queue.h). Windows of a thread that ends
// are destroyed with it, without messages. Extra class and window bytes are not kept: a class
// that asks for them is refused with ERROR_INVALID_PARAMETER.
#pragma once
#include "win32/base_types.h"

using WNDPROC = LRESULT(CALLBACK*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
using WNDCLASS = WNDCLASSA;

struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;

// A default position or size for an overlapped window: (0, 0) and 640 x 480; 0 for a child.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Registers a class local to `hInstance`. Returns its atom (0xC000 and up), or 0 with
// ERROR_CLASS_ALREADY_EXISTS for a name the same module registered already (names compare
// without regard to case), ERROR_INVALID_PARAMETER for no class, no name, no procedure or
// extra bytes.
ATOM WINAPI RegisterClassA(const WNDCLASSA* windowClass);
inline ATOM RegisterClass(const WNDCLASSA* windowClass) { return RegisterClassA(windowClass); }
// ERROR_CLASS_DOES_NOT_EXIST for a class the module does not have; a class that still has
// windows stays registered (ERROR_CLASS_HAS_WINDOWS).
BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Creates a window of a registered class (by name, or by atom in the low word) in the calling
// thread, sending WM_NCCREATE and WM_CREATE with its CREATESTRUCTA to the window procedure: a
// WM_NCCREATE answered 0 or a WM_CREATE answered -1 destroys it and gives NULL. NULL with
// ERROR_CANNOT_FIND_WND_CLASS for an unknown class, ERROR_INVALID_WINDOW_HANDLE for a parent
// that is no window.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
inline HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                           int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}
inline HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width, int height,
                         HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(0, className, windowName, style, x, y, width, height, parent, menu, instance, param);
}

// Sends WM_DESTROY, destroys the child windows, sends WM_NCDESTROY and frees the handle. Only
// the owning thread may destroy a window (ERROR_ACCESS_DENIED).
BOOL WINAPI DestroyWindow(HWND window);

// What a window procedure hands on for the messages it does not handle: WM_NCCREATE and
// WM_QUERYENDSESSION are answered TRUE, WM_CLOSE destroys the window, the rest is answered 0.
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
inline LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

BOOL WINAPI IsWindow(HWND window);
BOOL WINAPI IsWindowVisible(HWND window);
HWND WINAPI GetParent(HWND window);
BOOL WINAPI GetWindowRect(HWND window, RECT* rect);
// Copy the class name or the title like LoadStringA: cut to fit, zero-terminated, the number
// of characters copied returned; 0 with ERROR_INVALID_WINDOW_HANDLE for no window.
int WINAPI GetClassNameA(HWND window, LPSTR buffer, int bufferMax);
int WINAPI GetWindowTextA(HWND window, LPSTR buffer, int bufferMax);
// The thread that owns the window (0 for no window); its process in *processId when given.
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
