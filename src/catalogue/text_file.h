// SPDX-License-Identifier: MIT
// TextFile: a file read or written as a stream of 8-bit characters, with the
// reading primitives of the definition file format. Lines end with CR LF; a
// CR alone also ends a line when reading; a Ctrl-Z (26) ends the readable
// text. A file is written by replacing it: a new file is filled, synced and
// renamed over the name, so that the old one stays until the new one is
// whole. Failures are kept as values (FileResult) for run/ to act on; a file
// never ends the program itself. No heap is used.
#pragma once

#include <limits.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmorin {

// The outcome of a file operation: number 0 is success; otherwise the error
// number of the run's exit status and where it happened ("temp.bat/write").
struct [[nodiscard]] FileResult {
  int number = 0;
  char where[40] = {};  // "file/operation", NUL-terminated

  bool IsOk() const { return number == 0; }
  // A failure with error number `number` of `operation` ("open", "read",
  // "write", "close") on the file `name`.
  static FileResult Failure(int number, const char* name, const char* operation);
};

// Error number for a failed system call's errno (2 not found, 5 access denied,
// 101 disk full, ...).
int ErrorNumberFor(int errno_value);

// The bytes that end a line (CR, optionally followed by LF) and the file.
inline constexpr uint8_t kCarriageReturn = 13;
inline constexpr uint8_t kLineFeed = 10;
inline constexpr uint8_t kCtrlZ = 26;

// How Replace treats what is already under the name. A regular file that
// is replaced hands on its mode bits to the new file; a new name gets 0666
// less the umask. Root keeps the old file's owner and group where that owner
// could replace the file anyway (the directory is theirs: a user's own
// folder an administrator runs the menu in); elsewhere (a shared or sticky
// directory, where the file may be another user's plant) the new file is
// root's, as it is every other writer's. A new file whose owner is not the
// old one's loses the set-ID bits and write for group and others, so that
// nobody gains a hold on what the writer wrote.
struct ReplaceOptions {
  // A symlink under the name: rewrite the file it points to, in that file's
  // directory, and keep the link. Otherwise the link itself is replaced.
  bool follow_symlink = false;
  // Root keeps the owner and group wherever the file lies: for a file an
  // administrator handed to a user to keep (the menu definition).
  bool keep_owner_anywhere = false;
  // The file is named only where nothing has the name yet (a link, never a
  // rename over another file): a backup. A taken name is error EEXIST; a
  // private name that cannot be removed once the file is linked is a
  // failure of the operation "remove".
  bool only_if_new = false;
  // A new name gets the mode of this file (and its owner and group where
  // root keeps them, as for keep_owner_anywhere) instead of 0666 less the
  // umask: a backup no more open than the file it keeps.
  const char* mode_like = nullptr;
};

// An exclusive lock (flock) on a directory itself, held while files are
// replaced in it, so that two writers that take it never interleave their
// files and no lock file is left beside them. A directory that cannot be
// opened for it (one that may be written but not read) is written unlocked.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock() { Release(); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Waits for the lock on `directory`; a signal that ends the run ends the
  // wait too (through SetFileInterruption's check). Then removes the hidden
  // names that runs killed between a link and a rename left for any of
  // `names` (".temp.bat.velmorin-PID", ...): only regular files of this
  // user whose process is gone.
  void Take(const char* directory, std::span<const std::string_view> names);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  void RemoveStaleReplacements(std::span<const std::string_view> names) const;
  int fd_ = -1;
};

// Installs `check`, called whenever a file operation was interrupted by a
// signal (EINTR) and before each block is read, so that a file that waits or
// never ends cannot hold the program. It may throw to end the run; nullptr
// removes it.
void SetFileInterruption(void (*check)());

