// SPDX-License-Identifier: MIT
// The definition file on disk for velmorin-check: opening it without ever
// blocking, reading a bounded part of it, the lock that --fix and --edit
// share, and replacing it (and keeping its backups) atomically.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/file_descriptor.h"  // WriteAll, which the tools write with

namespace velmorin {

// The largest file --fix and --edit rewrite; real menus are a few kilobytes.
inline constexpr std::size_t kRewriteLimit = std::size_t{1024} * 1024;

// Opens `name` for reading: a FIFO without a writer reads as empty instead
// of blocking, and a directory or a device is refused. Gives the descriptor,
// or -1 with `why` filled.
[[nodiscard]] int OpenDefinitionForReading(const std::string& name, std::string& why);

// Reads from `fd` until the end or until more than `limit` bytes are in
// `bytes`; `whole` tells which. False with `why` filled on a read error.
[[nodiscard]] bool ReadAtMost(int fd, std::size_t limit, std::string& bytes, bool& whole,
                              std::string& why);

// The whole of the file `path` (opened as OpenDefinitionForReading opens
// it), up to kRewriteLimit bytes; false with `why` when it cannot be read or
// is larger.
[[nodiscard]] bool ReadWholeDefinition(const std::string& path, std::string& bytes,
                                       std::string& why);

// The file a definition name stands for: a symlink is followed to the file
// it points to, which need not exist yet.
struct DefinitionPath {
  std::string path;
  bool exists = false;
  struct stat info {};
};
[[nodiscard]] bool FindDefinition(const std::string& name, DefinitionPath& target,
                                  std::string& why);

// An advisory lock (flock) on NAME.lock beside the definition, taken by --fix
// and --edit alike; a second one is refused at once.
class DefinitionLock {
 public:
  DefinitionLock() = default;
  ~DefinitionLock();
  DefinitionLock(const DefinitionLock&) = delete;
  DefinitionLock& operator=(const DefinitionLock&) = delete;
  [[nodiscard]] bool Take(const DefinitionPath& target, std::string& why);

 private:
  int fd_ = -1;
};

// Writes `bytes` as a new file beside the definition and renames it over
// the definition: the mode of the old file is kept (its owner and group too
// when root writes it); on any failure the old file stays as it was.
[[nodiscard]] bool WriteDefinitionFile(const DefinitionPath& target, std::string_view bytes,
                                       std::string& why);

// The backups of the definition beside it (NAME.orig, NAME.orig.1, ...),
// found in one read of its directory, and the name the next one takes: one
// after the highest.
struct Backups {
  std::vector<std::string> names;  // sorted, without the directory
  std::string next;                // with the directory, as target.path has it
};
Backups FindBackups(const DefinitionPath& target);

// Keeps `bytes` as the backup `name` (FindBackups' next) beside the
// definition, with the definition's mode (and owner when root writes it),
// never over another file. False with `why` when it could not be made, or
// was made but its temporary name could not be removed (`made` tells).
[[nodiscard]] bool KeepBackup(const DefinitionPath& target, std::string_view bytes,
                              const std::string& name, std::string& why, bool* made = nullptr);

// The rewrite of --fix and --edit: under the lock on the definition's
// directory (which first removes the hidden names killed runs left of the
// definition and its backups), keeps `original` as the next backup when the
// file exists and replaces the file with `bytes`; on any failure takes the
// backup back and leaves the file as it was. `kept` names the backup, "" for
// none.
[[nodiscard]] bool ReplaceKeepingBackup(const DefinitionPath& target, std::string_view original,
                                        std::string_view bytes, std::string& kept,
                                        std::string& why);

}  // namespace velmorin
