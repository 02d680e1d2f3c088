#pragma once
// The run-time error numbers, shared by the host layer and everything above it.

namespace lv {

// Run-time error numbers: what the host layer's failures are, and what the
// fatal report shows (with the messages of toolkit/runend.h).
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kFileAlreadyOpen = 55,
  kDeviceIOError = 57,
  kFileAlreadyExists = 58,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kRenameAcrossDisks = 74,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

}  // namespace lv
