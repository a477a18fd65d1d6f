#include "tallen/core/jpeg_decoding.h"

#include "tallen/core/picture_file.h"
#include "tallen/core/size_text.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

// libjpeg's header needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace tallen {
namespace {

constexpr int kApp1 = JPEG_APP0 + 1;
constexpr unsigned kMaxMarkerLength = 0xFFFF;
// The Exif segment's TIFF header follows "Exif\0\0".
constexpr std::size_t kExifPrefix = 6;
constexpr unsigned kTiffMark = 0x2A;
constexpr unsigned kOrientationTag = 0x0112;
constexpr std::size_t kTiffEntrySize = 12;
constexpr int kBitsPerByte = 8;

// The image library's fixed-point weights for a grey level from CMYK (0.299, 0.587, 0.114).
constexpr int kGrayShift = 14;
constexpr int kRedWeight = 4899;
constexpr int kGreenWeight = 9617;
constexpr int kBlueWeight = 1868;

// The decoder's error manager: an error or a warning about the data ends decoding by a jump
// back, with libjpeg's text kept for the message; nothing reaches standard error.
struct StrictErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
  char text[JMSG_LENGTH_MAX];
  bool warning;
};

[[noreturn]] void stop(j_common_ptr info) {
  StrictErrors* errors = reinterpret_cast<StrictErrors*>(info->err);
  (*info->err->format_message)(info, errors->text);
  std::longjmp(errors->back, 1);
}

void onError(j_common_ptr info) {
  reinterpret_cast<StrictErrors*>(info->err)->warning = false;
  stop(info);
}

// Warnings about metadata leave the pixels whole; every other one means data is missing or
// damaged.
bool isHarmless(int code) {
  return code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC;
}

void onMessage(j_common_ptr info, int level) {
  // Levels from 0 are trace messages; -1 is a warning.
  if (level >= 0 || isHarmless(info->err->msg_code)) return;
  reinterpret_cast<StrictErrors*>(info->err)->warning = true;
  stop(info);
}

void printNothing(j_common_ptr) {}

// The decompressor, destroyed whatever way decoding ends.
struct Decompressor {
  jpeg_decompress_struct info{};
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

// Reads the Exif orientation as the image library does: from the first APP1 segment, taken as
// a TIFF header after six bytes, the first orientation entry of its first directory. 1 (as
// stored) when there is none or the segment ends before it.
class ExifOrientation {
 public:
  explicit ExifOrientation(const jpeg_saved_marker_ptr markers) {
    for (jpeg_saved_marker_ptr m = markers; m != nullptr; m = m->next) {
      if (m->marker != kApp1) continue;
      if (m->data_length > kExifPrefix) {
        data_ = m->data + kExifPrefix;
        size_ = m->data_length - kExifPrefix;
      }
      break;
    }
  }

  // 0 when the segment gives none.
  int value() const {
    if (size_ == 0) return 0;
    intel_ = data_[0] == 'I' && (size_ == 1 || data_[1] == 'I');
    std::uint32_t number = 0;
    if (!u16(2, number) || number != kTiffMark) return 0;
    std::uint32_t offset = 0;
    std::uint32_t entries = 0;
    if (!u32(4, offset) || !u16(offset, entries)) return 0;
    std::size_t entry = static_cast<std::size_t>(offset) + 2;
    for (std::uint32_t i = 0; i < entries; ++i, entry += kTiffEntrySize) {
      std::uint32_t tag = 0;
      if (!u16(entry, tag)) return 0;
      if (tag != kOrientationTag) continue;
      std::uint32_t orientation = 0;
      return u16(entry + 8, orientation) ? static_cast<int>(orientation) : 0;
    }
    return 0;
  }

 private:
  bool u16(std::size_t at, std::uint32_t& value) const {
    if (at + 1 >= size_) return false;
    value = intel_ ? data_[at] | (data_[at + 1] << 8) : (data_[at] << 8) | data_[at + 1];
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& value) const {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    if (at + 3 >= size_ || !u16(at, intel_ ? low : high) || !u16(at + 2, intel_ ? high : low)) {
      return false;
    }
    value = (high << 16) | low;
    return true;
  }

  const uchar* data_ = nullptr;
  std::size_t size_ = 0;
  mutable bool intel_ = false;
};

// Turns the picture upright as cv::imdecode does for each Exif orientation.
void applyOrientation(int orientation, cv::Mat& picture) {
  enum { kMirrored = 2, kUpsideDown, kFlipped, kTransposed, kTurnedRight, kTransverse, kTurnedLeft };
  switch (orientation) {
    case kMirrored:
      cv::flip(picture, picture, 1);
      break;
    case kUpsideDown:
      cv::flip(picture, picture, -1);
      break;
    case kFlipped:
      cv::flip(picture, picture, 0);
      break;
    case kTransposed:
      cv::transpose(picture, picture);
      break;
    case kTurnedRight:
      cv::transpose(picture, picture);
      cv::flip(picture, picture, 1);
      break;
    case kTransverse:
      cv::transpose(picture, picture);
      cv::flip(picture, picture, -1);
      break;
    case kTurnedLeft:
      cv::transpose(picture, picture);
      cv::flip(picture, picture, 0);
      break;
    default:
      break;
  }
}

// The channels cv::imdecode gives for `flags` and a JPEG of `components`.
int channelsFor(int flags, int components) {
  const int stored = components > 1 ? 3 : 1;
  if (flags == cv::IMREAD_UNCHANGED) return stored;
  if ((flags & cv::IMREAD_COLOR) != 0 || ((flags & cv::IMREAD_ANYCOLOR) != 0 && stored > 1)) {
    return 3;
  }
  return 1;
}

// The fewest bytes that hold one bit for every 8x8 block of every component, which Huffman
// coding spends at least; arithmetic coding may spend less.
std::size_t fewestBytes(const jpeg_decompress_struct& info) {
  if (info.arith_code) return 0;
  std::uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    blocks += static_cast<std::uint64_t>(component.width_in_blocks) * component.height_in_blocks;
  }
  return static_cast<std::size_t>(blocks / kBitsPerByte);
}

