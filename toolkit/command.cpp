// The command interpreter: COPY done here, any other program found and
// started.

#include <cstdint>
#include <cstdio>

#include "toolkit/files.h"
#include "toolkit/names.h"
#include "toolkit/runend.h"

namespace lv {

std::string CommandLine::Text() const {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  if (toNul) text += " >NUL";
  return text;
}

// COPY: the source byte for byte under the destination name (into a folder:
// under the source's own name there). The copy is made in a temporary file
// beside the destination and renamed into place, so a copy that fails never
// leaves part of a file under the destination's name. Ctrl+C and the signals
// that end a program wait until the temporary file is gone again: one that
// comes during the copy stops it there.
Files::Copied Files::CopyFile(std::string_view sourceName, std::string_view destinationName) {
  host::HeldSignals held;
  if (HasNul(sourceName) || HasNul(destinationName) || HasWildcard(sourceName)) return Copied::kSourceMissing;
  const std::string source = HostPathOf(sourceName);
  host::ScopedFile in{fs_};
  if (fs_.EntryAt(source).kind != host::EntryKind::kFile ||
      fs_.Open(source, host::Access::kReadOnly, in.handle) != 0)
    return Copied::kSourceMissing;
  const host::FileIdentity from = fs_.IdentityOf(in.handle);

  std::string destination = HostPathOf(destinationName);
  host::Entry to = fs_.EntryAt(destination);
  if (to.kind == host::EntryKind::kFolder) {
    std::string typed(sourceName);
    size_t slash = typed.find_last_of("/\\");
    std::string ownName = slash == std::string::npos ? typed : typed.substr(slash + 1);
    destination = HostPathOf(std::string(destinationName) + "/" + ownName);
    to = fs_.EntryAt(destination);
  }
  if (to.kind != host::EntryKind::kMissing) {
    if (to.identity == from) return Copied::kOntoItself;
    if (to.kind != host::EntryKind::kFile || !fs_.Writable(destination)) return Copied::kFailed;
  }

  host::ScopedFile out{fs_};
  std::string temporary;
  const auto seed = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&out) >> 4);
  for (unsigned attempt = 0; attempt < 100 && out.handle == host::kNoFile; ++attempt) {
    char fresh[32];
    std::snprintf(fresh, sizeof fresh, ".lvcopy-%06u", (seed * 7919u + attempt) % 1000000u);
    temporary = FolderOf(destination) + fresh;
    if (fs_.Create(temporary, out.handle) != 0 && fs_.EntryAt(temporary, false).kind == host::EntryKind::kMissing)
      return Copied::kFailed;  // not a name taken, but no file can be made there
  }
  if (out.handle == host::kNoFile) return Copied::kFailed;

  bool ok = true, interrupted = false;
  char buffer[65536];
  for (int64_t offset = 0;;) {
    if (held.Pending()) {
      ok = false;
      interrupted = true;
      break;
    }
    size_t got = 0, put = 0;
    if (fs_.ReadAt(in.handle, offset, buffer, sizeof buffer, got) != 0) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (fs_.WriteAt(out.handle, offset, buffer, got, put) != 0) {
      ok = false;
      break;
    }
    offset += static_cast<int64_t>(got);
  }
  if (ok) {
    // A new file, dated like its source, whole on the disk before it takes
    // the destination's name.
    fs_.StampAsCopyOf(out.handle, in.handle);
    ok = fs_.Flush(out.handle) == 0;
  }
  fs_.Close(out.handle);
  out.handle = host::kNoFile;
  if (ok && held.Pending()) ok = false, interrupted = true;
  if (ok) ok = fs_.Rename(temporary, destination, true) == 0;
  if (!ok) fs_.Remove(temporary);
  if (interrupted) return Copied::kInterrupted;
  return ok ? Copied::kDone : Copied::kFailed;
}

CommandOutcome Files::RunCommand(const CommandLine& command, CommandOutput& output) {
  if (command.Text().size() > 124) RaiseError(kIllegalFunctionCall);
  if (command.words.empty()) return {};
  const std::vector<std::string>& words = command.words;
  output.Starting();
  // Its messages go where its output goes: to NUL, or to the caller.
  auto say = [&](std::string_view line) {
    if (!command.toNul) output.Line(line);
  };

  if (EqualNoCase(words[0], "COPY")) {
    if (words.size() < 3) {
      say("Required parameter missing");
      return {true, 1};
    }
    switch (CopyFile(words[1], words[2])) {
      case Copied::kDone: say("        1 file(s) copied"); return {true, 0};
      case Copied::kSourceMissing: say("File not found - " + words[1]); break;
      case Copied::kOntoItself: say("File cannot be copied onto itself"); break;
      case Copied::kFailed: break;
      case Copied::kInterrupted:
        // Ctrl+C was held back until the copy was undone; it arrives now.
        if (BreakRequested()) BreakRun();
        break;
    }
    say("        0 file(s) copied");
    return {true, 1};
  }

  for (const std::string& word : words) {
    if (HasNul(word)) {
      output.Line("Bad command or file name");
      return {};
    }
  }
  const std::string program = programs_.Find(words[0]);
  if (program.empty()) {
    output.Line("Bad command or file name");
    return {};
  }
  // The program gets the host names of the files it is given: it cannot
  // match a DOS name (another case, "\" separators) itself. A name that
  // begins with "-" goes as a path, never to be taken for an option.
  std::vector<std::string> arguments{words[0]};
  for (size_t i = 1; i < words.size(); ++i) {
    std::string path = HostPathOf(words[i]);
    arguments.push_back(path.starts_with('-') ? "./" + path : path);
  }
  if (!command.toNul) output.ProgramStarting();
  const host::ProgramEnd ended = programs_.Run(program, arguments, [&](std::string_view bytes) {
    if (!command.toNul) output.Output(bytes);
  });
  switch (ended.started) {
    case host::Started::kRan: return {true, ended.status, ended.signal, ended.passedOn};
    case host::Started::kNotRunnable: output.Line("Bad command or file name"); return {};
    case host::Started::kNoMemory: RaiseError(kOutOfMemory);
    case host::Started::kFailed: RaiseError(kIllegalFunctionCall);
  }
  return {};
}

}  // namespace lv
