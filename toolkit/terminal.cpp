#include "toolkit/terminal.h"

#include "toolkit/displays.h"
#include "toolkit/keyboards.h"

namespace lv {

namespace {

using Output = host::ProcessConsole::Output;

// True for an output the screen is drawn on; the others get plain text rows.
bool Draws(Output output) { return output == Output::kVtTerminal || output == Output::kCellWindow; }

class HostConsoleDevice : public ConsoleDevice {
 public:
  explicit HostConsoleDevice(std::unique_ptr<host::ProcessConsole> processConsole)
      : console_(std::move(processConsole)) {
    host::ProcessConsole& console = *console_;
    const Output output = console.output();
    const bool draws = Draws(output);
    term::TerminalDisplay* screen = nullptr;
    if (output == Output::kVtTerminal) {
      auto display = std::make_unique<term::TerminalDisplay>(console.out());
      screen = display.get();
      display->SetOnFinish([&console] { console.Restore(false); });
      display->SetOnResize(
          [&console](int rows) { console.SetSignalClosing(term::FrameRenderer::SignalClosing(rows)); });
      display_ = std::move(display);
    } else if (output == Output::kCellWindow) {
      auto display = std::make_unique<term::WindowDisplay>(*console.window());
      display->SetOnFinish([&console] { console.Restore(false); });
      display_ = std::move(display);
    } else {
      // A terminal that cannot place its cursor still shows the questions
      // to a user who types the answers.
      display_ = std::make_unique<term::LogDisplay>(console.out(),
                                                    output == Output::kLineTerminal && console.inputIsTerminal());
    }
    auto redraw = [screen] {
      if (screen != nullptr) screen->RedrawIfNeeded();
    };
    // A terminal for keys whose output goes elsewhere keeps its own line
    // mode: the user sees and edits the line as the terminal echoes it.
    host::Stream* rawKeys = console.Take(draws, draws && console.inputIsTerminal());
    if (rawKeys != nullptr && console.keyBytes() == host::ProcessConsole::KeyBytes::kTerminal) {
      auto keyboard = std::make_unique<term::TerminalKeyboard>(*rawKeys);
      keyboard->SetOnInterrupt(redraw);
      keyboard_ = std::move(keyboard);
    } else if (rawKeys != nullptr) {
      keyboard_ = std::make_unique<term::DecodedKeyboard>(*rawKeys);
    } else {
      auto keyboard = std::make_unique<term::StreamKeyboard>(console.in(), !console.inputIsTerminal());
      keyboard->SetOnInterrupt(redraw);
      keyboard_ = std::move(keyboard);
    }
  }
  ~HostConsoleDevice() override { console_->Restore(true); }

  Display& display() override { return *display_; }
  Keyboard& keyboard() override { return *keyboard_; }
  bool outputRedirected() const override { return !Draws(console_->output()); }

 private:
  std::unique_ptr<host::ProcessConsole> console_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<Keyboard> keyboard_;
};

}  // namespace

std::unique_ptr<ConsoleDevice> OpenConsoleDevice(std::unique_ptr<host::ProcessConsole> console) {
  return std::make_unique<HostConsoleDevice>(std::move(console));
}

std::unique_ptr<ConsoleDevice> OpenConsoleDevice() { return OpenConsoleDevice(host::OpenProcessConsole()); }

}  // namespace lv
