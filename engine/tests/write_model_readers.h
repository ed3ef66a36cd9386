// Outside readers compared with the model after a run: hfsutils on HFS (hls listing with IDs,
// types, sizes, flags and dates; hcopy of the raw data fork and of MacBinary with both forks),
// 7-Zip and sleuthkit on HFS+ (7zz listing and extraction with the "name:rsrc" streams; fls
// listing with catalog IDs and icat of both forks). Each difference becomes one line.
#pragma once
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <cctype>
#include <sstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "write_model_compare.h"
#include "write_model_tools.h"
#include "write_model_tree.h"

namespace write_model {

inline bool HaveProgram(const char* name) {
  ToolHome home;
  return RunTool({"sh", "-c", std::string("command -v ") + name}, home.path()).exitCode == 0;
}

// The names from the root down to a node (the root itself excluded).
inline std::vector<const ModelNode*> PathNodes(const ModelTree& model, uint32_t id) {
  std::vector<const ModelNode*> nodes;
  for (const ModelNode* node = model.Find(id); node && node->id != kRootFolderId; node = model.Find(node->parent))
    nodes.insert(nodes.begin(), node);
  return nodes;
}

inline uint32_t ReadBE32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

inline std::string AsString(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline void CompareBytes(const std::string& what, const std::string& got, const std::vector<uint8_t>& expected,
                         Mismatches& out) {
  if (got == AsString(expected)) return;
  size_t at = 0;
  while (at < got.size() && at < expected.size() && static_cast<uint8_t>(got[at]) == expected[at]) ++at;
  out.Add(what + ": " + std::to_string(got.size()) + " bytes, " + std::to_string(expected.size()) +
          " expected, first difference at " + std::to_string(at));
}

// --- hfsutils ---

struct HlsEntry {
  char kind = 0;  // 'f' or 'd'
  bool locked = false;
  bool invisible = false;
  std::string type, creator;
  uint64_t rsrcSize = 0, dataSize = 0, items = 0;
  std::string month, day, yearOrTime;
  std::string name;    // Mac Roman, as listed
  std::string folder;  // the folder it was listed under, "A:B" (root: "")
};

inline bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The date column of an hls line at `at`: "Mon DD HH:MM" or "Mon DD  YYYY", then a space.
inline bool DateAt(const std::string& rest, size_t at) {
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (at + 13 > rest.size() || rest[at + 3] != ' ' || rest[at + 6] != ' ' || rest[at + 12] != ' ') return false;
  const std::string month = rest.substr(at, 3), time = rest.substr(at + 7, 5);
  if (kMonths.find(month) == std::string::npos || kMonths.find(month) % 3 != 0) return false;
  if (!((rest[at + 4] == ' ' || std::isdigit(static_cast<unsigned char>(rest[at + 4]))) &&
        std::isdigit(static_cast<unsigned char>(rest[at + 5]))))
    return false;
  return (time[0] == ' ' && AllDigits(time.substr(1))) ||
         (time[2] == ':' && AllDigits(time.substr(0, 2)) && AllDigits(time.substr(3)));
}

// One entry line of `hls -laRiN`: ID, kind ('f', 'F' locked, 'd') and invisible flag, then
// type/creator and the resource and data fork sizes (files) or the item count (folders), the
// date and the name.
inline bool ParseHlsEntry(const std::string& line, uint32_t* id, HlsEntry* e) {
  size_t at = line.find_first_not_of(' ');
  const size_t idEnd = line.find(' ', at);
  if (at == std::string::npos || idEnd == std::string::npos || !AllDigits(line.substr(at, idEnd - at))) return false;
  *id = static_cast<uint32_t>(std::stoul(line.substr(at, idEnd - at)));
  at = idEnd + 1;
  if (at + 3 > line.size() || std::string("fFd").find(line[at]) == std::string::npos || line[at + 2] != ' ')
    return false;
  e->kind = line[at] == 'd' ? 'd' : 'f';
  e->locked = line[at] == 'F';
  e->invisible = line[at + 1] == 'i';
  const std::string rest = line.substr(at + 3);
  size_t date = 1;
  while (date < rest.size() && !(rest[date - 1] == ' ' && DateAt(rest, date))) ++date;
  if (date >= rest.size()) return false;
  std::istringstream middle(rest.substr(0, date - 1));
  if (e->kind == 'f') {
    std::string codes;
    if (!(middle >> codes >> e->rsrcSize >> e->dataSize) || codes.size() != 9 || codes[4] != '/') return false;
    e->type = codes.substr(0, 4);
    e->creator = codes.substr(5, 4);
  } else {
    std::string word;
    if (!(middle >> e->items >> word) || (word != "item" && word != "items")) return false;
  }
  e->month = rest.substr(date, 3);
  e->day = rest.substr(date + 4, 2);
  e->yearOrTime = rest.substr(date + 7, 5);
  e->name = rest.substr(date + 13);
  return true;
}

// `hls -laRiN`: entry lines; each folder's entries follow a ":path:" line.
inline std::map<uint32_t, HlsEntry> ParseHls(const std::string& text, std::vector<std::string>* unparsed) {
  std::map<uint32_t, HlsEntry> entries;
  std::string folder;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    HlsEntry e;
    uint32_t id = 0;
    if (ParseHlsEntry(line, &id, &e)) {
      e.folder = folder;
      entries[id] = e;
    } else if (line.size() >= 2 && line.front() == ':' && line.back() == ':') {
      folder = line.substr(1, line.size() - 2);
    } else {
      unparsed->push_back(line);
    }
  }
  return entries;
}

// What `ls`-style listings show for a date: month, day, and the year or the time of day, in
// local time (HFS keeps local time; hfsutils shows it as such).
inline void ExpectListedDate(const std::string& what, uint64_t hostTime, const HlsEntry& e, Mismatches& out) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t unixTime = static_cast<time_t>(hostTime / kUnitsPerSecond) - 11644473600ll;
  struct tm local;
  localtime_r(&unixTime, &local);
  char day[16], hhmm[16], year[16];
  std::snprintf(day, sizeof day, "%2d", local.tm_mday);
  std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", local.tm_hour, local.tm_min);
  std::snprintf(year, sizeof year, " %4d", local.tm_year + 1900);
  bool sameTimeOrYear = e.yearOrTime == year;
  if (e.yearOrTime[2] == ':') {
    // hfsutils converts with the time zone's offset of today, which may differ from that of
    // the date by the daylight-saving hour.
    const int shownHour = std::stoi(e.yearOrTime.substr(0, 2)), shownMinute = std::stoi(e.yearOrTime.substr(3, 2));
    sameTimeOrYear = shownMinute == local.tm_min && std::abs(shownHour - local.tm_hour) <= 1;
  }
  if (e.month != kMonths[local.tm_mon] || e.day != day || !sameTimeOrYear)
    out.Add(what + ": hls shows the date " + e.month + " " + e.day + " " + e.yearOrTime + ", expected " +
            kMonths[local.tm_mon] + " " + day + " " + hhmm + "/" + year);
}

