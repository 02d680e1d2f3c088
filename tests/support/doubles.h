#pragma once
// Test doubles of the console's devices: keys from a script, and a display
// that records what the console told it.

#include <deque>
#include <string>
#include <string_view>

#include "toolkit/console.h"
#include "toolkit/host/host.h"

namespace lv {

// A keyboard for tests: keys come from a script; Discard drops what waits and
// lets the keys queued as `later` arrive.
class ScriptedKeyboard : public Keyboard {
 public:
  explicit ScriptedKeyboard(bool redirected = false) : redirected_(redirected) {}
  // Each character of `text` is one key; "\r" is Enter.
  void Type(std::string_view text);
  void Key(std::string key) { keys_.push_back(std::move(key)); }
  void TypeLater(std::string_view text);
  std::string Poll() override;
  bool Wait() override { return !keys_.empty(); }
  void Discard() override;
  bool Redirected() const override { return redirected_; }
  size_t Waiting() const { return keys_.size(); }

 private:
  std::deque<std::string> keys_;
  std::deque<std::string> later_;
  bool redirected_;
};

// A display for tests: counts what the console told it.
class RecordingDisplay : public Display {
 public:
  void Flush(const Screen&) override { ++flushes; }
  void RowLeaving(const Screen& screen, int row) override { left.push_back(screen.RowTrimmed(row)); }
  void Bell() override { ++bells; }
  void Finish(const Screen&) override { ++finishes; }
  int flushes = 0, bells = 0, finishes = 0;
  std::deque<std::string> left;
};

// A host stream in memory: each Put is one read's worth of input, taken
// whole by the next Read; what is written collects in `written`.
class MemoryStream : public host::Stream {
 public:
  void Put(std::string_view bytes) { chunks_.emplace_back(bytes); }
  // The input ends once what was put has been read.
  void CloseWrite() { closed_ = true; }
  // What was written since the last Drain.
  std::string Drain() {
    std::string all = std::move(written_);
    written_.clear();
    return all;
  }

  Got Read(std::string& into, int timeoutMs) override;
  void Discard() override { chunks_.clear(); }
  bool Write(std::string_view bytes) override;
  bool Size(int& rows, int& columns) override;

  // The reader went away: every write fails.
  bool gone = false;
  // The terminal's size, when it tells one.
  int rows = 0, columns = 0;
  int writes = 0;
  // Waits that ran until their timeout because nothing came.
  int timedOut = 0;

 private:
  std::deque<std::string> chunks_;
  bool closed_ = false;
  std::string written_;
};

}  // namespace lv
