#pragma once
// The record loop that every pass of both programs runs: look the resource
// up, count its records, then rewrite the first two fields of each record in
// place while the record line, the progress line and the trace show it.

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/levelfile.h"
#include "toolkit/run.h"

namespace lv {

// Where a pass prints its two lines and traces, record by record.
enum class PassShape {
  // read, seek back, write field 0, lines, write field 1 (vertex passes)
  kLinesBetweenWrites,
  // read, seek back, write field 0, write field 1, lines, seek to the next record untraced
  kLinesAfterWrites,
  // read, seek back, write both fields untraced, seek to the next record, lines
  kFieldsSwapped,
};

struct PassLayout {
  const Lookup& lookup;
  PassShape shape;
  std::string_view progressSuffix;  // printed after the percentage (a literal)
  bool eraseTraceAfter;             // vertex passes wipe the trace when done
};

// The two bytes IntegerToBytes gives for `value` (a view of the run record's
// EncodedInteger).
std::string_view EncodeField(Run& run, double value);
// The vertex line: "Vertice: ", the new X negated (before the 16-bit limit),
// ",", the Y as read from the record, 15 blanks.
void PrintVertexLine(Run& run, double newX, std::string_view record);
// "label", the record number i and `blanks` blanks. The record and progress
// lines are console fields: `label` and `suffix` are literals.
void PrintNumberedLine(Run& run, std::string_view label, int64_t i, int blanks);

// Runs a pass. The three callables are called once per record with the run
// and the record's first four bytes:
//   newFirstField(run, record), newSecondField(run, record): the new bytes of
//     the field at offset 0 and at offset 2, called right before each is
//     written (a view that stays valid until the next field is made);
//   printRecordLine(run, record, i): prints the record line of record i.
template <class NewFirst, class NewSecond, class RecordLine>
void RunRecordPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, NewFirst&& newFirstField,
                   NewSecond&& newSecondField, RecordLine&& printRecordLine);

// A vertex pass: `newX(run, record)` gives the new value of the field at
// offset 0 (shown negated in the record line), `newSecondField` the bytes of
// the one at 2. The trace is wiped when the pass is done.
template <class NewX, class NewSecond>
void RunVertexPass(Run& run, const LevelDirectory& directory, NewX&& newX, NewSecond&& newSecondField) {
  double x = 0;
  RunRecordPass(
      run, directory, PassLayout{kVertexesLookup, PassShape::kLinesBetweenWrites, "%", true},
      [&](Run& r, std::string_view record) {
        x = newX(r, record);
        return EncodeField(r, x);
      },
      newSecondField, [&x](Run& r, std::string_view record, int64_t) { PrintVertexLine(r, x, record); });
}

// A pass whose record line is "label", the record number and `blanks`
// blanks, and whose progress line ends in "%" and 7 blanks.
template <class NewFirst, class NewSecond>
void RunNumberedPass(Run& run, const LevelDirectory& directory, const Lookup& lookup, PassShape shape,
                     NewFirst&& newFirstField, NewSecond&& newSecondField, std::string_view label, int blanks) {
  RunRecordPass(run, directory, PassLayout{lookup, shape, "%       ", false}, newFirstField, newSecondField,
                [label, blanks](Run& r, std::string_view, int64_t i) { PrintNumberedLine(r, label, i, blanks); });
}

// The parts of the loop that do not depend on the fields.
namespace pass {
// Finds and counts the resource, seeks to its first record and traces;
// returns the number of records.
int64_t Begin(Run& run, const LevelDirectory& directory, const Lookup& lookup);
// The progress line: "Progress: ", the percentage and `suffix`.
void PrintProgressLine(Run& run, int64_t percent, std::string_view suffix);
void End(Run& run, const PassLayout& layout);

// i * 100 / count for i = 1, 2, ... in turn, without a division per record.
class Percentage {
 public:
  explicit Percentage(int64_t count) : count_(count) {}
  int64_t Next() {
    remainder_ += 100;
    while (remainder_ >= count_) {
      remainder_ -= count_;
      ++percent_;
    }
    return percent_;
  }

 private:
  int64_t count_;
  int64_t percent_ = 0;
  int64_t remainder_ = 0;  // 100 * i - percent_ * count_
};
}  // namespace pass

template <class NewFirst, class NewSecond, class RecordLine>
void RunRecordPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, NewFirst&& newFirstField,
                   NewSecond&& newSecondField, RecordLine&& printRecordLine) {
  Files& files = run.files;
  const int64_t count = pass::Begin(run, directory, layout.lookup);
  const int64_t size = layout.lookup.recordSize;
  int64_t position = files.FilePosition(kLevelFile) + 1;
  pass::Percentage percentage(count);
  auto printLines = [&](std::string_view record, int64_t i) {
    printRecordLine(run, record, i);
    pass::PrintProgressLine(run, percentage.Next(), layout.progressSuffix);
  };
  for (int64_t i = 1; i <= count; ++i, position += size) {
    char bytes[4];
    const std::string_view record(bytes, files.ReadInto(kLevelFile, bytes, sizeof bytes));
    ShowFilePosition(run);
    files.SeekFile(kLevelFile, position);
    ShowFilePosition(run);
    switch (layout.shape) {
      case PassShape::kLinesBetweenWrites:
        files.WriteBytes(kLevelFile, newFirstField(run, record));
        ShowFilePosition(run);
        printLines(record, i);
        files.WriteBytes(kLevelFile, newSecondField(run, record));
        ShowFilePosition(run);
        break;
      case PassShape::kLinesAfterWrites:
        files.WriteBytes(kLevelFile, newFirstField(run, record));
        ShowFilePosition(run);
        files.WriteBytes(kLevelFile, newSecondField(run, record));
        ShowFilePosition(run);
        printLines(record, i);
        files.SeekFile(kLevelFile, position + size);
        break;
      case PassShape::kFieldsSwapped:
        files.WriteBytes(kLevelFile, newFirstField(run, record));
        files.WriteBytes(kLevelFile, newSecondField(run, record));
        files.SeekFile(kLevelFile, position + size);
        ShowFilePosition(run);
        printLines(record, i);
        break;
    }
  }
  pass::End(run, layout);
}

}  // namespace lv
