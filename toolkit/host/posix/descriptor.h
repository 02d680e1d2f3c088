#pragma once
// A host stream over a POSIX file descriptor: the process's standard input
// and output, and the pipes and pseudo-terminals of tests and benchmarks.

#include "toolkit/host/host.h"

namespace lv::host {

class DescriptorStream : public Stream {
 public:
  // `drawsTerminal`: the process's terminal is drawn through it, so that a
  // signal that ends the process puts the terminal's modes back, and a
  // resize asks for a new frame.
  explicit DescriptorStream(int fd, bool drawsTerminal = false) : fd_(fd), drawsTerminal_(drawsTerminal) {}

  Got Read(std::string& into, int timeoutMs) override;
  void Discard() override;
  bool Write(std::string_view bytes) override;
  bool Size(int& rows, int& columns) override;
  bool TakeRedrawRequest() override;

 private:
  int fd_;
  bool drawsTerminal_;
};

}  // namespace lv::host
