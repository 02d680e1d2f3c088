#pragma once
// The host layer in memory, for the tests of the services above it: a file
// system of folders and files held in maps, and child programs that are
// functions of the test's own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/host/host.h"

namespace lv {

class MemoryFileSystem : public host::FileSystem {
 public:
  MemoryFileSystem();

  // Test access, by path as the services give it.
  void Put(const std::string& path, std::string_view bytes);
  std::string Get(const std::string& path) const;
  bool Has(const std::string& path) const;
  void MakeFolder(const std::string& path);
  // A file that refuses to be written (as a read-only file does).
  void MakeReadOnly(const std::string& path);
  // Every file and folder, as full paths, sorted.
  std::vector<std::string> Paths() const;
  // Writes fail with "Disk full" once the file system holds this many bytes.
  int64_t capacity = INT64_MAX;

  host::Failure Open(const std::string& path, host::Access access, host::FileHandle& file) override;
  host::Failure Create(const std::string& path, host::FileHandle& file) override;
  host::Failure ReadAt(host::FileHandle file, int64_t offset, char* out, size_t count, size_t& got) override;
  host::Failure WriteAt(host::FileHandle file, int64_t offset, const char* bytes, size_t count,
                        size_t& put) override;
  host::Failure Length(host::FileHandle file, int64_t& length) override;
  host::Failure Flush(host::FileHandle) override { return 0; }
  void Close(host::FileHandle file) override { open_.erase(file); }
  host::FileIdentity IdentityOf(host::FileHandle file) override;
  void StampAsCopyOf(host::FileHandle, host::FileHandle) override {}
  host::Entry EntryAt(const std::string& path, bool follow = true) override;
  std::vector<std::string> List(const std::string& folder) override;
  host::Failure Remove(const std::string& path) override;
  host::Failure Rename(const std::string& from, const std::string& to, bool replace) override;
  std::string FullPath(const std::string& path) override;
  bool Writable(const std::string& path) override;
  bool Runnable(const std::string& path) override { return Has(path); }

 private:
  struct Node {
    bool folder = false;
    bool readOnly = false;
    std::string bytes;
    uint64_t index = 0;
  };
  struct OpenFile {
    std::shared_ptr<Node> node;
    host::Access access;
  };
  // The full path of `path` ("/" is the current folder), without "." parts
  // and with ".." taken back.
  static std::string Normal(const std::string& path);
  static std::string Parent(const std::string& full);
  std::shared_ptr<Node> Find(const std::string& path) const;
  int64_t Used() const;

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  std::map<host::FileHandle, OpenFile> open_;
  host::FileHandle nextHandle_ = 3;
  uint64_t nextIndex_ = 1;
};

// Child programs as functions of the test: each is found under its name in
// the current folder, and runs with the file system and its arguments.
class MemoryPrograms : public host::Programs {
 public:
  using Program = std::function<host::ProgramEnd(const std::vector<std::string>& args,
                                                 const std::function<void(std::string_view)>& output)>;
  explicit MemoryPrograms(MemoryFileSystem& files) : files_(files) {}
  // `name` as it stands in the folder, e.g. "bsp.exe".
  void Add(const std::string& name, Program program);

  std::string Find(std::string_view name) override;
  host::ProgramEnd Run(const std::string& path, const std::vector<std::string>& args,
                       const std::function<void(std::string_view)>& output) override;
  // The argument lists of the programs run, in turn.
  std::vector<std::vector<std::string>> runs;

 private:
  MemoryFileSystem& files_;
  std::map<std::string, Program> programs_;
};

}  // namespace lv