// Sees every block of bytes as it is read from a file, in order; for a
// reader that explains a file line by line (velmorin-check).
class ReadTap {
 public:
  virtual ~ReadTap() = default;
  virtual void Taken(const unsigned char* bytes, std::size_t size) = 0;
};

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens an existing file for reading. `name` is used in error locations.
  FileResult OpenForReading(const char* name);
  // Reads `size` bytes at `data` (kept by the caller until Close) as if they
  // were a file called `name`; for tests and fuzzers.
  FileResult OpenMemory(const void* data, std::size_t size, const char* name);
  // Starts a file that is to replace `path` (which may name directories;
  // errors name it as given) once it is closed. What is under the name is
  // examined without following it: an existing regular file the user may not
  // write, or a directory, is error 5 here; a symlink, FIFO or device is
  // replaced, never written through. Where the directory takes no new file
  // but the existing regular file may be written, that file is rewritten in
  // place.
  FileResult Replace(const char* path, ReplaceOptions options = {});
  // Writes the bytes as they are.
  FileResult Write(std::string_view bytes);
  // Reads from the open descriptor `fd`, which the file then owns.
  FileResult OpenDescriptor(int fd, const char* name);
  // Writes the characters and then CR LF.
  FileResult WriteLine(std::string_view text);
  // Ends reading, or ends writing: writes out what is buffered, syncs the new
  // file, renames it over the name and syncs the directory (a failure of that
  // last sync is not an error). On any failure the new file is removed and the
  // old one stays; the first failure is the result. A no-op when not open.
  FileResult Close();
  // Ends writing without replacing anything: the new file is removed. (A
  // file rewritten in place has no old content left to keep.)
  void Abandon();
  bool IsOpen() const { return fd_ >= 0 || memory_ != nullptr; }
  const char* Name() const { return name_; }

  // Reading primitives. A read failure is recorded and kept: from then on the
  // file behaves as ended, and Error() tells what happened.
  bool AtEndOfFile() { return !Fill() || block_[pos_] == kCtrlZ; }
  bool AtEndOfLine() { return AtEndOfFile() || block_[pos_] == kCarriageReturn; }
  uint8_t ReadChar() { return Fill() ? block_[pos_++] : kCtrlZ; }
  // Moves past the rest of the line and its end (a CR, with an LF after it
  // when there is one); stops before a Ctrl-Z.
  void SkipLine();
  // Moves to the end of the line (a CR, a Ctrl-Z or the end of the file,
  // none of them taken) and keeps the first `most` characters passed over
  // in `out`; gives how many it kept. A whole block at a time, for files of
  // many megabytes.
  std::size_t ReadToEndOfLine(char* out, std::size_t most);
  // Passes over whole lines, as the definition reader takes them (a line
  // code, its text, the line's end; after a comment line even a Ctrl-Z is
  // taken as a code), up to the next line whose code is `code` (not taken),
  // a Ctrl-Z where a line starts, or the end of the file.
  void SkipLinesUntil(uint8_t code);
  // The next character without moving past it; -1 when none is left.
  int PeekChar() { return Fill() ? block_[pos_] : -1; }
  FileResult Error() const { return error_; }
  // Bytes moved past since the file was opened.
  uint64_t Offset() const { return taken_ - (len_ - pos_); }
  // `tap` (or none) is shown every block read from now on.
  void SetTap(ReadTap* tap) { tap_ = tap; }

 private:
  // How the file being written reaches its name.
  enum class Placement : uint8_t {
    kUnnamed,      // O_TMPFILE, linked under a private name when complete
    kPrivateName,  // created under a private name with O_EXCL
    kInPlace,      // the existing file, truncated and rewritten
  };

  // Blocks of a long file are read this big, into a mapping of their own
  // that is given back when the file is closed, as `cat` reads.
  static constexpr std::size_t kLongBlock = std::size_t{128} * 1024;

  // Closes whatever was open and starts afresh on `name`.
  void Begin(const char* name, bool writing);
  // False at the end of the file or after a failure.
  bool Fill() { return pos_ < len_ || Refill(); }
  bool Refill();
  void ReleaseLongBlock();
  // The first CR or Ctrl-Z from `from` on in the block, or the block's end:
  // where a line's text ends within the bytes at hand.
  const unsigned char* LineEnd(const unsigned char* from);
  FileResult Fail(int errno_value, const char* operation);
  FileResult Flush();
  FileResult OpenDirectory(const char* path, ReplaceOptions options);
  FileResult ExamineExisting(ReplaceOptions options);
  // The mode, owner and group a new name takes from `like`.
  FileResult TakeModeOf(const char* like, ReplaceOptions options);
  FileResult CreateNewFile();
  int CreatePrivateName();  // 0, or the errno of the failure
  FileResult LinkUnnamed();
  // The private name for only_if_new: linked under the name, then removed.
  FileResult LinkAsNew();
  FileResult FinishWriting();
  FileResult KeepExistingMode();
  void ReleaseWriting(bool remove_new);

  int fd_ = -1;
  int directory_fd_ = -1;  // the directory the file is replaced in
  int existing_fd_ = -1;   // the existing regular file, open for writing
  Placement placement_ = Placement::kUnnamed;
  bool named_ = false;      // the new file is under private_name_
  bool keep_mode_ = false;  // an existing regular file hands on its mode
  mode_t existing_mode_ = 0;
  uid_t existing_owner_ = 0;
  gid_t existing_group_ = 0;
  bool owner_kept_ = false;                // root hands the owner and group on
  bool only_if_new_ = false;               // the file takes a free name, never replaces
  char base_name_[NAME_MAX + 1] = {};      // the name inside the directory
  char private_name_[NAME_MAX + 1] = {};   // the new file's name until the rename
  const unsigned char* memory_ = nullptr;  // OpenMemory's bytes not yet buffered
  std::size_t memory_left_ = 0;
  bool writing_ = false;
  bool ended_ = false;  // the end of the file has been read
  const char* name_ = "";
  FileResult error_{};
  uint64_t taken_ = 0;  // bytes read into the buffer since opening
  ReadTap* tap_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  unsigned char buffer_[4096] = {};
  unsigned char* long_block_ = nullptr;    // kLongBlock bytes, once a read filled buffer_
  const unsigned char* block_ = buffer_;   // what was read last: len_ bytes
  const unsigned char* ctrl_z_ = nullptr;  // its first Ctrl-Z from where it was looked for
};

}  // namespace velmorin
