#pragma once
// Shared by the host layers' child programs: what a program prints goes to
// the caller as it comes, but what the caller's callback throws (the end of
// the run) is held until the program has ended, so that it is never left
// behind running.

#include <exception>
#include <functional>
#include <string_view>

namespace lv::host {

class HeldOutput {
 public:
  explicit HeldOutput(const std::function<void(std::string_view)>& output) : output_(output) {}
  // One holder per program: a copy would hold what the callback threw apart
  // from the one asked afterwards.
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // Hands `bytes` on, unless an earlier call threw.
  void operator()(std::string_view bytes) {
    if (thrown_) return;
    try {
      output_(bytes);
    } catch (...) {
      thrown_ = std::current_exception();
    }
  }
  // Throws what the callback threw, once the program has ended.
  void RethrowHeld() const {
    if (thrown_) std::rethrow_exception(thrown_);
  }

 private:
  const std::function<void(std::string_view)>& output_;
  std::exception_ptr thrown_;
};

}  // namespace lv::host
