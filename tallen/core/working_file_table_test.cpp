#include "tallen/core/working_file_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tallen {
namespace {

// Keeping a generation writes the previous names beside the live files: one that named a live
// file would overwrite the model it is meant to keep.
TEST(WorkingFileTable, PreviousNamesAreDistinctAndNeverNameALiveFile) {
  std::set<std::string> live;
  for (const WorkingFileEntry& file : kWorkingFileTable) {
    EXPECT_TRUE(live.insert(file.name).second) << file.name << " listed twice";
  }
  std::set<std::string> previous;
  for (const WorkingFileEntry& file : kWorkingFileTable) {
    if (!file.previousName) continue;
    EXPECT_EQ(live.count(file.previousName), 0u) << file.previousName;
    EXPECT_TRUE(previous.insert(file.previousName).second) << file.previousName;
  }
}

// The command line prints this list and the README names these files.
TEST(WorkingFileTable, PreviousGenerationNamesListTheKeptFilesInOrder) {
  EXPECT_EQ(previousGenerationNames(),
            "gdaccnumI.prev.jpg, gdThresholdImageI.prev.jpg and tallen-model.prev.json");
}

}  // namespace
}  // namespace tallen
