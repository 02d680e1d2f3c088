/*
 * Turns the bytes of a host stream into console keys in one of three ways. TerminalKeyboard runs
 * escape sequences through DecodeKey and times a lone Escape against kEscapeWaitMs.
 * DecodedKeyboard splits "\0"-plus-scan-code pairs. StreamKeyboard takes each byte as a key and
 * folds CR, LF and CR LF into "\r". Each class keeps the bytes it has not yet decoded and a queue
 * of keys. Poll reads without waiting (timeout 0); Wait blocks until a key waits (true), input
 * ends (false) or a break is requested (true).
 */
#include "toolkit/keyboards.h"

#include <algorithm>

namespace lv::term {

namespace {

// An extended key is a zero byte followed by the scan code, for keys that have no character.
std::string Extended(uint8_t scan) { return std::string{'\0', static_cast<char>(scan)}; }

// The key of a "CSI n ~" sequence.
uint8_t TildeKey(int n) {
  switch (n) {
    case 1: case 7: return kKeyHome;
    case 2: return kKeyInsert;
    case 3: return kKeyDelete;
    case 4: case 8: return kKeyEnd;
    case 5: return kKeyPageUp;
    case 6: return kKeyPageDown;
    // F1-F5 run from scan code 59 to 63 (n=11 gives 59, n=15 gives 63), and F6-F10 from 64 to 68;
    // n=16 and n=22 fall to the default and give no key.
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(59 + n - 11);  // F1-F5
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(64 + n - 17);  // F6-F10
    case 23: return 133;  // F11
    case 24: return 134;  // F12
    default: return 0;
  }
}

// The key of a sequence's final letter (CSI or SS3): cursor keys and F1-F4.
uint8_t LetterKey(char letter) {
  switch (letter) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    // The SS3 and CSI forms of F1-F4 map to the same scan codes as TildeKey's 11-14.
    case 'P': return 59;
    case 'Q': return 60;
    case 'R': return 61;
    case 'S': return 62;
    default: return 0;
  }
}

// A scan code of 0 gives an empty key but still reports the bytes as used, so an unknown sequence
// is swallowed instead of typed.
DecodedKey KeyOf(uint8_t scan, size_t used) { return {scan != 0 ? Extended(scan) : std::string{}, used}; }

// A CSI that still has no final byte after this many bytes is given up as Escape instead of being
// waited on without end.
constexpr size_t kLongestSequence = 32;

}  // namespace

DecodedKey DecodeKey(std::string_view pending, bool final) {
  if (pending.empty()) return {};
  const auto first = static_cast<uint8_t>(pending[0]);
  if (first == '\r') return {"\r", pending.size() >= 2 && pending[1] == '\n' ? size_t{2} : size_t{1}};
  if (first == '\n') return {"\r", 1};
  if (first != 0x1b) return {std::string(1, pending[0]), 1};

  const DecodedKey escape{"\x1b", 1};
  // Returning used 0 asks the caller to wait for more bytes; only `final` turns a lone Escape into
  // the Escape key.
  if (pending.size() == 1) return final ? escape : DecodedKey{};
  const char kind = pending[1];
  if (kind == 'O') {  // SS3: keypad cursor keys and F1-F4
    if (pending.size() == 2) return final ? escape : DecodedKey{};
    return KeyOf(LetterKey(pending[2]), 3);
  }
  // Only the Escape byte is used here, so "\x1bx" decodes as Escape now and "x" on the next call.
  if (kind != '[') return escape;  // Alt+key and the like: Escape, then the key

  // CSI: parameter bytes, intermediate bytes, one final byte.
  size_t i = 2;
  if (i < pending.size() && pending[i] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
    if (pending.size() == 3) return final ? escape : DecodedKey{};
    const char letter = pending[3];
    return KeyOf(letter >= 'A' && letter <= 'E' ? static_cast<uint8_t>(59 + letter - 'A') : 0, 4);
  }
  while (i < pending.size() && pending[i] >= 0x30 && pending[i] <= 0x3F) ++i;
  const size_t parametersEnd = i;
  while (i < pending.size() && pending[i] >= 0x20 && pending[i] <= 0x2F) ++i;
  // The bytes ran out before a final byte.
  if (i == pending.size()) {
    if (final || pending.size() >= kLongestSequence) return escape;
    return {};
  }
  const char last = pending[i];
  // For example, "\x1b[1\x1b" ends with an Escape byte, so only the first Escape is used and the
  // rest is decoded on its own afterwards.
  if (last < 0x40 || last > 0x7E) return escape;  // broken off by another byte
  const size_t used = i + 1;
  const std::string_view parameters = pending.substr(2, parametersEnd - 2);
  if (last == '~') {
    int n = 0;
    // Only the leading digits count, so "15;5~" gives n=15, which is F5. Stopping past 1000 keeps
    // n bounded, and that value maps to no key.
    for (char ch : parameters) {
      if (ch < '0' || ch > '9') break;
      n = n * 10 + (ch - '0');
      if (n > 1000) break;
    }
    return KeyOf(TildeKey(n), used);
  }
  return KeyOf(LetterKey(last), used);  // modifiers as in "1;5A" are not told apart
}

void TerminalKeyboard::Decode(bool final) {
  bool took = false;
  while (!raw_.empty()) {
    DecodedKey decoded = DecodeKey(raw_, final);
    if (decoded.used == 0) break;
    if (!decoded.key.empty()) keys_.push_back(std::move(decoded.key));
    raw_.erase(0, decoded.used);
    took = true;
    // Sequences after the one that was cut short may still be incomplete, so they wait for more
    // bytes again.
    final = false;  // only the sequence that timed out is cut short
  }
  // The leftover bytes start a new sequence, so its escape wait is counted from now.
  if (took && !raw_.empty()) rawSinceNs_ = host::ClockNs();
}

