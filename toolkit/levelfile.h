#pragma once
// Opening and checking the level file, its directory image, finding
// resources by name, counting records and the file-position trace.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/run.h"

namespace lv {

// The record layouts of a level: Doom's, or Hexen's (things of 20 bytes,
// linedefs of 16, a BEHAVIOR entry among the level's entries).
enum class LevelFormat : uint8_t { kDoom, kHexen };

// One level of the file: its marker and the entries that follow it up to
// the next level's marker or the first entry that belongs to no level.
struct LevelEntries {
  ByteString name;     // the marker's name; "" for entries without a marker
  int64_t first = 0;   // the marker's index (the first entry without one)
  int64_t end = 0;     // one past the level's last entry
  LevelFormat format = LevelFormat::kDoom;
  bool text = false;   // TEXTMAP after the marker: the text format (UDMF)
};

// The levels among `count` directory entries named name(0), name(1), ...:
// an entry followed by THINGS, or by TEXTMAP in the text format, is a
// level's marker; a BEHAVIOR entry among a level's own entries makes it a
// Hexen-format level.
std::vector<LevelEntries> FindLevels(int64_t count, const std::function<std::string_view(int64_t)>& name);

// True when a node builder's output, whose entries are named `rebuilt`,
// holds each level named in `edited` of the file whose entries were named
// `before`: its marker and, among the marker's own entries, every entry the
// level had but its GL nodes (GL_...), which a node builder may drop or
// build anew. Without levels, the output must hold every entry the file had.
bool HoldsEditedLevels(const std::vector<std::string>& before, const std::vector<std::string>& rebuilt,
                       const std::vector<ByteString>& edited);

// What the flow keeps of the level's directory for its passes.
struct LevelDirectory {
  uint32_t DirectoryStart = 0;    // 0-based offset of the directory, exact
  int64_t LevelFileLength = 0;
  int64_t DirectoryLength = 0;    // DirectoryEntryCount x 16 bytes
  ByteString entries;             // the entries the file holds whole, 16 bytes each
  std::vector<LevelEntries> levels;  // every level, in directory order
  std::vector<LevelEntries> toEdit;  // the levels this run edits, in order
  // The level the lookups reach now (SelectLevel): the whole directory when
  // the file holds no level marker.
  LevelEntries level;
  LevelFormat format = LevelFormat::kDoom;  // that level's
  ByteString levelName;                     // its marker, "" without one
  int64_t levelCount = 0;                   // how many levels the file holds
  bool everyLevel = false;                  // --all-levels

  int64_t EntryCount() const { return static_cast<int64_t>(entries.size() / 16); }
  // Entry j's name, without the zero bytes that pad it.
  std::string_view EntryName(int64_t j) const;
};

// Makes `level` the one the lookups reach.
void SelectLevel(LevelDirectory& directory, const LevelEntries& level);

// One row of the table of lookups.
struct Lookup {
  std::string_view entryName;     // the entry looked for among the level's own
  std::string_view startLabel;
  int startBlanks;
  std::string_view lengthLabel;
  int lengthBlanks;
  int recordSize;
  std::string_view countLabel;
  int countBlanks;
};

inline constexpr Lookup kVertexesLookup{.entryName = "VERTEXES",
                                        .startLabel = "Start of resource VERTEXES: ",
                                        .startBlanks = 0,
                                        .lengthLabel = "Length of resource VERTEXES: ",
                                        .lengthBlanks = 0,
                                        .recordSize = 4,
                                        .countLabel = "Number of Vertices: ",
                                        .countBlanks = 0};
inline constexpr Lookup kThingsLookup{.entryName = "THINGS",
                                      .startLabel = "Start of resource THINGS: ",
                                      .startBlanks = 9,
                                      .lengthLabel = "Length of resource THINGS: ",
                                      .lengthBlanks = 9,
                                      .recordSize = 10,
                                      .countLabel = "Number of Things: ",
                                      .countBlanks = 10};
inline constexpr Lookup kLinedefsLookup{.entryName = "LINEDEFS",
                                        .startLabel = "Start of resource LINEDEFS: ",
                                        .startBlanks = 16,
                                        .lengthLabel = "Length of resource LINEDEFS: ",
                                        .lengthBlanks = 17,
                                        .recordSize = 14,
                                        .countLabel = "Number of Linedefs: ",
                                        .countBlanks = 13};
inline constexpr Lookup kSectorsLookup{.entryName = "SECTORS",
                                       .startLabel = "Start of resource SECTORS: ",
                                       .startBlanks = 9,
                                       .lengthLabel = "Length of resource SECTORS: ",
                                       .lengthBlanks = 9,
                                       .recordSize = 26,
                                       .countLabel = "Number of Sectors: ",
                                       .countBlanks = 10};
// Hexen-format things (20 bytes) and linedefs (16 bytes), with the same lines.
constexpr Lookup WithRecordSize(Lookup lookup, int recordSize) {
  lookup.recordSize = recordSize;
  return lookup;
}
inline constexpr Lookup kHexenThingsLookup = WithRecordSize(kThingsLookup, 20);
inline constexpr Lookup kHexenLinedefsLookup = WithRecordSize(kLinedefsLookup, 16);

// A directory entry found by FindResource.
struct ResourceEntry {
  int64_t index = -1;      // of the entry in the directory, -1 when the level has none
  bool usable = false;     // found, and its fields read
  uint32_t ResourceStart = 0;
  uint32_t ResourceLength = 0;
};

// Opens LevelFileName as file 1 and checks it; ends the run on failure.
void OpenLevelFile(Run& run);
// Reads the directory start, the file length and the directory, finds the
// levels and chooses those the run edits (the first, the one --level names,
// or every one with --all-levels), the first of them selected. Ends the run
// when a level named is not in the file or a level chosen is in the text
// format.
LevelDirectory ReadDirectoryImage(Run& run);
// Checks, before anything is written, every resource named in `names` of
// every level the run edits: each must be among its level's own entries,
// and its bytes must be no other entry's, nor the header's or the
// directory's. Ends the run with a line that says what is wrong otherwise.
void CheckRewrittenResources(Run& run, const LevelDirectory& directory, std::initializer_list<std::string_view> names);
// Runs `passes` on each level the run edits, in turn. Each level after the
// first starts from the screen as it was before the first one's passes, so
// that every level is shown as a file's only level is.
void EditEachLevel(Run& run, LevelDirectory& directory, void (*passes)(Run&, const LevelDirectory&));
// Looks `lookup` up among the selected level's own entries. When the level
// has none of that name nothing is read and the entry is not usable; else
// the entry is read and the start and length lines are printed.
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
