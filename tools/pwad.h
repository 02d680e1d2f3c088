#pragma once
// Builds PWAD files for tests, benchmarks and the demo: a header, the lumps'
// data and a directory, with ways to rename, omit, misplace or truncate.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lv::wad {

struct Lump {
  std::string name;   // up to 8 characters
  std::string data;
  std::optional<uint32_t> offset;  // directory offset to store instead of the real one
  std::optional<uint32_t> length;  // directory length to store instead of the real one
};

struct Wad {
  std::string signature = "PWAD";
  std::vector<Lump> lumps;
  std::optional<uint32_t> entryCount;       // header count instead of lumps.size()
  std::optional<uint32_t> directoryOffset;  // header offset instead of the real one
  std::string trailer;                      // bytes after the directory

  // The file: header, every lump's data in order, the directory, the trailer.
  std::string Bytes() const;
  Lump* Find(const std::string& name);
};

struct Vertex { int16_t x, y; };
struct Thing { int16_t x, y, angle, type, flags; };
struct Linedef { uint16_t start, end; int16_t flags, special, tag; uint16_t right, left; };
struct Sector { int16_t floor, ceiling; std::string floorFlat = "FLAT1", ceilingFlat = "FLAT1";
                int16_t light = 160, special = 0, tag = 0; };
struct Sidedef { int16_t xOffset = 0, yOffset = 0; std::string upper = "-", lower = "-", middle = "STARTAN3";
                 uint16_t sector = 0; };

struct Level {
  std::string marker = "MAP01";
  std::vector<Thing> things;
  std::vector<Linedef> linedefs;
  std::vector<Sidedef> sidedefs;
  std::vector<Vertex> vertices;
  std::vector<Sector> sectors;
};

// The Hexen format's records: things of 20 bytes, linedefs of 16.
struct HexenThing { int16_t tid, x, y, z, angle, type, flags; uint8_t special; uint8_t args[5]; };
struct HexenLinedef { uint16_t start, end; int16_t flags; uint8_t special; uint8_t args[5]; uint16_t front, back; };

struct HexenLevel {
  std::string marker = "MAP01";
  std::vector<HexenThing> things;
  std::vector<HexenLinedef> linedefs;
  std::vector<Sidedef> sidedefs;
  std::vector<Vertex> vertices;
  std::vector<Sector> sectors;
  std::string behavior = std::string("ACS\0\x08\0\0\0\0\0\0\0", 12);  // compiled scripts: none
};

std::string Encode(const std::vector<Vertex>&);
std::string Encode(const std::vector<Thing>&);
std::string Encode(const std::vector<Linedef>&);
std::string Encode(const std::vector<Sidedef>&);
std::string Encode(const std::vector<Sector>&);
std::string Encode(const std::vector<HexenThing>&);
std::string Encode(const std::vector<HexenLinedef>&);

// The 11 lumps of a level in the usual order: marker, THINGS, LINEDEFS,
// SIDEDEFS, VERTEXES, SEGS, SSECTORS, NODES, SECTORS, REJECT, BLOCKMAP
// (the node lumps empty).
Wad LevelWad(const Level& level);
// The 12 lumps of a Hexen-format level: the 11 above, then BEHAVIOR.
Wad LevelWad(const HexenLevel& level);
// A square room with a player start: the demo level.
Level DemoRoom();
// A level with the given numbers of records, values spread over the range.
Level SyntheticLevel(size_t vertices, size_t things, size_t linedefs, size_t sectors, uint32_t seed = 1);
// The same level in the Hexen format: each thing and linedef keeps its
// fields and gets distinctive values in the Hexen ones (tid, height,
// special, arguments).
HexenLevel ToHexen(const Level& level);

// Reading fields back.
int16_t Int16At(const std::string& bytes, size_t offset);
uint32_t Uint32At(const std::string& bytes, size_t offset);
void PutInt16(std::string& bytes, size_t offset, int16_t value);
void PutUint32(std::string& bytes, size_t offset, uint32_t value);

// A WAD read back: its lumps with their names, offsets and lengths.
struct Entry { std::string name; uint32_t offset, length; };
struct Parsed { std::string signature; std::vector<Entry> entries; };
std::optional<Parsed> Parse(const std::string& bytes);
// The data of the first lump named `name`, empty when missing or out of range.
std::string LumpData(const std::string& bytes, const std::string& name);
// A level taken out of an IWAD or PWAD into a PWAD of its own: the marker
// and the ten lumps after it.
std::optional<std::string> ExtractLevel(const std::string& bytes, const std::string& marker);

}  // namespace lv::wad
