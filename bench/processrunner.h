#pragma once
// Runs a program as programs_bench measures it: in an 80x25 pseudo-terminal
// or with standard input and output redirected, each run made by a fresh
// copy of the benchmark (--launch) so that its peak memory is its own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path);
// Ends the benchmark when the file cannot be written.
void WriteFile(const fs::path& path, const std::string& bytes);

// The path of this program; empty when it cannot be found.
fs::path SelfPath();

// Milliseconds on the monotonic clock.
double NowMs();

struct RunResult {
  double wallMs = 0;
  double cpuMs = 0;  // user and system time of the child
  long maxRssKiB = 0;
  uint64_t outputBytes = 0;  // read from the pty master, or written to the redirected output
  bool ok = false;
  std::string problem;
};

// The launcher's side: `programs_bench --launch pty|redirected DIR INPUT
// PROGRAM [ARGS...]` makes one run and writes its figures on its standard
// output.
int Launcher(int argc, char** argv);

// One run of `program` in `cwd` with `input` typed ahead, in the mode "pty"
// or "redirected", through a fresh launcher.
RunResult Launch(const char* mode, const fs::path& cwd, const std::vector<std::string>& program,
                 const std::string& input);

// The time of copying `from` to `to` with a 64 KiB read/write loop, as a
// backup copy makes it, measured in this process (no process start).
double CopyMs(const fs::path& from, const fs::path& to);

}  // namespace bench
