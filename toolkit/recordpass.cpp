#include "toolkit/recordpass.h"

#include <string>

#include "toolkit/intcodec.h"

namespace lv {

namespace {

// `count` blanks, for the ends of the record lines.
std::string_view Blanks(int count) {
  static constexpr std::string_view kBlanks = "                                ";
  return kBlanks.substr(0, static_cast<size_t>(count));
}

}  // namespace

namespace pass {

int64_t Begin(Run& run, const LevelDirectory& directory, const PassLayout& layout) {
  const Lookup& lookup = layout.lookup;
  ResourceEntry entry = FindResource(run, directory, lookup);
  if (!entry.usable) {
    run.console.PrintText("Error ** I can't find the " + std::string(lookup.entryName) + " entry!", true);
    run.files.CloseAllFiles();
    EndRun();
  }
  int64_t count = CountRecords(run, directory, entry, lookup);
  // Below the last lookup's lines no record line ever reaches.
  if (layout.namesLevel) ShowLevelEdited(run, directory);
  run.files.SeekFile(kLevelFile, int64_t{entry.ResourceStart} + 1 + layout.fieldOffset);
  ShowFilePosition(run);
  return count;
}

void StopShortRecord(Run& run) {
  // Below the record and progress lines of the last record done.
  run.console.MoveCursor(run.TraceReturnRow + 2, 1);
  run.console.PrintText("Error ** The WAD got shorter while I was working on it!", true);
  StopRun();
}

void PrintProgressLine(Run& run, int64_t percent, std::string_view suffix) {
  run.console.PrintField({"Progress: ", FieldNumber::Number(static_cast<float>(percent)), {}, {}, suffix});
}

void End(Run& run, const PassLayout& layout) {
  if (layout.eraseTraceAfter) {
    run.console.MoveCursor(2, 55);
    run.console.PrintText(std::string(20, ' '), true);
    run.console.MoveCursor(15, 1);
  }
}

}  // namespace pass

std::string_view EncodeField(Run& run, double value) {
  IntegerToBytes(run, value);
  return run.record.EncodedInteger;
}

void PrintVertexLine(Run& run, const PassLayout& layout, double newX, std::string_view record) {
  IntegerFromBytes(run, record.substr(2, 2));
  run.console.PrintField({layout.recordLabel, FieldNumber::Number(static_cast<float>(newX * -1)), ",",
                          FieldNumber::Number(run.record.DecodedInteger), Blanks(layout.recordBlanks)});
}

void PrintNumberedLine(Run& run, const PassLayout& layout, int64_t i) {
  run.console.PrintField(
      {layout.recordLabel, FieldNumber::Number(static_cast<float>(i)), {}, {}, Blanks(layout.recordBlanks)});
}

}  // namespace lv
