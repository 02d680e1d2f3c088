// level_fuzzer_seeds OUTDIR: writes the fuzzer's seed corpus, levels made
// with the PWAD builder (tools/pwad.h), each behind the fuzzer's five option
// bytes (see level_fuzzer.cpp): whole levels for both programs and every
// mode, and the broken ones that the checks and lookups must refuse.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/pwad.h"

namespace {

using namespace lv::wad;

// Bits of the first prefix byte. kScaler adds no bit, so kScaler | kHeights is the same byte as
// kHeights alone, and kChildOutput sets bits 3 and 4 (0x08 | 0x10) together.
enum Option : uint8_t { kScaler = 0, kMirror = 1, kHeights = 2, kDialogue = 4, kChildOutput = 0x18 };

// Lays out the five-byte prefix: the option byte, then the four raw bytes of the float factor in
// host byte order. For example, Prefix(kScaler, 2) gives a zero byte followed by the bits of 2.0f.
std::string Prefix(uint8_t options, float factor) {
  // The string starts as five zero bytes so that the memcpy into bytes 1 to 4 has room.
  std::string prefix(5, '\0');
  prefix[0] = static_cast<char>(options);
  std::memcpy(prefix.data() + 1, &factor, 4);
  return prefix;
}

// In the dialogue the four bytes after the options are typed as the factor.
std::string DialoguePrefix(uint8_t options, const char (&keys)[5]) {
  // kDialogue is always ORed in, and only the first four characters of keys are kept, dropping the
  // array's terminator. So "2\0\0\0" gives the character 2 followed by three zero bytes, and the
  // prefix stays five bytes long.
  return std::string(1, static_cast<char>(options | kDialogue)) + std::string(keys, 4);
}

Wad Demo() { return LevelWad(DemoRoom()); }
// Both return a new Wad by value on each call, so each With() below changes its own copy.
Wad Small() { return LevelWad(SyntheticLevel(24, 6, 20, 5, 7)); }

// Takes the wad by value, changes that copy and returns it. The lambdas passed here must capture
// nothing so that they convert to this plain function pointer.
Wad With(Wad wad, void (*change)(Wad&)) {
  change(wad);
  return wad;
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 on the first seed that fails to write and 0 once all
// are written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: level_fuzzer_seeds OUTDIR\n");
    return 2;
  }
  // Names become file names inside OUTDIR. A name listed twice would silently replace the earlier
  // file, since each file is opened with trunc.
  std::vector<std::pair<std::string, std::string>> seeds;
  // Every seed is the five prefix bytes followed by the level file's bytes, so the level always
  // starts at byte 5.
  auto add = [&](const std::string& name, const std::string& prefix, const std::string& level) {
    seeds.emplace_back(name, prefix + level);
  };

  // Whole levels, every program and mode.
  const std::string demo = Demo().Bytes(), small = Small().Bytes();
  add("demo-scale2", Prefix(kScaler, 2), demo);
  add("demo-scale-half-heights", Prefix(kScaler | kHeights, 0.5f), demo);
  // The factors 1000 and -3 lie outside the .3 to 10 range that the scaler's prompt names.
  add("demo-scale-big-heights", Prefix(kScaler | kHeights, 1000), demo);
  add("demo-scale-negative", Prefix(kScaler, -3), demo);
  add("demo-mirror", Prefix(kMirror, 0), demo);
  add("small-scale-heights", Prefix(kScaler | kHeights, 1.5f), small);
  add("small-mirror", Prefix(kMirror, 0), small);
  add("dialogue-scale2-heights", DialoguePrefix(kScaler | kHeights, "2\0\0\0"), demo);
  add("dialogue-scale-half", DialoguePrefix(kScaler, ".5\0\0"), small);
  // The four key bytes here are x, a carriage return, 3 and a zero byte, in that order.
  add("dialogue-scale-redo", DialoguePrefix(kScaler, "x\r3\0"), demo);
  add("dialogue-scale-exponent", DialoguePrefix(kScaler | kHeights, "1e9\0"), demo);
  add("dialogue-mirror", DialoguePrefix(kMirror, "\0\0\0\0"), small);

