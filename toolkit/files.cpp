#include "toolkit/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "toolkit/console.h"
#include "toolkit/hostfs.h"
#include "toolkit/runend.h"

namespace lv {

using host::ErrorFor;
using host::Operation;

namespace {

bool HasNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }
bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// A name given to open or rename: empty is refused by the caller's rule,
// wildcards and bytes no host name can hold are a bad file name.
void CheckPlainName(std::string_view name) {
  if (HasNul(name) || HasWildcard(name)) RaiseError(kBadFileName);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The directory part of a host path, with its trailing "/"; empty for a name
// in the current directory.
std::string DirectoryPart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool DirectoryOfExists(const std::string& path) {
  std::string dir = DirectoryPart(path);
  struct stat st;
  return dir.empty() || (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Opens the file behind descriptor `fd` once more, in another mode. Fails
// where /proc is not mounted.
int Reopen(int fd, int flags) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return open(path, flags | O_CLOEXEC | O_NOCTTY);
}

std::string FullPath(const std::string& hostPath) {
  if (char* resolved = realpath(hostPath.c_str(), nullptr)) {
    std::string full = resolved;
    std::free(resolved);
    return full;
  }
  if (!hostPath.empty() && hostPath[0] == '/') return hostPath;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return hostPath;
  return std::string(cwd) + "/" + hostPath;
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

// Reads until `size` bytes or the end of the file; -1 on a failure.
ssize_t ReadFully(int fd, char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

// ---- Open files -------------------------------------------------------

Files::Files() { host::IgnoreFileSizeSignal(); }

Files::~Files() { CloseAllFiles(); }

bool Files::IsOpen(int number) const { return number >= 1 && number <= 255 && table_[number].fd >= 0; }

FileAccess Files::Access(int number) const {
  if (!IsOpen(number)) RaiseError(kBadFileNameOrNumber);
  return table_[number].access;
}

bool Files::IsOpenPath(const std::string& hostPath) const {
  struct stat st;
  bool known = stat(hostPath.c_str(), &st) == 0;
  std::string full = FullPath(hostPath);
  for (const OpenFile& file : table_) {
    if (file.fd < 0) continue;
    if (known && file.device == st.st_dev && file.inode == st.st_ino) return true;
    if (file.path == full) return true;
  }
  return false;
}

void Files::OpenBinaryFile(std::string_view name, int number) {
  if (name.empty()) RaiseError(kBadFileNameOrNumber);
  CheckPlainName(name);
  if (number < 1 || number > 255) RaiseError(kBadFileNameOrNumber);
  if (table_[number].fd >= 0) RaiseError(kFileAlreadyOpen);

  std::string hostPath = host::HostPath(name);
  const char* path = hostPath.c_str();
  OpenFile file;
  file.fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (file.fd < 0) {
    int refusal = errno;
    if (refusal == ENOENT) {
      // Missing: create it empty under the name as typed.
      file.fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      if (file.fd < 0) RaiseError(ErrorFor(Operation::kCreate, errno));
    } else if (refusal == EACCES || refusal == EPERM || refusal == EROFS || refusal == ETXTBSY) {
      // Reading and writing refused: the first lesser access that works.
      if ((file.fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY)) >= 0) {
        file.access = FileAccess::kWriteOnly;
      } else if ((file.fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY)) >= 0) {
        file.access = FileAccess::kReadOnly;
      } else {
        RaiseError(ErrorFor(Operation::kOpen, refusal));
      }
    } else {
      RaiseError(ErrorFor(Operation::kOpen, refusal));
    }
  }

  struct stat st;
  if (fstat(file.fd, &st) == 0) {
    file.device = st.st_dev;
    file.inode = st.st_ino;
  }
  file.writable = file.access != FileAccess::kReadOnly;
  if (file.access == FileAccess::kReadWrite) {
    // Hold it read-only until the first write: a program file that is open
    // for writing cannot be started (ETXTBSY), and bsp.exe stays open while
    // the node builder runs.
    int readOnly = Reopen(file.fd, O_RDONLY);
    if (readOnly >= 0) {
      close(file.fd);
      file.fd = readOnly;
      file.writable = false;
    }
  }
  file.path = FullPath(hostPath);
  file.position = 0;
  table_[number] = file;
}

int Files::WriteDescriptor(OpenFile& file) {
  if (file.access == FileAccess::kReadOnly) RaiseError(kPathFileAccessError);
  if (!file.writable) {
    int fd = Reopen(file.fd, O_RDWR);
    if (fd < 0) RaiseError(ErrorFor(Operation::kWrite, errno));
    close(file.fd);
    file.fd = fd;
    file.writable = true;
  }
  return file.fd;
}

void Files::SeekFile(int number, int64_t position) {
  OpenFile& file = Get(number);
  if (position < 1) RaiseError(kBadRecordNumber);
  file.position = position - 1;
}

ByteString Files::ReadBytes(int number, int64_t count) {
  Get(number);  // a file that is not open is the first thing reported
  if (count < 0 || count > kMaxByteStringLength) RaiseError(kIllegalFunctionCall);
  ByteString bytes(static_cast<size_t>(count), '\0');
  bytes.resize(ReadInto(number, bytes.data(), bytes.size()));
  return bytes;
}

size_t Files::ReadInto(int number, char* out, size_t count) {
  OpenFile& file = Get(number);
  size_t done = 0;
  while (done < count) {
    ssize_t got = pread(file.fd, out + done, count - done, static_cast<off_t>(file.position + static_cast<int64_t>(done)));
    if (got == 0) break;  // the end of the file: a short read
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseError(ErrorFor(Operation::kRead, errno));
    }
    done += static_cast<size_t>(got);
  }
  file.position += static_cast<int64_t>(done);
  return done;
}

void Files::WriteBytes(int number, std::string_view bytes) {
  OpenFile& file = Get(number);
  if (bytes.empty()) return;
  int fd = WriteDescriptor(file);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(file.position + static_cast<int64_t>(done)));
    if (put < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      file.position += static_cast<int64_t>(done);  // what was written stays written
      RaiseError(ErrorFor(Operation::kWrite, err));
    }
    if (put == 0) {
      file.position += static_cast<int64_t>(done);
      RaiseError(kDiskFull);
    }
    done += static_cast<size_t>(put);
  }
  file.position += static_cast<int64_t>(done);
}

