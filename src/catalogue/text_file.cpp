// SPDX-License-Identifier: MIT
// TextFile over POSIX file descriptors with one fixed buffer: reading fills
// it a block at a time (a long file, bigger blocks of a mapping of its own);
// writing collects bytes in it for a new file in the target's directory,
// which is synced and renamed over the name when the file is closed. Every
// failure becomes a FileResult.
#include "catalogue/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmorin {

namespace {

constexpr int kDiskFull = 101;
// Private names tried before giving up, for names left by killed runs.
constexpr int kPrivateNameTries = 100;

void (*g_interruption)() = nullptr;

// Lets a pending signal end the run where a file operation waits or reads on.
void CheckInterruption() {
  if (g_interruption != nullptr) g_interruption();
}

// True when a system call returned `result` because a signal interrupted it:
// the caller retries once the interruption check has let it.
bool Interrupted(long result) {
  if (result >= 0 || errno != EINTR) return false;
  CheckInterruption();
  return true;
}

// Closes `fd`, reporting the errno of a failed close (0 when it succeeded).
// The descriptor is gone either way, so EINTR is not retried.
int CloseDescriptor(int fd) {
  if (::close(fd) == 0) return 0;
  return errno == EINTR ? 0 : errno;
}

// Splits `path` into its directory ("." without a slash) and the last name;
// gives the errno that describes a path with no usable last name, or 0.
int SplitPath(const char* path, char (&directory)[PATH_MAX], char (&base)[NAME_MAX + 1]) {
  const char* slash = std::strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const std::size_t name_length = std::strlen(name);
  if (name_length == 0) return EISDIR;
  if (name_length > NAME_MAX) return ENAMETOOLONG;
  std::memcpy(base, name, name_length + 1);
  if (slash == nullptr) {
    std::strcpy(directory, ".");
    return 0;
  }
  const std::size_t directory_length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  if (directory_length >= PATH_MAX) return ENAMETOOLONG;
  std::memcpy(directory, path, directory_length);
  directory[directory_length] = '\0';
  return 0;
}

// A name of the form ".temp.bat.velmorin-PID" for the new file until the
// rename, so that one left by a run killed at that moment tells what it is;
// later tries add a number.
void NamePrivately(char (&name)[NAME_MAX + 1], const char* base, int attempt) {
  const long pid = static_cast<long>(::getpid());
  if (attempt == 0)
    std::snprintf(name, sizeof name, ".%.200s.velmorin-%ld", base, pid);
  else
    std::snprintf(name, sizeof name, ".%.200s.velmorin-%ld-%d", base, pid, attempt);
}

// The process id in a private name of `base` (".BASE.velmorin-PID" or
// ".BASE.velmorin-PID-N"), or 0 when `name` is no such name.
long PrivateNameOwner(std::string_view name, std::string_view base) {
  static constexpr std::string_view kMark = ".velmorin-";
  if (name.size() < 1 + base.size() + kMark.size() || name[0] != '.' ||
      name.substr(1, base.size()) != base || name.substr(1 + base.size(), kMark.size()) != kMark)
    return 0;
  std::string_view rest = name.substr(1 + base.size() + kMark.size());
  long pid = 0;
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 10 && rest[digits] >= '0' && rest[digits] <= '9')
    pid = pid * 10 + (rest[digits++] - '0');
  if (digits == 0 || pid <= 0) return 0;
  rest.remove_prefix(digits);
  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    rest = {};
  }
  return rest.empty() ? pid : 0;
}

}  // namespace

void SetFileInterruption(void (*check)()) {
  g_interruption = check;
}

void DirectoryLock::Take(const char* directory, std::span<const std::string_view> names) {
  Release();
  int fd;
  do {
    fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (Interrupted(fd));
  if (fd < 0) return;  // written unlocked, as a directory that cannot be read must be
  fd_ = fd;
  int locked;
  do {
    locked = ::flock(fd_, LOCK_EX);
  } while (Interrupted(locked));
  if (locked != 0) {  // a file system without locks: written unlocked
    Release();
    return;
  }
  RemoveStaleReplacements(names);
}

void DirectoryLock::Release() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}

