#include "toolkit/levelfile.h"

#include <algorithm>

#include "toolkit/intcodec.h"

namespace lv {

namespace {

// "label", the value, the trailing blanks, the line end.
void PrintFigure(Console& console, std::string_view label, float value, int trailingBlanks) {
  console.PrintText(label, false);
  console.PrintNumber(value, false);
  console.PrintText(std::string(static_cast<size_t>(trailingBlanks), ' '), true);
}

[[noreturn]] void RefuseLevel(Run& run, std::string_view message) {
  run.console.PrintText(message, true);
  run.files.CloseAllFiles();
  EndRun();
}

// The entries that belong to a level after its marker: the binary
// format's, the Hexen format's scripts, the GL nodes a node builder adds
// (GL_MAP01, GL_VERT, ...) and the text format's.
bool BelongsToLevel(std::string_view name) {
  static constexpr std::string_view kNames[] = {"THINGS",   "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS",
                                                "SSECTORS", "NODES",    "SECTORS",  "REJECT",   "BLOCKMAP",
                                                "BEHAVIOR", "SCRIPTS",  "TEXTMAP",  "ZNODES",   "DIALOGUE"};
  if (name.starts_with("GL_")) return true;
  for (std::string_view known : kNames)
    if (name == known) return true;
  return false;
}

// An entry's name as the directory holds it, up to its first zero byte.
std::string_view NameOf(std::string_view entries, int64_t j) {
  const std::string_view field = entries.substr(static_cast<size_t>(16 * j + 8), 8);
  return field.substr(0, field.find('\0'));
}

uint32_t FieldOf(std::string_view entries, int64_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(entries[static_cast<size_t>(at + k)]);
  return value;
}

// The directory's entries as far as the file holds them whole, read in one
// read: never more than the file's bytes, whatever the header claims.
ByteString ReadEntries(Files& files, int64_t start, int64_t length, int64_t fileLength) {
  const int64_t held = std::clamp<int64_t>(std::min(length, fileLength - start), 0, length);
  ByteString entries(static_cast<size_t>(held - held % 16), '\0');
  const size_t got = files.ReadBlock(kLevelFile, start, entries.data(), entries.size());
  entries.resize(got - got % 16);
  return entries;
}

// Every level but its nodes: what an editor saves before the first node build.
bool WholeButItsNodes(const LevelEntries& level, const std::function<std::string_view(int64_t)>& name) {
  for (std::string_view needed : {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SECTORS", "REJECT", "BLOCKMAP"}) {
    bool found = false;
    for (int64_t j = level.first + 1; j < level.end && !found; ++j) found = name(j) == needed;
    if (!found) return false;
  }
  return true;
}

// The size of a resource's records in a level of `format`.
int64_t RecordSize(std::string_view name, LevelFormat format) {
  const bool hexen = format == LevelFormat::kHexen;
  if (name == "THINGS") return hexen ? 20 : 10;
  if (name == "LINEDEFS") return hexen ? 16 : 14;
  if (name == "SECTORS") return 26;
  return 4;
}

// The level's name in the lines that speak of one of several levels.
std::string Of(const LevelDirectory& directory, const LevelEntries& level, std::string_view what) {
  if (directory.levelCount < 2) return std::string(what);
  return level.name + "'s " + std::string(what);
}

// The name of entry j for the overlap message: in a file of several levels,
// the level's marker before it when it is one of a level's own entries.
std::string EntryLabel(const LevelDirectory& directory, int64_t j) {
  if (directory.levelCount < 2) return std::string(directory.EntryName(j));
  for (const LevelEntries& level : directory.levels)
    if (j > level.first && j < level.end) return level.name + "'s " + std::string(directory.EntryName(j));
  return std::string(directory.EntryName(j));
}

// Chooses the levels of this run as the options ask, and refuses a name the
// file does not hold and a level in the text format.
void ChooseLevels(Run& run, LevelDirectory& directory) {
  const std::string& wanted = run.options.levelName;
  if (run.options.allLevels) {
    directory.everyLevel = true;
    directory.toEdit = directory.levels;
  } else if (!wanted.empty()) {
    for (const LevelEntries& level : directory.levels)
      if (level.name == wanted && directory.toEdit.empty()) directory.toEdit = {level};
    if (directory.toEdit.empty()) {
      std::string held;
      for (const LevelEntries& level : directory.levels) held += (held.empty() ? "" : ", ") + level.name;
      RefuseLevel(run, "Error ** " + wanted + " is not in your PWAD, which holds " +
                           (held.empty() ? std::string("no level") : held) + ".");
    }
  } else if (!directory.levels.empty()) {
    directory.toEdit = {directory.levels.front()};
  }
  // Entries without a level marker: the lookups reach the whole directory.
  if (directory.toEdit.empty()) directory.toEdit = {LevelEntries{"", 0, directory.EntryCount()}};
  for (const LevelEntries& level : directory.toEdit)
    if (level.text) RefuseLevel(run, "Error ** " + level.name + " is in the text format (UDMF): I can't edit it!");
  for (const LevelEntries& level : directory.toEdit) run.record.EditedLevels.push_back(level.name);
  if (directory.levelCount >= 2) {
    run.record.LevelsEditedLine =
        directory.everyLevel ? "All " + std::to_string(directory.levelCount) + " levels of your PWAD are edited."
                             : "Only " + directory.toEdit.front().name + " is edited: your PWAD holds " +
                                   std::to_string(directory.levelCount) + " levels.";
  }
  SelectLevel(directory, directory.toEdit.front());
}

// A file of fewer than 11 entries that still holds a level: one without its
// nodes, or one in the text format (refused later, in the same words as in
// bigger files). The file's position stays where it is.
bool SmallLevelFile(Run& run) {
  Files& files = run.files;
  char fields[12] = {};
  if (files.ReadBlock(kLevelFile, 0, fields, 12) < 12) return false;
  const int64_t count = FieldOf(std::string_view(fields, 12), 4);
  const ByteString entries = ReadEntries(files, FieldOf(std::string_view(fields, 12), 8), 16 * count,
                                         files.FileLength(kLevelFile));
  auto name = [&entries](int64_t j) { return NameOf(entries, j); };
  for (const LevelEntries& level : FindLevels(static_cast<int64_t>(entries.size() / 16), name))
    if (level.text || WholeButItsNodes(level, name)) return true;
  return false;
}

}  // namespace

std::vector<LevelEntries> FindLevels(int64_t count, const std::function<std::string_view(int64_t)>& name) {
  std::vector<LevelEntries> levels;
  for (int64_t j = 0; j + 1 < count; ++j) {
    const std::string_view next = name(j + 1);
    if (next != "THINGS" && next != "TEXTMAP") continue;
    LevelEntries level{ByteString(name(j)), j, j + 1, LevelFormat::kDoom, next == "TEXTMAP"};
    if (level.text) {
      // A text-format level runs to its ENDMAP.
      while (level.end < count && name(level.end) != "ENDMAP") ++level.end;
      level.end = std::min(level.end + 1, count);
    } else {
      while (level.end < count && BelongsToLevel(name(level.end)) &&
             !(level.end + 1 < count && (name(level.end + 1) == "THINGS" || name(level.end + 1) == "TEXTMAP")))
        ++level.end;
    }
    for (int64_t k = j + 1; k < level.end; ++k)
      if (name(k) == "BEHAVIOR") level.format = LevelFormat::kHexen;
    levels.push_back(level);
    j = level.end - 1;
  }
  return levels;
}

bool HoldsEditedLevels(const std::vector<std::string>& before, const std::vector<std::string>& rebuilt,
                       const std::vector<ByteString>& edited) {
  auto levelsOf = [](const std::vector<std::string>& names) {
    return FindLevels(static_cast<int64_t>(names.size()),
                      [&names](int64_t j) { return std::string_view(names[static_cast<size_t>(j)]); });
  };
  auto holds = [](const std::vector<std::string>& names, int64_t from, int64_t to, std::string_view name) {
    return std::find(names.begin() + from, names.begin() + to, name) != names.begin() + to;
  };
  const std::vector<LevelEntries> levelsBefore = levelsOf(before), levelsAfter = levelsOf(rebuilt);
  bool marked = false;
  for (const ByteString& name : edited) {
    if (name.empty()) continue;
    marked = true;
    auto named = [&name](const LevelEntries& level) { return level.name == name; };
    const auto was = std::find_if(levelsBefore.begin(), levelsBefore.end(), named);
    const auto is = std::find_if(levelsAfter.begin(), levelsAfter.end(), named);
    if (is == levelsAfter.end()) return false;
    if (was == levelsBefore.end()) continue;
    for (int64_t j = was->first + 1; j < was->end; ++j) {
      const std::string& entry = before[static_cast<size_t>(j)];
      if (!entry.starts_with("GL_") && !holds(rebuilt, is->first + 1, is->end, entry)) return false;
    }
  }
  if (marked) return true;
  for (const std::string& entry : before)
    if (!holds(rebuilt, 0, static_cast<int64_t>(rebuilt.size()), entry)) return false;
  return true;
}

std::string_view LevelDirectory::EntryName(int64_t j) const { return NameOf(entries, j); }

void SelectLevel(LevelDirectory& directory, const LevelEntries& level) {
  directory.level = level;
  directory.format = level.format;
  directory.levelName = level.name;
}

void OpenLevelFile(Run& run) {
  Files& files = run.files;
  const ByteString& name = run.record.LevelFileName;
  // The typed name leads to the same host file for the whole run.
  files.KeepResolved(name);
  files.OpenBinaryFile(name, kLevelFile);
  if (files.FileLength(kLevelFile) == 0) {
    run.console.PrintText("The WAD name you have chosen doesn't exist!", true);
    files.CloseAllFiles();
    files.DeleteFiles(name);
    EndRun();
  }
  if (files.ReadBytes(kLevelFile, 4) != "PWAD") RefuseLevel(run, "The WAD name you have chosen is not a PWAD!");
  LongIntegerFromBytes(run, files.ReadBytes(kLevelFile, 4));
  PrintFigure(run.console, "Number of Directory Entries: ", run.record.DecodedLongInteger, 0);
  run.record.DirectoryEntryCount = run.record.DecodedLongInteger;
  if (run.record.DirectoryEntryCount < 11 && !SmallLevelFile(run)) {
    RefuseLevel(run, "The WAD you have chosen is not a standard level PWAD!");
  }
}

LevelDirectory ReadDirectoryImage(Run& run) {
  Files& files = run.files;
  Console& console = run.console;
  LevelDirectory directory;
  files.SeekFile(kLevelFile, 9);
  LongIntegerFromBytes(run, files.ReadBytes(kLevelFile, 4));
  PrintFigure(console, "Directory Start Pointer: ", run.record.DecodedLongInteger, 0);
  directory.DirectoryStart = run.record.DecodedLongIntegerExact;
  // The byte before the directory: a directory offset of 0 is no directory.
  files.SeekFile(kLevelFile, directory.DirectoryStart);
  directory.LevelFileLength = files.FileLength(kLevelFile);
  PrintFigure(console, "Length of WAD file: ", static_cast<float>(directory.LevelFileLength), 0);
  PrintFigure(console, "Length of Directory Listing(1): ",
              static_cast<float>(directory.LevelFileLength - int64_t{directory.DirectoryStart}), 0);
  float listing = run.record.DirectoryEntryCount * 16;
  PrintFigure(console, "Length of Directory Listing(2): ", listing, 0);
  // Any number of entries: 16 bytes each in memory, 1 MiB for 65,536. A
  // count the file cannot hold is a damaged header, not a directory.
  directory.DirectoryLength = static_cast<int64_t>(run.record.DirectoryEntryCount) * 16;
  if (int64_t{directory.DirectoryStart} + directory.DirectoryLength > directory.LevelFileLength)
    RefuseLevel(run, "Error ** The directory runs past the end of your PWAD!");
  directory.entries =
      ReadEntries(files, directory.DirectoryStart, directory.DirectoryLength, directory.LevelFileLength);
  directory.levels = FindLevels(directory.EntryCount(), [&directory](int64_t j) { return directory.EntryName(j); });
  directory.levelCount = static_cast<int64_t>(directory.levels.size());
  ChooseLevels(run, directory);
  return directory;
}

void CheckRewrittenResources(Run& run, const LevelDirectory& directory,
                             std::initializer_list<std::string_view> names) {
  const std::string_view entries = directory.entries;
  auto startOf = [entries](int64_t j) { return int64_t{FieldOf(entries, 16 * j)}; };
  auto endOf = [entries](int64_t j) { return int64_t{FieldOf(entries, 16 * j)} + FieldOf(entries, 16 * j + 4); };
  // The entries the passes will rewrite, each with its level; those that
  // are not whole records inside the file are refused by their own pass,
  // before it writes, and rewrite nothing.
  struct Rewritten {
    int64_t index;
    const LevelEntries* level;
    bool written;
  };
  std::vector<Rewritten> rewritten;
  for (const LevelEntries& level : directory.toEdit) {
    for (std::string_view name : names) {
      int64_t j = level.name.empty() ? level.first : level.first + 1;
      while (j < level.end && directory.EntryName(j) != name) ++j;
      if (j == level.end) {
        const std::string what = directory.levelCount < 2 ? "the " + std::string(name) : Of(directory, level, name);
        run.console.PrintText("Error ** I can't find " + what + " entry!", true);
        run.files.CloseAllFiles();
        EndRun();
      }
      const int64_t length = endOf(j) - startOf(j);
      rewritten.push_back({j, &level, length > 0 && endOf(j) <= directory.LevelFileLength &&
                                          length % RecordSize(name, level.format) == 0});
    }
  }
  // Bytes shared with other data would be rewritten for it too.
  for (const Rewritten& r : rewritten) {
    if (!r.written) continue;
    const int64_t start = startOf(r.index), end = endOf(r.index);
    auto overlaps = [start, end](int64_t from, int64_t to) { return from < to && from < end && start < to; };
    auto leftToItsPass = [&rewritten](int64_t k) {
      return std::any_of(rewritten.begin(), rewritten.end(), [k](const Rewritten& o) { return o.index == k && !o.written; });
    };
    std::string other;
    if (overlaps(0, 12)) other = "the header";
    if (overlaps(directory.DirectoryStart, int64_t{directory.DirectoryStart} + directory.DirectoryLength))
      other = "the directory";
    for (int64_t k = 0; k < directory.EntryCount() && other.empty(); ++k)
      if (k != r.index && overlaps(startOf(k), endOf(k)) && !leftToItsPass(k)) other = EntryLabel(directory, k);
    if (!other.empty()) {
      const std::string name(directory.EntryName(r.index));
      run.console.PrintText("Error ** " + Of(directory, *r.level, name) + " shares its bytes with " + other + "!", true);
      run.files.CloseAllFiles();
      EndRun();
    }
  }
}

void EditEachLevel(Run& run, LevelDirectory& directory, void (*passes)(Run&, const LevelDirectory&)) {
  Console& console = run.console;
  const int row = console.screen().row;
  SavedRows before;
  console.SaveRows(row, kScreenRows, before);
  for (size_t k = 0; k < directory.toEdit.size(); ++k) {
    if (k > 0) {
      console.RestoreRows(before);
      console.MoveCursor(row, 1);
    }
    SelectLevel(directory, directory.toEdit[k]);
    passes(run, directory);
  }
}

ResourceEntry FindResource(Run& run, const LevelDirectory& directory, const Lookup& lookup) {
  ResourceEntry entry;
  const LevelEntries& level = directory.level;
  // The level's own entries, after its marker: no lookup reaches another level.
  for (int64_t j = level.name.empty() ? level.first : level.first + 1; j < level.end && entry.index < 0; ++j)
    if (directory.EntryName(j) == lookup.entryName) entry.index = j;
  if (entry.index < 0) return entry;
  entry.usable = true;
  Files& files = run.files;
  files.SeekFile(kLevelFile, int64_t{directory.DirectoryStart} + 16 * entry.index + 1);
  LongIntegerFromBytes(run, files.ReadBytes(kLevelFile, 4));
  PrintFigure(run.console, lookup.startLabel, run.record.DecodedLongInteger, lookup.startBlanks);
  entry.ResourceStart = run.record.DecodedLongIntegerExact;
  LongIntegerFromBytes(run, files.ReadBytes(kLevelFile, 4));
  PrintFigure(run.console, lookup.lengthLabel, run.record.DecodedLongInteger, lookup.lengthBlanks);
  entry.ResourceLength = run.record.DecodedLongIntegerExact;
  return entry;
}

int64_t CountRecords(Run& run, const LevelDirectory& directory, const ResourceEntry& entry, const Lookup& lookup) {
  // Records that are not whole, that would run past the end of the file, or
  // that lie over the header or the directory stop the run before a pass
  // writes anything: the file never grows, and the directory is never
  // rewritten.
  const int64_t start = entry.ResourceStart;
  const int64_t end = start + entry.ResourceLength;
  const int64_t directoryStart = directory.DirectoryStart;
  bool whole = entry.ResourceLength % lookup.recordSize == 0;
  // No records: nothing is read or written, wherever the offset points.
  bool inside = start == end || end <= directory.LevelFileLength;
  bool clear = start == end || (start >= 12 && (end <= directoryStart || start >= directoryStart + directory.DirectoryLength));
  if (!whole || !inside || !clear) {
    run.console.PrintText("Error ** There is slight prob with the resource area...[gulp!]", true);
    StopRun();
  }
  int64_t count = entry.ResourceLength / lookup.recordSize;
  PrintFigure(run.console, lookup.countLabel, static_cast<float>(count), lookup.countBlanks);
  return count;
}

void ShowLevelEdited(Run& run, const LevelDirectory& directory) {
  if (directory.levelCount < 2) return;
  if (!directory.everyLevel) {
    run.console.PrintText(run.record.LevelsEditedLine, true);
    return;
  }
  int64_t number = 1;
  while (number < directory.levelCount && directory.levels[static_cast<size_t>(number - 1)].first != directory.level.first)
    ++number;
  run.console.PrintText(directory.levelName + " is edited: level " + std::to_string(number) + " of the " +
                            std::to_string(directory.levelCount) + " your PWAD holds.",
                        true);
}

FieldParts FilePositionField(int64_t position) { return {"Current FilePos: ", FieldNumber::Whole(position)}; }

void ShowFilePosition(Run& run) {
  run.console.ShowField(kTraceRow, kTraceColumn, FilePositionField(run.files.FilePosition(kLevelFile)),
                        run.TraceReturnRow, 1);
}

}  // namespace lv
