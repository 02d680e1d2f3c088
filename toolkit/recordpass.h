#pragma once
// The record loop that every pass of both programs runs: look the resource
// up, count its records, then rewrite two to four adjacent fields of each
// record in place while the record line, the progress line and the trace
// show it.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/host/host.h"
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
  int fieldCount;                   // adjacent 2-byte fields rewritten: 2 to 4
  std::string_view recordLabel;     // the record line: the label, the record's
  int recordBlanks;                 //   figures, then this many blanks
  std::string_view progressSuffix;  // printed after the percentage (a literal)
  PassShape shape;
  bool eraseTraceAfter;             // vertex passes wipe the trace when done
  bool namesLevel;                  // the run's last lookup: the line naming the level follows it
};

inline constexpr int kMaxPassFields = 4;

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

// Holds Ctrl+C back from the console's changes, and SIGTERM, SIGHUP and
// Ctrl+\ from ending the process, while a record loop runs. An end that came
// and was not taken by the loop ends the process when it is let go.
class HeldInterruptions {
 public:
  explicit HeldInterruptions(Console& console);
  ~HeldInterruptions();
  HeldInterruptions(const HeldInterruptions&) = delete;
  HeldInterruptions& operator=(const HeldInterruptions&) = delete;

 private:
  Console& console_;
};

// True when Ctrl+C or an ending signal waits for the record to be done.
inline bool Interrupted() {
  return detail::breakFlag.load(std::memory_order_relaxed) || EndRequested() != 0;
}

// Bytes of the level read and written at a time by a record loop; tests make
// it small, so that a short level crosses block ends.
inline size_t blockBytes = 65536;

// The level cut short under a pass: found when the records done are
// written, and turned into the stop report by the loop.
struct LevelCutShort {};

// The records of a pass, read a block at a time and written back in
// batches of whole records: before the display is shown the model (so the
// screen never shows a record done that the file does not hold), at the end
// of each block and of the pass, and when the loop is interrupted. A batch
// is one write, so the loop makes no system call per record.
class RecordBlocks final : public PendingWrites {
 public:
  // `count` records of `recordSize` bytes whose fields (`span` bytes) start
  // at the 0-based offset `firstField`.
  RecordBlocks(Run& run, int64_t count, int64_t recordSize, size_t span, int64_t firstField);
  ~RecordBlocks();
  RecordBlocks(const RecordBlocks&) = delete;
  RecordBlocks& operator=(const RecordBlocks&) = delete;

  // The fields of record i as read (i counts from 1, in turn); the next
  // block is read when i is past this one. Null when the file no longer
  // holds them.
  const char* Fields(int64_t i) {
    const int64_t at = i - first_;
    if (at >= 0 && at < records_) return original_.get() + at * recordSize_;
    return NextBlock(i);
  }
  // Field k of record i gets these bytes.
  void Put(int64_t i, int k, std::string_view bytes) {
    std::memcpy(edited_.get() + (i - first_) * recordSize_ + 2 * k, bytes.data(), 2);
  }
  // Record i is rewritten in full (in memory).
  void Done(int64_t i) { done_ = i; }

  // Writes the records done that the file does not hold yet. A failed
  // write raises its error once the record it cut through has its old bytes
  // back; a level cut short throws LevelCutShort once the records it still
  // holds whole are written.
  void WriteDone();
  void BeforeShown() override { WriteDone(); }
  // After a failure or an end: writes what it can of the records done,
  // raises nothing, and stops holding writes back.
  void Settle();
  // The last record the file holds, and its fields as read (0 and empty
  // before the first).
  int64_t held() const { return held_; }
  std::string_view HeldFields() const { return {heldFields_, held_ > 0 ? span_ : 0}; }

 private:
  const char* NextBlock(int64_t i);
  // Writes records `from` to `to` of this block; `held_` follows.
  void Write(int64_t from, int64_t to);
  // Record `last` of this block and those before it are in the file.
  void Hold(int64_t last);

  Run& run_;
  const int64_t count_, recordSize_;
  const size_t span_;
  const int64_t firstField_;
  const int64_t blockRecords_;
  // The block as read, and as rewritten (only the fields differ).
  std::unique_ptr<char[]> original_, edited_;
  int64_t first_ = 1, records_ = 0;  // the block: its first record, and how many it holds
  int64_t done_ = 0, held_ = 0;
  bool failed_ = false;  // a write failed or the level was cut: nothing more is written
  bool registered_ = true;
  char heldFields_[2 * kMaxPassFields] = {};
};
}  // namespace pass

