/*
 * Checks defectMapFileName against a table of paths. Relative and absolute directories are
 * dropped, only the last extension goes, and a name with no extension is kept whole. Names with
 * spaces or non-ASCII letters keep those characters unchanged.
 */
#include "tallen/cli/defect_map_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tallen {
namespace {

struct NameCase {
  const char* image;
  const char* map;
};

class DefectMapName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DefectMapName, DropsDirectoryAndExtension) {
  EXPECT_EQ(defectMapFileName(GetParam().image), GetParam().map);
}

const NameCase kNameCases[] = {
    {"good_1.jpg", "good_1_defects.png"},
    {"../pictures/unit 7.png", "unit 7_defects.png"},
    {"/abs/dir/scan.v2.bmp", "scan.v2_defects.png"},
    {"noextension", "noextension_defects.png"},
    {"白黒.jpg", "白黒_defects.png"},
};

INSTANTIATE_TEST_SUITE_P(DefectMapFile, DefectMapName, ::testing::ValuesIn(kNameCases));

}  // namespace
}  // namespace tallen
