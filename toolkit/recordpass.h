#pragma once
// The record loop that every pass of both programs runs: look the resource
// up, count its records, then rewrite two to four adjacent fields of each
// record in place while the record line, the progress line and the trace
// show it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/host/host.h"
#include "toolkit/intcodec.h"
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
  bool eraseTraceAfter = false;     // vertex passes wipe the trace when done
  bool namesLevel = false;          // the run's last lookup: the line naming the level follows it
};

inline constexpr int kMaxPassFields = 4;  // and at least 2

// What the passes of both programs print after a percentage but the vertex
// pass's, and the vertex pass, which is the same in both.
inline constexpr std::string_view kPercentAndBlanks = "%       ";
inline constexpr PassLayout kVertexPass{.lookup = kVertexesLookup,
                                        .fieldOffset = 0,
                                        .fieldCount = 2,
                                        .recordLabel = "Vertice: ",
                                        .recordBlanks = 15,
                                        .progressSuffix = "%",
                                        .shape = PassShape::kLinesBetweenWrites,
                                        .eraseTraceAfter = true};

// `count` blanks (up to a row of them), for the ends of the record lines.
inline std::string_view Blanks(int count) {
  static constexpr std::string_view kBlanks =
      "                                                                                ";
  return kBlanks.substr(0, static_cast<size_t>(count));
}
// The vertex line: the label, the new X negated (before the 16-bit limit),
// ",", the Y as read from the record, the blanks.
inline FieldParts VertexLine(const PassLayout& layout, double newX, std::string_view record) {
  return {layout.recordLabel, FieldNumber::Number(static_cast<float>(newX * -1)), ",",
          FieldNumber::Number(static_cast<float>(FieldValue(record.data() + 2))), Blanks(layout.recordBlanks)};
}
// Decimal digits of a magnitude below 100,000 (a 16-bit field's, or twice
// one): four comparisons.
inline size_t SmallDigitCount(uint32_t magnitude) {
  return size_t{1} + (magnitude >= 10) + (magnitude >= 100) + (magnitude >= 1000) + (magnitude >= 10000);
}
// The length of VertexLine(layout, newX, record), from the numbers' digit
// counts: a whole number below 10,000,000 shows a sign position, its digits
// and a blank. `texts` is the length of the label, "," and the blanks.
inline size_t VertexLineLength(size_t texts, double newX, std::string_view record) {
  const int y = FieldValue(record.data() + 2);
  size_t x;
  if (newX > -100000.0 && newX < 100000.0) {  // the common case: a 16-bit field, or a few times one
    const int whole = static_cast<int>(newX);
    x = SmallDigitCount(static_cast<uint32_t>(whole < 0 ? -whole : whole)) + 2;
  } else {
    const double magnitude = newX < 0 ? -newX : newX;
    x = magnitude < 1e7 ? detail::DigitCount(static_cast<uint32_t>(magnitude)) + 2
                        : detail::FieldNumberLength(FieldNumber::Number(static_cast<float>(newX * -1)));
  }
  return texts + x + SmallDigitCount(static_cast<uint32_t>(y < 0 ? -y : y)) + 2;
}

// The label, the record number i and the blanks. The record and progress
// lines are console fields: the label and the suffix are literals.
inline FieldParts NumberedLine(const PassLayout& layout, int64_t i) {
  return {layout.recordLabel, FieldNumber::Number(static_cast<float>(i)), {}, {}, Blanks(layout.recordBlanks)};
}

// Runs a pass. The callables are called once per record (newField once per
// field) with the run and the record's fields as read, 2 bytes each:
//   newField(run, record, k): the bits of field k's new bytes (0 at
//     fieldOffset; as IntegerBits gives them), called right before it is
//     written;
//   recordLine(run, record, i): the record line of record i, made after
//     newField(run, record, 0). With `linesGrow` each line is at least as
//     long as the one before, and made of i alone (`record` is then empty);
//   lineLength(run, record): without `linesGrow`, the length of the record
//     line, made after the record's fields (unused with `linesGrow`).
// A Ctrl+C while a record is rewritten ends the run once the record is done.
template <class NewField, class RecordLine, class LineLength>
void RunPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, bool linesGrow,
             NewField&& newField, RecordLine&& recordLine, LineLength&& lineLength);

