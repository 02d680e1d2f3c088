// Fuzzes what reads outside input: the level file through the checks, the
// directory, the lookups, the record counts and the passes of both
// programs, and in one mode the whole program with its dialogue, backup copy
// and hand-off, over the screen model and a real file in a work directory.
//
// Input layout:
//   byte 0     bit 0: LVMIRROR, else LVSCALER
//              bit 1: the heights answer is yes
//              bit 2: the whole program through its dialogue (keys typed),
//                     else the level-file routines and passes called directly
//              bits 3 and 4 both set: no level; the rest is what a node
//                     builder prints, given to the console in pieces of byte
//                     1's size (0: at once), and also read as a typed reply
//   bytes 1-4  the scale factor as a float; in the dialogue, four keys typed
//              as the factor's answer (NUL bytes dropped), then Enter
//   the rest   the level file (with bits 3 and 4: the node builder's output)
//
// Oracle, besides no crash and no sanitizer report:
//   - the level keeps its length (a level of length 0 is deleted once the
//     run has opened it);
//   - every byte that changed lies in the fields that the program rewrites
//     (the first four bytes of a record; in a Hexen-format level bytes 2 to
//     5 of a thing, 2 to 7 with the heights in the scaler) of a whole record
//     of a resource that it rewrites, reached as its lookup reaches it (the
//     first entry carrying the name among the first level's own entries),
//     inside the file; nothing changes in a level whose first level is in
//     the text format;
//   - neither the header nor the directory is rewritten;
//   - through the dialogue: a changed level has a backup that holds the level
//     as it was, and any backup does;
//   - no other file is left behind in the work directory;
//   - the cursor stays on the screen.
//
// Seeds come from level_fuzzer_seeds (make_seeds.cpp); names worth trying are
// in level_fuzzer.dict. Each input runs in a work directory of its own
// (LV_FUZZ_DIR, else TMPDIR, else /tmp, then lvfuzz-PID), so give libFuzzer
// an absolute -artifact_prefix: a crash inside a run is otherwise written
// there. scripts/test.sh shows a whole invocation.

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mirror/flow.h"
#include "mirror/passes.h"
#include "scaler/flow.h"
#include "scaler/passes.h"
#include "tests/support/doubles.h"
#include "toolkit/levelfile.h"
#include "toolkit/replies.h"
#include "toolkit/run.h"

// Undefined behaviour is a finding, not a line in the log.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

namespace fs = std::filesystem;

const char* const kLevelName = "FUZZ.WAD";
const char* const kBackupName = "FUZZ.BAK";

fs::path workDirectory;
int startDirectory = -1;  // where libFuzzer keeps its corpus and artifacts

[[noreturn]] void Finding(const char* what, long long detail = -1) {
  if (startDirectory >= 0 && fchdir(startDirectory) != 0) std::perror("fchdir");
  if (detail >= 0) std::fprintf(stderr, "level_fuzzer: %s (%lld)\n", what, detail);
  else std::fprintf(stderr, "level_fuzzer: %s\n", what);
  std::abort();
}

uint32_t Le32(std::string_view bytes, uint64_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<uint8_t>(bytes[at + k]);
  return value;
}

struct Resource {
  uint64_t start = 0, length = 0;
  int size = 0;
  int fieldsFrom = 0, fieldsTo = 4;  // the bytes of a record that may change
};

enum class Format { kDoom, kHexen, kText };

// The first level: an entry followed by THINGS or TEXTMAP is a marker, and
// the level's own entries run on while they carry the names a level has
// (GL_ ones included), up to the next marker; the text format's run to
// ENDMAP. A BEHAVIOR entry among them makes it Hexen's. Without a marker
// the lookups reach the whole directory.
struct FirstLevel {
  Format format = Format::kDoom;
  size_t first = 0, end = 0;  // the entries searched
  std::vector<std::string> names;
  std::vector<uint64_t> entries;  // offsets of the directory entries
};

FirstLevel FindFirstLevel(std::string_view file) {
  FirstLevel level;
  if (file.size() < 12) return level;
  const uint64_t count = Le32(file, 4), directory = Le32(file, 8);
  for (uint64_t i = 0; i < count && directory + 16 * i + 16 <= file.size(); ++i) {
    std::string_view field = file.substr(directory + 16 * i + 8, 8);
    level.names.emplace_back(field.substr(0, field.find('\0')));
    level.entries.push_back(directory + 16 * i);
  }
  const std::vector<std::string>& names = level.names;
  level.end = names.size();
  auto starts = [&names](size_t j) { return j + 1 < names.size() && (names[j + 1] == "THINGS" || names[j + 1] == "TEXTMAP"); };
  size_t marker = 0;
  while (marker < names.size() && !starts(marker)) ++marker;
  if (marker == names.size()) return level;
  level.first = marker + 1;
  if (names[marker + 1] == "TEXTMAP") {
    level.format = Format::kText;
    return level;
  }
  static const std::set<std::string> kLevelNames = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                                    "SSECTORS", "NODES", "SECTORS", "REJECT", "BLOCKMAP",
                                                    "BEHAVIOR", "SCRIPTS", "TEXTMAP", "ZNODES", "DIALOGUE"};
  size_t end = marker + 1;
  while (end < names.size() && (kLevelNames.count(names[end]) || names[end].starts_with("GL_")) && !starts(end)) ++end;
  level.end = end;
  for (size_t j = level.first; j < end; ++j)
    if (names[j] == "BEHAVIOR") level.format = Format::kHexen;
  return level;
}

