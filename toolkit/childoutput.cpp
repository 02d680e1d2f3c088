// The child-output filter: what a child program prints, onto the screen.

#include <algorithm>

#include "toolkit/console.h"
#include "toolkit/controlchars.h"

namespace lv {

using namespace control;

// Deferred painting is done first, then rows above the cursor's row are marked done and flushed,
// so what showed before the child appears before its output.
void Console::BeginChildOutput() {
  PaintAllDeferred();
  Shown().RowsDone(screen_, screen_.row - 1);
  Shown().Flush(screen_);
}

void Console::PrintChildOutput(std::string_view bytes) {
  PaintAllDeferred();
  for (char byte : bytes) {
    const auto ch = static_cast<uint8_t>(byte);
    // After ESC, a '[' starts a control sequence; any other byte is dropped along with the ESC.
    if (childState_ == ChildState::kEscape) {
      childState_ = ch == '[' ? ChildState::kControlSequence : ChildState::kText;
      continue;
    }
    // Inside a sequence, control bytes below 0x20 still take effect; bytes 0x20 to 0x3F continue
    // the sequence, and any byte above 0x3F ends it and is dropped.
    if (childState_ == ChildState::kControlSequence && ch >= 0x20) {
      // Parameter and intermediate bytes go on; a final byte ends the sequence.
      if (ch > 0x3F) childState_ = ChildState::kText;
      continue;
    }
    // Printable bytes, including 0x80 to 0xFF, each go to the screen as one cell; DEL is dropped.
    if (ch >= 32 && ch != kDelete) {
      PutChar(ch);
      continue;
    }
    switch (ch) {
      case kLineFeed: LineBreak(); break;
      case kReturn: screen_.column = 1; break;
      case kTab:
        if (screen_.column <= kScreenColumns) {
          // A tab moves to the next stop of 8 plus one, capped at the last column: column 1 goes
          // to 9, column 13 to 17. A column beyond the last is left as it is.
          screen_.column = std::min(((screen_.column - 1) / 8 + 1) * 8 + 1, kScreenColumns);
        }
        break;
      case kBackspace:
        // From a column beyond the last, a backspace lands on the last column.
        if (screen_.column > 1) screen_.column = std::min(screen_.column - 1, kScreenColumns);
        break;
      case kBell: SoundBell(); break;
      case kEscape: childState_ = ChildState::kEscape; break;
      default: break;
    }
  }
  // Each chunk is shown as soon as it comes, not held back until the child ends.
  Changed();
  Shown().RowsDone(screen_, screen_.row - 1);
  Shown().Flush(screen_);
}

}  // namespace lv