inline std::string MacPath(const ModelTree& model, uint32_t id) {
  std::string path;
  for (const ModelNode* node : PathNodes(model, id)) path += ":" + ToMacRoman(node->name).value_or("?");
  return path;
}

// MacBinary II as hcopy -m writes it: a 128-byte header (name, type, creator, Finder flags,
// fork lengths), then the data fork and the resource fork, each padded to 128 bytes.
inline void CompareMacBinary(const std::string& what, const std::string& bin, const ModelNode& node,
                             Mismatches& out) {
  if (bin.size() < 128 || bin[0] != 0) {
    out.Add(what + ": not MacBinary (" + std::to_string(bin.size()) + " bytes)");
    return;
  }
  const std::string mac = ToMacRoman(node.name).value_or("?");
  const size_t nameLength = static_cast<uint8_t>(bin[1]);
  if (nameLength > 63 || bin.substr(2, nameLength) != mac) out.Add(what + ": MacBinary name differs");
  if (bin.compare(65, 8, reinterpret_cast<const char*>(node.finderInfo.data()), 8) != 0)
    out.Add(what + ": MacBinary type/creator " + bin.substr(65, 8));
  // The Finder keeps its own bits (on desktop, inited, changed, busy) out of MacBinary.
  const uint16_t kFinderOwned = 0x0001 | 0x0100 | 0x0200 | 0x0400;
  const uint16_t flags = static_cast<uint16_t>(static_cast<uint8_t>(bin[73]) << 8 | static_cast<uint8_t>(bin[101]));
  if ((flags & ~kFinderOwned) != (node.FinderFlags() & ~kFinderOwned))
    out.Add(what + ": MacBinary Finder flags " + Hex(flags) + ", expected " + Hex(node.FinderFlags()));
  const uint32_t dataLength = ReadBE32(bin, 83), rsrcLength = ReadBE32(bin, 87);
  const size_t rsrcAt = 128 + (dataLength + 127) / 128 * 128;
  if (bin.size() < rsrcAt + rsrcLength) {
    out.Add(what + ": MacBinary shorter than its forks");
    return;
  }
  CompareBytes(what + " data fork (MacBinary)", bin.substr(128, dataLength), node.forks[kDataFork].data, out);
  CompareBytes(what + " resource fork (MacBinary)", bin.substr(rsrcAt, rsrcLength), node.forks[kResourceFork].data,
               out);
}

