// makewad: writes PWAD files for the demo, the end-to-end tests and the
// benchmark.
//   makewad demo OUT.WAD
//   makewad synth VERTICES THINGS LINEDEFS SECTORS OUT.WAD
//   makewad hexen VERTICES THINGS LINEDEFS SECTORS OUT.WAD   (the same level in the Hexen format)
//   makewad extract IWAD MARKER OUT.WAD

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/pwad.h"

namespace {

int Usage() {
  std::cerr << "usage: makewad demo OUT.WAD\n"
               "       makewad synth VERTICES THINGS LINEDEFS SECTORS OUT.WAD\n"
               "       makewad hexen VERTICES THINGS LINEDEFS SECTORS OUT.WAD\n"
               "       makewad extract IWAD MARKER OUT.WAD\n";
  return 2;
}

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lv::wad;
  if (argc < 2) return Usage();
  std::string verb = argv[1];
  if (verb == "demo" && argc == 3) return Write(argv[2], LevelWad(DemoRoom()).Bytes()) ? 0 : 1;
  if ((verb == "synth" || verb == "hexen") && argc == 7) {
    auto level = SyntheticLevel(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10),
                                std::strtoul(argv[4], nullptr, 10), std::strtoul(argv[5], nullptr, 10));
    const Wad wad = verb == "hexen" ? LevelWad(ToHexen(level)) : LevelWad(level);
    return Write(argv[6], wad.Bytes()) ? 0 : 1;
  }
  if (verb == "extract" && argc == 5) {
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    auto level = ExtractLevel(bytes.str(), argv[3]);
    if (!level) {
      std::cerr << "makewad: no level " << argv[3] << " in " << argv[2] << "\n";
      return 1;
    }
    return Write(argv[4], *level) ? 0 : 1;
  }
  return Usage();
}
