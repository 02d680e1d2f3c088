/*
 * Throws the RunEnd values that end a run and supplies the text their reports show. The raise
 * functions take the caller's source location, which StatementAddress::Of turns into a segment
 * hashed from the file name and an offset from the line. ErrorMessage maps error numbers to
 * messages, with a fallback for any other number. WholeNumber16 rounds a value and raises Overflow
 * when it is out of range.
 */
#include "toolkit/runend.h"

#include <cmath>
#include <cstdio>

namespace lv {

const char* ErrorMessage(int number) {
  switch (number) {
    case kIllegalFunctionCall: return "Illegal function call";
    case kOverflow: return "Overflow";
    case kOutOfMemory: return "Out of memory";
    case kBadFileNameOrNumber: return "Bad file name or number";
    case kFileNotFound: return "File not found";
    case kFileAlreadyOpen: return "File already open";
    case kDeviceIOError: return "Device I/O error";
    case kFileAlreadyExists: return "File already exists";
    case kDiskFull: return "Disk full";
    case kInputPastEndOfFile: return "Input past end of file";
    case kBadRecordNumber: return "Bad record number";
    case kBadFileName: return "Bad file name";
    case kTooManyFiles: return "Too many files";
    case kPermissionDenied: return "Permission denied";
    case kDiskNotReady: return "Disk not ready";
    case kDiskMediaError: return "Disk-media error";
    case kRenameAcrossDisks: return "Rename across disks";
    case kPathFileAccessError: return "Path/File access error";
    case kPathNotFound: return "Path not found";
    default: return "Unprintable error";
  }
}

// The segment stands for the source file, the offset for the line in it.
StatementAddress StatementAddress::Of(const std::source_location& where) {
  // The hash restarts at each '/', so the directory does not change the segment. The 32-bit result
  // is folded to 16 bits by XOR of its halves, and the line is cut to 16 bits.
  uint32_t hash = 2166136261u;
  for (const char* p = where.file_name(); *p; ++p) {
    if (*p == '/') hash = 2166136261u;  // only the file's own name counts
    else hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
  }
  return {static_cast<uint16_t>(hash ^ (hash >> 16)), static_cast<uint16_t>(where.line())};
}

std::string StatementAddress::Text() const {
  // Ten bytes hold the two four-digit fields, the colon and the terminator, as in 1A2B:0040. Both
  // fields are uint16_t, so neither exceeds four hex digits.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", segment, offset);
  return text;
}

void RaiseError(int number, std::source_location where) {
  throw RunEnd{RunEnd::Kind::Fatal, number, StatementAddress::Of(where)};
}

void StopRun(std::source_location where) {
  throw RunEnd{RunEnd::Kind::Stop, 0, StatementAddress::Of(where)};
}

void EndRun() { throw RunEnd{RunEnd::Kind::Normal, 0, {}}; }

// Identical to EndRun except that jobDone is set, which ExitStatus needs to return 0.
void CompleteRun() { throw RunEnd{RunEnd::Kind::Normal, 0, {}, true}; }

void BreakRun() { throw RunEnd{RunEnd::Kind::Break, 0, {}}; }

int16_t WholeNumber16(double value) {
  double whole = std::nearbyint(value);
  // The negated test also catches NaN, which fails both comparisons. Under the default rounding,
  // 2.5 becomes 2, while 32767.5 rounds to 32768 and raises Overflow.
  if (!(whole >= -32768.0 && whole <= 32767.0)) RaiseError(kOverflow);
  return static_cast<int16_t>(whole);
}

}  // namespace lv
