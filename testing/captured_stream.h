#pragma once

// A C stream whose output a test reads back, shared by both programs' tests.

#include <cstdio>
#include <string>
#include <vector>

namespace kit::testing {

// A temporary file open as a C stream: what is written to it, through the stream or through its
// descriptor (as when it stands in for standard error), can be read back at any time.
class CapturedStream {
 public:
  // Throws std::runtime_error when no temporary file can be opened.
  CapturedStream();
  ~CapturedStream();
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* file() const { return file_; }
  // Everything written so far; writing goes on at the end.
  std::string text() const;
  // text() in lines, without their newlines.
  std::vector<std::string> lines() const;

 private:
  std::FILE* file_;
};

}  // namespace kit::testing
