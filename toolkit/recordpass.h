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

// A vertex pass: `newX` gives the new value of the field at offset 0 (shown
// negated in the record line), `newSecondField` the bytes of the one at 2.
// The trace is wiped when the pass is done.
void RunVertexPass(Run& run, const LevelDirectory& directory,
                   const std::function<double(Run&, std::string_view record)>& newX,
                   const std::function<ByteString(Run&, std::string_view record)>& newSecondField);

// A pass whose record line is "label", the record number and `blanks`
// blanks, and whose progress line ends in "%" and 7 blanks.
void RunNumberedPass(Run& run, const LevelDirectory& directory, const Lookup& lookup, PassShape shape,
                     const std::function<ByteString(Run&, std::string_view record)>& newFirstField,
                     const std::function<ByteString(Run&, std::string_view record)>& newSecondField,
                     std::string_view label, int blanks);

// The two bytes IntegerToBytes gives for `value`.
ByteString EncodeField(Run& run, double value);
// The vertex line: "Vertice: ", the new X negated (before the 16-bit limit),
// ",", the Y as read from the record, 15 blanks.
void PrintVertexLine(Run& run, double newX, std::string_view record);


}  // namespace lv