// The files whose forks a slow reader copies out: those with both forks first, then the largest.
inline std::set<uint32_t> FilesToRead(const ModelTree& model, size_t most) {
  std::vector<std::tuple<bool, uint64_t, uint32_t>> files;
  for (const auto& [id, node] : model.nodes()) {
    if (!node.isFile) continue;
    const uint64_t data = node.forks[kDataFork].data.size(), rsrc = node.forks[kResourceFork].data.size();
    files.emplace_back(data && rsrc, data + rsrc, id);
  }
  std::sort(files.rbegin(), files.rend());
  std::set<uint32_t> chosen;
  for (size_t i = 0; i < files.size() && i < most; ++i) chosen.insert(std::get<2>(files[i]));
  return chosen;
}

// Every entry is compared with the listing; the forks of `filesToCopy` files are copied out
// (each copy starts a program, which takes a while).
inline void CompareWithHfsutils(const std::filesystem::path& image, const ModelTree& model, size_t filesToCopy,
                                Mismatches& out) {
  const std::set<uint32_t> toCopy = FilesToRead(model, filesToCopy);
  ToolHome home;
  if (RunTool({"hmount", image.string()}, home.path()).exitCode != 0) {
    out.Add("hmount failed");
    return;
  }
  ToolResult listing = RunTool({"hls", "-laRiN"}, home.path());
  if (listing.exitCode != 0) out.Add("hls failed: " + listing.err);
  std::vector<std::string> unparsed;
  std::map<uint32_t, HlsEntry> entries = ParseHls(listing.out, &unparsed);
  for (const std::string& line : unparsed) out.Add("hls line not understood: " + line);
  size_t expectedEntries = 0;
  for (const auto& [id, node] : model.nodes()) {
    if (id == kRootFolderId) continue;
    ++expectedEntries;
    const std::string what = "hfsutils " + model.PathOf(id);
    auto it = entries.find(id);
    if (it == entries.end()) {
      out.Add(what + ": not listed by hls");
      continue;
    }
    const HlsEntry& e = it->second;
    std::string folder = MacPath(model, node.parent);
    if (!folder.empty()) folder.erase(0, 1);
    if (e.folder != folder) out.Add(what + ": listed in another folder");
    if (FromMacRoman(e.name) != node.name) out.Add(what + ": hls shows the name " + e.name);
    if ((e.kind == 'f') != node.isFile) out.Add(what + ": hls shows another kind");
    if (e.invisible != ((node.FinderFlags() & 0x4000) != 0)) out.Add(what + ": invisible flag differs");
    if (node.modified && node.modified->exact && node.modified->value != 0)
      ExpectListedDate(what, node.modified->value, e, out);
    if (!node.isFile) {
      if (e.items != model.Children(id).size()) out.Add(what + ": hls counts " + std::to_string(e.items) + " items");
      continue;
    }
    if (e.locked != node.locked) out.Add(what + ": locked flag differs");
    if (e.type + e.creator != std::string(node.finderInfo.begin(), node.finderInfo.begin() + 8))
      out.Add(what + ": type/creator " + e.type + "/" + e.creator);
    if (e.dataSize != node.forks[kDataFork].data.size() || e.rsrcSize != node.forks[kResourceFork].data.size())
      out.Add(what + ": hls sizes " + std::to_string(e.dataSize) + "/" + std::to_string(e.rsrcSize));
    if (!toCopy.count(id)) continue;
    const std::string path = MacPath(model, id);
    const std::filesystem::path raw = home.path() / "fork.data", bin = home.path() / "fork.bin";
    if (RunTool({"hcopy", "-r", path, raw.string()}, home.path()).exitCode != 0) {
      out.Add(what + ": hcopy -r failed");
    } else {
      CompareBytes(what + " data fork (hcopy -r)", ReadWholeFile(raw), node.forks[kDataFork].data, out);
    }
    if (RunTool({"hcopy", "-m", path, bin.string()}, home.path()).exitCode != 0) {
      out.Add(what + ": hcopy -m failed");
    } else {
      CompareMacBinary(what, ReadWholeFile(bin), node, out);
    }
  }
  if (entries.size() != expectedEntries)
    out.Add("hls lists " + std::to_string(entries.size()) + " entries, expected " + std::to_string(expectedEntries));
  RunTool({"humount"}, home.path());
}