int64_t Files::FileLength(int number) {
  OpenFile& file = Get(number);
  struct stat st;
  if (fstat(file.fd, &st) != 0) RaiseError(ErrorFor(Operation::kLength, errno));
  return static_cast<int64_t>(st.st_size);
}

void Files::CloseFile(int number) {
  if (!IsOpen(number)) return;
  close(table_[number].fd);
  table_[number] = OpenFile{};
}

void Files::CloseAllFiles() {
  for (int number = 1; number <= 255; ++number) CloseFile(number);
}

// ---- Names ------------------------------------------------------------

void Files::DeleteFiles(std::string_view name) {
  if (name.empty() || HasNul(name)) RaiseError(kBadFileName);
  std::string typed(name);
  for (char& c : typed)
    if (c == '\\') c = '/';
  size_t slash = typed.rfind('/');
  std::string lastPart = slash == std::string::npos ? typed : typed.substr(slash + 1);

  std::vector<std::string> matches;
  if (HasWildcard(lastPart)) {
    std::string dir = slash == std::string::npos ? std::string() : host::HostPath(typed.substr(0, slash + 1));
    matches = host::MatchWildcard(dir + lastPart);
  } else {
    std::string hostPath = host::HostPath(typed);
    struct stat st;
    if (stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) matches.push_back(hostPath);
  }
  if (matches.empty()) RaiseError(kFileNotFound);

  for (const std::string& match : matches) {
    if (IsOpenPath(match)) RaiseError(kFileAlreadyOpen);
    if (unlink(match.c_str()) != 0) RaiseError(ErrorFor(Operation::kDelete, errno));
  }
}

void Files::RenameFile(std::string_view oldName, std::string_view newName) {
  if (oldName.empty() || newName.empty()) RaiseError(kBadFileName);
  CheckPlainName(oldName);
  CheckPlainName(newName);
  std::string from = host::HostPath(oldName);
  std::string to = host::HostPath(newName);

  struct stat st;
  if (lstat(from.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT && !DirectoryOfExists(from)) RaiseError(kPathNotFound);
    RaiseError(ErrorFor(Operation::kRenameFrom, err));
  }
  if (IsOpenPath(from)) RaiseError(kFileAlreadyOpen);
  // A name that differs only in case is the same name: it exists too.
  if (lstat(to.c_str(), &st) == 0) {
    if (IsOpenPath(to)) RaiseError(kFileAlreadyOpen);
    RaiseError(kFileAlreadyExists);
  }

  int result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename; the new name was checked
    // to be free just above.
    result = rename(from.c_str(), to.c_str());
  }
  if (result != 0) {
    int err = errno;
    if (err == ENOENT && lstat(from.c_str(), &st) != 0) RaiseError(kFileNotFound);
    RaiseError(ErrorFor(Operation::kRenameTo, err));
  }
}