template <class NewField, class RecordLine>
void RunRecordPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, NewField&& newField,
                   RecordLine&& printRecordLine) {
  Files& files = run.files;
  const int64_t count = pass::Begin(run, directory, layout);
  const int64_t size = layout.lookup.recordSize;
  const int fields = layout.fieldCount;
  const auto span = static_cast<int64_t>(2 * fields);
  const int64_t firstField = files.FilePosition(kLevelFile);
  int64_t position = firstField + 1;  // of the record's first field, as SeekFile counts
  pass::Percentage percentage(count);
  auto printLines = [&](std::string_view record, int64_t i, int64_t percent) {
    printRecordLine(run, record, i);
    pass::PrintProgressLine(run, percent, layout.progressSuffix);
  };
  // The rows of the record and progress lines, as they were before the
  // pass: put back when no record of it reaches the file.
  SavedRows before;
  run.console.SaveRows(run.TraceReturnRow, run.TraceReturnRow + 1, before);
  {
    const pass::HeldInterruptions held(run.console);
    pass::RecordBlocks blocks(run, count, size, static_cast<size_t>(span), firstField);
    int64_t shown = 0;  // the record whose lines the screen shows
    try {
      for (int64_t i = 1; i <= count; ++i, position += size) {
        const char* bytes = blocks.Fields(i);
        if (bytes == nullptr) pass::StopShortRecord(run);
        const std::string_view record(bytes, static_cast<size_t>(span));
        // The positions the trace shows are those of a record read and
        // written in place, field by field.
        files.SeekFile(kLevelFile, position + span);
        ShowFilePosition(run);
        files.SeekFile(kLevelFile, position);
        ShowFilePosition(run);
        auto put = [&](int k) {
          blocks.Put(i, k, newField(run, record, k));
          files.SeekFile(kLevelFile, position + 2 * (k + 1));
        };
        switch (layout.shape) {
          case PassShape::kLinesBetweenWrites:
            put(0);
            ShowFilePosition(run);
            printLines(record, i, percentage.Next());
            shown = i;
            for (int k = 1; k < fields; ++k) {
              put(k);
              ShowFilePosition(run);
            }
            blocks.Done(i);
            break;
          case PassShape::kLinesAfterWrites:
            for (int k = 0; k < fields; ++k) {
              put(k);
              ShowFilePosition(run);
            }
            blocks.Done(i);
            printLines(record, i, percentage.Next());
            shown = i;
            files.SeekFile(kLevelFile, position + size);
            break;
          case PassShape::kFieldsSwapped:
            // Untraced: the position shows only once the record is done.
            for (int k = 0; k < fields; ++k) blocks.Put(i, k, newField(run, record, k));
            blocks.Done(i);
            files.SeekFile(kLevelFile, position + size);
            ShowFilePosition(run);
            printLines(record, i, percentage.Next());
            shown = i;
            break;
        }
        // The record is whole: Ctrl+C or an ending signal ends the run here,
        // once the records done are in the file.
        if (pass::Interrupted()) {
          blocks.WriteDone();
          run.console.TakeHeldBreak();
          if (const int signal = EndRequested()) host::EndBy(signal);
        }
      }
      blocks.WriteDone();
    } catch (...) {
      // The screen goes back to the last record that the file holds.
      blocks.Settle();
      const int64_t last = blocks.held();
      if (shown != last) {
        try {
          // Over the rows as they were, so that no longer line of a later
          // record shows through.
          run.console.RestoreRows(before);
          if (last > 0) {
            const std::string_view record = blocks.HeldFields();
            run.console.MoveCursor(run.TraceReturnRow, 1);
            newField(run, record, 0);  // what the record line shows of it
            printLines(record, last, last * 100 / count);
          }
        } catch (...) {
        }
      }
      try {
        throw;
      } catch (const pass::LevelCutShort&) {
        pass::StopShortRecord(run);
      }
    }
  }
  pass::End(run, layout);
}

}  // namespace lv
