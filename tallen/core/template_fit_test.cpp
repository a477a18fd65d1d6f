/*
 * Checks templateFits and requireTemplateFits against one table of template and picture sizes. A
 * case that fits must pass the requirement without throwing, and one that does not must throw
 * PictureRefusal with a message naming both sizes.
 */
#include "tallen/core/template_fit.h"

#include "tallen/core/procedure_error.h"

#include <gtest/gtest.h>

#include <string>

namespace tallen {
namespace {

struct FitCase {
  cv::Size templ;
  cv::Size picture;
  bool fits;
};

class TemplateFit : public testing::TestWithParam<FitCase> {};

TEST_P(TemplateFit, AgreesWithItsCheck) {
  const FitCase& c = GetParam();
  EXPECT_EQ(templateFits(c.templ, c.picture), c.fits);
  if (c.fits) {
    EXPECT_NO_THROW(requireTemplateFits(c.templ, c.picture));
    return;
  }
  try {
    requireTemplateFits(c.templ, c.picture);
    // Reached only when nothing was thrown. An exception of another type skips this catch, and
    // gtest reports it as an uncaught exception.
    FAIL() << "no refusal";
  } catch (const PictureRefusal& e) {
    // The message is rebuilt from the case, which requires sizes written as "WxH" with no spaces,
    // for example "template 101x50 is larger than the picture 100x50".
    const std::string expected = "template " + std::to_string(c.templ.width) + "x" +
                                 std::to_string(c.templ.height) + " is larger than the picture " +
                                 std::to_string(c.picture.width) + "x" +
                                 std::to_string(c.picture.height);
    EXPECT_EQ(e.what(), expected);
  }
}

// The boundary: equal sizes fit, one pixel more either way does not.
INSTANTIATE_TEST_SUITE_P(Sizes, TemplateFit,
                         testing::ValuesIn(std::vector<FitCase>{
                             {{100, 50}, {100, 50}, true},
                             {{99, 49}, {100, 50}, true},
                             {{101, 50}, {100, 50}, false},
                             {{100, 51}, {100, 50}, false},
                             {{200, 10}, {100, 50}, false},
                         }));

}  // namespace
}  // namespace tallen
