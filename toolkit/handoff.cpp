#include "toolkit/handoff.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/intcodec.h"
#include "toolkit/levelfile.h"

namespace lv {

ByteString BackupName(std::string_view levelFileName) {
  // The dot is looked for in the last part of the name only, so that a dot
  // in a directory name never sends the backup elsewhere.
  size_t lastPart = levelFileName.find_last_of("/\\");
  lastPart = lastPart == std::string_view::npos ? 0 : lastPart + 1;
  size_t dot = levelFileName.find('.', lastPart);
  return ByteString(levelFileName.substr(0, dot)) + ".BAK";
}

namespace {

// What a command shows goes onto the screen at the cursor.
class ScreenOutput : public CommandOutput {
 public:
  explicit ScreenOutput(Console& console) : console_(console) {}
  void Starting() override { console_.Flush(); }
  void Line(std::string_view line) override { console_.PrintText(line, true); }
  void ProgramStarting() override { console_.BeginChildOutput(); }
  void Output(std::string_view bytes) override { console_.PrintChildOutput(bytes); }

 private:
  Console& console_;
};

// The 4-byte field at `at`, exact.
int64_t FieldAt(Run& run, std::string_view bytes, size_t at) {
  LongIntegerFromBytes(run, bytes.substr(at, 4));
  return run.record.DecodedLongIntegerExact;
}

// The names of the entries of the WAD `name`; none when it is not a whole
// WAD: its signature, and a directory whose entries all lie inside the file.
// A node builder that broke off leaves something else.
std::optional<std::vector<std::string>> WholeWadEntries(Run& run, std::string_view name) {
  Files& files = run.files;
  files.OpenBinaryFile(name, kLevelFile);
  int64_t length = files.FileLength(kLevelFile);
  ByteString header = files.ReadBytes(kLevelFile, 12);
  bool whole = header.size() == 12 && (header.starts_with("PWAD") || header.starts_with("IWAD"));
  int64_t count = whole ? FieldAt(run, header, 4) : 0;
  int64_t directory = whole ? FieldAt(run, header, 8) : 0;
  whole = whole && directory + 16 * count <= length;
  if (whole && count > 0) files.SeekFile(kLevelFile, directory + 1);
  std::vector<std::string> names;
  for (int64_t entry = 0; whole && entry < count;) {
    int64_t batch = std::min<int64_t>(count - entry, kMaxByteStringLength / 16);
    ByteString entries = files.ReadBytes(kLevelFile, batch * 16);
    for (int64_t k = 0; whole && k < batch; ++k) {
      whole = FieldAt(run, entries, 16 * k) + FieldAt(run, entries, 16 * k + 4) <= length;
      std::string_view field = std::string_view(entries).substr(16 * k + 8, 8);
      names.emplace_back(field.substr(0, field.find('\0')));
    }
    entry += batch;
  }
  files.CloseFile(kLevelFile);
  if (!whole) return std::nullopt;
  return names;
}

// Prints the Error line that says why the level keeps the passes' edits.
void KeepsItsEdits(Run& run, std::string_view why) {
  const ByteString& name = run.record.LevelFileName;
  run.console.PrintText("Error ** " + ByteString(why) + "; " + name + " keeps its edits.", true);
}

// Runs the node builder on the level and puts its TMP.WAD in the level's
// place. False, after the Error line that says why, when the level keeps the
// passes' edits. A signal that came while the node builder ran, and was
// passed on to it, ends the run once it has ended.
bool RebuildLevel(Run& run) {
  const ByteString& name = run.record.LevelFileName;
  // What the rebuilt level must hold: the entries of the levels edited.
  const std::vector<std::string> levelEntries = WholeWadEntries(run, name).value_or(std::vector<std::string>{});
  // Ending signals wait over the renames around the node builder, so that a
  // level never stays under a name of ours; while it runs they reach it.
  host::HeldSignals held;
  // Every name of this folder's TMP.WAD, in any case, that leads to the level
  // (the level itself, the file a link to it leads to, a link or another hard
  // link to it) stands aside under another name while the node builder
  // writes TMP.WAD, and comes back afterwards.
  std::vector<std::unique_ptr<FileAside>> asides;
  for (const std::string& here : run.files.HereAsLeadingTo("TMP.WAD", name)) {
    asides.push_back(std::make_unique<FileAside>(run.files, here));
    if (!asides.back()->moved()) {
      KeepsItsEdits(run, "I can't move " + name + " out of the way of TMP.WAD");
      return false;
    }
  }
  // The node builder is given the typed name while it still leads to the
  // level, else the name the level stands aside under.
  std::string level(name);
  for (const auto& aside : asides)
    if (run.files.HostFileLength(level) < 0 && run.files.HostFileLength(aside->name()) >= 0) level = aside->name();
  // A TMP.WAD left from an earlier run, in any case, must not pass for this
  // one's output.
  run.files.RemoveEveryCase("TMP.WAD", level);
  CommandOutcome built = RunCommandOnScreen(run, CommandLine{{"bsp", level}, false});
  if (built.passedOn != host::ProgramEnd::PassedOn::kNone) {
    KeepsItsEdits(run, "The node builder was interrupted");
    if (built.passedOn == host::ProgramEnd::PassedOn::kBreak) BreakRun();
    EndRun();
  }
  if (built.signal != 0) {
    KeepsItsEdits(run, "The node builder was ended by signal " + std::to_string(built.signal));
    return false;
  }
  if (built.status != 0) {
    KeepsItsEdits(run, "The node builder ended with status " + std::to_string(built.status));
    return false;
  }
  int64_t length = run.files.HostFileLength("TMP.WAD");
  if (length < 0) {
    KeepsItsEdits(run, "No TMP.WAD from the node builder");
    return false;
  }
  if (length == 0) {
    KeepsItsEdits(run, "TMP.WAD from the node builder is empty");
    return false;
  }
  std::optional<std::vector<std::string>> rebuilt = WholeWadEntries(run, "TMP.WAD");
  if (!rebuilt || rebuilt->size() < 11) {
    KeepsItsEdits(run, "TMP.WAD is not a whole WAD");
    return false;
  }
  if (!HoldsEditedLevels(levelEntries, *rebuilt, run.record.EditedLevels)) {
    KeepsItsEdits(run, "TMP.WAD does not hold the level");
    return false;
  }
  // The level is replaced only by a rebuilt one, in one rename, so that
  // there is no moment without it.
  if (!run.files.ReplaceFile("TMP.WAD", level)) {
    KeepsItsEdits(run, "I can't rename TMP.WAD to " + name);
    return false;
  }
  return true;
}

}  // namespace

CommandOutcome RunCommandOnScreen(Run& run, const CommandLine& command) {
  ScreenOutput output(run.console);
  return run.files.RunCommand(command, output);
}

void ShowTitleBar(Console& console, std::string_view titleLine) {
  console.ClearScreen();
  console.SetColours(kYellow, kLightBlue);
  console.PrintText(titleLine, true);
  console.SetColours(kWhite, kBlack);
}

void BackupLevelFile(Run& run) {
  Console& console = run.console;
  const ByteString& name = run.record.LevelFileName;
  run.files.CloseAllFiles();
  ByteString backup = BackupName(name);
  for (std::string_view piece : {std::string_view("Backing up "), std::string_view(name), std::string_view(" to "),
                                 std::string_view(backup)})
    console.PrintText(piece, false);
  console.PrintText("...", true);
  // No byte of the level is written unless a separate, true copy of it
  // exists. A folder under the backup name would take the copy inside it,
  // over whatever file there has the level's name.
  Files& files = run.files;
  bool copied = !files.IsFolder(backup) && RunCommandOnScreen(run, CommandLine{{"COPY", name, backup}, true}).Succeeded();
  if (!copied || files.SameFile(name, backup) || !files.SameContents(name, backup)) {
    console.PrintText("Error ** I can't make the backup " + backup + "!", true);
    EndRun();
  }
  run.files.OpenBinaryFile(name, kLevelFile);
}

LevelDirectory OpenLevelForEditing(Run& run) {
  OpenLevelFile(run);
  BackupLevelFile(run);
  return ReadDirectoryImage(run);
}

void RunNodeBuilder(Run& run, std::string_view titleLine, std::string_view closingText) {
  Console& console = run.console;
  Files& files = run.files;
  const ByteString& name = run.record.LevelFileName;
  files.CloseFile(kLevelFile);
  ShowTitleBar(console, titleLine);
  // The node builder is looked for without creating anything: a folder that
  // cannot be written still ends the run as one without a node builder does.
  const int64_t builderLength = files.HostFileLength("bsp.exe");
  if (builderLength > 0) {
    for (int i = 0; i < 3; ++i) console.PrintText("", true);
    console.PrintText("Building Blockmap and Node Trees for ", false);
    console.PrintText(name, false);
    console.PrintText("...", true);
    // After a failed hand-off its Error line is the last word: the closing
    // text and the bell are for runs that did the whole job.
    if (!RebuildLevel(run)) {
      files.CloseAllFiles();
      EndRun();
    }
  } else {
    console.PrintText("You need to use a node builder like BSP (by Varnhollow) to use this wad.", true);
    files.CloseAllFiles();
    // An empty bsp.exe is no node builder, and goes.
    if (builderLength == 0) files.DeleteFiles("bsp.exe");
  }
  console.PrintText("", true);
  // Which levels of several were edited, where a terminal still shows it.
  if (!run.record.LevelsEditedLine.empty()) console.PrintText(run.record.LevelsEditedLine, true);
  console.PrintText(closingText, true);
  console.SoundBell();
  files.CloseAllFiles();
  CompleteRun();
}

}  // namespace lv
