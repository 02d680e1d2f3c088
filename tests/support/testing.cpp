#include "tests/support/testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace lv::testing {

TempDir::TempDir() {
  previous_ = std::filesystem::current_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("lvtest-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      std::filesystem::current_path(path_);
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void WriteScript(const std::filesystem::path& path, std::string_view body) {
  WriteFile(path, std::string("#!/bin/sh\n") + std::string(body) + "\n");
  chmod(path.c_str(), 0755);
}

TestRun::TestRun(std::string_view module, int traceReturnRow, bool redirected)
    : keyboard(redirected), console(display, keyboard, redirected), run{console, files, module, traceReturnRow} {
  console.SetKeyWaitPause(0);
}

std::vector<std::string> TestDataLines(std::string_view name) {
  std::ifstream in(std::filesystem::path(LV_TEST_DATA_DIR) / name, std::ios::binary);
  if (!in) throw std::runtime_error("no test data " + std::string(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsFatal(const RunEnd& end, int number) {
  return end.kind == RunEnd::Kind::Fatal && end.error == number;
}

}  // namespace lv::testing
