#include "tallen/core/template_fit.h"

#include "tallen/core/procedure_error.h"
#include "tallen/core/size_text.h"

namespace tallen {

bool templateFits(cv::Size templateSize, cv::Size pictureSize) {
  return templateSize.width <= pictureSize.width && templateSize.height <= pictureSize.height;
}

void requireTemplateFits(cv::Size templateSize, cv::Size pictureSize) {
  if (templateFits(templateSize, pictureSize)) return;
  // A refusal of the picture: the template is the model's, the picture the operator's choice.
  throw PictureRefusal("template " + sizeText(templateSize) + " is larger than the picture " +
                       sizeText(pictureSize));
}

}  // namespace tallen
