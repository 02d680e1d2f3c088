// The line editor of the prompted inputs.

#include <algorithm>
#include <string>
#include <utility>

#include "toolkit/console.h"
#include "toolkit/controlchars.h"
#include "toolkit/replies.h"

namespace lv {

using namespace control;

namespace {

constexpr size_t kMaxLineLength = 255;

}  // namespace

void Console::RefuseReply(bool overflow) {
  LineBreak();
  if (overflow) Print("Overflow", true);
  Print("Redo from start", true);
  Changed();
}

ByteString Console::PromptedInputText(std::string_view prompt) {
  for (;;) {
    PrintText(prompt, false);
    ParsedText reply = ParseTextReply(ReadLine());
    if (reply.accepted) return std::move(reply.value);
    RefuseReply(false);
  }
}

float Console::PromptedInputNumber(std::string_view prompt) {
  for (;;) {
    PrintText(prompt, false);
    const ParsedNumber reply = ParseNumberReply(ReadLine());
    if (reply.result == ParsedNumber::kAccepted) return reply.value;
    RefuseReply(reply.result == ParsedNumber::kOverflow);
  }
}

// Reads one line key by key, echoing it at the cursor. The line is drawn from
// where the cursor stood when it began; that place moves up with the screen
// when typing scrolls it.
ByteString Console::ReadLine() {
  PaintAllDeferred();
  std::string line;
  size_t pos = 0;  // edit position, 0 to line.size()
  int startRow = screen_.row;
  const int startColumn = screen_.column;
  int64_t scrollsSeen = scrolls_;

  // The cursor right after the first k characters: after a character in
  // column 80 it waits at the end of that row.
  auto placeAfter = [&](size_t k) {
    const int offset = startColumn - 1 + static_cast<int>(k);
    if (offset > 0 && offset % kScreenColumns == 0) {
      screen_.row = startRow + offset / kScreenColumns - 1;
      screen_.column = kScreenColumns + 1;
    } else {
      screen_.row = startRow + offset / kScreenColumns;
      screen_.column = offset % kScreenColumns + 1;
    }
    screen_.row = std::clamp(screen_.row, 1, kScreenRows);
  };
  // The cursor on character k.
  auto placeOn = [&](size_t k) {
    const int offset = startColumn - 1 + static_cast<int>(k);
    screen_.row = std::clamp(startRow + offset / kScreenColumns, 1, kScreenRows);
    screen_.column = offset % kScreenColumns + 1;
  };
  auto placeAtEditPosition = [&] {
    if (pos < line.size()) placeOn(pos);
    else placeAfter(pos);
  };
  // Draws the line from character `from` on, then `erase` blanks over what a
  // longer line showed.
  auto redraw = [&](size_t from, size_t erase) {
    placeAfter(from);
    for (size_t i = from; i < line.size(); ++i) PutChar(static_cast<uint8_t>(line[i]));
    for (size_t i = 0; i < erase; ++i) PutChar(' ');
    startRow -= static_cast<int>(scrolls_ - scrollsSeen);
    scrollsSeen = scrolls_;
    placeAtEditPosition();
    display_.Changed(screen_);
  };
  auto endLine = [&] {
    placeAfter(line.size());
    LineBreak();
    display_.Changed(screen_);
  };
  auto breakNow = [&] {
    placeAfter(line.size());
    display_.Changed(screen_);
    BreakRun();
  };

  bool firstKey = true;
  for (;;) {
    if (detail::TakeBreak()) breakNow();
    std::string key = keyboard_.Poll();
    if (key.empty()) {
      Shown().Waiting(screen_);
      const bool more = keyboard_.Wait();
      if (detail::TakeBreak()) breakNow();
      if (!more) {
        if (line.empty()) RaiseError(kInputPastEndOfFile);
        endLine();
        return line;
      }
      continue;
    }
    const bool afterReturn = firstKey && lineEndedByReturn_;
    firstKey = false;
    lineEndedByReturn_ = false;

    if (key.size() >= 2 && key[0] == '\0') {
      const auto scan = static_cast<uint8_t>(key[1]);
      if (scan == kKeyLeft && pos > 0) {
        --pos;
      } else if (scan == kKeyRight && pos < line.size()) {
        ++pos;
      } else if (scan == kKeyHome) {
        pos = 0;
      } else if (scan == kKeyEnd) {
        pos = line.size();
      } else if (scan == kKeyDelete && pos < line.size()) {
        line.erase(pos, 1);
        redraw(pos, 1);
        continue;
      }
      placeAtEditPosition();
      display_.Changed(screen_);
      continue;
    }

    for (char keyChar : key) {
      const auto ch = static_cast<uint8_t>(keyChar);
      if (ch == kReturn || ch == kLineFeed) {
        if (ch == kLineFeed && afterReturn && line.empty()) continue;
        lineEndedByReturn_ = ch == kReturn;
        endLine();
        return line;
      }
      if (ch == kCtrlC) breakNow();
      if (ch == kBackspace || ch == kDelete) {
        if (pos > 0) {
          line.erase(--pos, 1);
          redraw(pos, 1);
        }
      } else if (ch == kEscape) {
        const size_t erase = line.size();
        line.clear();
        pos = 0;
        redraw(0, erase);
      } else if (ch >= 32) {
        if (line.size() >= kMaxLineLength) {
          SoundBell();
        } else {
          line.insert(pos++, 1, static_cast<char>(ch));
          redraw(pos - 1, 0);
        }
      }
    }
  }
}

}  // namespace lv