// A vertex pass: `newX(run, record)` gives the new value of field 0, a whole
// number (shown negated in the record line), `newField` the bits of the
// others. The trace is wiped when the pass is done.
template <class NewX, class NewField>
void RunVertexPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, NewX&& newX,
                   NewField&& newField) {
  double x = 0;
  const size_t texts = layout.recordLabel.size() + 1 + Blanks(layout.recordBlanks).size();
  RunPass(
      run, directory, layout, false,
      [&](Run& r, std::string_view record, int k) {
        if (k != 0) return newField(r, record, k);
        x = newX(r, record);
        return WholeBits(x);
      },
      [&x, &layout](Run&, std::string_view record, int64_t) { return VertexLine(layout, x, record); },
      [&x, texts](Run&, std::string_view record) { return VertexLineLength(texts, x, record); });
}

// A pass whose record line is the label, the record number and the blanks.
template <class NewField>
void RunNumberedPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, NewField&& newField) {
  RunPass(
      run, directory, layout, true, newField,
      [&layout](Run&, std::string_view, int64_t i) { return NumberedLine(layout, i); },
      [](Run&, std::string_view) { return size_t{0}; });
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
FieldParts ProgressLine(int64_t percent, std::string_view suffix);
void End(Run& run, const PassLayout& layout);

// Where a record leaves the file, the trace and the cursor once it is done,
// and how many changes of the screen it makes on the way, by the shape of
// its pass.
struct RecordEnd {
  int64_t seek;       // the position SeekFile is given, from the record's first field's
  int64_t traced;     // the position the trace shows, from the same
  int cursorRow;      // from the record line's row
  int changes;
};
RecordEnd EndOfRecord(const PassLayout& layout);

// True when a pass may make its lines only when they are to be seen: the
// display is not told of every change, and every trace of the pass (up to
// `lastTraced`) and every progress line can be placed where they stand.
bool ShowsOnlyWhatIsSeen(Run& run, const PassLayout& layout, int64_t lastTraced);

// The record lines made since the screen last showed one, that a record
// loop keeps off the screen while the display does not look, by their
// lengths. A record line ends in blanks (its tail, the same in every line of
// a pass), and the lines of a pass differ only in their numbers. While the
// text of every line unshown, before its tail, is no longer than the last
// line, the row as printing each line in turn leaves it is the last line over
// blanks as far as the longest line reached; a line that would end this has
// the lines before it placed first. The traces and progress lines of a pass
// need nothing of the kind: each record's is at least as long as those
// before it.
class UnshownLines {
 public:
  explicit UnshownLines(size_t tail) : tail_(tail) {}
  // Adds a line of `length` characters (at most a row's, the tail included);
  // false, with nothing added, when the lines before must be placed first.
  bool Add(size_t length) {
    const size_t text = std::max(text_, length - tail_);
    if (text > length) return false;
    text_ = text;
    reach_ = std::max(reach_, length);
    return true;
  }
  // Places them on `row` from column 1 on, `last` being the last line added,
  // and forgets them.
  void Place(Console& console, int row, const FieldParts& last);

 private:
  const size_t tail_;
  size_t text_ = 0;   // the longest text before a tail
  size_t reach_ = 0;  // the longest line; 0: none unshown
};

// Holds Ctrl+C back from the console's changes, and SIGTERM, SIGHUP and
// Ctrl+\ from ending the process, while a record loop runs. An end that came
// and was not taken by the loop ends the process when it is let go.
class DeferredInterruptions {
 public:
  explicit DeferredInterruptions(Console& console);
  ~DeferredInterruptions();
  DeferredInterruptions(const DeferredInterruptions&) = delete;
  DeferredInterruptions& operator=(const DeferredInterruptions&) = delete;

 private:
  Console& console_;
};

// True when Ctrl+C or an ending signal waits for the record to be done.
inline bool Interrupted() {
  return detail::breakFlag.load(std::memory_order_relaxed) || EndRequested() != 0;
}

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
  // The last record of the block that Fields last read.
  int64_t LastRead() const { return first_ + records_ - 1; }
  // Where record i's fields are rewritten; i is in the block.
  char* EditedFields(int64_t i) { return edited_.get() + (i - first_) * recordSize_; }
  // Field k of record i gets these bits (the low 8 first).
  void Put(int64_t i, int k, uint16_t bits) {
    char* field = edited_.get() + (i - first_) * recordSize_ + 2 * k;
    field[0] = static_cast<char>(bits & 0xFF);
    field[1] = static_cast<char>(bits >> 8);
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
  void WriteWhatItCan();
  // The last record the file holds, and its fields as read (0 and empty
  // before the first).
  int64_t written() const { return written_; }
  std::string_view WrittenFields() const { return {writtenFields_, written_ > 0 ? span_ : 0}; }

 private:
  const char* NextBlock(int64_t i);
  // Writes records `from` to `to` of this block; `written_` follows.
  void Write(int64_t from, int64_t to);
  // Record `last` of this block and those before it are in the file.
  void Wrote(int64_t last);

  Run& run_;
  const int64_t count_, recordSize_;
  const size_t span_;
  const int64_t firstField_;
  const int64_t blockRecords_;
  // The block as read, and as rewritten (only the fields differ).
  std::unique_ptr<char[]> original_, edited_;
  int64_t first_ = 1, records_ = 0;  // the block: its first record, and how many it holds
  int64_t done_ = 0, written_ = 0;
  bool failed_ = false;  // a write failed or the level was cut: nothing more is written
  bool registered_ = true;
  char writtenFields_[2 * kMaxPassFields] = {};
};
}  // namespace pass

