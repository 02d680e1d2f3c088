/*
 * Turns the way a program's body ends into its exit status. RunProgram returns early with the
 * status the command-line answer gives. Otherwise it opens the console device and builds the Run.
 * Conclude catches a thrown RunEnd or a failed allocation, reports any end that is not normal,
 * closes all files, waits for a key unless output is redirected, and finishes the display.
 */
#include "toolkit/run.h"

#include <new>
#include <optional>

#include "toolkit/terminal.h"

namespace lv {

RunEnd Conclude(Run& run, const std::function<void(Run&)>& body) {
  RunEnd end;
  try {
    body(run);
  } catch (const RunEnd& raised) {
    end = raised;
  } catch (const std::bad_alloc&) {
    end = RunEnd{RunEnd::Kind::Fatal, kOutOfMemory, {}};
  }
  if (end.kind != RunEnd::Kind::Normal) run.console.Report(end, run.module);
  run.files.CloseAllFiles();
  if (end.kind != RunEnd::Kind::Normal && !run.console.Redirected()) run.console.CloseKeyWait();
  run.console.Finish();
  return end;
}

int RunProgram(int argc, const char* const* argv, const ProgramText& text, std::string_view module,
               int traceReturnRow, void (*body)(Run&)) {
  CommandOptions options;
  if (std::optional<int> status = AnswerCommandLine(argc, argv, text, options)) return *status;
  auto device = OpenConsoleDevice();
  Console console(device->display(), device->keyboard(), device->outputRedirected());
  Files files;
  Run run{console, files, module, traceReturnRow, {}, options};
  // The device is declared before the console and files, so it is destroyed after them.
  return ExitStatus(Conclude(run, body));
}

}  // namespace lv