// The resource that the lookup of `name` reaches: the first entry of the
// first level's own that carries the name.
void AddResource(std::string_view file, const FirstLevel& level, std::string_view name, int size, int fieldsFrom,
                 int fieldsTo, std::vector<Resource>& resources) {
  for (size_t j = level.first; j < level.end; ++j) {
    if (level.names[j] != name) continue;
    resources.push_back({Le32(file, level.entries[j]), Le32(file, level.entries[j] + 4), size, fieldsFrom, fieldsTo});
    return;
  }
}

std::vector<Resource> Rewritten(std::string_view file, bool mirror, bool heights) {
  std::vector<Resource> resources;
  const FirstLevel level = FindFirstLevel(file);
  if (level.format == Format::kText) return resources;
  const bool hexen = level.format == Format::kHexen;
  AddResource(file, level, "VERTEXES", 4, 0, 4, resources);
  AddResource(file, level, "THINGS", hexen ? 20 : 10, hexen ? 2 : 0, hexen ? (!mirror && heights ? 8 : 6) : 4,
              resources);
  if (mirror) AddResource(file, level, "LINEDEFS", hexen ? 16 : 14, 0, 4, resources);
  if (!mirror && heights) AddResource(file, level, "SECTORS", 26, 0, 4, resources);
  return resources;
}

bool MayChange(const std::vector<Resource>& resources, uint64_t fileLength, uint64_t at) {
  for (const Resource& r : resources) {
    if (r.length % r.size != 0 || r.start + r.length > fileLength) continue;  // no record may be written
    if (at < r.start || at >= r.start + r.length) continue;
    const uint64_t inRecord = (at - r.start) % r.size;
    if (inRecord >= static_cast<uint64_t>(r.fieldsFrom) && inRecord < static_cast<uint64_t>(r.fieldsTo)) return true;
  }
  return false;
}

// The header and the directory the header declares: never rewritten.
bool InHeaderOrDirectory(std::string_view file, uint64_t at) {
  if (at < 12) return true;
  if (file.size() < 12) return false;
  uint64_t count = Le32(file, 4), directory = Le32(file, 8);
  return at >= directory && at < directory + 16 * count;
}

bool Exists(const char* name) { return access(name, F_OK) == 0; }