// Whether every coefficient of every component came at full precision in a progressive file.
bool isFullyRefined(const jpeg_decompress_struct& info) {
  for (int c = 0; c < info.num_components; ++c) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (info.coef_bits[c][k] != 0) return false;
    }
  }
  return true;
}

// CMYK (as stored, not inverted) to BGR or grey, with the image library's arithmetic.
void convertCmykRow(const uchar* cmyk, uchar* out, int width, int channels) {
  for (int x = 0; x < width; ++x, cmyk += 4) {
    const int k = cmyk[3];
    const int c = k - ((255 - cmyk[0]) * k >> 8);
    const int m = k - ((255 - cmyk[1]) * k >> 8);
    const int y = k - ((255 - cmyk[2]) * k >> 8);
    if (channels == 3) {
      out[3 * x] = static_cast<uchar>(y);
      out[3 * x + 1] = static_cast<uchar>(m);
      out[3 * x + 2] = static_cast<uchar>(c);
    } else {
      const int gray = (y * kBlueWeight + m * kGreenWeight + c * kRedWeight +
                        (1 << (kGrayShift - 1))) >>
                       kGrayShift;
      out[x] = static_cast<uchar>(gray);
    }
  }
}

// One decoding: what it reads and what it fills, reached through a pointer so that the values
// are current after a jump back.
struct DecodeJob {
  const std::string& path;
  const uchar* bytes;
  std::size_t count;
  int flags;
  Decompressor decompressor;
  StrictErrors errors{};
  cv::Mat picture;
  std::vector<uchar> row;
  int orientation = 0;
};

// Decodes into job->picture; false when libjpeg stopped it (job->errors says why).
bool runDecoder(DecodeJob* job) {
  jpeg_decompress_struct& info = job->decompressor.info;
  if (setjmp(job->errors.back) != 0) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, job->bytes, static_cast<unsigned long>(job->count));
  jpeg_save_markers(&info, kApp1, kMaxMarkerLength);
  jpeg_read_header(&info, TRUE);
  // The saved segments go with the image's memory when decoding finishes.
  job->orientation = ExifOrientation(info.marker_list).value();
  if (job->count < fewestBytes(info)) {
    const cv::Size declared(static_cast<int>(info.image_width),
                            static_cast<int>(info.image_height));
    throw PictureError(job->path, "the file of " + std::to_string(job->count) +
                                      " bytes is far too small for the " + sizeText(declared) +
                                      " pixels its header declares (it is cut short or damaged)");
  }
  const int channels = channelsFor(job->flags, info.num_components);
  const bool cmyk = info.num_components == 4;
  if (cmyk) {
    info.out_color_space = JCS_CMYK;
  } else {
    info.out_color_space = channels == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
  }
  // A picture of several scans is read whole here: one that ends between its scans (the end
  // marker after any of them) leaves coefficients without their last bits, without a warning.
  jpeg_start_decompress(&info);
  if (info.progressive_mode && !isFullyRefined(info)) {
    throw PictureError(job->path,
                       "the JPEG data is incomplete (its scans end before the picture is whole)");
  }
  job->picture.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width),
                      CV_8UC(channels));
  if (cmyk) job->row.resize(static_cast<std::size_t>(info.output_width) * 4);
  while (info.output_scanline < info.output_height) {
    uchar* target = job->picture.ptr<uchar>(static_cast<int>(info.output_scanline));
    JSAMPROW line = cmyk ? job->row.data() : target;
    // The memory source never suspends: a short read is an end of data, reported as a warning.
    if (jpeg_read_scanlines(&info, &line, 1) != 1) return false;
    if (cmyk) convertCmykRow(job->row.data(), target, job->picture.cols, channels);
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

cv::Mat decodeJpeg(const std::string& path, const uchar* bytes, std::size_t count, int flags) {
  DecodeJob job{path, bytes, count, flags};
  job.decompressor.info.err = jpeg_std_error(&job.errors.manager);
  job.errors.manager.error_exit = onError;
  job.errors.manager.emit_message = onMessage;
  job.errors.manager.output_message = printNothing;
  if (!runDecoder(&job)) {
    if (job.errors.text[0] == '\0') {
      throw PictureError(path, "the JPEG data is incomplete (the file is cut short)");
    }
    if (job.errors.warning) {
      throw PictureError(path, std::string("the JPEG data is damaged or incomplete (") +
                                   job.errors.text + ")");
    }
    throw PictureError(path,
                       std::string("not a picture that can be decoded (") + job.errors.text + ")");
  }
  if (flags != cv::IMREAD_UNCHANGED && (flags & cv::IMREAD_IGNORE_ORIENTATION) == 0) {
    applyOrientation(job.orientation, job.picture);
  }
  return std::move(job.picture);
}

}  // namespace tallen
