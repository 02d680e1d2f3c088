#pragma once
// The ways a run ends. Every end is thrown as a RunEnd from the place where it
// happens and turned into its report once, at the top of the program.

#include <atomic>
#include <cstdint>
#include <source_location>
#include <string>

#include "toolkit/host/errornumbers.h"
#include "toolkit/host/requests.h"

namespace lv {

// The message of a run-time error number ("Illegal function call", ...).
const char* ErrorMessage(int number);

// Address of a failing statement, shown as SSSS:OOOO in the fatal report.
struct StatementAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;
  static StatementAddress Of(const std::source_location& where);
  std::string Text() const;  // four upper-case hex digits, ":", four more
};

struct RunEnd {
  enum class Kind { Normal, Stop, Fatal, Break };
  Kind kind = Kind::Normal;
  int error = 0;              // run-time error number of a fatal end
  StatementAddress address;   // where a stop or fatal end was raised
  // True only for the normal end of a run that did its whole job: the passes
  // done and the level rebuilt, or no node builder there to rebuild it.
  bool jobDone = false;
};

// The exit status for the way a run ended: 0 when it did its whole job, 1
// for every other end, so that scripts can tell what became of the level.
inline int ExitStatus(const RunEnd& end) { return end.kind == RunEnd::Kind::Normal && end.jobDone ? 0 : 1; }

// Ends the run with the fatal report for run-time error `number`.
[[noreturn]] void RaiseError(int number,
                             std::source_location where = std::source_location::current());
// Ends the run with the stop report.
[[noreturn]] void StopRun(std::source_location where = std::source_location::current());
// Ends the run normally: all files closed, nothing printed, nothing waited for.
// The job was not done (a refused level, a kept level): exit status 1.
[[noreturn]] void EndRun();
// Ends the run normally after it did its whole job: exit status 0.
[[noreturn]] void CompleteRun();
// Ends the run as Ctrl+C does: "*Break*" and the closing key wait.
[[noreturn]] void BreakRun();

// Ctrl+C: the host layer notes it from its signal handler or console event
// (host::RequestBreak); the console ends the run with "*Break*" at its next
// print or key read.
using host::RequestBreak;
using host::BreakRequested;

// SIGTERM, SIGHUP and Ctrl+\ (on Windows a console window closing) end the
// process at once, but while the record loops hold them the host layer only
// notes the first one (host::RequestEnd, from its handler); the loop ends the
// process with it (host::EndAsSignalled) once the records done are written.
// A second one ends the process at once.
using host::HoldEnds;
using host::RequestEnd;
using host::EndRequested;

// Whole numbers from Numbers: rounded to nearest, ties to even; a value that
// does not fit the field raises "Overflow".
int16_t WholeNumber16(double value);

}  // namespace lv
