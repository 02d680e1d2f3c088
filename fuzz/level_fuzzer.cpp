// Fuzzes what reads outside input: the level file through the checks, the
// directory image, the lookups, the record counts and the passes of both
// programs, over the screen model and a real file.
//
// The first input byte picks the program and the heights answer, the next
// four the scale factor; the rest is the level file. After the run, every
// byte of the file that changed must lie in the first four bytes of a record
// of a VERTEXES, THINGS, LINEDEFS or SECTORS entry of the file's directory,
// and the file must keep its length.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mirror/passes.h"
#include "scaler/passes.h"
#include "toolkit/levelfile.h"

namespace {

const char* kName = "FUZZ.WAD";

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<uint8_t>(bytes[at + k]);
  return value;
}

// True when byte `at` is in the first four bytes of a record of a rewritten
// resource named anywhere in the directory.
bool MayChange(const std::string& file, uint64_t at) {
  if (file.size() < 12) return false;
  uint64_t count = Le32(file, 4), directory = Le32(file, 8);
  for (uint64_t i = 0; i < count && directory + 16 * i + 16 <= file.size(); ++i) {
    uint64_t entry = directory + 16 * i;
    std::string name(file.data() + entry + 8, 8);
    name = name.substr(0, name.find('\0'));
    int size = name == "VERTEXES" ? 4 : name == "THINGS" ? 10 : name == "LINEDEFS" ? 14 : name == "SECTORS" ? 26 : 0;
    uint64_t start = Le32(file, entry), length = Le32(file, entry + 4);
    if (size != 0 && at >= start && at < start + length && (at - start) % size < 4) return true;
  }
  return false;
}

std::string ReadAll() {
  std::ifstream in(kName, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void RunPasses(lv::Run& run, bool mirror) {
  lv::OpenLevelFile(run);
  lv::LevelDirectory directory = lv::ReadDirectoryImage(run);
  if (mirror) {
    lv::MirrorVertices(run, directory);
    lv::SwapLinedefVertices(run, directory);
    lv::MirrorThings(run, directory);
  } else {
    lv::ScaleVertices(run, directory);
    lv::ScaleThings(run, directory);
    if (run.record.AffectHeights == 1) lv::ScaleSectorHeights(run, directory);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto dir = std::filesystem::path(std::getenv("LV_FUZZ_DIR") ? std::getenv("LV_FUZZ_DIR") : "/tmp") /
             ("lvfuzz-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  uint8_t options = data[0];
  float factor;
  std::memcpy(&factor, data + 1, 4);
  if (!std::isfinite(factor)) factor = 2;
  std::string before(reinterpret_cast<const char*>(data + 5), size - 5);
  {
    std::ofstream out(kName, std::ios::binary | std::ios::trunc);
    out.write(before.data(), static_cast<std::streamsize>(before.size()));
  }

  lv::RecordingDisplay display;
  lv::ScriptedKeyboard keyboard(true);
  lv::Console console(display, keyboard, true);
  lv::Files files;
  bool mirror = options & 1;
  lv::Run run{console, files, mirror ? "LVMIRROR" : "LVSCALER", mirror ? 13 : 14};
  run.record.LevelFileName = kName;
  run.record.ScaleFactor = factor;
  run.record.AffectHeights = (options & 2) ? 1 : 0;
  try {
    RunPasses(run, mirror);
  } catch (const lv::RunEnd&) {
  }
  files.CloseAllFiles();

  std::string after = ReadAll();
  if (before.empty()) return 0;  // a missing level is deleted, as it should be
  if (after.size() != before.size()) {
    std::fprintf(stderr, "file length changed from %zu to %zu\n", before.size(), after.size());
    std::abort();
  }
  for (size_t at = 0; at < before.size(); ++at)
    if (before[at] != after[at] && !MayChange(before, at)) {
      std::fprintf(stderr, "byte %zu changed outside the rewritten fields\n", at);
      std::abort();
    }
  return 0;
}
