/*
 * Implements the test keyboard and stream: typed text queues one key per character and each Poll
 * takes one, with Discard letting the later keys in; each Read takes one whole put chunk, reports
 * the end only once chunks run out after closing, and writes collect unless the stream is gone.
 */
#include "tests/support/doubles.h"

namespace lv {

void ScriptedKeyboard::Type(std::string_view text) {
  for (char ch : text) keys_.emplace_back(1, ch);
}

void ScriptedKeyboard::TypeLater(std::string_view text) {
  for (char ch : text) later_.emplace_back(1, ch);
}

std::string ScriptedKeyboard::Poll() {
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

void ScriptedKeyboard::Discard() {
  keys_.clear();
  // Keys queued for later replace the dropped ones, keeping their typed order.
  for (auto& key : later_) keys_.push_back(std::move(key));
  later_.clear();
}

host::Stream::Got MemoryStream::Read(std::string& into, int timeoutMs) {
  if (!chunks_.empty()) {
    into += chunks_.front();
    chunks_.pop_front();
    return Got::kBytes;
  }
  // The end is reported only after every put chunk has been read.
  if (closed_) return Got::kEnded;
  // A zero timeout is a bare poll, so only real waits count.
  if (timeoutMs != 0) ++timedOut;
  return Got::kNothing;
}

bool MemoryStream::Write(std::string_view bytes) {
  // Counted before the gone check, so failed writes count too.
  ++writes;
  if (gone) return false;
  written_ += bytes;
  return true;
}

bool MemoryStream::Size(int& r, int& c) {
  if (rows <= 0 || columns <= 0) return false;
  r = rows;
  c = columns;
  return true;
}

}  // namespace lv
