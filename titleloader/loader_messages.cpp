/*
 * Shows the loader's message boxes, all with one caption and a stop icon: text loaded from the
 * string table by id, or a message the hooks library left in the install slot.
 */
#include "loader_messages.h"

#include "pomtitle_resources.h"

namespace {

constexpr int kLongestMessage = 512;
constexpr UINT kMessageBoxType = MB_OK | MB_ICONSTOP;

}  // namespace

void ShowLoaderMessage(HINSTANCE instance, UINT id) {
  char text[kLongestMessage];
  LoadString(instance, id, text, sizeof text);
  MessageBox(nullptr, text, kMessageCaption, kMessageBoxType);
}

bool ShowLibraryMessage(HINSTANCE instance, ULONG_PTR slot) {
  if (slot == 0 || slot == reinterpret_cast<ULONG_PTR>(instance)) return false;
  MessageBox(nullptr, reinterpret_cast<LPCSTR>(slot), kMessageCaption, kMessageBoxType);
  HeapFree(GetProcessHeap(), 0, reinterpret_cast<LPVOID>(slot));
  return true;
}