  // Hexen-format levels, a file of several levels, one in the text format.
  const std::string hexen = LevelWad(ToHexen(SyntheticLevel(24, 6, 20, 5, 7))).Bytes();
  add("hexen-scale-heights", Prefix(kScaler | kHeights, 1.5f), hexen);
  add("hexen-mirror", Prefix(kMirror, 0), hexen);
  add("hexen-dialogue-scale", DialoguePrefix(kScaler | kHeights, "2\0\0\0"), hexen);
  // Appends a Hexen-format copy of the demo room after the Doom demo's lumps, so one file holds
  // levels in both formats.
  add("two-levels-mirror", Prefix(kMirror, 0), With(Demo(), [](Wad& w) {
        for (auto& lump : LevelWad(ToHexen(DemoRoom())).lumps) w.lumps.push_back(lump);
      }).Bytes());
  add("text-format", Prefix(kScaler | kHeights, 2), With(Demo(), [](Wad& w) {
        // The three text-format lumps go in at the front of the directory, ahead of every lump of
        // the demo level.
        w.lumps.insert(w.lumps.begin(), {{"MAP00", ""}, {"TEXTMAP", "thing { x = 1.0; }"}, {"ENDMAP", ""}});
      }).Bytes());

  // Levels the checks refuse.
  add("empty", Prefix(kScaler, 2), "");
  // Three bytes, shorter than the four-byte signature of the 12-byte WAD header.
  add("short", Prefix(kScaler, 2), "PWA");
  add("lower-case-signature", Prefix(kScaler, 2), With(Demo(), [](Wad& w) { w.signature = "pwad"; }).Bytes());
  add("iwad", Prefix(kMirror, 2), With(Demo(), [](Wad& w) { w.signature = "IWAD"; }).Bytes());
  // pop_back drops the directory's last lump and its entry.
  add("ten-entries", Prefix(kScaler, 2), With(Demo(), [](Wad& w) { w.lumps.pop_back(); }).Bytes());
  // A header that claims 11 entries with no lumps behind it.
  add("header-only", Prefix(kScaler, 2), With(Demo(), [](Wad& w) { w.lumps.clear(); w.entryCount = 11; }).Bytes());

  // Directories out of the ordinary.
  add("directory-at-0", Prefix(kScaler, 2), With(Demo(), [](Wad& w) { w.directoryOffset = 0; }).Bytes());
  // 1u << 20 is 1048576, an offset one MiB into the file.
  add("directory-past-end", Prefix(kMirror, 2), With(Demo(), [](Wad& w) { w.directoryOffset = 1u << 20; }).Bytes());
  // The entry count is set to 2047 here and to 2048 below, without adding any lumps, to probe
  // either side of 2048.
  add("directory-2047", Prefix(kScaler | kHeights, 2), With(Demo(), [](Wad& w) { w.entryCount = 2047; }).Bytes());
  add("directory-2048", Prefix(kScaler, 2), With(Demo(), [](Wad& w) { w.entryCount = 2048; }).Bytes());
  // Puts 48 bytes after the directory: 40 V characters, then the text VERTEXES.
  add("data-after-directory", Prefix(kMirror, 2),
      With(Demo(), [](Wad& w) { w.trailer = std::string(40, 'V') + "VERTEXES"; }).Bytes());
  add("vertexes-last", Prefix(kScaler, 2), With(Demo(), [](Wad& w) {
        // Swaps the fifth lump with the last one, so their order in the directory changes.
        std::swap(w.lumps[4], w.lumps.back());
      }).Bytes());
  add("two-levels", Prefix(kMirror, 2), With(Demo(), [](Wad& w) {
        // The second level is renamed MAP02 so that the file holds two differently named levels,
        // the second after all of the demo's lumps.
        Wad second = LevelWad(SyntheticLevel(5, 2, 4, 2, 3));
        second.lumps[0].name = "MAP02";
        w.lumps.insert(w.lumps.end(), second.lumps.begin(), second.lumps.end());
      }).Bytes());

