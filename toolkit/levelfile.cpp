#include "toolkit/levelfile.h"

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

// True when an entry's 8-byte name field holds `name`, zero-padded.
bool NameFieldHolds(std::string_view field, std::string_view name) {
  if (field.size() != 8) return false;
  for (size_t k = 0; k < 8; ++k)
    if (field[k] != (k < name.size() ? name[k] : '\0')) return false;
  return true;
}

// The directory as far as the file holds it: the image without the byte
// before the directory, and with the directory's last byte, which the image
// lacks, read from the file.
ByteString WholeDirectory(Run& run, const LevelDirectory& directory) {
  const ByteString& image = directory.DirectoryImage;
  ByteString entries = image.empty() ? ByteString() : image.substr(1);
  if (directory.DirectoryLength > 0 && static_cast<int64_t>(image.size()) == directory.DirectoryLength) {
    run.files.SeekFile(kLevelFile, int64_t{directory.DirectoryStart} + directory.DirectoryLength);
    entries += run.files.ReadBytes(kLevelFile, 1);
  }
  return entries;
}

// Finds the levels in the directory: an entry followed by THINGS, or by
// TEXTMAP in the text format, is a level's marker. The first level is the
// one the lookups reach; a BEHAVIOR entry among its own entries (up to the
// next marker) makes it a Hexen-format level. A first level in the text
// format has no records to rewrite: the run ends before any write.
void ReadLevels(Run& run, LevelDirectory& directory) {
  const ByteString entries = WholeDirectory(run, directory);
  const size_t count = entries.size() / 16;
  auto name = [&entries](size_t j) { return std::string_view(entries).substr(16 * j + 8, 8); };
  size_t first = 0, next = count;  // the first level's entries
  bool text = false;
  for (size_t j = 0; j + 1 < count; ++j) {
    const bool things = NameFieldHolds(name(j + 1), "THINGS"), textMap = NameFieldHolds(name(j + 1), "TEXTMAP");
    if (!things && !textMap) continue;
    if (directory.levelCount == 0) {
      first = j + 1;
      text = textMap;
      const std::string_view marker = name(j);
      directory.levelName = ByteString(marker.substr(0, marker.find('\0')));
    } else if (directory.levelCount == 1) {
      next = j;
    }
    ++directory.levelCount;
  }
  if (text) RefuseLevel(run, "Error ** " + directory.levelName + " is in the text format (UDMF): I can't edit it!");
  for (size_t j = first; j < next; ++j)
    if (NameFieldHolds(name(j), "BEHAVIOR")) directory.format = LevelFormat::kHexen;
}

}  // namespace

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
  if (run.record.DirectoryEntryCount < 11) RefuseLevel(run, "The WAD you have chosen is not a standard level PWAD!");
}

LevelDirectory ReadDirectoryImage(Run& run) {
  Files& files = run.files;
  Console& console = run.console;
  LevelDirectory directory;
  files.SeekFile(kLevelFile, 9);
  LongIntegerFromBytes(run, files.ReadBytes(kLevelFile, 4));
  PrintFigure(console, "Directory Start Pointer: ", run.record.DecodedLongInteger, 0);
  directory.DirectoryStart = run.record.DecodedLongIntegerExact;
  // One byte before the directory: the image and FindResource both count on it.
  files.SeekFile(kLevelFile, directory.DirectoryStart);
  directory.LevelFileLength = files.FileLength(kLevelFile);
  PrintFigure(console, "Length of WAD file: ", static_cast<float>(directory.LevelFileLength), 0);
  PrintFigure(console, "Length of Directory Listing(1): ",
              static_cast<float>(directory.LevelFileLength - int64_t{directory.DirectoryStart}), 0);
  float listing = run.record.DirectoryEntryCount * 16;
  PrintFigure(console, "Length of Directory Listing(2): ", listing, 0);
  directory.DirectoryLength = WholeNumber16(listing);
  directory.DirectoryImage = files.ReadBytes(kLevelFile, directory.DirectoryLength);
  ReadLevels(run, directory);
  return directory;
}

ResourceEntry FindResource(Run& run, const LevelDirectory& directory, const Lookup& lookup) {
  ResourceEntry entry;
  entry.match = FindText(directory.DirectoryImage, lookup.text);
  // Name fields start at image index 16 j + 10; anything else is a stray
  // match. The entry reached must lie inside the directory, whose last byte
  // is image index DirectoryLength + 1, and carry its own name.
  if (entry.match < 10 || (entry.match - 10) % 16 != 0) return entry;
  const int64_t nameAt = entry.match + lookup.shift;
  if (nameAt + 7 > directory.DirectoryLength + 1) return entry;
  Files& files = run.files;
  ByteString name = MiddleChars(directory.DirectoryImage, nameAt, 8);
  if (name.size() < 8) {
    // The image lacks the directory's last byte: read what is missing.
    files.SeekFile(kLevelFile, int64_t{directory.DirectoryStart} + nameAt - 1 + static_cast<int64_t>(name.size()));
    name += files.ReadBytes(kLevelFile, 8 - static_cast<int64_t>(name.size()));
  }
  if (!NameFieldHolds(name, lookup.entryName)) return entry;
  entry.usable = true;
  files.SeekFile(kLevelFile, entry.match - 9 + int64_t{directory.DirectoryStart} + lookup.shift);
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
  run.console.PrintText("Only " + directory.levelName + " is edited: your PWAD holds " +
                            std::to_string(directory.levelCount) + " levels.",
                        true);
}

FieldParts FilePositionField(int64_t position) { return {"Current FilePos: ", FieldNumber::Whole(position)}; }

void ShowFilePosition(Run& run) {
  run.console.ShowField(kTraceRow, kTraceColumn, FilePositionField(run.files.FilePosition(kLevelFile)),
                        run.TraceReturnRow, 1);
}

}  // namespace lv