void DirectoryLock::RemoveStaleReplacements(std::span<const std::string_view> names) const {
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    long pid = 0;
    for (const std::string_view base : names)
      if (pid == 0) pid = PrivateNameOwner(entry->d_name, base);
    if (pid == 0) continue;
    struct stat info {};
    if (::fstatat(fd_, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != me) continue;
    // A writer that did not take the lock may still be at work.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(fd_, entry->d_name, 0);
  }
  ::closedir(dir);
}

FileResult FileResult::Failure(int number, const char* name, const char* operation) {
  FileResult result;
  result.number = number;
  std::snprintf(result.where, sizeof result.where, "%s/%s", name, operation);
  return result;
}

int ErrorNumberFor(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return 2;  // file not found
    case ENOTDIR:
      return 3;  // path not found
    case EMFILE:
    case ENFILE:
      return 4;  // too many open files
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return 5;  // access denied
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    default:
      return errno_value;
  }
}

TextFile::~TextFile() {
  // A file still open here was abandoned (a failure, or a way out that
  // unwound past it): a new file is removed, the old one stays.
  Abandon();
  ReleaseLongBlock();
}

void TextFile::ReleaseLongBlock() {
  if (long_block_ != nullptr) ::munmap(long_block_, kLongBlock);
  long_block_ = nullptr;
  block_ = buffer_;
}

void TextFile::Begin(const char* name, bool writing) {
  Abandon();
  memory_ = nullptr;
  memory_left_ = 0;
  name_ = name;
  error_ = {};
  writing_ = writing;
  ended_ = false;
  pos_ = len_ = 0;
  taken_ = 0;
  ReleaseLongBlock();
}

FileResult TextFile::OpenForReading(const char* name) {
  Begin(name, false);
  // Opened without waiting, so that a FIFO without a writer cannot hold the
  // program: it then reads as empty. Reads themselves wait as usual.
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (Interrupted(fd));
  if (fd < 0) return Fail(errno, "open");
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  return {};
}

FileResult TextFile::OpenDescriptor(int fd, const char* name) {
  Begin(name, false);
  fd_ = fd;
  return {};
}

FileResult TextFile::OpenMemory(const void* data, std::size_t size, const char* name) {
  static const unsigned char kNothing = 0;
  Begin(name, false);
  memory_ = data != nullptr ? static_cast<const unsigned char*>(data) : &kNothing;
  memory_left_ = data != nullptr ? size : 0;
  return {};
}

FileResult TextFile::Replace(const char* path, ReplaceOptions options) {
  Begin(path, true);
  FileResult result = OpenDirectory(path, options);
  if (result.IsOk()) result = ExamineExisting(options);
  if (result.IsOk()) result = CreateNewFile();
  if (!result.IsOk()) ReleaseWriting(true);
  return result;
}

FileResult TextFile::OpenDirectory(const char* path, ReplaceOptions options) {
  char resolved[PATH_MAX];
  const char* target = path;
  struct stat info {};
  if (options.follow_symlink && ::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
    if (::realpath(path, resolved) == nullptr) return Fail(errno, "open");
    target = resolved;
  }
  char directory[PATH_MAX];
  if (int problem = SplitPath(target, directory, base_name_); problem != 0)
    return Fail(problem, "open");
  int fd;
  do {
    fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (Interrupted(fd));
  // A directory that may be written but not listed still takes the file; it
  // is only not synced.
  if (fd < 0 && errno == EACCES) fd = ::open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno, "open");
  directory_fd_ = fd;
  return {};
}

