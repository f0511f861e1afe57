// TextFile over a POSIX file descriptor with one fixed buffer: reading fills
// it a block at a time, writing collects lines in it and writes them out when
// it is full or the file is closed. Every failure becomes a FileResult.
#include "catalogue/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmorin {

namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
constexpr int kDiskFull = 101;

// Closes `fd`, reporting the errno of a failed close (0 when it succeeded).
// The descriptor is gone either way, so EINTR is not retried.
int CloseDescriptor(int fd) {
  if (::close(fd) == 0) return 0;
  return errno == EINTR ? 0 : errno;
}

}  // namespace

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
  // A file still open here was abandoned after a failure; its state is
  // already reported, so only the descriptor is released.
  if (fd_ >= 0) ::close(fd_);
}

void TextFile::Begin(const char* name, bool writing) {
  if (IsOpen()) Close();
  name_ = name;
  error_ = {};
  writing_ = writing;
  ended_ = false;
  pos_ = len_ = 0;
}

FileResult TextFile::OpenForReading(const char* name) {
  Begin(name, false);
  int fd;
  do {
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno, "open");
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

FileResult TextFile::Create(const char* name) {
  Begin(name, true);
  int fd;
  do {
    fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);  // the umask applies
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno, "open");
  fd_ = fd;
  return {};
}

FileResult TextFile::WriteLine(std::string_view text) {
  if (!error_.ok()) return error_;
  if (fd_ < 0 || !writing_) return Fail(EBADF, "write");
  auto put = [this](uint8_t ch) -> bool {
    if (len_ == sizeof buffer_ && !Flush().ok()) return false;
    buffer_[len_++] = ch;
    return true;
  };
  for (char ch : text)
    if (!put(static_cast<uint8_t>(ch))) return error_;
  if (!put(kCarriageReturn) || !put(kLineFeed)) return error_;
  return {};
}

FileResult TextFile::Flush() {
  std::size_t done = 0;
  while (done < len_) {
    ssize_t n = ::write(fd_, buffer_ + done, len_ - done);
    if (n < 0 && errno == EINTR) continue;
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
  // A write failure already met is the result of the close; a read failure
  // was reported by Error() when it happened.
  FileResult result = writing_ ? error_ : FileResult{};
  if (writing_ && result.ok()) result = Flush();
  int fd = fd_;
  fd_ = -1;
  pos_ = len_ = 0;
  // A close can report a write that failed late (network file systems, quotas);
  // it is an error like any other, never a success.
  if (int close_error = CloseDescriptor(fd); close_error != 0 && result.ok())
    result = Fail(close_error, "close");
  return result;
}

FileResult TextFile::Fail(int errno_value, const char* operation) {
  error_ = FileResult::Failure(ErrorNumberFor(errno_value), name_, operation);
  return error_;
}

bool TextFile::Fill() {
  if (pos_ < len_) return true;
  if (ended_ || !error_.ok() || writing_) return false;
  pos_ = len_ = 0;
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
    return true;
  }
  if (fd_ < 0) return false;
  ssize_t n;
  do {
    n = ::read(fd_, buffer_, sizeof buffer_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail(errno, "read");
    return false;
  }
  if (n == 0) {
    ended_ = true;
    return false;
  }
  len_ = static_cast<std::size_t>(n);
  return true;
}

bool TextFile::AtEndOfFile() {
  return !Fill() || buffer_[pos_] == kCtrlZ;
}

bool TextFile::AtEndOfLine() {
  return AtEndOfFile() || buffer_[pos_] == kCarriageReturn;
}

uint8_t TextFile::ReadChar() {
  if (!Fill()) return kCtrlZ;
  return buffer_[pos_++];
}

int TextFile::PeekChar() {
  return Fill() ? buffer_[pos_] : -1;
}

void TextFile::SkipLine() {
  while (Fill()) {
    uint8_t ch = buffer_[pos_];
    if (ch == kCtrlZ) return;
    ++pos_;
    if (ch == kCarriageReturn) {
      if (Fill() && buffer_[pos_] == kLineFeed) ++pos_;
      return;
    }
  }
}

}  // namespace velmorin
