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

void PrintRecordLines(Run& run, const RecordPass& pass, std::string_view record, int64_t i, int64_t count) {
  pass.printRecordLine(run, record, i);
  run.console.PrintItems({"Progress: ", NumberItem(static_cast<float>(i * 100 / count)).text(), pass.progressSuffix},
                         true);
}

}  // namespace

void RunRecordPass(Run& run, const LevelDirectory& directory, const RecordPass& pass) {
  Files& files = run.files;
  ResourceEntry entry = FindResource(run, directory, pass.lookup);
  if (!entry.usable) {
    run.console.PrintText("Error ** I can't find the " + std::string(pass.lookup.entryName) + " entry!", true);
    files.CloseAllFiles();
    EndRun();
  }
  int64_t count = CountRecords(run, directory, entry, pass.lookup);
  const int64_t size = pass.lookup.recordSize;
  int64_t position = int64_t{entry.ResourceStart} + 1;
  files.SeekFile(kLevelFile, position);
  ShowFilePosition(run);
  for (int64_t i = 1; i <= count; ++i, position += size) {
    ByteString record = files.ReadBytes(kLevelFile, 4);
    ShowFilePosition(run);
    files.SeekFile(kLevelFile, position);
    ShowFilePosition(run);
    switch (pass.shape) {
      case PassShape::kLinesBetweenWrites:
        files.WriteBytes(kLevelFile, pass.newFirstField(run, record));
        ShowFilePosition(run);
        PrintRecordLines(run, pass, record, i, count);
        files.WriteBytes(kLevelFile, pass.newSecondField(run, record));
        ShowFilePosition(run);
        break;
      case PassShape::kLinesAfterWrites:
        files.WriteBytes(kLevelFile, pass.newFirstField(run, record));
        ShowFilePosition(run);
        files.WriteBytes(kLevelFile, pass.newSecondField(run, record));
        ShowFilePosition(run);
        PrintRecordLines(run, pass, record, i, count);
        files.SeekFile(kLevelFile, position + size);
        break;
      case PassShape::kFieldsSwapped:
        files.WriteBytes(kLevelFile, pass.newFirstField(run, record));
        files.WriteBytes(kLevelFile, pass.newSecondField(run, record));
        files.SeekFile(kLevelFile, position + size);
        ShowFilePosition(run);
        PrintRecordLines(run, pass, record, i, count);
        break;
    }
  }
  if (pass.eraseTraceAfter) {
    run.console.MoveCursor(2, 55);
    run.console.PrintText(std::string(20, ' '), true);
    run.console.MoveCursor(15, 1);
  }
}

void RunVertexPass(Run& run, const LevelDirectory& directory,
                   const std::function<double(Run&, std::string_view)>& newX,
                   const std::function<ByteString(Run&, std::string_view)>& newSecondField) {
  double x = 0;
  RecordPass pass{kVertexesLookup, PassShape::kLinesBetweenWrites,
                  [&](Run& r, std::string_view record) {
                    x = newX(r, record);
                    return EncodeField(r, x);
                  },
                  newSecondField,
                  [&x](Run& r, std::string_view record, int64_t) { PrintVertexLine(r, x, record); },
                  "%", true};
  RunRecordPass(run, directory, pass);
}

ByteString EncodeField(Run& run, double value) {
  IntegerToBytes(run, value);
  return run.record.EncodedInteger;
}

void PrintVertexLine(Run& run, double newX, std::string_view record) {
  IntegerFromBytes(run, record.substr(2));
  run.console.PrintItems({"Vertice: ", NumberItem(static_cast<float>(newX * -1)).text(), ",",
                          NumberItem(run.record.DecodedInteger).text(), Blanks(15)},
                         true);
}

void RunNumberedPass(Run& run, const LevelDirectory& directory, const Lookup& lookup, PassShape shape,
                     const std::function<ByteString(Run&, std::string_view)>& newFirstField,
                     const std::function<ByteString(Run&, std::string_view)>& newSecondField,
                     std::string_view label, int blanks) {
  auto recordLine = [label, blanks](Run& r, std::string_view, int64_t i) {
    r.console.PrintItems({label, NumberItem(static_cast<float>(i)).text(), Blanks(blanks)}, true);
  };
  RunRecordPass(run, directory, RecordPass{lookup, shape, newFirstField, newSecondField, recordLine, "%       ", false});
}

}  // namespace lv
