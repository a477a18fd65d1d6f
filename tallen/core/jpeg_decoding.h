#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>

namespace tallen {

// Decodes the JPEG held in `bytes` as cv::imdecode(bytes, flags) does, pixel for pixel (the same
// libjpeg, colour conversions and Exif orientation), for the flags that read at full size:
// IMREAD_COLOR, IMREAD_GRAYSCALE, IMREAD_UNCHANGED and IMREAD_ANYDEPTH | IMREAD_ANYCOLOR, with or
// without IMREAD_IGNORE_ORIENTATION. Stricter than the image library: a warning of the decoder
// about the data (a premature end, a bad Huffman code, bytes where a marker belongs) refuses the
// picture, which is then not whole, and a file too small to hold even one bit for each 8x8
// block its header declares is refused before any pixel buffer exists. Nothing is printed.
// Throws PictureError naming `path`.
cv::Mat decodeJpeg(const std::string& path, const uchar* bytes, std::size_t count, int flags);

}  // namespace tallen
