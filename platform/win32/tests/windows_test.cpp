// Window classes and windows: registration rules, creation messages, placement, destruction.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// One record per message RecordingProc receives: the message number and, for WM_NCCREATE and
// WM_CREATE only, a "class|title|x,y,cx,cy|param" summary of the CREATESTRUCTA. For every other
// message the detail stays empty.
struct Seen {
  UINT message;
  std::string detail;
};
// Kept per thread, so each thread's windows record into that thread's own list. Tests clear it
// right before the step whose messages they compare.
thread_local std::vector<Seen> t_seen;
// RecordingProc returns this for WM_CREATE. A value of -1 makes the creation fail.
// RefusedCreationLeavesNoWindow sets it back to 0 so later tests on this thread create windows
// normally.
thread_local LRESULT t_createAnswer = 0;
// RecordingProc returns this for WM_NCCREATE. FALSE refuses the creation before WM_CREATE is ever
// sent.
thread_local BOOL t_ncCreateAnswer = TRUE;

// Records every message and answers the two creation messages from the thread-local answers.
// Everything else goes to DefWindowProc, so WM_CLOSE and destruction keep their default handling.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::string detail;
  if (message == WM_NCCREATE || message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    // A null window name is recorded as empty rather than dereferenced. For example, class "A", no
    // title, position 0,0, size 1x1 and a null parameter give "A||0,0,1,1|0".
    detail = std::string(create->lpszClass) + "|" + (create->lpszName ? create->lpszName : "") + "|" +
             std::to_string(create->x) + "," + std::to_string(create->y) + "," + std::to_string(create->cx) + "," +
             std::to_string(create->cy) + "|" + std::to_string(reinterpret_cast<uintptr_t>(create->lpCreateParams));
  }
  t_seen.push_back({message, detail});
  if (message == WM_NCCREATE) return t_ncCreateAnswer;
  if (message == WM_CREATE) return t_createAnswer;
  return DefWindowProc(window, message, wParam, lParam);
}

// The executable's own module handle, used as the instance of every class and window here unless a
// test passes another.
HINSTANCE Instance() { return GetModuleHandle(nullptr); }

// Sets only the procedure, the instance and the name. It returns the class atom, or 0 with the
// reason left for GetLastError.
ATOM Register(const char* name, WNDPROC procedure = RecordingProc, HINSTANCE instance = Instance()) {
  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = name;
  return RegisterClass(&windowClass);
}

// Only the message numbers from t_seen, in order, so whole sequences can be compared at once.
std::vector<UINT> MessagesSeen() {
  std::vector<UINT> messages;
  for (const Seen& seen : t_seen) messages.push_back(seen.message);
  return messages;
}

