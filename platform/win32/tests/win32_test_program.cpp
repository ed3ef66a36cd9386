// A Windows program over the stand-in for the tests that need a second process. Its command
// line names what to do:
//   loop        makes a window, prints "thread ID", prints each message it gets
//               ("message 0xM W L") and each message its window procedure gets
//               ("window 0xM W L"), and on WM_QUIT prints "quit W" and ends with status W
//   hang        makes a window and prints "thread ID", then never looks at its queue
//   nowindow    prints "thread ID" and sleeps
//   messagebox TYPE     shows a message box of TYPE (decimal) and prints "answer N"
//   echo ...    prints the command line WinMain got, between brackets
// Started as "win32_test_program missing-library" or "missing-function" it imports what is not
// there, before anything runs.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/program_startup.h"

namespace {

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_NCCREATE && message != WM_CREATE) {
    std::printf("window 0x%x %zu 0x%zx\n", message, static_cast<size_t>(wParam), static_cast<size_t>(lParam));
    std::fflush(stdout);
  }
  return DefWindowProc(window, message, wParam, lParam);
}

void MakeWindow(HINSTANCE instance) {
  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = TestWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "Win32TestWindow";
  RegisterClass(&windowClass);
  CreateWindow("Win32TestWindow", "Test", WS_OVERLAPPED, CW_USEDEFAULT, 0, 10, 10, nullptr, nullptr, instance,
               nullptr);
}

void PrintThread() {
  std::printf("thread %u\n", GetCurrentThreadId());
  std::fflush(stdout);
}

int Loop() {
  MSG message;
  while (GetMessage(&message, nullptr, 0, 0) > 0) {
    std::printf("message 0x%x %zu %zd\n", message.message, static_cast<size_t>(message.wParam),
                static_cast<ssize_t>(message.lParam));
    std::fflush(stdout);
    DispatchMessage(&message);
  }
  std::printf("quit %zu\n", static_cast<size_t>(message.wParam));
  std::fflush(stdout);
  return static_cast<int>(message.wParam);
}

int WINAPI TestWinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  const std::string line = commandLine;
  const std::string command = line.substr(0, line.find(' '));
  if (command == "loop" || command == "hang") {
    MakeWindow(instance);
    PrintThread();
    if (command == "loop") return Loop();
    Sleep(INFINITE);
  }
  if (command == "nowindow") {
    PrintThread();
    Sleep(INFINITE);
  }
  if (command == "messagebox") {
    const UINT type = static_cast<UINT>(std::strtoul(line.c_str() + command.size(), nullptr, 10));
    std::printf("answer %d\n", MessageBox(nullptr, "Text of the box.\nSecond line.", "Caption", type));
    return 0;
  }
  if (command == "echo") {
    std::printf("[%s]\n", commandLine);
    return 0;
  }
  return 2;
}

const LPCSTR kModuleFunctions[] = {"Win32Test_Answer"};
const LPCSTR kMissingFunctions[] = {"Win32Test_NoSuchFunction"};
FARPROC g_moduleAddresses[1];

const IMPORTED_LIBRARY kMissingLibrary = {"Win32NoSuchLibrary.dll", kModuleFunctions, g_moduleAddresses, 1};
const IMPORTED_LIBRARY kMissingFunction = {"Win32TestModule.dll", kMissingFunctions, g_moduleAddresses, 1};

}  // namespace

int main(int argc, char** argv) {
  WIN32_PROGRAM program = {"Win32Test.exe", TestWinMain, nullptr, 0, nullptr, 0};
  if (argc > 1 && std::strcmp(argv[1], "missing-library") == 0) {
    program.Imports = &kMissingLibrary;
    program.ImportCount = 1;
  }
  if (argc > 1 && std::strcmp(argv[1], "missing-function") == 0) {
    program.Imports = &kMissingFunction;
    program.ImportCount = 1;
  }
  return RunWin32Program(argc, argv, program);
}