// --- 7-Zip ---

struct SevenZipItem {
  bool folder = false;
  uint64_t size = 0;
};

// `7zz l -slt -ba -sns`: blocks of "Key = value" lines, each starting with "Path = ".
inline std::map<std::string, SevenZipItem> ParseSevenZipListing(const std::string& text) {
  std::map<std::string, SevenZipItem> items;
  SevenZipItem* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Path = ", 0) == 0) {
      current = &items[line.substr(7)];
    } else if (current && line == "Folder = +") {
      current->folder = true;
    } else if (current && line.rfind("Size = ", 0) == 0 && line.size() > 7) {
      current->size = std::stoull(line.substr(7));
    }
  }
  return items;
}

inline std::string Utf8Path(const ModelTree& model, uint32_t id) {
  std::string path = ToUtf8(model.Find(kRootFolderId)->name);
  for (const ModelNode* node : PathNodes(model, id)) path += "/" + ToUtf8(node->name);
  return path;
}

// Linux keeps names to 255 bytes: longer ones cannot be extracted as files.
inline bool ExtractablePath(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start > 255) return false;
    start = end + 1;
  }
  return true;
}

inline void CompareWithSevenZip(const std::filesystem::path& image, const ModelTree& model, Mismatches& out,
                                int* contentsCompared) {
  ToolHome home;
  ToolResult listing = RunTool({"7zz", "l", "-slt", "-ba", "-sns", image.string()}, home.path());
  if (listing.exitCode != 0) out.Add("7zz l failed: " + listing.err);
  std::map<std::string, SevenZipItem> items = ParseSevenZipListing(listing.out);
  std::map<std::string, SevenZipItem> expected;
  expected[ToUtf8(model.Find(kRootFolderId)->name)] = SevenZipItem{true, 0};
  for (const auto& [id, node] : model.nodes()) {
    if (id == kRootFolderId) continue;
    const std::string path = Utf8Path(model, id);
    expected[path] = SevenZipItem{!node.isFile, node.isFile ? node.forks[kDataFork].data.size() : 0};
    if (node.isFile && !node.forks[kResourceFork].data.empty())
      expected[path + ":rsrc"] = SevenZipItem{false, node.forks[kResourceFork].data.size()};
  }
  for (const auto& [path, item] : expected) {
    auto it = items.find(path);
    if (it == items.end()) {
      out.Add("7-Zip does not list " + path);
    } else if (it->second.folder != item.folder || (!item.folder && it->second.size != item.size)) {
      out.Add("7-Zip lists " + path + " with size " + std::to_string(it->second.size) + ", expected " +
              std::to_string(item.size));
    }
  }
  for (const auto& [path, item] : items)
    if (!expected.count(path)) out.Add("7-Zip lists unexpected " + path);

  const std::filesystem::path into = home.path() / "x";
  RunTool({"7zz", "x", "-snc", "-o" + into.string(), image.string()}, home.path());
  for (const auto& [id, node] : model.nodes()) {
    if (!node.isFile) continue;
    const std::string path = Utf8Path(model, id);
    if (!ExtractablePath(path + ":rsrc")) continue;
    CompareBytes("7-Zip " + path, ReadWholeFile(into / path), node.forks[kDataFork].data, out);
    if (!node.forks[kResourceFork].data.empty())
      CompareBytes("7-Zip " + path + ":rsrc", ReadWholeFile(into / (path + ":rsrc")), node.forks[kResourceFork].data,
                   out);
    ++*contentsCompared;
  }
}

