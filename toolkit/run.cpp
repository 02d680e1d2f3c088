#include "toolkit/run.h"

#include <optional>

#include "toolkit/terminal.h"

namespace lv {

void ConcludeEnd(Run& run, const RunEnd& end) {
  if (end.kind != RunEnd::Kind::Normal) run.console.Report(end, run.module);
  run.files.CloseAllFiles();
  if (end.kind != RunEnd::Kind::Normal && !run.console.Redirected()) run.console.CloseKeyWait();
  run.console.Finish();
}

RunEnd Conclude(Run& run, void (*body)(Run&)) { return ConcludeWith(run, body); }

int RunProgram(int argc, const char* const* argv, const ProgramText& text, std::string_view module,
               int traceReturnRow, void (*body)(Run&)) {
  CommandOptions options;
  if (std::optional<int> status = AnswerCommandLine(argc, argv, text, options)) return *status;
  auto device = OpenConsoleDevice();
  Console console(device->display(), device->keyboard(), device->outputRedirected());
  Files files;
  Run run{console, files, module, traceReturnRow, {}, options};
  return ExitStatus(Conclude(run, body));
}

}  // namespace lv
