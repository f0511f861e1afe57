// SPDX-License-Identifier: MIT
// TextOutput over the C library's files: a failure is kept from the first
// write that met it, with its errno, until the output is finished.
#include "session/text_output.h"

#include <cerrno>

#include "catalogue/help_and_version.h"

namespace velmorin {

TextOutput& TextOutput::operator<<(std::string_view text) {
  if (file_ == nullptr) {
    text_ += text;
  } else if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    Failed();
  }
  return *this;
}

bool TextOutput::Flush() {
  if (file_ == nullptr) return true;
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_) != 0) Failed();
  return !failed_;
}

void TextOutput::Failed() {
  if (!failed_) error_ = errno;
  failed_ = true;
}

bool FinishTextOutput(TextOutput& out, std::string_view name, TextOutput& err) {
  if (out.Flush()) return true;
  err << OutputFailure(name, out.Error());
  err.Flush();
  return false;
}

}  // namespace velmorin
