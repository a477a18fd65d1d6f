/*
 * Backs a captured stream with an anonymous temporary file, which is read back from its start and
 * then repositioned at its end.
 */
#include "testing/captured_stream.h"

#include <sstream>
#include <stdexcept>

namespace kit::testing {

CapturedStream::CapturedStream() : file_(std::tmpfile()) {
  if (file_ == nullptr) throw std::runtime_error("cannot open a temporary file to capture output");
}

CapturedStream::~CapturedStream() { std::fclose(file_); }

// Flushing first makes buffered writes visible. Seeking back to the end afterwards is where
// writing continues, and it is also the repositioning C requires between reading and writing.
std::string CapturedStream::text() const {
  std::fflush(file_);
  std::rewind(file_);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) {
    text.append(buffer, n);
  }
  std::fseek(file_, 0, SEEK_END);
  return text;
}

std::vector<std::string> CapturedStream::lines() const {
  std::vector<std::string> result;
  std::istringstream stream(text());
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

}  // namespace kit::testing
