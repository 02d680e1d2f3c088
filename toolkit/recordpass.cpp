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

int64_t Begin(Run& run, const LevelDirectory& directory, const Lookup& lookup) {
  ResourceEntry entry = FindResource(run, directory, lookup);
  if (!entry.usable) {
    run.console.PrintText("Error ** I can't find the " + std::string(lookup.entryName) + " entry!", true);
    run.files.CloseAllFiles();
    EndRun();
  }
  int64_t count = CountRecords(run, directory, entry, lookup);
  run.files.SeekFile(kLevelFile, int64_t{entry.ResourceStart} + 1);
  ShowFilePosition(run);
  return count;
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

void PrintVertexLine(Run& run, double newX, std::string_view record) {
  IntegerFromBytes(run, record.substr(2));
  run.console.PrintField({"Vertice: ", FieldNumber::Number(static_cast<float>(newX * -1)), ",",
                          FieldNumber::Number(run.record.DecodedInteger), Blanks(15)});
}

void PrintNumberedLine(Run& run, std::string_view label, int64_t i, int blanks) {
  run.console.PrintField({label, FieldNumber::Number(static_cast<float>(i)), {}, {}, Blanks(blanks)});
}

}  // namespace lv
