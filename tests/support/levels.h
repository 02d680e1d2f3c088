#pragma once
// Small helpers shared by the level-file, pass, hand-off and flow tests:
// byte strings from lists, levels written into the run's directory and
// opened as the flow opens them, and screen searches.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/doubles.h"
#include "tests/support/testing.h"
#include "toolkit/levelfile.h"
#include "tools/pwad.h"

namespace lv::testing {

// A byte string from byte values.
inline std::string ByteList(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Bytes as "05 00 0A 00", for failure messages.
inline std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The directory entry of the first lump named `name` in a WAD's bytes.
inline wad::Entry EntryOf(const std::string& bytes, const std::string& name) {
  auto parsed = wad::Parse(bytes);
  if (parsed)
    for (const auto& entry : parsed->entries)
      if (entry.name == name) return entry;
  return {name, 0xFFFFFFFFu, 0};
}

// Writes `bytes` as `name` in the run's directory, then opens and checks it
// and reads its directory as the programs do (without the backup copy).
inline LevelDirectory OpenLevel(TestRun& t, const std::string& name, const std::string& bytes) {
  PutFile(t.files.fs(), t.Path(name), bytes);
  t.run.record.LevelFileName = name;
  OpenLevelFile(t.run);
  return ReadDirectoryImage(t.run);
}

// The bytes of a file in the run's folder.
template <class R>
std::string FileBytes(R& t, const std::string& name) {
  return GetFile(t.files.fs(), t.Path(name));
}

template <class R>
bool Exists(R& t, const std::string& name) {
  return HasFile(t.files.fs(), t.Path(name));
}

// The first row (1 to 25) whose trimmed text is `text`; 0 when none is.
template <class R>
int RowOf(const R& t, std::string_view text) {
  for (int row = 1; row <= kScreenRows; ++row)
    if (t.Row(row) == text) return row;
  return 0;
}

// `text` followed by `blanks` blanks: a line as printed with its trailing
// blanks (a number's own blank belongs to `text`).
inline std::string WithBlanks(std::string_view text, int blanks) {
  return std::string(text) + std::string(static_cast<size_t>(blanks), ' ');
}

// The row that printing `text` from column 1 leaves over a row that held
// `old`, trailing blanks dropped: what a shorter line leaves of a longer one.
inline std::string Over(std::string old, std::string_view text) {
  if (old.size() < text.size()) old.resize(text.size(), ' ');
  old.replace(0, text.size(), text);
  return old.substr(0, old.find_last_not_of(' ') + 1);
}

// `bytes` with two adjacent 2-byte fields of every record of the first lump
// named `name` (records of `size` bytes), the first at `offset` in the
// record, replaced by what `change` gives.
inline std::string WithFields(std::string bytes, const std::string& name, size_t size,
                              const std::function<std::pair<int, int>(int, int)>& change, size_t offset = 0) {
  const wad::Entry entry = EntryOf(bytes, name);
  for (size_t at = entry.offset + offset; at - offset + size <= size_t{entry.offset} + entry.length; at += size) {
    auto [first, second] = change(wad::Int16At(bytes, at), wad::Int16At(bytes, at + 2));
    wad::PutInt16(bytes, at, static_cast<int16_t>(first));
    wad::PutInt16(bytes, at + 2, static_cast<int16_t>(second));
  }
  return bytes;
}

// The same for one 2-byte field at `offset` in every record.
inline std::string WithField(std::string bytes, const std::string& name, size_t size, size_t offset,
                             const std::function<int(int)>& change) {
  const wad::Entry entry = EntryOf(bytes, name);
  for (size_t at = entry.offset + offset; at - offset + size <= size_t{entry.offset} + entry.length; at += size)
    wad::PutInt16(bytes, at, static_cast<int16_t>(change(wad::Int16At(bytes, at))));
  return bytes;
}

// A display that keeps a copy of the screen each time a row is about to be
// cleared or scrolled away, so that a test can see what stood on the screen
// before the hand-off cleared it.
class SnapshotDisplay : public RecordingDisplay {
 public:
  void RowLeaving(const Screen& screen, int row) override {
    RecordingDisplay::RowLeaving(screen, row);
    snapshots.push_back(screen);
  }
  // The snapshot with the most characters on it.
  Screen Fullest() const {
    Screen best;
    int bestCount = -1;
    for (const auto& screen : snapshots) {
      int count = 0;
      for (const auto& row : screen.cells)
        for (const auto& cell : row) count += cell.ch != ' ';
      if (count > bestCount) bestCount = count, best = screen;
    }
    return best;
  }
  std::vector<Screen> snapshots;
};

// A whole program run shown on a display that keeps its snapshots;
// `redirected` redirects its keys only, its output stays a screen's.
struct FlowRun : ModelRun<SnapshotDisplay> {
  FlowRun(std::string_view module, int traceReturnRow, bool redirected = false, HostKind host = HostKind::kMemory)
      : ModelRun(module, traceReturnRow, redirected, false, host) {}
};

}  // namespace lv::testing