bool TerminalKeyboard::ReadSome() {
  const bool wasEmpty = raw_.empty();
  const host::Stream::Got got = in_.Read(raw_, 0);
  if (got == host::Stream::Got::kEnded) ended_ = true;
  if (got != host::Stream::Got::kBytes) return false;
  // The clock starts only when raw_ was empty, so it marks when the oldest undecoded byte arrived.
  if (wasEmpty) rawSinceNs_ = host::ClockNs();
  return true;
}

void TerminalKeyboard::ReadAvailable() {
  while (ReadSome()) {
  }
}

int TerminalKeyboard::EscapeWaitLeftMs() const {
  const int64_t elapsedMs = (host::ClockNs() - rawSinceNs_) / 1'000'000;
  // For example, 12 ms elapsed leaves 18; the clamp keeps the result within 0..kEscapeWaitMs.
  return static_cast<int>(std::clamp<int64_t>(kEscapeWaitMs - elapsedMs, 0, kEscapeWaitMs));
}

std::string TerminalKeyboard::Poll() {
  if (keys_.empty()) {
    if (!ended_) ReadAvailable();
    Decode(false);
    // Decoding is forced only when nothing decoded normally and either input has ended or the
    // Escape wait has run out.
    if (keys_.empty() && !raw_.empty() && (ended_ || EscapeWaitLeftMs() == 0)) Decode(true);
    if (keys_.empty()) return {};
  }
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool TerminalKeyboard::Wait() {
  for (;;) {
    Decode(false);
    if (!keys_.empty()) return true;
    if (ended_) {
      if (raw_.empty()) return false;
      Decode(true);
      continue;
    }
    // With no pending bytes, -1 waits without limit; otherwise the wait lasts only for what is
    // left of the escape window.
    int timeout = -1;
    if (!raw_.empty()) {
      timeout = EscapeWaitLeftMs();
      if (timeout == 0) {
        Decode(true);
        continue;
      }
    }
    const bool wasEmpty = raw_.empty();
    switch (in_.Read(raw_, timeout)) {
      case host::Stream::Got::kBytes:
        if (wasEmpty) rawSinceNs_ = host::ClockNs();
        break;
      // kNothing means the timeout passed with no byte, so the pending sequence is cut short.
      case host::Stream::Got::kNothing: Decode(true); break;
      case host::Stream::Got::kInterrupted:
        if (onInterrupt_) onInterrupt_();
        // This returns true with no key queued, so a following Poll can return empty.
        if (BreakRequested()) return true;
        break;
      case host::Stream::Got::kEnded: ended_ = true; break;
    }
  }
}

void TerminalKeyboard::Discard() {
  in_.Discard();
  raw_.clear();
  keys_.clear();
}

bool StreamKeyboard::Fill() {
  for (;;) {
    while (next_ < buffer_.size()) {
      // afterReturn_ outlives the buffer, so an LF is dropped even when the CR before it came in
      // an earlier read.
      if (afterReturn_ && buffer_[next_] == '\n') {
        ++next_;
        afterReturn_ = false;
        continue;
      }
      return true;
    }
    buffer_.clear();
    next_ = 0;
    if (ended_) return false;
    // This read does not wait, so Fill never blocks.
    const host::Stream::Got got = in_.Read(buffer_, 0);
    if (got == host::Stream::Got::kEnded) ended_ = true;
    if (got != host::Stream::Got::kBytes) return false;
  }
}

std::string StreamKeyboard::Poll() {
  if (!Fill()) return {};
  const char ch = buffer_[next_++];
  afterReturn_ = ch == '\r';
  if (ch == '\r' || ch == '\n') return "\r";
  return std::string(1, ch);
}

bool StreamKeyboard::Wait() {
  for (;;) {
    if (Fill()) return true;
    if (ended_) return false;
    // The read refills the emptied buffer; the next pass through Fill takes from it.
    switch (in_.Read(buffer_, -1)) {
      case host::Stream::Got::kBytes:
      case host::Stream::Got::kNothing: break;
      case host::Stream::Got::kInterrupted:
        if (onInterrupt_) onInterrupt_();
        if (BreakRequested()) return true;
        break;
      case host::Stream::Got::kEnded: ended_ = true; break;
    }
  }
}

void DecodedKeyboard::Split() {
  size_t used = 0;
  while (used < raw_.size()) {
    // A trailing zero byte with no scan code yet stays in raw_ until the next read completes it.
    const size_t length = raw_[used] == '\0' ? 2 : 1;
    if (used + length > raw_.size()) break;
    keys_.push_back(raw_.substr(used, length));
    used += length;
  }
  raw_.erase(0, used);
}

std::string DecodedKeyboard::Poll() {
  if (keys_.empty() && !ended_) {
    // A read of nothing still leads to Split, which then only takes keys whose bytes are whole.
    const host::Stream::Got got = in_.Read(raw_, 0);
    if (got == host::Stream::Got::kEnded) ended_ = true;
    Split();
  }
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool DecodedKeyboard::Wait() {
  for (;;) {
    if (!keys_.empty()) return true;
    if (ended_) return false;
    switch (in_.Read(raw_, -1)) {
      case host::Stream::Got::kBytes: Split(); break;
      case host::Stream::Got::kNothing: break;
      case host::Stream::Got::kInterrupted:
        if (BreakRequested()) return true;
        break;
      case host::Stream::Got::kEnded: ended_ = true; break;
    }
  }
}

void DecodedKeyboard::Discard() {
  in_.Discard();
  raw_.clear();
  keys_.clear();
}

}  // namespace lv::term
