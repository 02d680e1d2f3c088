#include "toolkit/run.h"

namespace lv {

void ConcludeEnd(Run& run, const RunEnd& end) {
  if (end.kind != RunEnd::Kind::Normal) run.console.Report(end, run.module);
  run.files.CloseAllFiles();
  if (end.kind != RunEnd::Kind::Normal && !run.console.Redirected()) run.console.CloseKeyWait();
  run.console.Finish();
}

RunEnd Conclude(Run& run, void (*body)(Run&)) { return ConcludeWith(run, body); }

}  // namespace lv