  // Resources the lookups must refuse or the counts must stop at.
  add("vertexes-length-14", Prefix(kScaler, 2), With(Demo(), [](Wad& w) { w.Find("VERTEXES")->length = 14; }).Bytes());
  add("vertexes-empty", Prefix(kMirror, 2), With(Demo(), [](Wad& w) { w.Find("VERTEXES")->data.clear(); }).Bytes());
  add("things-missing", Prefix(kScaler, 2), With(Demo(), [](Wad& w) { w.Find("THINGS")->name = "THINGZ"; }).Bytes());
  // THINGSX is seven characters long, within the eight-byte lump-name field but not equal to
  // THINGS.
  add("things-longer-name", Prefix(kMirror, 2), With(Demo(), [](Wad& w) { w.Find("THINGS")->name = "THINGSX"; }).Bytes());
  add("linedefs-past-end", Prefix(kMirror, 2), With(Demo(), [](Wad& w) { w.Find("LINEDEFS")->length = 14000; }).Bytes());
  add("vertexes-past-16mib", Prefix(kScaler, 2), With(Demo(), [](Wad& w) {
        // (1 << 24) + 1 is 16777217, one byte past 16 MiB, with a four-byte length.
        w.Find("VERTEXES")->offset = (1u << 24) + 1;
        w.Find("VERTEXES")->length = 4;
      }).Bytes());
  add("sectors-not-two-after-ssectors", Prefix(kScaler | kHeights, 2), With(Demo(), [](Wad& w) {
        std::swap(w.lumps[7], w.lumps[8]);  // NODES and SECTORS
      }).Bytes());
  add("ssectors-missing", Prefix(kScaler | kHeights, 2), With(Demo(), [](Wad& w) { w.Find("SSECTORS")->name = "SSECTORZ"; }).Bytes());
  add("overlapping-resources", Prefix(kMirror, 2), With(Demo(), [](Wad& w) {
        // Both resources start at offset 12, just after the header, so they overlap each other.
        w.Find("LINEDEFS")->offset = 12;
        w.Find("VERTEXES")->offset = 12;
      }).Bytes());

  // What node builders print, and replies typed as numbers.
  auto output = [&](const std::string& name, char piece, const std::string& text) {
    // Five bytes again: kChildOutput, the piece byte and three zero bytes, followed by the text.
    add(name, std::string(1, static_cast<char>(kChildOutput)) + piece + std::string(3, '\0'), text);
  };
  output("output-progress", 0, "ZDBSP 1.19\n----MAP01----\n   BSP:   0.0%\r   BSP: 100.0%\n\tdone\a\n");
  output("output-escapes", 3, "\x1b[2J\x1b[1;1H\x1b[31mred\x1b[0m\x08\x08x\x1b]0;title\x07\r\n");
  // 300 # characters, then one newline, then 30 more newlines.
  output("output-long-line", 7, std::string(300, '#') + "\n" + std::string(30, '\n'));
  output("reply-numbers", 0, " -1.5E+3 ");
  output("reply-hex", 0, "&H7FFF");
  output("reply-overflow", 0, "1D39");

  std::string directory = argv[1];
  // Seeds are written in the order they were added. The stream's state is checked once, after the
  // write, which also catches a file that failed to open, because writing to an unopened stream
  // sets failbit.
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(directory + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "level_fuzzer_seeds: cannot write %s/%s\n", directory.c_str(), name.c_str());
      // Stops at the first failure; files already written stay in OUTDIR.
      return 1;
    }
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), directory.c_str());
  return 0;
}
