/*
 * Keeps every window class and window of the process in one heap store behind a single mutex. Each
 * function takes that lock, and lookups hand back copies, so callers never hold pointers into the
 * store. Classes sit in a vector searched linearly, with atoms counting up from 0xC000. Windows
 * occupy reusable slots whose generation is bumped on each reuse and encoded in the handle. Each
 * class counts its live windows: AddWindow raises the count, RemoveWindow lowers it, and
 * RemoveWindowClass refuses while it is nonzero.
 */
#include "window_store.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

constexpr size_t kMostWindows = 0xFFFE;
constexpr ATOM kFirstClassAtom = 0xC000;

struct WindowSlot {
  // Bumped each time the slot takes a new window, so the first window in any slot has generation
  // 1.
  uint16_t generation = 0;
  std::optional<WindowRecord> window;
};

struct WindowStore {
  std::mutex mutex;
  std::vector<WindowClassRecord> classes;
  ATOM nextAtom = kFirstClassAtom;
  std::vector<WindowSlot> slots;
};

WindowStore& Store() {
  static auto* store = new WindowStore;  // never destroyed: the session's end may read it during exit
  return *store;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Prefers the class registered by the same instance. Otherwise it returns the first same-named
// class of any instance, or null.
WindowClassRecord* FindClassLocked(WindowStore& store, const std::string& name, HINSTANCE instance) {
  WindowClassRecord* other = nullptr;
  for (WindowClassRecord& record : store.classes) {
    if (!SameName(record.name, name)) continue;
    if (record.instance == instance) return &record;
    if (!other) other = &record;
  }
  return other;
}

WindowRecord* FindWindowLocked(WindowStore& store, HWND window) {
  const auto value = reinterpret_cast<uintptr_t>(window);
  const size_t slot = (value & 0xFFFF);
  // Rejects slot 0, any bits above the low 32, and slots past the vector. For example, handle
  // 0x30005 is generation 3 in slot 5, stored at index 4.
  if (slot == 0 || value >> 32 != 0 || slot > store.slots.size()) return nullptr;
  WindowSlot& entry = store.slots[slot - 1];
  // A stale handle, whose generation differs from the slot's current one, finds nothing.
  if (!entry.window || entry.generation != ((value >> 16) & 0xFFFF)) return nullptr;
  return &*entry.window;
}

template <typename Keep>
std::vector<HWND> WindowsWhere(Keep keep) {
  WindowStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  std::vector<HWND> windows;
  for (const WindowSlot& slot : store.slots) {
    // Handles are gathered in slot order under the lock and returned after it is released, so
    // callers can act on the windows without holding the store.
    if (slot.window && keep(*slot.window)) windows.push_back(slot.window->handle);
  }
  return windows;
}

}  // namespace

ATOM AddWindowClass(WindowClassRecord record) {
  WindowStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  for (const WindowClassRecord& existing : store.classes) {
    // Duplicates are refused only within one instance; the same name may be registered by
    // different instances.
    if (existing.instance == record.instance && SameName(existing.name, record.name)) return 0;
  }
  // Atoms 0xC000 through 0xFFFE are handed out. Once nextAtom reaches 0xFFFF registration fails,
  // and atoms of removed classes are not reused.
  if (store.nextAtom == 0xFFFF) return 0;
  record.atom = store.nextAtom++;
  record.windows = 0;
  store.classes.push_back(std::move(record));
  return store.classes.back().atom;
}

std::optional<WindowClassRecord> FindWindowClass(const std::string& name, HINSTANCE instance) {
  WindowStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  WindowClassRecord* record = FindClassLocked(store, name, instance);
  if (!record) return std::nullopt;
  return *record;
}

std::optional<WindowClassRecord> FindWindowClass(ATOM atom) {
  WindowStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  for (const WindowClassRecord& record : store.classes) {
    if (record.atom == atom) return record;
  }
  return std::nullopt;
}

ClassRemoval RemoveWindowClass(const std::string& name, HINSTANCE instance) {
  WindowStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  auto found = std::find_if(store.classes.begin(), store.classes.end(), [&](const WindowClassRecord& record) {
    return record.instance == instance && SameName(record.name, name);
  });
  if (found == store.classes.end()) return ClassRemoval::NotFound;
  if (found->windows != 0) return ClassRemoval::HasWindows;
  store.classes.erase(found);
  return ClassRemoval::Removed;
}

HWND AddWindow(WindowRecord record) {
  WindowStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  size_t slot = 0;
  while (slot < store.slots.size() && store.slots[slot].window) ++slot;
  if (slot == store.slots.size()) {
    if (slot == kMostWindows) return nullptr;
    store.slots.emplace_back();
  }
  WindowSlot& entry = store.slots[slot];
  ++entry.generation;
  // For example, index 2 on its third use gives (3 << 16) | 3 = 0x30003.
  record.handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(entry.generation) << 16 | (slot + 1));
  for (WindowClassRecord& windowClass : store.classes) {
    // The count goes by atom, so a record whose atom matches no class is stored but counted in no
    // class.
    if (windowClass.atom == record.classAtom) ++windowClass.windows;
  }
  entry.window = std::move(record);
  return entry.window->handle;
}

std::optional<WindowRecord> FindWindowRecord(HWND window) {
  WindowStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  WindowRecord* record = FindWindowLocked(store, window);
  if (!record) return std::nullopt;
  return *record;
}

void RemoveWindow(HWND window) {
  WindowStore& store = Store();
  std::lock_guard<std::mutex> lock(store.mutex);
  WindowRecord* record = FindWindowLocked(store, window);
  if (!record) return;
  for (WindowClassRecord& windowClass : store.classes) {
    if (windowClass.atom == record->classAtom && windowClass.windows > 0) --windowClass.windows;
  }
  // The slot's generation is kept, so the next window placed here gets a different handle.
  store.slots[(reinterpret_cast<uintptr_t>(window) & 0xFFFF) - 1].window.reset();
}

std::vector<HWND> ChildWindows(HWND parent) {
  return WindowsWhere([parent](const WindowRecord& window) { return window.parent == parent; });
}

std::vector<HWND> TopLevelWindows() {
  return WindowsWhere([](const WindowRecord& window) { return window.parent == nullptr; });
}

std::vector<HWND> WindowsOfThread(DWORD threadId) {
  return WindowsWhere([threadId](const WindowRecord& window) { return window.threadId == threadId; });
}

LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  {
    WindowStore& store = Store();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (WindowRecord* record = FindWindowLocked(store, window)) procedure = record->procedure;
  }
  // The procedure runs with the store unlocked, so it may create, query or destroy windows itself.
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}
