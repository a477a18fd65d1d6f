#pragma once

#include <stdexcept>
#include <string>

namespace tallen {

// Every failure of a call of the procedure (a template cut, a registration, an inspection, the
// reading of a working file or the record) that the operator must see: a missing or malformed
// settings file, a missing or mismatched working file, no object in the picture, a failed save.
// The message names the file or the sizes involved. Nothing has been written when it is thrown.
class ProcedureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure caused by the picture itself: no object in it, smaller than the template, a match
// too poor. The message does not name the picture; a caller that knows its name adds it.
class PictureRefusal : public ProcedureError {
 public:
  using ProcedureError::ProcedureError;
};

}  // namespace tallen
