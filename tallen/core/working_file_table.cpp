/*
 * Builds the message text listing the previous-generation file names in table order, joined by
 * commas, with "and" before the last.
 */
#include "tallen/core/working_file_table.h"

#include <vector>

namespace tallen {

std::string previousGenerationNames() {
  std::vector<std::string> names;
  for (const WorkingFileEntry& file : kWorkingFileTable) {
    if (file.previousName) names.emplace_back(file.previousName);
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // Two names give "a and b", one name gives just that name, and no names give an empty string.
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace tallen
