// TextFile: a file in the current directory read or written as a stream of
// 8-bit characters, with the reading primitives of the definition file format.
// Lines end with CR LF; a CR alone also ends a line when reading; a Ctrl-Z
// (26) ends the readable text. Failures are kept as values (FileResult) for
// run/ to act on; a file never ends the program itself. No heap is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmorin {

// The outcome of a file operation: number 0 is success; otherwise the error
// number of the run's exit status and where it happened ("temp.bat/write").
struct FileResult {
  int number = 0;
  char where[40] = {};  // "file/operation", NUL-terminated

  bool ok() const { return number == 0; }
  // A failure with error number `number` of `operation` ("open", "read",
  // "write", "close") on the file `name`.
  static FileResult Failure(int number, const char* name, const char* operation);
};

// Error number for a failed system call's errno (2 not found, 5 access denied,
// 101 disk full, ...).
int ErrorNumberFor(int errno_value);

inline constexpr uint8_t kCtrlZ = 26;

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
  // Creates the file, or truncates an existing one, for writing.
  FileResult Create(const char* name);
  // Writes the characters and then CR LF.
  FileResult WriteLine(std::string_view text);
  // Writes out what is buffered and closes; a no-op when not open.
  FileResult Close();
  bool IsOpen() const { return fd_ >= 0 || memory_ != nullptr; }
  const char* Name() const { return name_; }

  // Reading primitives. A read failure is recorded and kept: from then on the
  // file behaves as ended, and Error() tells what happened.
  bool AtEndOfFile();
  bool AtEndOfLine();
  uint8_t ReadChar();
  void SkipLine();
  // The next character without moving past it; -1 when none is left.
  int PeekChar();
  FileResult Error() const { return error_; }

 private:
  // Closes whatever was open and starts afresh on `name`.
  void Begin(const char* name, bool writing);
  bool Fill();  // false at the end of the file or after a failure
  FileResult Fail(int errno_value, const char* operation);
  FileResult Flush();

  int fd_ = -1;
  const unsigned char* memory_ = nullptr;  // OpenMemory's bytes not yet buffered
  std::size_t memory_left_ = 0;
  bool writing_ = false;
  bool ended_ = false;  // the end of the file has been read
  const char* name_ = "";
  FileResult error_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  unsigned char buffer_[4096] = {};
};

}  // namespace velmorin
