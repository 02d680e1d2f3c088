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
  for (auto& key : later_) keys_.push_back(std::move(key));
  later_.clear();
}

}  // namespace lv
