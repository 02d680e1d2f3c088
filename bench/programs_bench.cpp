// Whole-program figures for lvscaler and lvmirror: wall time per record and
// peak memory, in an 80x25 pseudo-terminal and with standard input and output
// redirected, side by side with three references that make the same edits:
// a bare C loop (bench/reference.c) with one 4-byte read and two 2-byte
// writes per record and nothing else, a whole-file Python script
// (bench/whole_file.py) that reads the file, rewrites the fields in memory
// and writes it back, and the floor (bench/floor.c): the whole job, backup
// included, done soundly in the fewest system calls and without a screen.
//
//   programs_bench [--reps N] [--dir DIR] [--bin DIR] [--big V,T,L,S] [--python PATH]
//
//   --reps N   runs of each case on the big level (default 5; the small and
//              empty levels get three times as many), after one run that is
//              not counted; the median is shown
//   --dir DIR  where the temporary work folder goes (default /dev/shm when it
//              is there, else /tmp); every file is written there just before
//              its run, so both sides read a page-cache-warm file
//   --bin DIR  the folder of lvscaler and lvmirror (default: the build folder
//              this program was built in)
//   --big      vertices, things, linedefs and sectors of the big level
//              (default 200000,100000,200000,50000)
//   --python   the Python 3 that runs the whole-file script (default
//              /usr/bin/python3, else python3 on the search path); without
//              one its rows are left out
//
// Prints one table and the checks under it; exits 0 whether or not the
// targets are met ("target missed" marks a miss).

#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/processrunner.h"
#include "toolkit/console.h"
#include "toolkit/displays.h"
#include "tools/pwad.h"

