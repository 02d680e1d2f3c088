// A small program of ours that drives the console through the real device,
// the way the two programs do, so that the terminal layer can be tried in a
// pseudo-terminal and with redirected input and output.
//
//   console_demo title          title bar, text at row 5 column 10, a key wait
//   console_demo scroll [N]     N lines (30) under the title, row 25 kept, a key wait
//   console_demo prompt         a text reply and a Number reply, shown back
//   console_demo keys           shows the codes of keys until "q"
//   console_demo fatal          ends with the fatal report "Illegal function call"
//   console_demo stop           ends with the stop report
//   console_demo bell           sounds the bell, then a key wait
//   console_demo trace [N]      N file-position traces (100000) with record lines
//   console_demo glyphs         the bytes 128 to 255 and 1 to 31, then a key wait

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "toolkit/console.h"
#include "toolkit/files.h"
#include "toolkit/run.h"
#include "toolkit/terminal.h"

namespace {

int argc_;
char** argv_;

std::string_view Arg(int i) { return i < argc_ ? std::string_view(argv_[i]) : std::string_view{}; }
long Count(int i, long otherwise) { return i < argc_ ? std::strtol(argv_[i], nullptr, 10) : otherwise; }

void Title(lv::Console& console) {
  console.ClearScreen();
  console.SetColours(lv::kYellow, 9);
  std::string title = " CONSOLE DEMO - a test of the terminal layer";
  title.resize(80, ' ');
  console.PrintText(title, true);
  console.SetColours(lv::kWhite, lv::kBlack);
}

void AwaitAnyKey(lv::Console& console) {
  console.AwaitKey();
  console.PollKey();
}

void Demo(lv::Run& run) {
  lv::Console& console = run.console;
  const std::string_view mode = Arg(1);
  Title(console);

  if (mode == "title") {
    console.MoveCursor(5, 10);
    console.PrintText("At row 5, column 10", false);
    console.MoveCursor(7, 1);
    console.PrintText("Press a key:", false);
    AwaitAnyKey(console);
    console.PrintText(" taken", true);
  } else if (mode == "scroll") {
    console.MoveCursor(25, 1);
    console.PrintText("Row 25 stays", false);
    console.MoveCursor(2, 1);
    const long lines = Count(2, 30);
    for (long i = 1; i <= lines; ++i) {
      console.PrintText("Line ", false);
      console.PrintWholeNumber(i, true);
    }
    console.PrintText("Press a key:", false);
    AwaitAnyKey(console);
  } else if (mode == "prompt") {
    const lv::ByteString name = console.PromptedInputText("File name? ");
    console.PrintText("You typed [" + std::string(name) + "]", true);
    const float factor = console.PromptedInputNumber("Factor? ");
    console.PrintText("Factor is", false);
    console.PrintNumber(factor, true);
  } else if (mode == "keys") {
    console.PrintText("Press keys; q ends.", true);
    for (;;) {
      console.AwaitKey();
      const std::string key = console.PollKey();
      if (key.empty()) continue;
      console.PrintText("Key", false);
      for (char ch : key) console.PrintWholeNumber(static_cast<uint8_t>(ch), false);
      console.PrintText("", true);
      if (key == "q") break;
    }
  } else if (mode == "fatal") {
    console.PrintText("About to fail.", true);
    lv::RaiseError(lv::kIllegalFunctionCall);
  } else if (mode == "stop") {
    console.PrintText("About to stop.", true);
    lv::StopRun();
  } else if (mode == "bell") {
    console.PrintText("Bell:", false);
    console.SoundBell();
    console.PrintText(" rung. Press a key:", false);
    AwaitAnyKey(console);
  } else if (mode == "trace") {
    const long traces = Count(2, 100000);
    for (long i = 1; i <= traces; ++i) {
      console.MoveCursor(2, 55);
      console.PrintText("Current FilePos: ", false);
      console.PrintWholeNumber(1000 + 4 * i, true);
      console.MoveCursor(run.TraceReturnRow, 1);
      console.PrintText("Vertex", false);
      console.PrintWholeNumber(i, false);
      console.PrintText("x:", false);
      console.PrintNumber(static_cast<float>(i % 1000) * 2.0f, false);
      console.PrintText("y:", false);
      console.PrintNumber(-static_cast<float>(i % 777), false);
      console.PrintText("         ", true);
      console.PrintNumber(static_cast<float>(i) * 100.0f / static_cast<float>(traces), false);
      console.PrintText("% done         ", true);
    }
    console.PrintText("Traced.", true);
  } else if (mode == "glyphs") {
    std::string high, low;
    for (int b = 128; b < 256; ++b) high += static_cast<char>(b);
    for (int b = 1; b < 32; ++b) low += static_cast<char>(b);
    console.PrintText(high, true);
    console.PrintText(low, true);
    console.PrintText("Press a key:", false);
    AwaitAnyKey(console);
  } else {
    console.PrintText("Unknown mode.", true);
  }
}

}  // namespace

int main(int argc, char** argv) {
  argc_ = argc;
  argv_ = argv;
  auto device = lv::OpenConsoleDevice();
  lv::Console console(device->display(), device->keyboard(), device->outputRedirected());
  if (const char* pause = std::getenv("DEMO_KEY_WAIT_PAUSE_MS")) console.SetKeyWaitPause(std::atoi(pause));
  lv::Files files;
  lv::Run run{console, files, "DEMO", 14};
  lv::Conclude(run, Demo);
  return 0;
}
