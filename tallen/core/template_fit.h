#pragma once

#include <opencv2/core.hpp>

namespace tallen {

// Whether a template of `templateSize` lies wholly inside a picture of `pictureSize` (equal
// sizes fit): the search, the mask correlation and the cuts need the whole window inside, since
// a window beyond the picture would be read from repeated border pixels.
bool templateFits(cv::Size templateSize, cv::Size pictureSize);

// Throws PictureRefusal naming both sizes when the template does not fit inside the picture.
void requireTemplateFits(cv::Size templateSize, cv::Size pictureSize);

}  // namespace tallen
