#pragma once
// The record loop that every pass of both programs runs: look the resource
// up, count its records, then rewrite the first two fields of each record in
// place while the record line, the progress line and the trace show it.

#include <cstdint>
#include <functional>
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

struct RecordPass {
  const Lookup& lookup;
  PassShape shape;
  // The new bytes of the field at offset 0 and at offset 2, given the record's
  // first four bytes; called right before each is written.
  std::function<ByteString(Run&, std::string_view record)> newFirstField;
  std::function<ByteString(Run&, std::string_view record)> newSecondField;
  // Prints the record line of record i.
  std::function<void(Run&, std::string_view record, int64_t i)> printRecordLine;
  std::string_view progressSuffix;  // printed after the percentage
  bool eraseTraceAfter;             // vertex passes wipe the trace when done
};

void RunRecordPass(Run& run, const LevelDirectory& directory, const RecordPass& pass);

}  // namespace lv
