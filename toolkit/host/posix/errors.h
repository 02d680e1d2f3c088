#pragma once
// How the POSIX host layer turns errno into the run-time errors of the file
// services.

#include "toolkit/host/host.h"

namespace lv::host {

// The run-time error number for errno `err` met in `operation`.
Failure ErrorFor(Operation operation, int err);

}  // namespace lv::host