std::string ReadAll(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteAll(const char* name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Finding("cannot write the level into the work directory");
}

void EmptyWorkDirectory() {
  for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
}

void RunRoutines(lv::Run& run, bool mirror) {
  lv::OpenLevelFile(run);
  lv::LevelDirectory directory = lv::ReadDirectoryImage(run);
  if (mirror) {
    lv::CheckRewrittenResources(run, directory, {"VERTEXES", "LINEDEFS", "THINGS"});
    lv::MirrorVertices(run, directory);
    lv::SwapLinedefVertices(run, directory);
    lv::MirrorThings(run, directory);
  } else {
    if (run.record.AffectHeights == 1) {
      lv::CheckRewrittenResources(run, directory, {"VERTEXES", "THINGS", "SECTORS"});
    } else {
      lv::CheckRewrittenResources(run, directory, {"VERTEXES", "THINGS"});
    }
    lv::ScaleVertices(run, directory);
    lv::ScaleThings(run, directory);
    if (run.record.AffectHeights == 1) lv::ScaleSectorHeights(run, directory);
  }
}

void CheckLevel(const std::string& before, bool mirror, bool heights, bool dialogue) {
  if (before.empty()) {
    // Deleted once it is opened; the dialogue may end before that.
    if (Exists(kLevelName) && (!dialogue || !ReadAll(kLevelName).empty())) Finding("an empty level was not deleted");
  } else {
    if (!Exists(kLevelName)) Finding("the level is gone");
    std::string after = ReadAll(kLevelName);
    if (after.size() != before.size()) Finding("the level changed its length to", static_cast<long long>(after.size()));
    std::vector<Resource> resources = Rewritten(before, mirror, heights);
    for (size_t at = 0; at < before.size(); ++at) {
      if (before[at] == after[at]) continue;
      if (InHeaderOrDirectory(before, at))
        Finding("the header or the directory was rewritten, at offset", static_cast<long long>(at));
      if (!MayChange(resources, before.size(), at))
        Finding("a byte changed outside the rewritten fields, at offset", static_cast<long long>(at));
    }
    if (dialogue && after != before && !Exists(kBackupName)) Finding("the level changed without a backup");
  }
  if (Exists(kBackupName)) {
    if (!dialogue) Finding("a backup appeared without the dialogue");
    if (ReadAll(kBackupName) != before) Finding("the backup is not the level as it was");
  }
  for (const auto& entry : fs::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (name != kLevelName && name != kBackupName) Finding(("a file was left behind: " + name).c_str());
  }
}

void CheckCursor(const lv::Console& console) {
  const lv::Screen& screen = console.screen();
  if (screen.row < 1 || screen.row > lv::kScreenRows || screen.column < 1 || screen.column > lv::kScreenColumns + 1)
    Finding("the cursor left the screen");
}

// What a node builder prints, and the same bytes as a typed reply.
void RunChildOutput(const uint8_t* data, size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data + 5), size - 5);
  lv::RecordingDisplay display;
  lv::ScriptedKeyboard keyboard(true);
  lv::Console console(display, keyboard, true);
  console.PrintText("Building Blockmap and Node Trees for FUZZ.WAD...", true);
  const size_t piece = data[1] == 0 ? output.size() : data[1];
  for (size_t at = 0; at < output.size(); at += piece) console.PrintChildOutput(output.substr(at, piece));
  console.PrintText("", true);
  console.PrintText("Done.  Your PWAD has been resized!", true);
  CheckCursor(console);
  lv::ParseTextReply(output);
  lv::ParsedNumber number = lv::ParseNumberReply(output);
  if (number.result == lv::ParsedNumber::kAccepted && !std::isfinite(number.value)) Finding("a reply gave no number");
  float value;
  std::memcpy(&value, data + 1, 4);
  lv::FormatNumber(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("LV_FUZZ_DIR");
  if (base == nullptr) base = std::getenv("TMPDIR");
  workDirectory = fs::path(base != nullptr ? base : "/tmp") / ("lvfuzz-" + std::to_string(getpid()));
  fs::create_directories(workDirectory);
  startDirectory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (startDirectory < 0) Finding("cannot open the current directory");
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(workDirectory, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint8_t options = data[0];
  if ((options & 0x18) == 0x18) {
    RunChildOutput(data, size);
    return 0;
  }
  const bool mirror = options & 1, heights = options & 2, dialogue = options & 4;
  const std::string before(reinterpret_cast<const char*>(data + 5), size - 5);

  // Everything happens in the work directory; libFuzzer's own paths are
  // relative to the directory it started in.
  fs::current_path(workDirectory);
  EmptyWorkDirectory();
  WriteAll(kLevelName, before);

  lv::RecordingDisplay display;
  lv::ScriptedKeyboard keyboard(true);
  lv::Console console(display, keyboard, true);
  console.SetKeyWaitPause(0);
  lv::Files files;
  lv::Run run{console, files, mirror ? lv::kMirrorModule : lv::kScalerModule,
              mirror ? lv::kMirrorTraceReturnRow : lv::kScalerTraceReturnRow};

  if (dialogue) {
    keyboard.Type(std::string(kLevelName) + "\r");
    for (int k = 1; k <= 4; ++k)
      if (data[k] != 0) keyboard.Type(std::string(1, static_cast<char>(data[k])));
    keyboard.Type(heights ? "\ry" : "\rn");
    lv::Conclude(run, mirror ? lv::RunMirror : lv::RunScaler);
  } else {
    float factor;
    std::memcpy(&factor, data + 1, 4);
    if (!std::isfinite(factor)) factor = 2;
    run.record.LevelFileName = kLevelName;
    run.record.ScaleFactor = factor;
    run.record.AffectHeights = heights ? 1 : 0;
    lv::Conclude(run, [mirror](lv::Run& r) { RunRoutines(r, mirror); });
  }
  if (files.IsOpen(lv::kLevelFile)) Finding("a file is still open after the run");
  if (display.finishes != 1) Finding("the display was not finished once");
  CheckCursor(console);

  // With the dialogue the heights question is asked by LVSCALER only, and
  // its answer may come from a key the factor line did not take.
  bool heightsAnswered = heights || (dialogue && !mirror);
  CheckLevel(before, mirror, heightsAnswered, dialogue);

  EmptyWorkDirectory();
  if (fchdir(startDirectory) != 0) Finding("cannot return to the start directory");
  return 0;
}