FileResult TextFile::ExamineExisting(ReplaceOptions options) {
  only_if_new_ = options.only_if_new;
  struct stat info {};
  if (::fstatat(directory_fd_, base_name_, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Fail(errno, "open");
    return options.mode_like != nullptr ? TakeModeOf(options.mode_like, options) : FileResult{};
  }
  if (options.only_if_new) return Fail(EEXIST, "open");
  if (S_ISDIR(info.st_mode)) return Fail(EISDIR, "open");
  // A symlink, FIFO, device or socket is replaced as it stands, never opened.
  if (!S_ISREG(info.st_mode)) return {};
  // A regular file must be writable by the user, as it was when files were
  // rewritten in place; the open checks exactly what the system would.
  int fd;
  do {
    fd = ::openat(directory_fd_, base_name_, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (Interrupted(fd));
  if (fd < 0) {
    // Swapped for a link or a FIFO since it was examined: replaced as well.
    if (errno == ELOOP || errno == ENXIO) return {};
    return Fail(errno, "open");
  }
  existing_fd_ = fd;
  keep_mode_ = true;
  existing_mode_ = info.st_mode & 07777;
  existing_owner_ = info.st_uid;
  existing_group_ = info.st_gid;
  struct stat directory {};
  const bool owners_directory =
      ::fstat(directory_fd_, &directory) == 0 && directory.st_uid == info.st_uid;
  owner_kept_ = ::geteuid() == 0 && (options.keep_owner_anywhere || owners_directory);
  return {};
}

FileResult TextFile::TakeModeOf(const char* like, ReplaceOptions options) {
  struct stat info {};
  if (::stat(like, &info) != 0) return Fail(errno, "open");
  keep_mode_ = true;
  existing_mode_ = info.st_mode & 07777;
  existing_owner_ = info.st_uid;
  existing_group_ = info.st_gid;
  owner_kept_ = ::geteuid() == 0 && options.keep_owner_anywhere;
  return {};
}

FileResult TextFile::CreateNewFile() {
  int error = EOPNOTSUPP;
  // An unnamed file leaves nothing behind when the run is killed; it needs
  // /proc to be given a name later.
  if (::access("/proc/self/fd", X_OK) == 0) {
    int fd;
    do {
      fd = ::openat(directory_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);  // less the umask
    } while (Interrupted(fd));
    if (fd >= 0) {
      fd_ = fd;
      placement_ = Placement::kUnnamed;
    }
    error = fd >= 0 ? 0 : errno;
  }
  // File systems without unnamed files.
  if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) error = CreatePrivateName();
  if (error == 0) {
    if (existing_fd_ >= 0) ::close(existing_fd_);
    existing_fd_ = -1;
    return {};
  }
  // The directory takes no new file, but the existing one may be written
  // (an administrator's read-only directory of writable files): it is
  // rewritten in place, as before.
  if (error == EACCES && existing_fd_ >= 0) {
    if (::ftruncate(existing_fd_, 0) != 0) return Fail(errno, "open");
    fd_ = existing_fd_;
    existing_fd_ = -1;
    keep_mode_ = false;
    placement_ = Placement::kInPlace;
    return {};
  }
  return Fail(error, "open");
}

int TextFile::CreatePrivateName() {
  for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
    NamePrivately(private_name_, base_name_, attempt);
    int fd;
    do {
      fd = ::openat(directory_fd_, private_name_,
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (Interrupted(fd));
    if (fd >= 0) {
      fd_ = fd;
      named_ = true;
      placement_ = Placement::kPrivateName;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

FileResult TextFile::LinkUnnamed() {
  char descriptor[32];
  std::snprintf(descriptor, sizeof descriptor, "/proc/self/fd/%d", fd_);
  for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
    // A file that only takes a free name is linked there at once.
    NamePrivately(private_name_, base_name_, attempt);
    const char* name = only_if_new_ ? base_name_ : private_name_;
    int linked = ::linkat(AT_FDCWD, descriptor, directory_fd_, name, AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == ENOENT)  // no /proc after all
      linked = ::linkat(fd_, "", directory_fd_, name, AT_EMPTY_PATH);
    if (linked == 0) {
      named_ = !only_if_new_;
      return {};
    }
    if (errno != EEXIST || only_if_new_) return Fail(errno, "close");
  }
  return Fail(EEXIST, "close");
}

FileResult TextFile::LinkAsNew() {
  if (::linkat(directory_fd_, private_name_, directory_fd_, base_name_, 0) != 0)
    return Fail(errno, "close");
  if (::unlinkat(directory_fd_, private_name_, 0) != 0) return Fail(errno, "remove");
  named_ = false;
  return {};
}

FileResult TextFile::KeepExistingMode() {
  if (!keep_mode_) return {};
  if (owner_kept_ && ::fchown(fd_, existing_owner_, existing_group_) != 0)
    return Fail(errno, "close");
  mode_t mode = existing_mode_;
  if (!owner_kept_ && existing_owner_ != ::geteuid())
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
  // After the owner: a change of owner clears the set-user-ID bits.
  if (::fchmod(fd_, mode) != 0) return Fail(errno, "close");
  return {};
}

FileResult TextFile::FinishWriting() {
  FileResult result = error_;  // a write failure already met
  if (result.IsOk()) result = Flush();
  if (result.IsOk() && placement_ != Placement::kInPlace) result = KeepExistingMode();
  if (result.IsOk()) {
    int synced;
    do {
      synced = ::fsync(fd_);
    } while (Interrupted(synced));
    if (synced != 0) result = Fail(errno, "close");
  }
  if (result.IsOk() && placement_ == Placement::kUnnamed) result = LinkUnnamed();
  // A close can report a write that failed late (network file systems,
  // quotas); it is an error like any other, never a success.
  const int fd = fd_;
  fd_ = -1;
  if (int close_error = CloseDescriptor(fd); close_error != 0 && result.IsOk())
    result = Fail(close_error, "close");
  if (result.IsOk() && only_if_new_) {
    if (placement_ == Placement::kPrivateName) result = LinkAsNew();
    if (result.IsOk()) ::fsync(directory_fd_);  // named; a sync refused here is no failure
  } else if (result.IsOk() && placement_ != Placement::kInPlace) {
    if (::renameat(directory_fd_, private_name_, directory_fd_, base_name_) != 0) {
      result = Fail(errno, "close");
    } else {
      named_ = false;
      ::fsync(directory_fd_);  // the rename is done; a sync refused here is no failure
    }
  }
  ReleaseWriting(true);
  return result;
}

void TextFile::ReleaseWriting(bool remove_new) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (named_ && remove_new) ::unlinkat(directory_fd_, private_name_, 0);
  named_ = false;
  if (existing_fd_ >= 0) ::close(existing_fd_);
  existing_fd_ = -1;
  if (directory_fd_ >= 0) ::close(directory_fd_);
  directory_fd_ = -1;
  keep_mode_ = false;
  owner_kept_ = false;
  only_if_new_ = false;
  pos_ = len_ = 0;
}

FileResult TextFile::Write(std::string_view bytes) {
  if (!error_.IsOk()) return error_;
  if (fd_ < 0 || !writing_) return Fail(EBADF, "write");
  while (!bytes.empty()) {
    if (len_ == sizeof buffer_ && !Flush().IsOk()) return error_;
    const std::size_t room = sizeof buffer_ - len_;
    const std::size_t n = bytes.size() < room ? bytes.size() : room;
    std::memcpy(buffer_ + len_, bytes.data(), n);
    len_ += n;
    bytes.remove_prefix(n);
  }
  return {};
}

FileResult TextFile::WriteLine(std::string_view text) {
  static constexpr char kLineEnd[] = {kCarriageReturn, kLineFeed};
  if (FileResult written = Write(text); !written.IsOk()) return written;
  return Write(std::string_view(kLineEnd, sizeof kLineEnd));
}

FileResult TextFile::Flush() {
  std::size_t done = 0;
  while (done < len_) {
    ssize_t n = ::write(fd_, buffer_ + done, len_ - done);
    if (Interrupted(n)) continue;
    if (n < 0) {
      len_ = 0;
      return Fail(errno, "write");
    }
    if (n == 0) {  // nothing stored and no reason given: the disk is full
      len_ = 0;
      error_ = FileResult::Failure(kDiskFull, name_, "write");
      return error_;
    }
    done += static_cast<std::size_t>(n);  // a short write that stored something is retried
  }
  len_ = 0;
  return {};
}

FileResult TextFile::Close() {
  if (memory_ != nullptr) {
    memory_ = nullptr;
    memory_left_ = 0;
    pos_ = len_ = 0;
    return {};
  }
  if (fd_ < 0) return {};
  if (writing_) return FinishWriting();
  // A read failure was reported by Error() when it happened.
  const int fd = fd_;
  fd_ = -1;
  pos_ = len_ = 0;
  ReleaseLongBlock();
  if (int close_error = CloseDescriptor(fd); close_error != 0) return Fail(close_error, "close");
  return {};
}

void TextFile::Abandon() {
  if (writing_) {
    ReleaseWriting(true);
  } else if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  memory_ = nullptr;
  memory_left_ = 0;
  pos_ = len_ = 0;
}

FileResult TextFile::Fail(int errno_value, const char* operation) {
  error_ = FileResult::Failure(ErrorNumberFor(errno_value), name_, operation);
  return error_;
}

bool TextFile::Refill() {
  if (ended_ || !error_.IsOk() || writing_) return false;
  pos_ = len_ = 0;
  block_ = buffer_;
  ctrl_z_ = nullptr;
  if (memory_ != nullptr) {
    std::size_t n = memory_left_ < sizeof buffer_ ? memory_left_ : sizeof buffer_;
    if (n == 0) {
      ended_ = true;
      return false;
    }
    std::memcpy(buffer_, memory_, n);
    memory_ += n;
    memory_left_ -= n;
    len_ = n;
    taken_ += n;
    if (tap_) tap_->Taken(buffer_, n);
    return true;
  }
  if (fd_ < 0) return false;
  // Before every block, so that a file without end cannot hold the program.
  CheckInterruption();
  unsigned char* into = long_block_ != nullptr ? long_block_ : buffer_;
  const std::size_t size = long_block_ != nullptr ? kLongBlock : sizeof buffer_;
  ssize_t n;
  do {
    n = ::read(fd_, into, size);
  } while (Interrupted(n));
  if (n < 0) {
    static_cast<void>(Fail(errno, "read"));  // kept in error_, which ends the reading
    return false;
  }
  if (n == 0) {
    ended_ = true;
    return false;
  }
  block_ = into;
  len_ = static_cast<std::size_t>(n);
  taken_ += len_;
  if (tap_) tap_->Taken(block_, len_);
  // A file that fills the buffer is read on in long blocks.
  if (long_block_ == nullptr && len_ == sizeof buffer_) {
    void* mapped =
        ::mmap(nullptr, kLongBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) long_block_ = static_cast<unsigned char*>(mapped);
  }
  return true;
}

const unsigned char* TextFile::LineEnd(const unsigned char* from) {
  const unsigned char* to = block_ + len_;
  // The block's next Ctrl-Z is looked for once, not on every line.
  if (ctrl_z_ == nullptr || ctrl_z_ < from) {
    const void* found = std::memchr(from, kCtrlZ, static_cast<std::size_t>(to - from));
    ctrl_z_ = found != nullptr ? static_cast<const unsigned char*>(found) : to;
  }
  const void* cr = std::memchr(from, kCarriageReturn, static_cast<std::size_t>(ctrl_z_ - from));
  return cr != nullptr ? static_cast<const unsigned char*>(cr) : ctrl_z_;
}

void TextFile::SkipLine() {
  if (Fill() && block_[pos_] == kCarriageReturn) {  // where reading the text stopped
    ++pos_;
    if (Fill() && block_[pos_] == kLineFeed) ++pos_;
    return;
  }
  while (Fill()) {
    const unsigned char* end = LineEnd(block_ + pos_);
    pos_ = static_cast<std::size_t>(end - block_);
    if (pos_ == len_) continue;  // the line goes on in the next block
    if (*end == kCtrlZ) return;
    ++pos_;
    if (Fill() && block_[pos_] == kLineFeed) ++pos_;
    return;
  }
}

void TextFile::SkipLinesUntil(uint8_t code) {
  bool after_comment = false;
  while (Fill()) {
    const uint8_t first = block_[pos_];
    if (first == code || (first == kCtrlZ && !after_comment)) return;
    after_comment = first == '.';
    ++pos_;
    SkipLine();
  }
}

std::size_t TextFile::ReadToEndOfLine(char* out, std::size_t most) {
  std::size_t kept = 0;
  while (Fill()) {
    const unsigned char* from = block_ + pos_;
    const unsigned char* end = LineEnd(from);
    const auto length = static_cast<std::size_t>(end - from);
    const std::size_t keep = length < most - kept ? length : most - kept;
    std::memcpy(out + kept, from, keep);
    kept += keep;
    pos_ += length;
    if (pos_ < len_) break;  // at the CR or the Ctrl-Z
  }
  return kept;
}

}  // namespace velmorin