TEST(WindowClassTest, RegistrationRules) {
  const ATOM atom = Register("Test_Rules_Class");
  // Atoms of registered classes lie at or above 0xC000.
  EXPECT_GE(atom, 0xC000);
  EXPECT_EQ(Register("TEST_RULES_CLASS"), 0);  // names compare without regard to case
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  int otherModule = 0;
  // The same name registers again under a different instance, so a class is identified by name and
  // instance together. The address of a local serves only as a distinct handle value.
  EXPECT_NE(Register("Test_Rules_Class", RecordingProc, reinterpret_cast<HINSTANCE>(&otherModule)), 0);

  // Each of the next calls breaks one rule: no procedure, a nonzero cbWndExtra, an empty name, or
  // no structure at all.
  WNDCLASS invalid{};
  invalid.lpszClassName = "Test_No_Procedure";
  EXPECT_EQ(RegisterClass(&invalid), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  invalid.lpfnWndProc = RecordingProc;
  invalid.cbWndExtra = 8;
  EXPECT_EQ(RegisterClass(&invalid), 0);
  invalid.cbWndExtra = 0;
  invalid.lpszClassName = "";
  EXPECT_EQ(RegisterClass(&invalid), 0);
  EXPECT_EQ(RegisterClass(nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WindowClassTest, AClassWithWindowsStaysRegistered) {
  Register("Test_Unregister_Class");
  HWND window = CreateWindow("Test_Unregister_Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr);
  ASSERT_NE(window, nullptr);
  // While a window of the class exists, unregistering is refused. It succeeds once the window is
  // destroyed, and a second attempt reports the class as gone.
  EXPECT_FALSE(UnregisterClassA("Test_Unregister_Class", Instance()));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(UnregisterClassA("Test_Unregister_Class", Instance()));
  EXPECT_FALSE(UnregisterClassA("Test_Unregister_Class", Instance()));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST(WindowTest, CreationSendsItsMessagesAndKeepsTheWindowsFacts) {
  Register("Test_Create_Class");
  t_seen.clear();
  int parameter = 0;
  // CW_USEDEFAULT for both coordinates with an explicit 2x2 size. The recorded summary shows 0,0,
  // so the defaults are already resolved when WM_NCCREATE is sent.
  HWND window = CreateWindow("Test_Create_Class", "System Shell Extension", WS_OVERLAPPED, CW_USEDEFAULT,
                             CW_USEDEFAULT, 2, 2, nullptr, nullptr, Instance(), &parameter);
  ASSERT_NE(window, nullptr);
  const std::string created =
      "Test_Create_Class|System Shell Extension|0,0,2,2|" + std::to_string(reinterpret_cast<uintptr_t>(&parameter));
  // Creation sends exactly these two messages, WM_NCCREATE first. Both carry the same class,
  // title, position, size and lpCreateParams pointer.
  ASSERT_EQ(MessagesSeen(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
  EXPECT_EQ(t_seen[0].detail, created);
  EXPECT_EQ(t_seen[1].detail, created);

  char text[64];
  // The count excludes the terminator: "Test_Create_Class" has 17 characters.
  EXPECT_EQ(GetClassNameA(window, text, sizeof text), 17);
  EXPECT_STREQ(text, "Test_Create_Class");
  // A buffer of 7 holds 6 characters plus the terminator. The title is therefore cut to "System"
  // and 6 is returned.
  EXPECT_EQ(GetWindowTextA(window, text, 7), 6);
  EXPECT_STREQ(text, "System");
  // Without WS_VISIBLE in its style the window stays hidden.
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetParent(window), nullptr);
  DWORD processId = 0;
  EXPECT_EQ(GetWindowThreadProcessId(window, &processId), GetCurrentThreadId());
  EXPECT_EQ(processId, GetCurrentProcessId());
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(window, &rect));
  EXPECT_EQ(rect.right - rect.left, 2);
  EXPECT_EQ(rect.bottom - rect.top, 2);
  EXPECT_TRUE(DestroyWindow(window));
}

// Each case pairs a style and the position and size passed in with the rectangle expected back,
// where right is left plus width and bottom is top plus height.
TEST(WindowTest, DefaultPlacement) {
  Register("Test_Place_Class");
  struct Case {
    DWORD style;
    int x, y, width, height;
    RECT rect;
  };
  HWND parent = CreateWindow("Test_Place_Class", "", 0, 5, 5, 50, 50, nullptr, nullptr, Instance(), nullptr);
  // Row 1: CW_USEDEFAULT in x makes the 99 in y ignored, and CW_USEDEFAULT in width does the same
  // for height, giving 0,0,640,480. Row 2: x 10 with width 20 gives right 30, while the defaulted
  // y and height give 0 and 480. Row 3: a defaulted child gets an empty rectangle. Row 4: 3,4 with
  // size 5x6 gives 3,4,8,10.
  const Case cases[] = {
      {WS_OVERLAPPED, CW_USEDEFAULT, 99, CW_USEDEFAULT, 99, {0, 0, 640, 480}},
      {WS_OVERLAPPED, 10, CW_USEDEFAULT, 20, CW_USEDEFAULT, {10, 0, 30, 480}},
      {WS_CHILD, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, {0, 0, 0, 0}},
      {WS_POPUP | WS_VISIBLE, 3, 4, 5, 6, {3, 4, 8, 10}},
  };
  for (const Case& c : cases) {
    HWND window = CreateWindow("Test_Place_Class", "", c.style, c.x, c.y, c.width, c.height,
                               (c.style & WS_CHILD) ? parent : nullptr, nullptr, Instance(), nullptr);
    ASSERT_NE(window, nullptr);
    RECT rect{};
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, c.rect.left);
    EXPECT_EQ(rect.top, c.rect.top);
    EXPECT_EQ(rect.right, c.rect.right);
    EXPECT_EQ(rect.bottom, c.rect.bottom);
    // Visibility follows WS_VISIBLE alone, so only the popup row expects a visible window.
    EXPECT_EQ(IsWindowVisible(window) != FALSE, (c.style & WS_VISIBLE) != 0);
  }
  // WS_CHILD with no parent is refused with ERROR_TLW_WITH_WSCHILD.
  EXPECT_EQ(CreateWindow("Test_Place_Class", "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
}

TEST(WindowTest, RefusedCreationLeavesNoWindow) {
  Register("Test_Refuse_Class");
  t_seen.clear();
  // A WM_CREATE answer of -1 still runs the window through WM_DESTROY and WM_NCDESTROY before
  // CreateWindow returns null.
  t_createAnswer = -1;
  EXPECT_EQ(CreateWindow("Test_Refuse_Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr), nullptr);
  EXPECT_EQ(MessagesSeen(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  t_createAnswer = 0;
  // Refusing WM_NCCREATE stops at once, with no WM_CREATE and no destruction messages.
  t_ncCreateAnswer = FALSE;
  t_seen.clear();
  EXPECT_EQ(CreateWindow("Test_Refuse_Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr), nullptr);
  EXPECT_EQ(MessagesSeen(), (std::vector<UINT>{WM_NCCREATE}));
  // Restored so later tests on this thread are not refused.
  t_ncCreateAnswer = TRUE;

  EXPECT_EQ(CreateWindow("Test_No_Such_Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  // A parent handle that names no window is rejected with ERROR_INVALID_WINDOW_HANDLE.
  EXPECT_EQ(CreateWindow("Test_Refuse_Class", "", 0, 0, 0, 1, 1, reinterpret_cast<HWND>(uintptr_t{0x7777}), nullptr,
                         Instance(), nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(WindowTest, InjectedFailuresOfClassAndWindow) {
  Register("Test_Inject_Class");
  // The variable names the functions made to fail, and it is read again at each call. With only
  // RegisterClass listed, registration fails, but a window of a class already registered is still
  // created.
  setenv("POMERIDGE_WIN32_FAIL", "RegisterClass", 1);
  EXPECT_EQ(Register("Test_Inject_Other"), 0);
  EXPECT_NE(CreateWindow("Test_Inject_Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr), nullptr);
  // The list is comma-separated. RegisterClass is no longer listed and succeeds, while
  // CreateWindow now fails with ERROR_NOT_ENOUGH_MEMORY.
  setenv("POMERIDGE_WIN32_FAIL", "Sleep,CreateWindow", 1);
  EXPECT_NE(Register("Test_Inject_Other"), 0);
  EXPECT_EQ(CreateWindow("Test_Inject_Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  // Unset so that later tests in this process run without injected failures.
  unsetenv("POMERIDGE_WIN32_FAIL");
}

TEST(WindowTest, DestructionTakesChildrenAlongAndInvalidatesTheHandle) {
  Register("Test_Destroy_Class");
  HWND parent = CreateWindow("Test_Destroy_Class", "", 0, 0, 0, 9, 9, nullptr, nullptr, Instance(), nullptr);
  HWND child = CreateWindow("Test_Destroy_Class", "", WS_CHILD, 0, 0, 1, 1, parent, nullptr, Instance(), nullptr);
  ASSERT_EQ(GetParent(child), parent);
  t_seen.clear();
  EXPECT_TRUE(DestroyWindow(parent));
  // Destroying the parent also destroys its child. Both WM_DESTROY messages arrive before either
  // WM_NCDESTROY.
  EXPECT_EQ(MessagesSeen(), (std::vector<UINT>{WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  // A new window may take the old one's place, never its handle.
  HWND next = CreateWindow("Test_Destroy_Class", "", 0, 0, 0, 9, 9, nullptr, nullptr, Instance(), nullptr);
  // The freed handle value is not reused, so the old handle stays invalid and DestroyWindow on it
  // fails.
  EXPECT_NE(next, parent);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(DestroyWindow(parent));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(WindowTest, OnlyTheOwnerDestroysAndAnEndingThreadTakesItsWindows) {
  Register("Test_Owner_Class");
  HWND mine = CreateWindow("Test_Owner_Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr);
  HWND theirs = nullptr;
  // From another thread, destroying a window owned by this thread is refused with
  // ERROR_ACCESS_DENIED. The window this other thread creates belongs to it.
  std::thread([&] {
    EXPECT_FALSE(DestroyWindow(mine));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    theirs = CreateWindow("Test_Owner_Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr);
    EXPECT_TRUE(IsWindow(theirs));
  }).join();
  EXPECT_TRUE(IsWindow(mine));
  // The other thread's window was destroyed when that thread ended. This thread's window is
  // untouched.
  EXPECT_FALSE(IsWindow(theirs));
}

TEST(WindowTest, DefaultProcedure) {
  Register("Test_Default_Class");
  HWND window = CreateWindow("Test_Default_Class", "", 0, 0, 0, 1, 1, nullptr, nullptr, Instance(), nullptr);
  // DefWindowProc agrees to end the session, answering TRUE to WM_QUERYENDSESSION, and returns 0
  // for WM_ENDSESSION.
  EXPECT_EQ(DefWindowProc(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_EQ(DefWindowProc(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
  // WM_CLOSE reaches DefWindowProc through RecordingProc and destroys the window.
  EXPECT_EQ(SendMessage(window, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
