#pragma once
// Opening and checking the level file, its directory image, finding
// resources by name, counting records and the file-position trace.

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/run.h"

namespace lv {

// The record layouts of a level: Doom's, or Hexen's (things of 20 bytes,
// linedefs of 16, a BEHAVIOR entry among the level's entries).
enum class LevelFormat : uint8_t { kDoom, kHexen };

// What the flow keeps of the level's directory for its passes.
struct LevelDirectory {
  uint32_t DirectoryStart = 0;    // 0-based offset of the directory, exact
  int64_t LevelFileLength = 0;
  ByteString DirectoryImage;      // starts one byte before the directory
  int64_t DirectoryLength = 0;    // DirectoryEntryCount x 16 bytes
  // The levels: entries followed by THINGS (or TEXTMAP) are their markers.
  // The first level is the one the lookups reach.
  LevelFormat format = LevelFormat::kDoom;  // the first level's
  ByteString levelName;                     // the first level's marker, "" without one
  int64_t levelCount = 0;
};

// One row of the table of lookups.
struct Lookup {
  std::string_view text;          // searched in the directory image
  int shift;                      // 0, or 32 to reach SECTORS from SSECTORS
  std::string_view entryName;     // the name the entry reached must carry
  std::string_view startLabel;
  int startBlanks;
  std::string_view lengthLabel;
  int lengthBlanks;
  int recordSize;
  std::string_view countLabel;
  int countBlanks;
};

inline constexpr Lookup kVertexesLookup{"VERTEXES", 0, "VERTEXES", "Start of resource VERTEXES: ", 0,
                                        "Length of resource VERTEXES: ", 0, 4, "Number of Vertices: ", 0};
inline constexpr Lookup kThingsLookup{"THINGS", 0, "THINGS", "Start of resource THINGS: ", 9,
                                      "Length of resource THINGS: ", 9, 10, "Number of Things: ", 10};
inline constexpr Lookup kLinedefsLookup{"LINEDEFS", 0, "LINEDEFS", "Start of resource LINEDEFS: ", 16,
                                        "Length of resource LINEDEFS: ", 17, 14, "Number of Linedefs: ", 13};
inline constexpr Lookup kSectorsLookup{"SSECTORS", 32, "SECTORS", "Start of resource SECTORS: ", 9,
                                       "Length of resource SECTORS: ", 9, 26, "Number of Sectors: ", 10};
// Hexen-format things (20 bytes) and linedefs (16 bytes), with the same lines.
inline constexpr Lookup kHexenThingsLookup{"THINGS", 0, "THINGS", "Start of resource THINGS: ", 9,
                                           "Length of resource THINGS: ", 9, 20, "Number of Things: ", 10};
inline constexpr Lookup kHexenLinedefsLookup{"LINEDEFS", 0, "LINEDEFS", "Start of resource LINEDEFS: ", 16,
                                             "Length of resource LINEDEFS: ", 17, 16, "Number of Linedefs: ", 13};

// A directory entry found by FindResource.
struct ResourceEntry {
  int64_t match = 0;       // 1-based index of the searched text in the image, 0 when absent
  bool usable = false;     // the match is on a name field and the entry carries its name
  uint32_t ResourceStart = 0;
  uint32_t ResourceLength = 0;
};

// Opens LevelFileName as file 1 and checks it; ends the run on failure.
void OpenLevelFile(Run& run);
// Reads the directory start, the file length and the directory image, and
// finds the levels and the first one's format; ends the run when that level
// is in the text format.
LevelDirectory ReadDirectoryImage(Run& run);
// Looks `lookup` up in the image. When the match is missing or misaligned,
// nothing is read and the entry is not usable; else the entry is read, and
// when it carries its own name the start and length lines are printed.
ResourceEntry FindResource(Run& run, const LevelDirectory& directory, const Lookup& lookup);
// Checks that the resource holds whole records inside the file, clear of the
// header and the directory, and prints the count line; ends the run with the
// resource-area message and the stop report otherwise. Returns the number of
// records.
int64_t CountRecords(Run& run, const LevelDirectory& directory, const ResourceEntry& entry,
                     const Lookup& lookup);
// In a file of several levels, the line that names the level edited and
// says how many the file holds; nothing for one level.
void ShowLevelEdited(Run& run, const LevelDirectory& directory);
// The trace "Current FilePos: " at row 2, column 55; the cursor returns to
// row TraceReturnRow, column 1.
void ShowFilePosition(Run& run);
// The trace's field for `position` (the bytes before the next one read or
// written), and where it stands.
inline constexpr int kTraceRow = 2, kTraceColumn = 55;
FieldParts FilePositionField(int64_t position);

}  // namespace lv