template <class NewField, class RecordLine, class LineLength>
void RunPass(Run& run, const LevelDirectory& directory, const PassLayout& layout, bool linesGrow,
             NewField&& newField, RecordLine&& recordLine, LineLength&& lineLength) {
  Files& files = run.files;
  Console& console = run.console;
  const int64_t count = pass::Begin(run, directory, layout);
  const int64_t size = layout.lookup.recordSize;
  const int fields = layout.fieldCount;
  const auto span = static_cast<size_t>(2 * fields);
  const int64_t firstField = files.FilePosition(kLevelFile);
  auto printLines = [&](std::string_view record, int64_t i, int64_t percent) {
    console.PrintField(recordLine(run, record, i));
    console.PrintField(pass::ProgressLine(percent, layout.progressSuffix));
  };
  // The rows of the record and progress lines, as they were before the
  // pass: put back when no record of it reaches the file.
  SavedRows before;
  console.SaveRows(run.TraceReturnRow, run.TraceReturnRow + 1, before);
  // While the display does not look, the records go by unseen: their lines
  // are made only when a frame, an interruption, a failure or the end of
  // the pass shows the screen, which is then as if each had been printed.
  const pass::RecordEnd recordEnd = pass::EndOfRecord(layout);
  bool unseen = count > 0 && pass::ShowsOnlyWhatIsSeen(run, layout, firstField + count * size) &&
                (!linesGrow || detail::FieldLength(recordLine(run, std::string_view{}, count)) <=
                                   static_cast<size_t>(kScreenColumns));
  pass::UnshownLines lines(Blanks(layout.recordBlanks).size());
  {
    const pass::DeferredInterruptions deferred(console);
    pass::RecordBlocks blocks(run, count, size, span, firstField);
    int64_t shown = 0;  // the record whose lines the screen shows
    int64_t made = 0;   // the last record whose lines are made (unseen)
    // The fields of record `made` as read: in the block, or copied here
    // before the next block is read.
    char madeFields[2 * kMaxPassFields] = {};
    const char* madeBytes = madeFields;
    // The screen, the trace and the file position as record `made` leaves
    // them, told to no display.
    auto placeMade = [&] {
      if (made <= shown) return;  // shown, or printed up to where it failed
      const int64_t at = firstField + (made - 1) * size;  // 0-based, of the record's first field
      files.SeekFile(kLevelFile, at + 1 + recordEnd.seek);
      console.PlaceField(kTraceRow, kTraceColumn, FilePositionField(at + recordEnd.traced));
      if (linesGrow) {
        const FieldParts line = recordLine(run, std::string_view{}, made);
        lines.Add(detail::FieldLength(line));
        lines.Place(console, run.TraceReturnRow, line);
      } else {
        const std::string_view record(madeBytes, span);
        newField(run, record, 0);  // what the record line shows of it
        lines.Place(console, run.TraceReturnRow, recordLine(run, record, made));
      }
      console.PlaceField(run.TraceReturnRow + 1, 1, pass::ProgressLine(made * 100 / count, layout.progressSuffix));
      console.PlaceCursor(run.TraceReturnRow + recordEnd.cursorRow, 1);
      shown = made;
    };
    // The record is whole: Ctrl+C or an ending signal ends the run here,
    // once the records done are in the file.
    auto takeInterruption = [&] {
      placeMade();
      blocks.WriteDone();
      console.TakeHeldBreak();
      if (const int signal = EndRequested()) host::EndAsSignalled(signal);
    };
    // Record i as it is printed: each trace and line as it comes.
    auto printRecord = [&](int64_t i, std::string_view record) {
      // The positions the trace shows are those of a record read and
      // written in place, field by field.
      const int64_t position = firstField + 1 + (i - 1) * size;  // of its first field, as SeekFile counts
      files.SeekFile(kLevelFile, position + static_cast<int64_t>(span));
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
          printLines(record, i, i * 100 / count);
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
          printLines(record, i, i * 100 / count);
          shown = i;
          files.SeekFile(kLevelFile, position + size);
          break;
        case PassShape::kFieldsSwapped:
          // Untraced: the position shows only once the record is done.
          for (int k = 0; k < fields; ++k) blocks.Put(i, k, newField(run, record, k));
          blocks.Done(i);
          files.SeekFile(kLevelFile, position + size);
          ShowFilePosition(run);
          printLines(record, i, i * 100 / count);
          shown = i;
          break;
      }
      made = i;
    };
    // Records i to last of the block read, unseen: their fields, and their
    // record lines kept unshown. Returns the record to go on with: past
    // `last`, or one that must be printed instead (the records from it on
    // are).
    auto editUnseen = [&]<int kFields>(int64_t i, int64_t last, const char* bytes) {
      constexpr auto kSpan = static_cast<size_t>(2 * kFields);
      char* out = blocks.EditedFields(i);
      const int changes = recordEnd.changes;
      for (; i <= last; ++i, bytes += size, out += size) {
        const std::string_view record(bytes, kSpan);
        bool edited = true;
        try {
          for (int k = 0; k < kFields; ++k) {
            const uint16_t bits = newField(run, record, k);
            out[2 * k] = static_cast<char>(bits & 0xFF);
            out[2 * k + 1] = static_cast<char>(bits >> 8);
          }
        } catch (...) {
          edited = false;  // printed, the record fails where it would have
        }
        if (edited && !linesGrow) {
          const size_t length = lineLength(run, record);
          if (length > static_cast<size_t>(kScreenColumns)) {
            edited = false;
          } else if (!lines.Add(length)) {
            placeMade();
            lines.Add(length);
          }
        }
        if (!edited) {
          placeMade();
          unseen = false;
          return i;
        }
        blocks.Done(i);
        made = i;
        madeBytes = bytes;
        if (console.ChangesDue(changes)) [[unlikely]] {
          // The display is to look: the record's lines, then the change that
          // tells it (the records done are written first).
          placeMade();
          console.MoveCursor(run.TraceReturnRow + recordEnd.cursorRow, 1);
        }
        if (pass::Interrupted()) [[unlikely]] takeInterruption();
      }
      return i;
    };
    try {
      for (int64_t i = 1; i <= count;) {
        if (madeBytes != madeFields) {
          std::memcpy(madeFields, madeBytes, span);  // the block is read over
          madeBytes = madeFields;
        }
        const char* bytes = blocks.Fields(i);
        if (bytes == nullptr) {
          if (unseen) placeMade();
          pass::StopShortRecord(run);
        }
        const int64_t last = blocks.LastRead();
        if (unseen) {
          // The field count known to the loop, which then unrolls.
          int64_t next = i;
          switch (fields) {
            case 2: next = editUnseen.template operator()<2>(i, last, bytes); break;
            case 3: next = editUnseen.template operator()<3>(i, last, bytes); break;
            default: next = editUnseen.template operator()<kMaxPassFields>(i, last, bytes); break;
          }
          bytes += (next - i) * size;
          i = next;
        }
        for (; i <= last; ++i, bytes += size) {
          printRecord(i, std::string_view(bytes, span));
          if (pass::Interrupted()) takeInterruption();
        }
      }
      placeMade();
      blocks.WriteDone();
    } catch (...) {
      // The screen goes back to the last record that the file holds.
      placeMade();
      blocks.WriteWhatItCan();
      const int64_t last = blocks.written();
      if (shown != last) {
        try {
          // Over the rows as they were, so that no longer line of a later
          // record shows through.
          console.RestoreRows(before);
          if (last > 0) {
            const std::string_view record = blocks.WrittenFields();
            console.MoveCursor(run.TraceReturnRow, 1);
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
