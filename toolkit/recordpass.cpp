/*
 * Carries out the parts of the record loop that do not depend on the fields. Begin finds, counts
 * and seeks. RecordBlocks keeps two copies of each block of the level, one as read and one as
 * rewritten, and writes finished records back in batches. It registers itself with the console as
 * the pending writes, so that WriteDone runs before the display is shown. NextBlock writes the
 * finished records of a block before it reads the next. Once a write fails or the level is found
 * cut short, failed_ stops every later write.
 */
#include "toolkit/recordpass.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "toolkit/intcodec.h"

namespace lv {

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
  // SeekFile counts positions from 1, so the 0-based start gets the + 1.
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

FieldParts ProgressLine(int64_t percent, std::string_view suffix) {
  return {"Progress: ", FieldNumber::Number(static_cast<float>(percent)), {}, {}, suffix};
}

RecordEnd EndOfRecord(const PassLayout& layout) {
  // These mirror printRecord. The changes are two traces before any write, one trace per traced
  // field, and the two lines. For example, two fields of kLinesBetweenWrites give {4, 4, 0, 6}.
  const int64_t span = 2 * layout.fieldCount, size = layout.lookup.recordSize;
  switch (layout.shape) {
    case PassShape::kLinesBetweenWrites: return {span, span, 0, 4 + layout.fieldCount};
    case PassShape::kLinesAfterWrites: return {size, span, 2, 4 + layout.fieldCount};
    case PassShape::kFieldsSwapped: break;
  }
  return {size, size, 2, 5};
}

bool ShowsOnlyWhatIsSeen(Run& run, const PassLayout& layout, int64_t lastTraced) {
  const size_t rowEnd = kScreenColumns;
  // Each record's trace and progress line is at least as long as the ones before it. So checking
  // the last position and the line at 100% covers every record.
  return !run.console.TellsEveryChange() && run.TraceReturnRow >= 1 && run.TraceReturnRow + 1 < kWindowRows &&
         kTraceColumn - 1 + detail::FieldLength(FilePositionField(lastTraced)) <= rowEnd &&
         detail::FieldLength(ProgressLine(100, layout.progressSuffix)) <= rowEnd;
}

void UnshownLines::Place(Console& console, int row, const FieldParts& last) {
  if (reach_ == 0) return;
  // Blanks go first, out to the longest reach, so that no longer earlier line shows past the last
  // one. For example, a reach of 30 under a 25-character last line blanks columns 1 to 30.
  if (reach_ > detail::FieldLength(last)) console.PlaceField(row, 1, {Blanks(static_cast<int>(reach_))});
  console.PlaceField(row, 1, last);
  text_ = reach_ = 0;
}

DeferredInterruptions::DeferredInterruptions(Console& console) : console_(console) {
  console_.HoldBreaks(true);
  HoldEnds(true);
}

DeferredInterruptions::~DeferredInterruptions() {
  console_.HoldBreaks(false);
  HoldEnds(false);
  if (const int signal = EndRequested()) host::EndAsSignalled(signal);
}

RecordBlocks::RecordBlocks(Run& run, int64_t count, int64_t recordSize, size_t span, int64_t firstField)
    : run_(run),
      count_(count),
      recordSize_(recordSize),
      span_(span),
      firstField_(firstField),
      blockRecords_(std::clamp<int64_t>(static_cast<int64_t>(run.blockBytes) / recordSize, 1, std::max<int64_t>(count, 1))) {
  // The last record of a block needs only its fields, not the whole record. With the numbers
  // above, that is 408 * 10 + 4 = 4084 bytes.
  const auto bytes = static_cast<size_t>((blockRecords_ - 1) * recordSize_) + span_;
  original_ = std::make_unique_for_overwrite<char[]>(bytes);
  edited_ = std::make_unique_for_overwrite<char[]>(bytes);
  run_.console.SetPendingWrites(this);
}

RecordBlocks::~RecordBlocks() {
  if (registered_) run_.console.SetPendingWrites(nullptr);
}

const char* RecordBlocks::NextBlock(int64_t i) {
  WriteDone();  // the block before is in the file before the next is read
  const int64_t records = std::min(blockRecords_, count_ - i + 1);
  const int64_t offset = firstField_ + (i - 1) * recordSize_;
  const auto wanted = static_cast<size_t>((records - 1) * recordSize_) + span_;
  const size_t got = run_.files.ReadBlock(kLevelFile, offset, original_.get(), wanted);
  std::memcpy(edited_.get(), original_.get(), got);
  first_ = i;
  // A record counts when the file holds all of its fields.
  records_ = got < span_ ? 0 : static_cast<int64_t>(got - span_) / recordSize_ + 1;
  return records_ > 0 ? original_.get() : nullptr;
}

void RecordBlocks::WriteDone() {
  if (done_ <= written_ || failed_) return;
  // The level may have been cut short since the block was read: no write
  // makes it longer, and the records past the cut stay as they are.
  const int64_t end = firstField_ + (done_ - 1) * recordSize_ + static_cast<int64_t>(span_);
  const int64_t length = run_.files.FileLength(kLevelFile);
  if (length < end) {
    failed_ = true;
    const int64_t room = length - firstField_ - static_cast<int64_t>(span_);
    // These are the records whose fields still lie inside the file. For example, firstField 100,
    // span 4, 10-byte records and a length of 127 give room 23, so 3 records.
    const int64_t whole = room < 0 ? written_ : std::min(done_, room / recordSize_ + 1);
    if (whole > written_) Write(written_ + 1, whole);
    throw LevelCutShort{};
  }
  Write(written_ + 1, done_);
}

void RecordBlocks::Write(int64_t from, int64_t to) {
  const int64_t at = (from - first_) * recordSize_;
  const auto length = static_cast<size_t>((to - from) * recordSize_) + span_;
  size_t put = 0;
  try {
    run_.files.WriteBlock(kLevelFile, firstField_ + (from - 1) * recordSize_, {edited_.get() + at, length}, put);
  } catch (...) {
    failed_ = true;
    const auto putBytes = static_cast<int64_t>(put);
    // These are the records whose fields were put whole. For example, 22 bytes put with span 4 and
    // 10-byte records give 2 whole records, and the 2 bytes past 20 are restored.
    const int64_t whole = putBytes < static_cast<int64_t>(span_) ? 0 : (putBytes - static_cast<int64_t>(span_)) / recordSize_ + 1;
    // The record the failure cut through gets back the bytes it had.
    const int64_t torn = whole * recordSize_;
    if (putBytes > torn) {
      size_t restored = 0;
      try {
        run_.files.WriteBlock(kLevelFile, firstField_ + (from - 1 + whole) * recordSize_,
                              {original_.get() + at + torn, static_cast<size_t>(putBytes - torn)}, restored);
      } catch (...) {
      }
    }
    if (whole > 0) Wrote(from - 1 + whole);
    throw;
  }
  Wrote(to);
}

void RecordBlocks::Wrote(int64_t last) {
  written_ = last;
  // This copies the fields as read, because the block holding them may be read over before the
  // screen is put back.
  std::memcpy(writtenFields_, original_.get() + (written_ - first_) * recordSize_, span_);
}

void RecordBlocks::WriteWhatItCan() {
  // The console stops calling BeforeShown before the last write is tried.
  if (registered_) {
    run_.console.SetPendingWrites(nullptr);
    registered_ = false;
  }
  try {
    WriteDone();
  } catch (...) {
  }
}

void End(Run& run, const PassLayout& layout) {
  if (layout.eraseTraceAfter) {
    run.console.MoveCursor(2, 55);
    run.console.PrintText(std::string(20, ' '), true);
    run.console.MoveCursor(15, 1);
  }
}

}  // namespace pass

}  // namespace lv
