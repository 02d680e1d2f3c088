// The reports that end a run, and the closing key wait.

#include "toolkit/console.h"
#include "toolkit/host/host.h"

namespace lv {

// Flushes deferred painting and clears the break flag first, and a normal end returns without
// printing or marking the display changed. A stop gets one more line break than a fatal end, as in
// STOP in module NAME at address SSSS:OOOO.
void Console::Report(const RunEnd& end, std::string_view module) {
  PaintAllDeferred();
  detail::breakFlag.store(false);
  switch (end.kind) {
    case RunEnd::Kind::Normal: return;
    case RunEnd::Kind::Break: Print("*Break*", false); break;
    case RunEnd::Kind::Stop:
    case RunEnd::Kind::Fatal:
      if (end.kind == RunEnd::Kind::Stop) LineBreak();
      LineBreak();
      Print(end.kind == RunEnd::Kind::Stop ? "STOP" : ErrorMessage(end.error), false);
      Print(" in ", false);
      Print("module ", false);
      Print(module, false);
      Print(" at address ", false);
      Print(end.address.Text(), true);
      break;
  }
  display_.Changed(screen_);
}

// Shows the closing prompt and pauses only if keyWaitPauseMs_ is above zero. It then discards
// pending keys and polls one key only when Wait returns true.
void Console::CloseKeyWait() {
  PaintAllDeferred();
  LineBreak();
  Print("Hit any key to return to system", false);
  display_.Changed(screen_);
  Shown().Waiting(screen_);
  if (keyWaitPauseMs_ > 0) host::SleepMs(keyWaitPauseMs_);
  keyboard_.Discard();
  if (keyboard_.Wait()) keyboard_.Poll();
  LineBreak();
  display_.Changed(screen_);
}

void Console::Finish() {
  PaintAllDeferred();
  Shown().Finish(screen_);
}

}  // namespace lv
