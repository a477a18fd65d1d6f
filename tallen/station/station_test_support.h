#pragma once

#include "station/history_row.h"

#include <string>

namespace tallen::station_testing {

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A row as an inspection gives it: `name` as the path, this verdict, ratio and time.
HistoryRow sampleRow(const std::string& name, const std::string& verdict, double ratio,
                     const std::string& time);

}  // namespace tallen::station_testing
