#pragma once

#include "tallen/core/console.h"
#include "tallen/core/image_viewer.h"
#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"

#include <opencv2/core.hpp>

#include <string>
#include <utility>

namespace tallen {

// A picture that cannot be inspected for what the file is or shows: not a picture, unreadable,
// cut short, smaller than the template, no part in it. The message names the picture; reason()
// does not, for a result line that names it already.
class RefusedPicture : public ProcedureError {
 public:
  RefusedPicture(const std::string& message, std::string reason)
      : ProcedureError(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Checks an operator's picture by its header alone (it exists, is a regular file of a format
// whose size can be read, and declares no more pixels than the limit), decoding nothing.
// Throws RefusedPicture "cannot read the image <path>: <reason>".
void checkPicture(const std::string& path);

// Loads a picture the way the dialog's holder does: any accepted file, decoded completely, as
// 8-bit colour. Throws ProcedureError as checkPicture does, or when it does not decode whole.
cv::Mat loadPicture(const std::string& path);

// processImage on the picture file at `path`, loaded once, in `mode`. A refusal caused by the picture
// itself (no object, smaller than the template, a poor match) is prefixed with its path.
ProcedureResult processImageFile(const std::string& path, int mode, ImageViewer& viewer,
                                 const Console& console,
                                 const ProcedureOptions& options = ProcedureOptions());

}  // namespace tallen