namespace {

namespace fs = std::filesystem;
using bench::CopyMs;
using bench::Launch;
using bench::NowMs;
using bench::ReadFile;
using bench::RunResult;
using bench::SelfPath;
using bench::WriteFile;

// The programs against the bare C loop (every level), against the
// whole-file script and against the floor (the big level).
constexpr double kRatioTarget = 1.3;
// The program's paired wall-time ratio to the whole-file script must not exceed this on the big
// level. On the other levels the target passed is HUGE_VAL, which is never exceeded.
constexpr double kWholeFileRatioTarget = 1.0;
// The same kind of bound against the floor, also checked only on the big level.
constexpr double kFloorRatioTarget = 1.5;
// A program's peak resident memory on the big level may differ from its peak on the small level by
// at most this many KiB, in either direction.
constexpr long kMemoryTargetKiB = 2048;

// ---------------------------------------------------------------- figures

double Median(std::vector<double> values) {
  // Takes the vector by value, so sorting leaves the caller's round order alone, which PairedRatio
  // relies on. An empty vector gives 0, an odd count gives the middle value, and an even count
  // gives the mean of the two middle ones; for example, {4, 1, 3, 2} sorts to {1, 2, 3, 4} and
  // gives 2.5.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The counted runs of one case. wallMs, cpuMs and outputBytes hold one entry per counted round, in
// round order. maxRssKiB is the largest peak among those runs, and problems holds only the failed
// runs. Collect sets result and backupIntact from the files of the last round.
struct Figures {
  std::vector<double> wallMs, cpuMs;
  long maxRssKiB = 0;
  std::vector<double> outputBytes;
  std::vector<std::string> problems;
  std::string result;  // the level file after the last run
  bool backupIntact = true;

  void Add(const RunResult& run) {
    wallMs.push_back(run.wallMs);
    cpuMs.push_back(run.cpuMs);
    maxRssKiB = std::max(maxRssKiB, run.maxRssKiB);
    outputBytes.push_back(static_cast<double>(run.outputBytes));
    if (!run.ok) problems.push_back(run.problem);
  }
  double wall() const { return Median(wallMs); }
  double cpu() const { return Median(cpuMs); }
  double output() const { return Median(outputBytes); }
};

// The median over the rounds of this round's time over the reference's time
// in the same round: the two ran a moment apart, so a slow spell of the
// machine (these are shared virtual machines) falls on both.
double PairedRatio(const Figures& figures, const Figures& reference) {
  std::vector<double> ratios;
  // Pairs runs by round index and stops at the shorter list; rounds whose reference time is not
  // positive are left out. For example, program times of 12, 10 and 30 ms against 10, 10 and 10 ms
  // give ratios 1.2, 1.0 and 3.0 and a median of 1.2, so one slow round does not move the result.
  for (size_t i = 0; i < figures.wallMs.size() && i < reference.wallMs.size(); ++i) {
    if (reference.wallMs[i] > 0) ratios.push_back(figures.wallMs[i] / reference.wallMs[i]);
  }
  return Median(ratios);
}

// The bytes a frame that redraws every cell of a screen of text writes: the
// most that one frame interval can add to the terminal's bytes.
size_t FullFrameBytes() {
  // Builds two screens that differ in every cell's character, with row 1 in other colours. The
  // first is rendered on a fresh renderer and the second after it, and the larger of the two frame
  // sizes is the bound.
  lv::Screen first, second;
  for (int r = 1; r <= lv::kScreenRows; ++r)
    for (int c = 1; c <= lv::kScreenColumns; ++c) {
      lv::Cell cell{static_cast<uint8_t>('a' + (r + c) % 26), lv::kWhite, lv::kBlack, false};
      if (r == 1) {
        cell.fg = lv::kYellow;
        cell.bg = lv::kBlue;
      }
      first.At(r, c) = cell;
      cell.ch = static_cast<uint8_t>('A' + (r + c) % 26);
      second.At(r, c) = cell;
    }
  lv::term::FrameRenderer renderer(lv::kScreenRows, lv::kScreenColumns);
  size_t fresh = renderer.Frame(first).size();
  size_t redraw = renderer.Frame(second).size();
  return std::max(fresh, redraw);
}

// ------------------------------------------------------------- the cases

enum class Kind { kScaler, kMirror };

struct Program {
  Kind kind;
  const char* name;
  fs::path path;
  std::string typedInPty, typedRedirected;
  std::vector<std::string> reference;        // argv, the level file last
  std::vector<std::string> referenceBackup;  // the same with the backup copy
  std::vector<std::string> wholeFile;        // the Python script's argv; empty without Python
  std::vector<std::string> floor;            // the floor's argv, the level and its backup last
};

struct Workload {
  const char* name;
  size_t vertices, things, linedefs, sectors;
  std::string bytes;
  int reps;
  // The records each program edits, matching the floor's passes: the scaler edits vertices, things
  // and sectors; the mirror edits vertices, linedefs and things. The small level gives 3000 either
  // way.
  size_t Records(Kind kind) const {
    return kind == Kind::kScaler ? vertices + things + sectors : vertices + linedefs + things;
  }
};

// One set of figures for each of the six ways a case is run.
struct CaseFigures {
  Figures reference, referenceBackup, wholeFile, floor, pty, redirected;
};

const char* const kLevelName = "LEVEL.WAD";
const char* const kBackupName = "LEVEL.BAK";

// A fresh copy of the level in `dir`, no backup beside it.
void Prepare(const fs::path& dir, const std::string& level) {
  fs::create_directories(dir);
  std::error_code ec;
  fs::remove(dir / kBackupName, ec);
  WriteFile(dir / kLevelName, level);
}

void Collect(Figures& figures, const fs::path& dir, const std::string& original, bool expectBackup) {
  figures.result = ReadFile(dir / kLevelName);
  // When no backup is expected, backupIntact keeps its default of true.
  if (expectBackup) figures.backupIntact = fs::exists(dir / kBackupName) && ReadFile(dir / kBackupName) == original;
}

// Runs one program on one level in every mode, each in its own folder under work (for example
// big-lvscaler/pty), which is rewritten before each run. The level files left by the last round
// are collected and then the folders are removed.
CaseFigures Measure(const Workload& workload, const Program& program, const fs::path& work) {
  CaseFigures figures;
  const fs::path base = work / (std::string(workload.name) + "-" + program.name);
  const fs::path refDir = base / "reference", refBackupDir = base / "reference-backup", ptyDir = base / "pty",
                 redirectedDir = base / "redirected", wholeFileDir = base / "whole-file", floorDir = base / "floor";
  const fs::path binary = program.path;
  // The cases take turns, so that a slow moment of the machine falls on all;
  // round 0 only warms up (binaries and their pages) and is not counted.
  for (int rep = 0; rep <= workload.reps; ++rep) {
    // rep runs from 0 to reps, so there are reps + 1 rounds, of which reps are counted.
    const bool counted = rep > 0;
    auto add = [counted](Figures& to, const RunResult& run) {
      if (counted) to.Add(run);
    };
    Prepare(refDir, workload.bytes);
    // The references get no typed input; their arguments name the level and, where needed, the
    // backup.
    add(figures.reference, Launch("redirected", refDir, program.reference, ""));
    Prepare(refBackupDir, workload.bytes);
    add(figures.referenceBackup, Launch("redirected", refBackupDir, program.referenceBackup, ""));
    if (!program.wholeFile.empty()) {
      Prepare(wholeFileDir, workload.bytes);
      add(figures.wholeFile, Launch("redirected", wholeFileDir, program.wholeFile, ""));
    }
    Prepare(floorDir, workload.bytes);
    add(figures.floor, Launch("redirected", floorDir, program.floor, ""));
    Prepare(ptyDir, workload.bytes);
    // The programs themselves get no arguments; the typed input answers their dialogue.
    add(figures.pty, Launch("pty", ptyDir, {binary.string()}, program.typedInPty));
    Prepare(redirectedDir, workload.bytes);
    add(figures.redirected, Launch("redirected", redirectedDir, {binary.string()}, program.typedRedirected));
  }
  // The bare loop and the whole-file script are given no backup name, so their backups are not
  // checked.
  Collect(figures.reference, refDir, workload.bytes, false);
  Collect(figures.referenceBackup, refBackupDir, workload.bytes, true);
  if (!program.wholeFile.empty()) Collect(figures.wholeFile, wholeFileDir, workload.bytes, false);
  Collect(figures.floor, floorDir, workload.bytes, true);
  Collect(figures.pty, ptyDir, workload.bytes, true);
  Collect(figures.redirected, redirectedDir, workload.bytes, true);
  std::error_code ec;
  fs::remove_all(base, ec);
  return figures;
}

// ---------------------------------------------------------------- output

constexpr const char* kRowFormat = "%-6s %-15s %-10s %7s %9s %8s %7s %7s %5s %8s %10s  %s\n";

// Formats with the given number of decimals; for example, Fixed(3.14159, 2) gives 3.14.
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

void PrintHeader() {
  std::printf(kRowFormat, "level", "program", "mode", "records", "wall ms", "cpu ms", "us/rec", "ref us", "ratio",
              "RSS KiB", "term bytes", "");
  // A rule of 104 dashes under the column names.
  std::printf("%s\n", std::string(104, '-').c_str());
}

// One row; `reference` is null for the references' own rows, `outputBytes`
// empty where there is no screen. The ratio is to `reference`, with `target`.
void PrintRow(const Workload& workload, const std::string& name, const char* mode, size_t records,
              const Figures& figures, const Figures* reference, double target, const std::string& outputBytes) {
  const double n = static_cast<double>(records);
  // With zero records, as on the empty level, the per-record and ratio columns stay blank, which
  // also avoids dividing by zero.
  std::string perRecord = records ? Fixed(figures.wall() * 1e3 / n, 3) : "";
  std::string refPerRecord, ratioText, note;
  if (reference && records) {
    refPerRecord = Fixed(reference->wall() * 1e3 / n, 3);
    const double ratio = PairedRatio(figures, *reference);
    ratioText = Fixed(ratio, 2);
    // A target of HUGE_VAL, which is passed off the big level, is never exceeded, so no note
    // appears there.
    if (ratio > target) note = "target missed";
  }
  // Only the first failure among the counted runs is shown, after any target note.
  if (!figures.problems.empty()) note += (note.empty() ? "" : "; ") + ("run failed: " + figures.problems.front());
  std::printf(kRowFormat, workload.name, name.c_str(), mode, std::to_string(records).c_str(),
              Fixed(figures.wall(), 1).c_str(), Fixed(figures.cpu(), 1).c_str(), perRecord.c_str(),
              refPerRecord.c_str(), ratioText.c_str(), std::to_string(figures.maxRssKiB).c_str(),
              outputBytes.empty() ? "-" : outputBytes.c_str(), note.c_str());
}

// Rounds to a whole count, because the median of an even count of runs can end in .5.
std::string Count(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", bytes);
  return text;
}

// Gives the first index where the two strings differ, or the shorter length when one is a prefix
// of the other, or nothing when they are equal. For example, "abc" and "abd" give 2, and "ab" and
// "abc" also give 2.
std::optional<size_t> FirstDifference(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return i;
  if (a.size() != b.size()) return common;
  return std::nullopt;
}

// What kind of file system `path` is on, for the header.
std::string FileSystemKind(const fs::path& path) {
  struct statfs info {};
  // A failing statfs gives the unknown text rather than ending the benchmark.
  if (::statfs(path.c_str(), &info) != 0) return "file system unknown";
  return info.f_type == 0x01021994 ? "tmpfs" : "not tmpfs: a disk file system through the page cache";
}

std::string LoadAverage() {
  std::string text = ReadFile("/proc/loadavg");
  size_t end = 0;
  // Finds the third space, so the first three fields are kept. For "0.52 0.40 0.31 1/200 1234" the
  // spaces are found at 4, 9 and 14, giving "0.52 0.40 0.31". With fewer than three spaces the
  // whole text is returned.
  for (int fields = 0; fields < 3 && end != std::string::npos; ++fields) end = text.find(' ', end ? end + 1 : 0);
  return end == std::string::npos ? text : text.substr(0, end);
}

fs::path SelfDirectory() {
  fs::path self = SelfPath();
  // Falls back to the current folder when the program's own path cannot be read.
  return self.empty() ? fs::current_path() : self.parent_path();
}

int Usage() {
  std::fprintf(stderr, "usage: programs_bench [--reps N] [--dir DIR] [--bin DIR] [--big V,T,L,S] [--python PATH]\n");
  return 2;
}

// A Python 3 to run the whole-file script: /usr/bin/python3, else python3 on
// the search path; empty when there is none.
std::string FindPython() {
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty entry in PATH stands for the current folder. The path found is made absolute
    // because the runs start in their own folders.
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "python3";
    if (::access(candidate.c_str(), X_OK) == 0) return fs::absolute(candidate).string();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything else, so a launcher copy makes only its one run and skips all of the
  // setup below.
  if (argc > 1 && std::strcmp(argv[1], "--launch") == 0) return bench::Launcher(argc, argv);
  int reps = 5;
  // Defaults to /dev/shm when it is a writable folder, and to /tmp otherwise.
  fs::path root = fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  fs::path bin;
  size_t big[4] = {200000, 100000, 200000, 50000};
  std::string python = FindPython();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option takes a value, so an option in last place without one ends with the usage
    // message.
    if (i + 1 >= argc) return Usage();
    // A count below one, or text that is not a number, becomes one run.
    if (arg == "--reps") reps = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--dir") root = argv[++i];
    else if (arg == "--bin") bin = argv[++i];
    else if (arg == "--python") python = argv[++i];
    else if (arg == "--big") {
      // All four counts must be given, comma-separated; for example, --big 1000,500,1000,250.
      if (std::sscanf(argv[++i], "%zu,%zu,%zu,%zu", &big[0], &big[1], &big[2], &big[3]) != 4) return Usage();
    } else return Usage();
  }
  const fs::path self = SelfDirectory();
  // Without --bin the programs are looked for beside this program, and otherwise in its parent
  // folder.
  if (bin.empty()) bin = fs::exists(self / "lvscaler") ? self : self.parent_path();
  bin = fs::absolute(bin);  // the runs start in their own folders
  root = fs::absolute(root);
  // The reference and the floor always come from this program's own folder, whatever --bin says.
  const fs::path reference = self / "reference", floorProgram = self / "floor";
  for (const fs::path& needed : {bin / "lvscaler", bin / "lvmirror", reference, floorProgram}) {
    if (::access(needed.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "programs_bench: %s is missing (build the lvscaler, lvmirror, reference and floor targets)\n",
                   needed.c_str());
      return 1;
    }
  }

  std::string pattern = (root / "lvbench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string in place, so pattern then holds the path of the
  // created folder.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("programs_bench: mkdtemp");
    return 1;
  }
  const fs::path work = pattern;

  const std::string ref = reference.string(), floor = floorProgram.string();
  const std::string script = LV_WHOLE_FILE_SCRIPT;
  // An unreadable script drops Python as if none had been found, which leaves out the whole-file
  // rows.
  if (!python.empty() && ::access(script.c_str(), R_OK) != 0) python.clear();
  // Puts the interpreter and the script in front of the script's arguments, or gives an empty argv
  // when there is no Python; Measure and the checks read an empty argv as no script.
  auto wholeFile = [&](std::vector<std::string> words) {
    if (python.empty()) return std::vector<std::string>{};
    words.insert(words.begin(), {python, script});
    return words;
  };
  // Typed input: the scaler gets the level name, the factor 2 and y, and the mirror gets only the
  // level name. The pty runs end each entry with CR and the redirected runs with LF, because the
  // pty's input is set without CR-to-LF mapping.
  std::vector<Program> programs = {
      {Kind::kScaler, "lvscaler", bin / "lvscaler", std::string(kLevelName) + "\r2\ry",
       std::string(kLevelName) + "\n2\ny", {ref, "scale", "2", kLevelName},
       {ref, "scale", "2", kLevelName, kBackupName}, wholeFile({"scale", "2", kLevelName}),
       {floor, "scale", "2", kLevelName, kBackupName}},
      {Kind::kMirror, "lvmirror", bin / "lvmirror", std::string(kLevelName) + "\r", std::string(kLevelName) + "\n",
       {ref, "mirror", kLevelName}, {ref, "mirror", kLevelName, kBackupName}, wholeFile({"mirror", kLevelName}),
       {floor, "mirror", kLevelName, kBackupName}},
  };
  // The order matters: the checks take these by index as empty, small and big, and the big level
  // is recognised as the last one.
  std::vector<Workload> workloads = {
      {"empty", 0, 0, 0, 0, {}, reps * 3},
      {"small", 1000, 1000, 1000, 1000, {}, reps * 3},
      {"big", big[0], big[1], big[2], big[3], {}, reps},
  };
  for (Workload& workload : workloads) {
    // Each level is built once here and then written from memory before every run.
    workload.bytes = lv::wad::LevelWad(lv::wad::SyntheticLevel(workload.vertices, workload.things,
                                                               workload.linedefs, workload.sectors))
                         .Bytes();
  }

  std::printf("lvscaler (factor 2, heights on) and lvmirror against the C reference and the whole-file script\n");
  if (python.empty()) std::printf("no Python 3 found: the whole-file script's rows are left out\n");
  else std::printf("whole-file script: %s %s\n", python.c_str(), script.c_str());
  std::printf("files in %s (%s), written just before each run (page-cache warm); median of %d runs\n"
              "(%d on the empty and small levels)\n",
              work.c_str(), FileSystemKind(work).c_str(), reps, reps * 3);
  for (const Workload& workload : workloads)
    std::printf("  %-6s %zu vertices, %zu things, %zu linedefs, %zu sectors: %zu bytes\n", workload.name,
                workload.vertices, workload.things, workload.linedefs, workload.sectors, workload.bytes.size());
  std::printf("wall ms, cpu ms: median wall time and user+system time of a run; us/rec: wall us per record;\n"
              "ref us: the reference's wall us per record; ratio: median over the rounds of the program's wall\n"
              "time over the reference's in the same round: rows \"C\" against the bare C loop (target <= %.1f),\n"
              "rows \"py\" against the whole-file script (target <= %.1f on the big level), rows \"F\" against\n"
              "the floor (target <= %.1f on the big level);\n"
              "RSS KiB: peak resident memory (wait4 ru_maxrss, the largest of the runs); term bytes: bytes read\n"
              "from the pty master (pty) or written to the redirected standard output; ref-*+bak: the reference\n"
              "with a copy of the level to a backup first; py-*: the whole-file script; floor-*: the floor;\n"
              "the empty level: start, dialogue, backup and end only\n",
              kRatioTarget, kWholeFileRatioTarget, kFloorRatioTarget);
  const std::string loadAtStart = LoadAverage();
  std::printf("load average at the start: %s\n", loadAtStart.c_str());
  // Flushed so that the header appears before the long runs start.
  std::fflush(stdout);

  // Keyed by level name and program name, for the checks below.
  std::map<std::pair<std::string, std::string>, CaseFigures> measured;
  PrintHeader();
  for (const Workload& workload : workloads) {
    for (const Program& program : programs) {
      CaseFigures figures = Measure(workload, program, work);
      const size_t records = workload.Records(program.kind);
      const std::string refName = std::string("ref-") + (program.kind == Kind::kScaler ? "scale" : "mirror");
      const std::string pyName = std::string("py-") + (program.kind == Kind::kScaler ? "scale" : "mirror");
      const std::string floorName = std::string("floor-") + (program.kind == Kind::kScaler ? "scale" : "mirror");
      // Compared by address with the last workload, which is the big one.
      const bool big = &workload == &workloads.back();
      const bool script = !program.wholeFile.empty();
      // The reference rows get no reference of their own, so they show no ratio.
      PrintRow(workload, refName, "-", records, figures.reference, nullptr, 0, "");
      PrintRow(workload, refName + "+bak", "-", records, figures.referenceBackup, nullptr, 0, "");
      if (script) PrintRow(workload, pyName, "-", records, figures.wholeFile, nullptr, 0, "");
      PrintRow(workload, floorName, "-", records, figures.floor, nullptr, 0, "");
      // Each mode gets three rows, against the bare loop, the script and the floor, and all three
      // show the same median terminal bytes.
      for (auto [mode, fig] : {std::pair{"pty", &figures.pty}, std::pair{"redirected", &figures.redirected}}) {
        PrintRow(workload, std::string(program.name) + " C", mode, records, *fig, &figures.reference, kRatioTarget,
                 Count(fig->output()));
        if (script) {
          PrintRow(workload, std::string(program.name) + " py", mode, records, *fig, &figures.wholeFile,
                   big ? kWholeFileRatioTarget : HUGE_VAL, Count(fig->output()));
        }
        PrintRow(workload, std::string(program.name) + " F", mode, records, *fig, &figures.floor,
                 big ? kFloorRatioTarget : HUGE_VAL, Count(fig->output()));
      }
      std::fflush(stdout);
      // Stored only after the rows are printed, so the stored figures are the ones that were
      // printed.
      measured[{workload.name, program.name}] = std::move(figures);
    }
  }

  // ---- checks
  const std::string loadAtEnd = LoadAverage();
  std::printf("load average at the end: %s\n", loadAtEnd.c_str());
  // atof reads only the first number, the one-minute load, and the larger of the start and end
  // values is used. For example, 2.5 on 4 cores is more than half and brings up the note.
  const double load = std::max(std::atof(loadAtStart.c_str()), std::atof(loadAtEnd.c_str()));
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (load > 0.5 * static_cast<double>(cores)) {
    std::printf("note: the machine was busy (load %.1f on %ld cores): wall times include waiting for a core;\n"
                "compare the cpu ms figures, or run again on a quiet machine\n",
                load, cores);
  }
  std::printf("\nChecks\n");
  const Workload& small = workloads[1];
  const Workload& large = workloads[2];
  const Workload& empty = workloads[0];

  std::printf("Fixed and per-record costs:\n");
  for (const Program& program : programs) {
    // Looked up by level and program; every pair was stored by the loop above.
    const CaseFigures& e = measured[{empty.name, program.name}];
    const CaseFigures& b = measured[{large.name, program.name}];
    const double records = static_cast<double>(large.Records(program.kind));
    std::printf("  %s: start, dialogue, backup and end on the empty level: pty %.2f ms, redirected %.2f ms "
                "(reference %.2f ms)\n",
                program.name, e.pty.wall(), e.redirected.wall(), e.reference.wall());
    // Subtracting the empty level's wall time takes off the fixed cost of start, dialogue, backup
    // and end. For example, 120 ms on the big level against 2 ms on the empty level, over the
    // scaler's 350000 records, gives about 0.337 us.
    std::printf("  %s big, per record once the empty level's time is taken off: pty %.3f us, "
                "redirected %.3f us, reference %.3f us\n",
                program.name, (b.pty.wall() - e.pty.wall()) * 1e3 / records,
                (b.redirected.wall() - e.redirected.wall()) * 1e3 / records,
                (b.reference.wall() - e.reference.wall()) * 1e3 / records);
  }

  {
    const fs::path copyDir = work / "copy";
    std::vector<double> copies;
    for (int rep = 0; rep < reps; ++rep) {
      // The level is rewritten before each copy, as it is before each run. The median copy time is
      // shown beside the difference between the reference run with a backup and without one.
      Prepare(copyDir, large.bytes);
      copies.push_back(CopyMs(copyDir / kLevelName, copyDir / kBackupName));
    }
    const CaseFigures& scaler = measured[{large.name, "lvscaler"}];
    const CaseFigures& mirror = measured[{large.name, "lvmirror"}];
    std::printf("  the backup copy of the big level (%zu bytes) alone, 64 KiB reads and writes: %.2f ms "
                "(reference+bak - reference: lvscaler %.2f ms, lvmirror %.2f ms)\n",
                large.bytes.size(), Median(copies), scaler.referenceBackup.wall() - scaler.reference.wall(),
                mirror.referenceBackup.wall() - mirror.reference.wall());
  }

  std::printf("CPU time ratio, program / reference (user+system time; less affected by a busy machine than the\n"
              "wall-time ratio, which is the one with the target):\n");
  for (const Workload* workload : {&small, &large}) {
    for (const Program& program : programs) {
      const CaseFigures& f = measured[{workload->name, program.name}];
      // These are ratios of the median CPU times, not paired per round.
      std::printf("  %-6s %-9s pty %.2f, redirected %.2f", workload->name, program.name,
                  f.pty.cpu() / f.reference.cpu(), f.redirected.cpu() / f.reference.cpu());
      if (!program.wholeFile.empty()) {
        std::printf("; to the whole-file script: pty %.2f, redirected %.2f", f.pty.cpu() / f.wholeFile.cpu(),
                    f.redirected.cpu() / f.wholeFile.cpu());
      }
      std::printf("\n");
    }
  }

  // The scaler's whole-file argv is empty exactly when there is no Python, so this section is left
  // out in that case.
  if (!programs.front().wholeFile.empty()) {
    std::printf("Wall-time ratio to the whole-file script on the big level (target <= %.1f):\n", kWholeFileRatioTarget);
    for (const Program& program : programs) {
      const CaseFigures& f = measured[{large.name, program.name}];
      // Both modes must be within the target; the larger of the two ratios decides.
      const double pty = PairedRatio(f.pty, f.wholeFile), redirected = PairedRatio(f.redirected, f.wholeFile);
      std::printf("  %-9s pty %.2f, redirected %.2f (script %.1f ms)  %s\n", program.name, pty, redirected,
                  f.wholeFile.wall(),
                  std::max(pty, redirected) <= kWholeFileRatioTarget ? "ok" : "target missed");
    }
  }
  std::printf("Wall-time ratio to the floor on the big level (target <= %.1f):\n", kFloorRatioTarget);
  for (const Program& program : programs) {
    const CaseFigures& f = measured[{large.name, program.name}];
    const double pty = PairedRatio(f.pty, f.floor), redirected = PairedRatio(f.redirected, f.floor);
    std::printf("  %-9s pty %.2f, redirected %.2f (floor %.1f ms; cpu: pty %.2f, redirected %.2f)  %s\n",
                program.name, pty, redirected, f.floor.wall(), f.pty.cpu() / f.floor.cpu(),
                f.redirected.cpu() / f.floor.cpu(), std::max(pty, redirected) <= kFloorRatioTarget ? "ok" : "target missed");
  }
  std::printf("Small level against the bare C loop, start-up and end included (target <= %.1f):\n", kRatioTarget);
    for (const Program& program : programs) {
      const CaseFigures& f = measured[{small.name, program.name}];
      // On the small level the fixed costs weigh most, so this comparison covers start-up and end
      // as well as the edits.
      const double pty = PairedRatio(f.pty, f.reference), redirected = PairedRatio(f.redirected, f.reference);
      std::printf("  %-9s pty %.2f, redirected %.2f (C loop %.2f ms)  %s\n", program.name, pty, redirected,
                  f.reference.wall(), std::max(pty, redirected) <= kRatioTarget ? "ok" : "target missed");
  }

  std::printf("Peak memory, small vs big level (target: within %ld KiB):\n", kMemoryTargetKiB);
  for (const Program& program : programs) {
    const CaseFigures& s = measured[{small.name, program.name}];
    const CaseFigures& b = measured[{large.name, program.name}];
    for (auto [mode, sf, bf] : {std::tuple{"pty", &s.pty, &b.pty}, std::tuple{"redirected", &s.redirected,
                                                                               &b.redirected}}) {
      // Big minus small; for example, 1800 KiB on the small level and 3500 KiB on the big level
      // give +1700, which is within the target.
      const long diff = bf->maxRssKiB - sf->maxRssKiB;
      std::printf("  %-9s %-10s %6ld KiB vs %6ld KiB: %+ld KiB  %s\n", program.name, mode, sf->maxRssKiB,
                  bf->maxRssKiB, diff, std::labs(diff) <= kMemoryTargetKiB ? "ok" : "target missed");
    }
  }

  const size_t fullFrame = FullFrameBytes();
  // kFrameIntervalNs is in nanoseconds; dividing by a million gives milliseconds.
  const double frameMs = static_cast<double>(lv::term::kFrameIntervalNs) / 1e6;
  std::printf("Terminal bytes (target: at most one full redraw, %zu bytes, per %.0f ms frame interval, "
              "plus 16 for the dialogue and the end):\n",
              fullFrame, frameMs);
  for (const Program& program : programs) {
    for (const Workload* workload : {&small, &large}) {
      const Figures& pty = measured[{workload->name, program.name}].pty;
      // One full frame is allowed for each frame interval begun, plus 16 more. For example, a 95
      // ms run with a 20 ms interval would allow ceil(4.75) + 16 = 21 frames, times fullFrame
      // bytes.
      const double frames = std::ceil(pty.wall() / frameMs) + 16;
      const double bound = frames * static_cast<double>(fullFrame);
      const double records = static_cast<double>(workload->Records(program.kind));
      std::printf("  %-9s %-6s %8.0f bytes in %8.1f ms: %7.1f per frame interval, %.4f per record, bound %.0f  %s\n",
                  program.name, workload->name, pty.output(), pty.wall(), pty.output() / (pty.wall() / frameMs),
                  pty.output() / records, bound, pty.output() <= bound ? "ok" : "target missed");
    }
  }

  std::printf("Result files against the reference's, and backups against the original:\n");
  bool allIdentical = true;
  for (const Workload& workload : workloads) {
    for (const Program& program : programs) {
      const CaseFigures& f = measured[{workload.name, program.name}];
      for (auto [mode, fig] : {std::pair{"pty", &f.pty}, std::pair{"redirected", &f.redirected},
                               std::pair{"reference+bak", &f.referenceBackup}, std::pair{"whole-file", &f.wholeFile},
                               std::pair{"floor", &f.floor}}) {
        // Without Python the whole-file figures hold no result, so that row is skipped.
        if (fig == &f.wholeFile && program.wholeFile.empty()) continue;
        auto diff = FirstDifference(fig->result, f.reference.result);
        // Without this test, a result equal to the original would pass whenever the reference also
        // left the file unchanged. The empty level has no records to edit, so there the file
        // counts as changed.
        const bool changed = workload.Records(program.kind) == 0 || fig->result != workload.bytes;
        std::string verdict = diff ? "DIFFERENT from byte " + std::to_string(*diff) : "byte-identical";
        if (!changed) verdict += " (but unchanged from the original)";
        verdict += fig->backupIntact ? ", backup intact" : ", backup MISSING OR DIFFERENT";
        // A case passes only when it matches the reference byte for byte, has changed the file and
        // has left an intact backup.
        const bool good = !diff && changed && fig->backupIntact;
        allIdentical = allIdentical && good;
        std::printf("  %-6s %-9s %-13s %s%s\n", workload.name, program.name, mode, verdict.c_str(),
                    good ? "" : "  target missed");
      }
    }
  }
  std::printf("Byte-identical check: %s\n", allIdentical ? "all identical" : "target missed");

  std::error_code ec;
  // The work folder is removed, and the exit status is 0 whether or not any target was missed.
  fs::remove_all(work, ec);
  return 0;
}
