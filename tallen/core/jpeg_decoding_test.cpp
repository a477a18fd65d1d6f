/*
 * Checks decodeJpeg against cv::imdecode over every combination of picture and read flags,
 * requiring the same size, type and every pixel. The pictures are generated ones, shipped CMYK and
 * YCCK files, and files given an Exif orientation. Further tests check three refusals. JPEGs cut
 * short but closed with an end marker pass the structure check, yet readPicture refuses them with
 * a "damaged or incomplete" reason and nothing reaches standard error. A file of a few hundred
 * bytes declaring 10000x10000 pixels is refused without a large allocation. A frame header with an
 * impossible component count is reported with the decoder's own reason.
 */
#include "tallen/core/jpeg_decoding.h"

#include "tallen/core/picture_file.h"
#include "tallen/core/test_support.h"
#include "testing/captured_stream.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace tallen {
namespace {

using Bytes = std::vector<uchar>;
using kit::testing::CapturedStream;
using testing::ScopedWorkingDirectory;

// A seeded picture with smooth parts, noise and sharp edges, so that every coding step has work.
cv::Mat testPicture(cv::Size size) {
  // A fixed seed makes every call produce the same picture, so every run encodes the same bytes.
  cv::setRNGSeed(11);
  cv::Mat picture(size, CV_8UC3);
  cv::randu(picture, 0, 256);
  // The blur gives smooth areas between the noise, and the filled circle adds sharp edges.
  cv::GaussianBlur(picture, picture, cv::Size(3, 3), 0);
  cv::circle(picture, cv::Point(size.width / 3, size.height / 2), size.height / 4,
             cv::Scalar(20, 240, 120), cv::FILLED);
  return picture;
}

Bytes encode(const cv::Mat& picture, const std::vector<int>& params = {}) {
  Bytes bytes;
  // EXPECT rather than ASSERT because the function returns a value; a failed encode yields empty
  // bytes.
  EXPECT_TRUE(cv::imencode(".jpg", picture, bytes, params));
  return bytes;
}

Bytes shipped(const std::string& name) {
  // A missing data file reads as empty bytes.
  std::ifstream in(std::string(KIT_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An Exif segment (little- or big-endian TIFF) that sets `orientation`, after the start marker.
Bytes withOrientation(Bytes jpeg, uint16_t orientation, bool intel) {
  const auto u16 = [intel](unsigned v) {
    return intel ? Bytes{uchar(v & 0xFF), uchar(v >> 8)} : Bytes{uchar(v >> 8), uchar(v & 0xFF)};
  };
  Bytes tiff = intel ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
  // The TIFF part consists of the byte-order mark, 0x2A, the offset 8 to the first directory
  // (right after this header), and one entry: tag 0x0112, type SHORT, count 1, with the value in
  // the first two bytes of its four-byte field. Then come two padding bytes and a zero offset for
  // the next directory.
  for (const Bytes& part : {u16(0x2A), intel ? Bytes{8, 0, 0, 0} : Bytes{0, 0, 0, 8}, u16(1),
                            u16(0x0112), u16(3), intel ? Bytes{1, 0, 0, 0} : Bytes{0, 0, 0, 1},
                            u16(orientation), Bytes{0, 0, 0, 0, 0, 0}}) {
    tiff.insert(tiff.end(), part.begin(), part.end());
  }
  // APP1 marker, a two-byte length filled in below, then the six-byte "Exif\0\0" prefix.
  Bytes segment = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.begin(), tiff.end());
  // The length counts itself but not the marker, hence − 2. The segment is 36 bytes, so only the
  // low byte needs setting.
  segment[3] = static_cast<uchar>(segment.size() - 2);
  // Inserted right after the start-of-image marker, so it is the first APP1, which is the one the
  // decoder reads.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

struct SourceCase {
  std::string name;
  std::function<Bytes()> bytes;
  friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
};

// Each source is a function, so bytes are built when a test runs. The orientation cases alternate
// byte order to exercise both TIFF readings, and 9 lies outside the defined orientations.
const std::vector<SourceCase> kSources = {
    {"colour", [] { return encode(testPicture(cv::Size(64, 48))); }},
    {"oddSize", [] { return encode(testPicture(cv::Size(37, 23))); }},
    {"gray",
     [] {
       cv::Mat gray;
       cv::cvtColor(testPicture(cv::Size(37, 23)), gray, cv::COLOR_BGR2GRAY);
       return encode(gray);
     }},
    {"ownChromaQuality",
     [] { return encode(testPicture(cv::Size(40, 30)), {cv::IMWRITE_JPEG_CHROMA_QUALITY, 30}); }},
    {"lowQuality", [] { return encode(testPicture(cv::Size(64, 48)), {cv::IMWRITE_JPEG_QUALITY, 5}); }},
    {"progressive",
     [] { return encode(testPicture(cv::Size(50, 41)), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}); }},
    {"optimized",
     [] { return encode(testPicture(cv::Size(50, 41)), {cv::IMWRITE_JPEG_OPTIMIZE, 1}); }},
    {"restartIntervals",
     [] { return encode(testPicture(cv::Size(64, 48)), {cv::IMWRITE_JPEG_RST_INTERVAL, 1}); }},
    {"cmyk", [] { return shipped("cmyk.jpg"); }},
    {"ycck", [] { return shipped("ycck.jpg"); }},
    {"orientation1", [] { return withOrientation(encode(testPicture(cv::Size(40, 24))), 1, true); }},
    {"orientation2", [] { return withOrientation(encode(testPicture(cv::Size(40, 24))), 2, true); }},
    {"orientation3", [] { return withOrientation(encode(testPicture(cv::Size(40, 24))), 3, false); }},
    {"orientation4", [] { return withOrientation(encode(testPicture(cv::Size(40, 24))), 4, true); }},
    {"orientation5", [] { return withOrientation(encode(testPicture(cv::Size(40, 24))), 5, false); }},
    {"orientation6", [] { return withOrientation(encode(testPicture(cv::Size(40, 24))), 6, true); }},
    {"orientation7", [] { return withOrientation(encode(testPicture(cv::Size(40, 24))), 7, false); }},
    {"orientation8", [] { return withOrientation(encode(testPicture(cv::Size(40, 24))), 8, true); }},
    {"orientationOutOfRange",
     [] { return withOrientation(encode(testPicture(cv::Size(40, 24))), 9, true); }},
};

const int kFlags[] = {
    cv::IMREAD_COLOR,
    cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR,
    cv::IMREAD_GRAYSCALE,
    cv::IMREAD_UNCHANGED,
    cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION,
};

class JpegDecoding : public ::testing::TestWithParam<std::tuple<SourceCase, int>> {};

// Every whole picture decodes bit for bit as the image library decodes it.
TEST_P(JpegDecoding, IsBitForBitTheImageLibrarys) {
  const Bytes bytes = std::get<0>(GetParam()).bytes();
  const int flags = std::get<1>(GetParam());
  const cv::Mat expected = cv::imdecode(bytes, flags);
  ASSERT_FALSE(expected.empty());
  const cv::Mat decoded = decodeJpeg("p.jpg", bytes.data(), bytes.size(), flags);
  ASSERT_EQ(decoded.size(), expected.size());
  ASSERT_EQ(decoded.type(), expected.type());
  EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegDecoding,
                         ::testing::Combine(::testing::ValuesIn(kSources),
                                            ::testing::ValuesIn(kFlags)),
                         [](const auto& info) {
                           // Masking with 0xFF turns IMREAD_UNCHANGED, which is −1, into a
                           // non-negative number, because test names cannot hold a minus sign.
                           return std::get<0>(info.param).name + "_flags" +
                                  std::to_string(std::get<1>(info.param) & 0xFF) +
                                  (std::get<1>(info.param) & cv::IMREAD_IGNORE_ORIENTATION
                                       ? "_ignoringOrientation"
                                       : "");
                         });

// What the process writes to its standard error while `call` runs.
std::string standardErrorOf(const std::function<void()>& call) {
  // Flushing first keeps earlier buffered output out of the capture. The duplicate of descriptor 2
  // is kept so that standard error can be restored afterwards.
  std::fflush(stderr);
  const CapturedStream capture;
  const int saved = ::dup(2);
  ::dup2(::fileno(capture.file()), 2);
  call();
  // Flushes what the call buffered, so it lands in the capture before the descriptor is switched
  // back.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  return capture.text();
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A JPEG whose data stops early but ends with an end-of-image marker passes a check of its
// structure; the decoder's warning about it refuses it, and nothing reaches standard error.
struct EarlyEndCase {
  std::string name;
  std::function<Bytes()> bytes;
  friend void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }
};

Bytes cutAndEnded(const Bytes& whole, double share) {
  // Example: 1000 bytes at share 0.5 keeps the first 500, then trailing 0xFF bytes are dropped so
  // that the file ends with the appended two-byte end marker.
  Bytes b(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * share));
  while (!b.empty() && b.back() == 0xFF) b.pop_back();
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

class EarlyEndedJpeg : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(EarlyEndedJpeg, IsRefusedSilently) {
  const Bytes bytes = GetParam().bytes();
  // Asserting that the structure check passes shows that only the decoder's warning can refuse the
  // file.
  ASSERT_TRUE(isCompleteJpeg(bytes.data(), bytes.size()));
  ScopedWorkingDirectory dir;
  writeBytes("p.jpg", bytes);
  for (int flags : {static_cast<int>(cv::IMREAD_COLOR), cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR}) {
    std::string reason;
    const std::string printed = standardErrorOf([&] {
      try {
        readPicture("p.jpg", flags);
        reason = "<decoded>";
      } catch (const PictureError& e) {
        reason = e.what();
      }
    });
    // rfind at position 0 returning 0 is a starts-with test.
    EXPECT_EQ(reason.rfind("p.jpg: the JPEG data is damaged or incomplete (", 0), 0u) << reason;
    EXPECT_EQ(printed, "");
  }
}

cv::Mat photo() { return testPicture(cv::Size(320, 240)); }

// Cuts at a half and near the end, for baseline, restart-interval and progressive files; a
// progressive file cut near its end may stop between scans.
INSTANTIATE_TEST_SUITE_P(
    Cuts, EarlyEndedJpeg,
    ::testing::ValuesIn(std::vector<EarlyEndCase>{
        {"baselineAtHalf", [] { return cutAndEnded(encode(photo()), 0.5); }},
        {"baselineNearItsEnd", [] { return cutAndEnded(encode(photo()), 0.97); }},
        {"restartIntervalsAtHalf",
         [] { return cutAndEnded(encode(photo(), {cv::IMWRITE_JPEG_RST_INTERVAL, 2}), 0.5); }},
        {"progressiveAtHalf",
         [] { return cutAndEnded(encode(photo(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 0.5); }},
        {"progressiveNearItsEnd",
         [] { return cutAndEnded(encode(photo(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 0.95); }},
    }),
    [](const auto& info) { return info.param.name; });

// A few hundred bytes whose frame header declares 10000x10000 pixels: refused from what the
// header declares, before any pixel buffer exists.
TEST(JpegDecoding, FileFarTooSmallForItsDeclaredSizeIsRefusedBeforeAllocating) {
  Bytes b = encode(cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 200, 30)));
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    // Patches the first baseline frame header: two length bytes and a precision byte follow the
    // marker, then the height and width as big-endian 16-bit numbers.
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = 10000 >> 8;
      b[i + 6] = 10000 & 0xFF;
      b[i + 7] = 10000 >> 8;
      b[i + 8] = 10000 & 0xFF;
      break;
    }
  }
  ASSERT_TRUE(isCompleteJpeg(b.data(), b.size()));
  ASSERT_LT(b.size(), 1000u);
  // ru_maxrss is the peak resident size, in kilobytes on Linux. A 10000x10000 three-channel buffer
  // alone would be about 286 MiB, far past the 64 MiB bound.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::string reason;
  try {
    decodeJpeg("p.jpg", b.data(), b.size(), cv::IMREAD_COLOR);
  } catch (const PictureError& e) {
    reason = e.reason();
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_NE(reason.find("far too small for the 10000x10000 pixels its header declares"),
            std::string::npos)
      << reason;
  constexpr long kLargeKilobytes = 64 * 1024;
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, kLargeKilobytes);
}

TEST(JpegDecoding, DamagedHeaderIsNamedWithTheDecodersReason) {
  Bytes b = encode(photo());
  // The frame header's component count, made impossible.
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      // Setting the component count to zero makes the header impossible. The decoder stops with an
      // error rather than a warning, so the reason starts "not a picture".
      b[i + 9] = 0;
      break;
    }
  }
  try {
    decodeJpeg("p.jpg", b.data(), b.size(), cv::IMREAD_COLOR);
    FAIL() << "decoded";
  } catch (const PictureError& e) {
    EXPECT_EQ(e.reason().rfind("not a picture that can be decoded (", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace tallen