bool ReplaceFile(std::string_view fromName, std::string_view toName) {
  if (HasNul(fromName) || HasNul(toName) || fromName.empty() || toName.empty()) return false;
  std::string to = host::HostPath(toName);
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* target = realpath(to.c_str(), nullptr);
    if (!target) return false;
    to = target;
    std::free(target);
  }
  return rename(host::HostPath(fromName).c_str(), to.c_str()) == 0;
}

void RemoveEveryCase(std::string_view name) {
  if (HasNul(name) || name.empty() || HasWildcard(name)) return;
  std::string path = host::HostPath(name);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  for (const std::string& match : host::MatchEveryCase(dir, last)) {
    struct stat st;
    if (lstat(match.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(match.c_str());
  }
}

bool IsHereAs(std::string_view name, std::string_view hereName) {
  if (HasNul(name) || name.empty()) return false;
  std::string path = host::HostPath(name);
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat folder, here;
  if (stat(dir.c_str(), &folder) != 0 || stat(".", &here) != 0) return false;
  return folder.st_dev == here.st_dev && folder.st_ino == here.st_ino &&
         EqualNoCase(slash == std::string::npos ? path : path.substr(slash + 1), hereName);
}

FileAside::FileAside(std::string_view name) {
  if (HasNul(name) || name.empty()) return;
  own_ = host::HostPath(name);
  std::string folder = DirectoryPart(own_);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char fresh[32];
    std::snprintf(fresh, sizeof fresh, "LV%06u.WAD", (static_cast<unsigned>(getpid()) * 7919u + attempt) % 1000000u);
    std::string candidate = folder + fresh;
    int result = renameat2(AT_FDCWD, own_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE);
    struct stat st;
    if (result != 0 && (errno == EINVAL || errno == ENOSYS) && lstat(candidate.c_str(), &st) != 0)
      result = rename(own_.c_str(), candidate.c_str());  // no no-replace rename here; the name was free
    if (result == 0) {
      aside_ = candidate;
      return;
    }
    if (errno != EEXIST) return;
  }
}

FileAside::~FileAside() {
  if (moved()) rename(aside_.c_str(), own_.c_str());
}

bool SameFile(std::string_view a, std::string_view b) {
  if (HasNul(a) || HasNul(b) || a.empty() || b.empty()) return false;
  struct stat first, second;
  if (stat(host::HostPath(a).c_str(), &first) != 0) return false;
  if (stat(host::HostPath(b).c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool SameContents(std::string_view a, std::string_view b) {
  if (HasNul(a) || HasNul(b) || a.empty() || b.empty()) return false;
  Descriptor first{open(host::HostPath(a).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  Descriptor second{open(host::HostPath(b).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  struct stat one, two;
  if (first.fd < 0 || second.fd < 0 || fstat(first.fd, &one) != 0 || fstat(second.fd, &two) != 0) return false;
  if (!S_ISREG(one.st_mode) || !S_ISREG(two.st_mode) || one.st_size != two.st_size) return false;
  constexpr size_t kBlock = 1 << 20;
  std::unique_ptr<char[]> left(new char[kBlock]), right(new char[kBlock]);
  for (;;) {
    ssize_t got = ReadFully(first.fd, left.get(), kBlock);
    if (got < 0 || ReadFully(second.fd, right.get(), kBlock) != got) return false;
    if (got == 0) return true;
    if (std::memcmp(left.get(), right.get(), static_cast<size_t>(got)) != 0) return false;
  }
}

bool IsFolder(std::string_view name) {
  if (HasNul(name) || name.empty()) return false;
  struct stat st;
  return stat(host::HostPath(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t HostFileLength(std::string_view name) {
  if (HasNul(name) || name.empty()) return -1;
  struct stat st;
  if (stat(host::HostPath(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

// ---- Commands ---------------------------------------------------------

std::string CommandLine::Text() const {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  if (toNul) text += " >NUL";
  return text;
}

namespace {

enum class Copied { kDone, kSourceMissing, kOntoItself, kFailed, kInterrupted };

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// COPY: the source byte for byte under the destination name (into a
// directory: under the source's own name there). The copy is made in a
// temporary file beside the destination and renamed into place, so a copy
// that fails never leaves part of a file under the destination's name. Ctrl+C,
// SIGTERM and SIGHUP wait until the temporary file is gone again: one that
// comes during the copy stops it there.
Copied CopyFile(std::string_view sourceName, std::string_view destinationName) {
  host::HeldSignals held;
  if (HasNul(sourceName) || HasNul(destinationName) || HasWildcard(sourceName)) return Copied::kSourceMissing;
  std::string source = host::HostPath(sourceName);
  Descriptor in{open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  struct stat from;
  if (in.fd < 0 || fstat(in.fd, &from) != 0 || !S_ISREG(from.st_mode)) return Copied::kSourceMissing;

  std::string destination = host::HostPath(destinationName);
  struct stat to;
  bool exists = stat(destination.c_str(), &to) == 0;
  if (exists && S_ISDIR(to.st_mode)) {
    std::string typed(sourceName);
    size_t slash = typed.find_last_of("/\\");
    std::string ownName = slash == std::string::npos ? typed : typed.substr(slash + 1);
    destination = host::HostPath(std::string(destinationName) + "/" + ownName);
    exists = stat(destination.c_str(), &to) == 0;
  }
  if (exists) {
    if (to.st_dev == from.st_dev && to.st_ino == from.st_ino) return Copied::kOntoItself;
    if (!S_ISREG(to.st_mode) || faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0)
      return Copied::kFailed;
  }

  std::string temporary = DirectoryPart(destination) + ".lvcopy-XXXXXX";
  Descriptor out{mkostemp(temporary.data(), O_CLOEXEC)};
  if (out.fd < 0) return Copied::kFailed;
  bool ok = true, interrupted = false;
  char buffer[65536];
  for (;;) {
    if (held.Pending()) {
      ok = false;
      interrupted = true;
      break;
    }
    ssize_t got = read(in.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!WriteAll(out.fd, buffer, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  if (ok) {
    // An ordinary new file, dated like its source.
    fchmod(out.fd, 0666 & ~CurrentUmask());
    struct timespec times[2] = {from.st_atim, from.st_mtim};
    futimens(out.fd, times);
    ok = close(out.fd) == 0;
    out.fd = -1;
  }
  if (ok && held.Pending()) ok = false, interrupted = true;
  if (ok) ok = rename(temporary.c_str(), destination.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  if (interrupted) return Copied::kInterrupted;
  return ok ? Copied::kDone : Copied::kFailed;
}

}  // namespace

CommandOutcome RunCommand(Console& console, const CommandLine& command) {
  if (command.Text().size() > 124) RaiseError(kIllegalFunctionCall);
  if (command.words.empty()) return {};
  const std::vector<std::string>& words = command.words;
  // What was printed before shows while the command works.
  console.Flush();

  if (EqualNoCase(words[0], "COPY")) {
    // Its messages go where its output goes: to NUL, or onto the screen.
    auto say = [&](std::string_view line) {
      if (!command.toNul) console.PrintText(line, true);
    };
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
      console.PrintText("Bad command or file name", true);
      return {};
    }
  }
  std::string program = host::FindProgram(words[0]);
  if (program.empty()) {
    console.PrintText("Bad command or file name", true);
    return {};
  }
  // The program gets the host names of the files it is given: it cannot
  // match a DOS name (another case, "\" separators) itself. A name that
  // begins with "-" goes as a path, never to be taken for an option.
  std::vector<std::string> arguments{words[0]};
  for (size_t i = 1; i < words.size(); ++i) {
    std::string path = host::HostPath(words[i]);
    arguments.push_back(path.starts_with('-') ? "./" + path : path);
  }
  if (!command.toNul) console.BeginChildOutput();
  host::ProgramEnd ended = host::RunProgram(program, arguments, [&](std::string_view bytes) {
    if (!command.toNul) console.PrintChildOutput(bytes);
  });
  switch (ended.started) {
    case host::Started::kRan:
      return {true, ended.status, ended.signal,
              ended.passedOn == 0        ? Interruption::kNone
              : ended.passedOn == SIGINT ? Interruption::kBreak
                                         : Interruption::kEnd};
    case host::Started::kNotRunnable: console.PrintText("Bad command or file name", true); return {};
    case host::Started::kNoMemory: RaiseError(kOutOfMemory);
    case host::Started::kFailed: RaiseError(kIllegalFunctionCall);
  }
  return {};
}

}  // namespace lv
