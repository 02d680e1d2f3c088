#pragma once
// The keyboards of the console: keys decoded from what a terminal in raw
// mode sends, taken as a console window decoded them, or taken byte by byte
// from a file, a pipe or a terminal in its own line mode, each working on
// any host stream.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "toolkit/console.h"
#include "toolkit/host/host.h"

namespace lv::term {

// A key decoded from the front of the bytes a terminal sent.
struct DecodedKey {
  std::string key;   // one character, "\0" + scan code, or empty for a
                     // sequence that means no key of ours
  size_t used = 0;   // bytes taken; 0 when the bytes may be the start of a
                     // longer sequence and more should be awaited
};

// Decodes one key. `final`: no more bytes will come soon, so a sequence
// begun but not finished is taken as the Escape key on its own.
DecodedKey DecodeKey(std::string_view pending, bool final);

// A lone Escape is the Escape key when nothing follows it within this time.
inline constexpr int kEscapeWaitMs = 30;

// Keys from a terminal in raw mode (the mode is set by the console device):
// escape sequences become extended keys.
class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(host::Stream& in) : in_(in) {}
  std::string Poll() override;
  bool Wait() override;
  void Discard() override;
  bool Redirected() const override { return false; }
  // Runs when a signal interrupts the wait (a resize, a return from suspend).
  void SetOnInterrupt(std::function<void()> hook) { onInterrupt_ = std::move(hook); }

 private:
  void ReadAvailable();
  bool ReadSome();
  void Decode(bool final);
  int EscapeWaitLeftMs() const;

  host::Stream& in_;
  bool ended_ = false;
  std::string raw_;                 // bytes not yet decoded
  std::deque<std::string> keys_;    // decoded, not yet taken
  int64_t rawSinceNs_ = 0;          // when raw_ began to wait for more
  std::function<void()> onInterrupt_;
};

// Keys from a console that decodes them itself (raw mode on a console
// window): "\0" and a scan code is an extended key, any other byte a key.
class DecodedKeyboard : public Keyboard {
 public:
  explicit DecodedKeyboard(host::Stream& in) : in_(in) {}
  std::string Poll() override;
  bool Wait() override;
  void Discard() override;
  bool Redirected() const override { return false; }

 private:
  // Moves the whole keys of what was read to the queue.
  void Split();

  host::Stream& in_;
  bool ended_ = false;
  std::string raw_;                 // read, not yet split into keys
  std::deque<std::string> keys_;
};

// Keys from a file, a pipe or a terminal left in its own line mode: every
// byte is a key; CR, LF and CR LF are Enter ("\r").
class StreamKeyboard : public Keyboard {
 public:
  StreamKeyboard(host::Stream& in, bool redirected) : in_(in), redirected_(redirected) {}
  std::string Poll() override;
  bool Wait() override;
  void Discard() override {}
  bool Redirected() const override { return redirected_; }
  void SetOnInterrupt(std::function<void()> hook) { onInterrupt_ = std::move(hook); }

 private:
  // Makes a key wait in the buffer if one can be had without waiting.
  bool Fill();

  host::Stream& in_;
  bool redirected_;
  bool ended_ = false;
  bool afterReturn_ = false;  // the last key was a CR: a LF right after it is dropped
  std::string buffer_;
  size_t next_ = 0;
  std::function<void()> onInterrupt_;
};

}  // namespace lv::term
