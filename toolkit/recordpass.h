#pragma once
// The record loop that every pass of both programs runs: look the resource
// up, count its records, then rewrite two or three adjacent fields of each
// record in place while the record line, the progress line and the trace
// show it.

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/levelfile.h"
#include "toolkit/run.h"

namespace lv {

// Where a pass prints its two lines and traces, record by record.
enum class PassShape {
  // read, seek back, write field 0, lines, write the others (vertex passes)
  kLinesBetweenWrites,
  // read, seek back, write the fields, lines, seek to the next record untraced
  kLinesAfterWrites,
  // read, seek back, write the fields untraced, seek to the next record, lines
  kFieldsSwapped,
};

// What a pass rewrites in a level of one format, and how it shows it.
struct PassLayout {
  const Lookup& lookup;             // the resource, its record size and figure lines
  int fieldOffset;                  // of the first field rewritten, in the record
  int fieldCount;                   // adjacent 2-byte fields rewritten: 2 or 3
  std::string_view recordLabel;     // the record line: the label, the record's
  int recordBlanks;                 //   figures, then this many blanks
  std::string_view progressSuffix;  // printed after the percentage (a literal)
  PassShape shape;
  bool eraseTraceAfter;             // vertex passes wipe the trace when done
  bool namesLevel;                  // the run's last lookup: the line naming the level follows it
};

inline constexpr int kMaxPassFields = 3;

// The two bytes IntegerToBytes gives for `value` (a view of the run record's
// EncodedInteger).
std::string_view EncodeField(Run& run, double value);
// The vertex line: the label, the new X negated (before the 16-bit limit),
// ",", the Y as read from the record, the blanks.
void PrintVertexLine(Run& run, const PassLayout& layout, double newX, std::string_view record);
// The label, the record number i and the blanks. The record and progress
// lines are console fields: the label and the suffix are literals.
void PrintNumberedLine(Run& run, const PassLayout& layout, int64_t i);

// Runs a pass. The callables are called once per record (newField once per
// field) with the run and the record's fields as read, 2 bytes each:
//   newField(run, record, k): the new bytes of field k (0 at fieldOffset),
//     called right before it is written (a view that stays valid until the
//     next field is made);
//   printRecordLine(run, record, i): prints the record line of record i.
// A Ctrl+C while a record is rewritten ends the run once the record is done.
template <class NewField, class RecordLine>
void RunRecordPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, NewField&& newField,
                   RecordLine&& printRecordLine);

// A vertex pass: `newX(run, record)` gives the new value of field 0 (shown
// negated in the record line), `newField` the bytes of the others. The trace
// is wiped when the pass is done.
template <class NewX, class NewField>
void RunVertexPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, NewX&& newX,
                   NewField&& newField) {
  double x = 0;
  RunRecordPass(
      run, directory, layout,
      [&](Run& r, std::string_view record, int k) {
        if (k != 0) return newField(r, record, k);
        x = newX(r, record);
        return EncodeField(r, x);
      },
      [&x, &layout](Run& r, std::string_view record, int64_t) { PrintVertexLine(r, layout, x, record); });
}

// A pass whose record line is the label, the record number and the blanks.
template <class NewField>
void RunNumberedPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, NewField&& newField) {
  RunRecordPass(run, directory, layout, newField,
                [&layout](Run& r, std::string_view, int64_t i) { PrintNumberedLine(r, layout, i); });
}

// The parts of the loop that do not depend on the fields.
namespace pass {
// Finds and counts the resource, names the level after the run's last
// lookup, seeks to the first record's fields and traces; returns the number
// of records.
int64_t Begin(Run& run, const LevelDirectory& directory, const PassLayout& layout);
// A record that the file no longer holds whole (another program cut the
// level short): the message and the stop report, before any of it is written.
[[noreturn]] void StopShortRecord(Run& run);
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

// Holds Ctrl+C back from the console's changes while a record loop runs.
class HeldBreaks {
 public:
  explicit HeldBreaks(Console& console) : console_(console) { console_.HoldBreaks(true); }
  ~HeldBreaks() { console_.HoldBreaks(false); }
  HeldBreaks(const HeldBreaks&) = delete;
  HeldBreaks& operator=(const HeldBreaks&) = delete;

 private:
  Console& console_;
};
}  // namespace pass

template <class NewField, class RecordLine>
void RunRecordPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, NewField&& newField,
                   RecordLine&& printRecordLine) {
  Files& files = run.files;
  const int64_t count = pass::Begin(run, directory, layout);
  const int64_t size = layout.lookup.recordSize;
  const int fields = layout.fieldCount;
  const auto span = static_cast<size_t>(2 * fields);
  int64_t position = files.FilePosition(kLevelFile) + 1;  // of the record's first field
  pass::Percentage percentage(count);
  auto printLines = [&](std::string_view record, int64_t i) {
    printRecordLine(run, record, i);
    pass::PrintProgressLine(run, percentage.Next(), layout.progressSuffix);
  };
  {
    // A Ctrl+C waits for the end of the record it comes in.
    const pass::HeldBreaks heldBreaks(run.console);
    for (int64_t i = 1; i <= count; ++i, position += size) {
      char bytes[2 * kMaxPassFields];
      if (files.ReadInto(kLevelFile, bytes, span) != span) pass::StopShortRecord(run);
      const std::string_view record(bytes, span);
      ShowFilePosition(run);
      files.SeekFile(kLevelFile, position);
      ShowFilePosition(run);
      switch (layout.shape) {
        case PassShape::kLinesBetweenWrites:
          files.WriteBytes(kLevelFile, newField(run, record, 0));
          ShowFilePosition(run);
          printLines(record, i);
          for (int k = 1; k < fields; ++k) {
            files.WriteBytes(kLevelFile, newField(run, record, k));
            ShowFilePosition(run);
          }
          break;
        case PassShape::kLinesAfterWrites:
          for (int k = 0; k < fields; ++k) {
            files.WriteBytes(kLevelFile, newField(run, record, k));
            ShowFilePosition(run);
          }
          printLines(record, i);
          files.SeekFile(kLevelFile, position + size);
          break;
        case PassShape::kFieldsSwapped:
          for (int k = 0; k < fields; ++k) files.WriteBytes(kLevelFile, newField(run, record, k));
          files.SeekFile(kLevelFile, position + size);
          ShowFilePosition(run);
          printLines(record, i);
          break;
      }
      run.console.TakeHeldBreak();  // the record is whole: a Ctrl+C ends the run here
    }
  }
  pass::End(run, layout);
}

}  // namespace lv
