/*
 * Builds and reads little-endian WAD images held in std::string. The Encode overloads turn record
 * vectors into lump bytes. LevelLumps and LevelWad arrange those lumps into a Wad. Wad::Bytes lays
 * out a 12-byte header, the lump data, 16-byte directory entries and the trailer, and any optional
 * override replaces the value it would compute. Parse reads the header and directory back, and
 * LumpData and ExtractLevel bounds-check each lump before copying it.
 */
#include "tools/pwad.h"

#include <random>

namespace lv::wad {

// The uint16_t cast makes the shifts well defined for negative values: -2 becomes 0xFFFE and is
// stored as FE FF, low byte first.
void PutInt16(std::string& bytes, size_t offset, int16_t value) {
  auto v = static_cast<uint16_t>(value);
  bytes[offset] = static_cast<char>(v & 0xFF);
  bytes[offset + 1] = static_cast<char>(v >> 8);
}

void PutUint32(std::string& bytes, size_t offset, uint32_t value) {
  // Overwrites four existing bytes, so offset + 3 must already be inside the string; 12 at offset
  // 8 gives 0C 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

int16_t Int16At(const std::string& bytes, size_t offset) {
  auto low = static_cast<uint8_t>(bytes[offset]);
  auto high = static_cast<uint8_t>(bytes[offset + 1]);
  // Each byte goes through uint8_t so a signed char does not sign-extend; FE FF reads back as -2.
  return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

uint32_t Uint32At(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  // Starts from the highest byte and shifts down, so 0C 00 00 00 yields 12.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

namespace {

// Takes int so both the int16_t and uint16_t fields fit; only the low 16 bits are kept, so 0xFFFF
// is written as FF FF.
void Append16(std::string& out, int v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void AppendName(std::string& out, const std::string& name) {
  // Names longer than 8 characters are cut, and shorter ones are zero-padded; "FLAT1" becomes
  // FLAT1 followed by three zero bytes, while an 8-character name has no terminator.
  std::string padded = name.substr(0, 8);
  padded.resize(8, '\0');
  out += padded;
}

}  // namespace

std::string Wad::Bytes() const {
  // The count and directory offset stay zero until the end, when the directory position is known.
  std::string out(12, '\0');
  out.replace(0, 4, signature.substr(0, 4));
  std::vector<uint32_t> offsets;
  for (const auto& lump : lumps) {
    // The offset is taken before the data is appended, so the first lump starts at 12 and an empty
    // lump shares its offset with the next one.
    offsets.push_back(static_cast<uint32_t>(out.size()));
    out += lump.data;
  }
  // The directory follows the last lump directly; a wad of only empty lumps puts it at 12.
  auto directory = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < lumps.size(); ++i) {
    std::string entry(8, '\0');
    // Each entry is offset, length and then the 8-byte name, 16 bytes in all.
    PutUint32(entry, 0, lumps[i].offset.value_or(offsets[i]));
    PutUint32(entry, 4, lumps[i].length.value_or(static_cast<uint32_t>(lumps[i].data.size())));
    out += entry;
    AppendName(out, lumps[i].name);
  }
  // The trailer comes after the directory, so it never moves the directory offset.
  out += trailer;
  PutUint32(out, 4, entryCount.value_or(static_cast<uint32_t>(lumps.size())));
  PutUint32(out, 8, directoryOffset.value_or(directory));
  return out;
}

// Returns the first lump with exactly this name, as a pointer into lumps that a later reallocation
// of the vector invalidates.
Lump* Wad::Find(const std::string& name) {
  for (auto& lump : lumps)
    if (lump.name == name) return &lump;
  return nullptr;
}

// 4 bytes per vertex.
std::string Encode(const std::vector<Vertex>& vertices) {
  std::string out;
  for (const auto& v : vertices) { Append16(out, v.x); Append16(out, v.y); }
  return out;
}

// 10 bytes per thing.
std::string Encode(const std::vector<Thing>& things) {
  std::string out;
  for (const auto& t : things) {
    Append16(out, t.x); Append16(out, t.y); Append16(out, t.angle); Append16(out, t.type); Append16(out, t.flags);
  }
  return out;
}

// 14 bytes per linedef.
std::string Encode(const std::vector<Linedef>& linedefs) {
  std::string out;
  for (const auto& l : linedefs) {
    Append16(out, l.start); Append16(out, l.end); Append16(out, l.flags); Append16(out, l.special);
    Append16(out, l.tag); Append16(out, l.right); Append16(out, l.left);
  }
  return out;
}

// 30 bytes per sidedef: two offsets, three 8-byte names and the sector.
std::string Encode(const std::vector<Sidedef>& sidedefs) {
  std::string out;
  for (const auto& s : sidedefs) {
    Append16(out, s.xOffset); Append16(out, s.yOffset);
    AppendName(out, s.upper); AppendName(out, s.lower); AppendName(out, s.middle);
    Append16(out, s.sector);
  }
  return out;
}

// 26 bytes per sector.
std::string Encode(const std::vector<Sector>& sectors) {
  std::string out;
  for (const auto& s : sectors) {
    Append16(out, s.floor); Append16(out, s.ceiling);
    AppendName(out, s.floorFlat); AppendName(out, s.ceilingFlat);
    Append16(out, s.light); Append16(out, s.special); Append16(out, s.tag);
  }
  return out;
}

// 20 bytes per thing: seven 16-bit fields, the special and five argument bytes.
std::string Encode(const std::vector<HexenThing>& things) {
  std::string out;
  for (const auto& t : things) {
    Append16(out, t.tid); Append16(out, t.x); Append16(out, t.y); Append16(out, t.z); Append16(out, t.angle);
    Append16(out, t.type); Append16(out, t.flags);
    out.push_back(static_cast<char>(t.special));
    for (uint8_t arg : t.args) out.push_back(static_cast<char>(arg));
  }
  return out;
}

// 16 bytes per linedef: three 16-bit fields, the special, five arguments and two side numbers.
std::string Encode(const std::vector<HexenLinedef>& linedefs) {
  std::string out;
  for (const auto& l : linedefs) {
    Append16(out, l.start); Append16(out, l.end); Append16(out, l.flags);
    out.push_back(static_cast<char>(l.special));
    for (uint8_t arg : l.args) out.push_back(static_cast<char>(arg));
    Append16(out, l.front); Append16(out, l.back);
  }
  return out;
}

namespace {

// The lumps of a level in the order the formats share.
template <class L>
Wad LevelLumps(const L& level) {
  // Level and HexenLevel have the same member names, so each picks its own Encode overloads; the
  // marker lump is empty.
  Wad wad;
  wad.lumps = {{level.marker, ""},
               {"THINGS", Encode(level.things)},
               {"LINEDEFS", Encode(level.linedefs)},
               {"SIDEDEFS", Encode(level.sidedefs)},
               {"VERTEXES", Encode(level.vertices)},
               {"SEGS", ""},
               {"SSECTORS", ""},
               {"NODES", ""},
               {"SECTORS", Encode(level.sectors)},
               {"REJECT", ""},
               {"BLOCKMAP", ""}};
  return wad;
}

}  // namespace

Wad LevelWad(const Level& level) { return LevelLumps(level); }

Wad LevelWad(const HexenLevel& level) {
  Wad wad = LevelLumps(level);
  // BEHAVIOR goes after BLOCKMAP as the twelfth lump.
  wad.lumps.push_back({"BEHAVIOR", level.behavior});
  return wad;
}

HexenLevel ToHexen(const Level& level) {
  HexenLevel hexen;
  hexen.marker = level.marker;
  hexen.sidedefs = level.sidedefs;
  hexen.vertices = level.vertices;
  hexen.sectors = level.sectors;
  // n keeps counting from the things into the linedefs; with 2 things, the first gets tid 101,
  // height -12, special 1 and last argument 1, and the first linedef gets n = 3.
  int n = 0;
  for (const Thing& t : level.things) {
    ++n;
    hexen.things.push_back({static_cast<int16_t>(100 + n), t.x, t.y, static_cast<int16_t>(8 * n - 20), t.angle, t.type,
                            t.flags, static_cast<uint8_t>(n), {0xA1, 0xA2, 0xA3, 0xA4, static_cast<uint8_t>(n)}});
  }
  for (const Linedef& l : level.linedefs) {
    ++n;
    // The special and tag are truncated to 8 bits.
    hexen.linedefs.push_back({l.start, l.end, l.flags, static_cast<uint8_t>(l.special),
                              {static_cast<uint8_t>(l.tag), 0xB2, 0xB3, 0xB4, static_cast<uint8_t>(n)}, l.right,
                              l.left});
  }
  return hexen;
}

Level DemoRoom() {
  Level level;
  level.vertices = {{0, 0}, {0, 256}, {256, 256}, {256, 0}};
  // One-sided walls, clockwise so that the room lies on their right.
  level.linedefs = {{0, 1, 1, 0, 0, 0, 0xFFFF}, {1, 2, 1, 0, 0, 1, 0xFFFF},
                    {2, 3, 1, 0, 0, 2, 0xFFFF}, {3, 0, 1, 0, 0, 3, 0xFFFF}};
  // Linedef i uses sidedef i as its right side; every sidedef is default, facing sector 0.
  level.sidedefs.assign(4, Sidedef{});
  // Floor 0, ceiling 128; the flats and light keep their defaults.
  level.sectors = {{0, 128}};
  level.things = {{128, 64, 90, 1, 7}};  // player 1 start
  return level;
}

Level SyntheticLevel(size_t vertices, size_t things, size_t linedefs, size_t sectors, uint32_t seed) {
  // A given seed gives the same level again with the same standard library.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> coordinate(-16000, 16000);
  Level level;
  level.vertices.reserve(vertices);
  for (size_t i = 0; i < vertices; ++i)
    level.vertices.push_back({static_cast<int16_t>(coordinate(random)), static_cast<int16_t>(coordinate(random))});
  for (size_t i = 0; i < things; ++i)
    level.things.push_back({static_cast<int16_t>(coordinate(random)), static_cast<int16_t>(coordinate(random)),
                            static_cast<int16_t>(i % 8 * 45), 3004, 7});
  for (size_t i = 0; i < linedefs; ++i)
    level.linedefs.push_back({static_cast<uint16_t>(i % 65536), static_cast<uint16_t>((i + 1) % 65536), 1, 0, 0,
                              static_cast<uint16_t>(i % 65535), 0xFFFF});
  for (size_t i = 0; i < sectors; ++i)
    level.sectors.push_back({static_cast<int16_t>(coordinate(random) / 8), static_cast<int16_t>(coordinate(random) / 8)});
  return level;
}

std::optional<Parsed> Parse(const std::string& bytes) {
  if (bytes.size() < 12) return std::nullopt;
  Parsed parsed;
  parsed.signature = bytes.substr(0, 4);
  // 64-bit values keep directory + count * 16 from wrapping.
  uint64_t count = Uint32At(bytes, 4);
  uint64_t directory = Uint32At(bytes, 8);
  // Only the directory is checked here; lump ranges are left to the callers.
  if (directory + count * 16 > bytes.size()) return std::nullopt;
  for (uint64_t i = 0; i < count; ++i) {
    size_t at = directory + i * 16;
    Entry entry{bytes.substr(at + 8, 8), Uint32At(bytes, at), Uint32At(bytes, at + 4)};
    // Cuts at the first zero byte; a name with none keeps all 8 characters.
    entry.name = entry.name.substr(0, entry.name.find('\0'));
    parsed.entries.push_back(entry);
  }
  return parsed;
}

std::string LumpData(const std::string& bytes, const std::string& name) {
  auto parsed = Parse(bytes);
  if (!parsed) return {};
  for (const auto& entry : parsed->entries)
    if (entry.name == name) {
      // The 64-bit sum stops an offset near 2^32 from wrapping past the check.
      if (uint64_t{entry.offset} + entry.length > bytes.size()) return {};
      return bytes.substr(entry.offset, entry.length);
    }
  return {};
}

std::optional<std::string> ExtractLevel(const std::string& bytes, const std::string& marker) {
  auto parsed = Parse(bytes);
  if (!parsed) return std::nullopt;
  for (size_t i = 0; i < parsed->entries.size(); ++i) {
    if (parsed->entries[i].name != marker) continue;
    Wad wad;
    // Takes the marker and at most the ten entries after it, whatever their names.
    for (size_t j = i; j < parsed->entries.size() && j <= i + 10; ++j) {
      const auto& entry = parsed->entries[j];
      if (uint64_t{entry.offset} + entry.length > bytes.size()) return std::nullopt;
      wad.lumps.push_back({entry.name, bytes.substr(entry.offset, entry.length)});
    }
    // Fewer than 11 means the directory ended early; only the first matching marker is tried.
    if (wad.lumps.size() != 11) return std::nullopt;
    // The lumps are written again from offset 12, so the new file holds only this level.
    return wad.Bytes();
  }
  return std::nullopt;
}

}  // namespace lv::wad