// --- sleuthkit ---

// `fls -r -p`: "<name type>/<meta type> <ID>:\t<path>" per entry; catalog IDs below 16 are the
// volume's own files.
inline void CompareWithSleuthkit(const std::filesystem::path& image, const ModelTree& model, size_t filesToRead,
                                 Mismatches& out) {
  ToolHome home;
  ToolResult listing = RunTool({"fls", "-r", "-p", image.string()}, home.path());
  if (listing.exitCode != 0) out.Add("fls failed: " + listing.err);
  std::map<uint32_t, std::pair<char, std::string>> listed;
  size_t start = 0;
  while (start < listing.out.size()) {
    size_t end = listing.out.find('\n', start);
    if (end == std::string::npos) end = listing.out.size();
    const std::string text = listing.out.substr(start, end - start);
    start = end + 1;
    const size_t colon = text.find(":\t");
    if (text.size() < 6 || text[1] != '/' || text[3] != ' ' || colon == std::string::npos ||
        !AllDigits(text.substr(4, colon - 4))) {
      if (!text.empty()) out.Add("fls line not understood: " + text);
      continue;
    }
    const uint32_t id = static_cast<uint32_t>(std::stoul(text.substr(4, colon - 4)));
    if (id >= 16) listed[id] = {text[2], text.substr(colon + 2)};
  }
  for (const auto& [id, node] : model.nodes()) {
    if (id == kRootFolderId) continue;
    std::string path;
    for (const ModelNode* n : PathNodes(model, id)) path += (path.empty() ? "" : "/") + ToUtf8(n->name);
    auto it = listed.find(id);
    if (it == listed.end()) {
      out.Add("fls does not list " + path + " (id " + std::to_string(id) + ")");
      continue;
    }
    if (it->second.second != path) out.Add("fls lists id " + std::to_string(id) + " as " + it->second.second);
    if ((it->second.first == 'd') == node.isFile) out.Add("fls shows another kind for " + path);
    listed.erase(it);
  }
  for (const auto& [id, entry] : listed) out.Add("fls lists unexpected " + entry.second);
  for (uint32_t id : FilesToRead(model, filesToRead)) {
    const ModelNode& node = *model.Find(id);
    ToolResult data = RunTool({"icat", image.string(), std::to_string(id)}, home.path());
    CompareBytes("icat " + model.PathOf(id), data.out, node.forks[kDataFork].data, out);
    ToolResult rsrc = RunTool({"icat", image.string(), std::to_string(id) + "-4353"}, home.path());
    CompareBytes("icat " + model.PathOf(id) + " resource fork", rsrc.out, node.forks[kResourceFork].data, out);
  }
}

}  // namespace write_model
