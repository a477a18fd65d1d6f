/*
 * Tests the picture-file reader against OpenCV's own decoder: complete files of each format must
 * decode exactly as cv::imread does and declare the size it finds, while cut, oversized, malformed
 * or non-regular files must be refused with a PictureError whose message starts with the path.
 * Each test writes its bytes to p.bin inside a ScopedWorkingDirectory, so no file outlives its
 * test. Fixtures are made in memory by encoding a seeded picture, then patched by hand: header
 * fields rewritten, segments inserted or the tail cut off. The pixel limit is driven through
 * ScopedVariable, which sets or clears the environment variable and clears it again on exit.
 */
#include "tallen/core/picture_file.h"

#include "tallen/core/size_text.h"
#include "tallen/core/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using testing::ScopedWorkingDirectory;
using Bytes = std::vector<uchar>;

const cv::Size kSize(64, 48);

// A seeded picture with smooth parts and noise, so that every codec has work to do.
cv::Mat testPicture(cv::Size size, int type) {
  // A fixed seed makes every call give the same pixels, so a file encoded twice is identical and
  // cut lengths land in the same place each run.
  cv::setRNGSeed(7);
  cv::Mat noise(size, CV_8UC3);
  cv::randu(noise, 0, 256);
  cv::GaussianBlur(noise, noise, cv::Size(5, 5), 0);
  // For kSize this fills Rect(16, 12, 32, 16), a flat bright block among the blurred noise.
  cv::rectangle(noise, cv::Rect(size.width / 4, size.height / 4, size.width / 2, size.height / 3),
                cv::Scalar(250, 240, 230), cv::FILLED);
  cv::Mat picture;
  if (CV_MAT_CN(type) == 1) {
    cv::cvtColor(noise, picture, cv::COLOR_BGR2GRAY);
  } else {
    picture = noise;
  }
  // A factor of 257 stretches 8 bits over the 16-bit range: 255 * 257 = 65535, and 0 stays 0.
  if (CV_MAT_DEPTH(type) == CV_16U) picture.convertTo(picture, CV_16U, 257.0);
  return picture;
}

Bytes encode(const std::string& extension, const cv::Mat& picture,
             const std::vector<int>& params = {}) {
  Bytes bytes;
  // EXPECT rather than ASSERT, because this helper returns a value; a failed encode still records
  // the failure and yields empty bytes.
  EXPECT_TRUE(cv::imencode(extension, picture, bytes, params)) << extension;
  return bytes;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Reads a file from the test data directory whole; a missing file yields empty bytes, which the
// decode test then reports as an empty imread.
Bytes shipped(const std::string& name) {
  std::ifstream in(std::string(KIT_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JPEG with an Exif segment that sets `orientation` (1 to 8), right after its start marker.
Bytes withOrientation(Bytes jpeg, uint16_t orientation) {
  const Bytes exif = {0xFF,
                      0xE1,
                      0x00,
                      0x22,
                      'E',
                      'x',
                      'i',
                      'f',
                      0,
                      0,  // APP1, length 34
                      'I',
                      'I',
                      0x2A,
                      0x00,
                      0x08,
                      0x00,
                      0x00,
                      0x00,  // TIFF header
                      0x01,
                      0x00,  // one entry
                      0x12,
                      0x01,
                      0x03,
                      0x00,
                      0x01,
                      0x00,
                      0x00,
                      0x00,  // orientation, SHORT
                      static_cast<uchar>(orientation),
                      0x00,
                      0x00,
                      0x00,  // its value
                      0x00,
                      0x00,
                      0x00,
                      0x00};  // no next IFD
  // Offset 2 is just past the two-byte start-of-image marker, so the Exif segment becomes the
  // first segment of the stream.
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  return jpeg;
}

// A JPEG whose frame header comes after `padding` bytes of application segments.
Bytes withLargeMetadata(Bytes jpeg, std::size_t padding) {
  Bytes segments;
  constexpr std::size_t kSegment = 60000;
  // Each pass adds one APP2 segment of 2 marker bytes plus a 60000-byte body whose length field
  // counts itself; for 200000 the loop runs at 0, 60000, 120000 and 180000, inserting four
  // segments, 240008 bytes in all.
  for (std::size_t done = 0; done < padding; done += kSegment) {
    // 60000 fits the 16-bit length field: its high byte is 234 and its low byte 96.
    segments.insert(segments.end(), {0xFF, 0xE2, kSegment >> 8, kSegment & 0xFF});
    segments.insert(segments.end(), kSegment - 2, 'x');
  }
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

std::string reasonOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const PictureError& e) {
    // rfind with position 0 only matches at the start, so this checks that what() begins with the
    // path and a colon.
    EXPECT_EQ(std::string(e.what()).rfind("p.bin: ", 0), 0u) << e.what();
    // Only PictureError is caught; any other exception escapes and fails the test, and a call that
    // returns normally gives the "<no error>" text below.
    return e.reason();
  }
  return "<no error>";
}

class ScopedVariable {
 public:
  explicit ScopedVariable(const char* value) {
    if (value == nullptr) {
      unsetenv(kMaxMegapixelsVariable);
    } else {
      setenv(kMaxMegapixelsVariable, value, 1);
    }
  }
  // The destructor clears the variable instead of restoring an earlier value, so nested scopes all
  // end with it unset.
  ~ScopedVariable() { unsetenv(kMaxMegapixelsVariable); }
};

struct DecodeCase {
  std::string name;
  // Held as a function so the bytes are made when the test runs, after the seed is set, rather
  // than when the table is built.
  std::function<Bytes()> bytes;
  int flags;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

// ANYDEPTH keeps 16-bit samples and ANYCOLOR keeps gray pictures gray, unlike IMREAD_COLOR, which
// turns every result into 8-bit, 3 channels.
constexpr int kWorkingFlags = cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR;

class CompletePicture : public ::testing::TestWithParam<DecodeCase> {};

// A complete file decodes bit for bit as cv::imread decodes it, and its header gives the size
// that the decoder finds.
TEST_P(CompletePicture, DecodesAsImreadAndDeclaresItsSize) {
  const DecodeCase& c = GetParam();
  ScopedWorkingDirectory dir;
  writeBytes("p.bin", c.bytes());
  const cv::Mat expected = cv::imread("p.bin", c.flags);
  ASSERT_FALSE(expected.empty());
  const cv::Mat decoded = readPicture("p.bin", c.flags);
  ASSERT_EQ(decoded.size(), expected.size());
  ASSERT_EQ(decoded.type(), expected.type());
  // An infinity-norm difference of 0 means no pixel differs in any channel.
  EXPECT_EQ(cv::norm(decoded, expected, cv::NORM_INF), 0.0);

  const cv::Size declared = readPictureHeader("p.bin").size;
  // Orientation 6 in the Exif tag makes imread turn the 64x48 picture to 48x64, while the header
  // still declares 64x48; orientation 2 only mirrors it and keeps its size.
  EXPECT_TRUE(declared == expected.size() ||
              declared == cv::Size(expected.rows, expected.cols))  // turned by its Exif tag
      << declared;
}

const std::vector<DecodeCase> kDecodeCases = {
    {"jpegColour", [] { return encode(".jpg", testPicture(kSize, CV_8UC3)); }, cv::IMREAD_COLOR},
    {"jpegColourAsWorkingFile", [] { return encode(".jpg", testPicture(kSize, CV_8UC3)); },
     kWorkingFlags},
    {"jpegGrayAsColour", [] { return encode(".jpg", testPicture(kSize, CV_8UC1)); },
     cv::IMREAD_COLOR},
    {"jpegGrayAsWorkingFile", [] { return encode(".jpg", testPicture(kSize, CV_8UC1)); },
     kWorkingFlags},
    {"jpegProgressive",
     [] {
       return encode(".jpg", testPicture(kSize, CV_8UC3), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
     },
     cv::IMREAD_COLOR},
    {"jpegRestartIntervals",
     [] {
       return encode(".jpg", testPicture(kSize, CV_8UC3), {cv::IMWRITE_JPEG_RST_INTERVAL, 1});
     },
     cv::IMREAD_COLOR},
    {"jpegTurnedByExif",
     [] { return withOrientation(encode(".jpg", testPicture(kSize, CV_8UC3)), 6); },
     cv::IMREAD_COLOR},
    {"jpegMirroredByExifAsWorkingFile",
     [] { return withOrientation(encode(".jpg", testPicture(kSize, CV_8UC3)), 2); }, kWorkingFlags},
    {"jpegBytesAfterTheEnd",
     [] {
       Bytes b = encode(".jpg", testPicture(kSize, CV_8UC3));
       b.insert(b.end(), {0x00, 0x12, 0xFF});
       return b;
     },
     cv::IMREAD_COLOR},
    {"jpegFrameBehindLargeMetadata",
     [] { return withLargeMetadata(encode(".jpg", testPicture(kSize, CV_8UC3)), 200000); },
     cv::IMREAD_COLOR},
    {"jpegCmyk", [] { return shipped("cmyk.jpg"); }, cv::IMREAD_COLOR},
    {"jpegYcckAsWorkingFile", [] { return shipped("ycck.jpg"); }, kWorkingFlags},
    {"pngColour", [] { return encode(".png", testPicture(kSize, CV_8UC3)); }, cv::IMREAD_COLOR},
    {"png16BitGrayAsWorkingFile", [] { return encode(".png", testPicture(kSize, CV_16UC1)); },
     kWorkingFlags},
    {"bmp", [] { return encode(".bmp", testPicture(kSize, CV_8UC3)); }, cv::IMREAD_COLOR},
    {"bmpGray", [] { return encode(".bmp", testPicture(kSize, CV_8UC1)); }, cv::IMREAD_COLOR},
    {"ppm", [] { return encode(".ppm", testPicture(kSize, CV_8UC3)); }, cv::IMREAD_COLOR},
    {"pgmAscii",
     [] {
       return encode(".pgm", testPicture(kSize, CV_8UC1), {cv::IMWRITE_PXM_BINARY, 0});
     },
     cv::IMREAD_COLOR},
    {"pam", [] { return encode(".pam", testPicture(kSize, CV_8UC3)); }, cv::IMREAD_COLOR},
    {"pbm", [] { return encode(".pbm", testPicture(kSize, CV_8UC1)); }, cv::IMREAD_COLOR},
    {"pfm",
     [] {
       cv::Mat picture;
       testPicture(kSize, CV_8UC3).convertTo(picture, CV_32F, 1.0 / 255);
       return encode(".pfm", picture);
     },
     cv::IMREAD_COLOR},
};

INSTANTIATE_TEST_SUITE_P(Formats, CompletePicture, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return info.param.name; });

struct CutCase {
  std::string name;
  std::function<Bytes()> bytes;
  // Checked as it stands, so the test records that imread returns a non-empty picture from these
  // files while readPicture must refuse them.
  bool imreadTakesIt;  // the fault: OpenCV returns part of a picture without a word
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

class CutPicture : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutPicture, IsRefusedNamingTheFile) {
  const CutCase& c = GetParam();
  ScopedWorkingDirectory dir;
  writeBytes("p.bin", c.bytes());
  EXPECT_EQ(!cv::imread("p.bin", cv::IMREAD_COLOR).empty(), c.imreadTakesIt);
  // Both flag sets are tried because a refusal must not depend on the colour or depth asked for.
  for (int flags : {static_cast<int>(cv::IMREAD_COLOR), kWorkingFlags}) {
    EXPECT_NE(reasonOf([flags] { readPicture("p.bin", flags); }), "<no error>");
  }
}

Bytes cut(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

// Large enough that a cut at 2000 bytes falls inside the image data.
cv::Mat photo() { return testPicture(cv::Size(320, 240), CV_8UC3); }

const std::vector<CutCase> kCutCases = {
    {"jpegAt2000Bytes", [] { return cut(encode(".jpg", photo()), 2000); }, true},
    {"jpegAtHalf",
     [] {
       const Bytes b = encode(".jpg", photo());
       return cut(b, b.size() / 2);
     },
     true},
    {"jpegWithoutItsEndMarker",
     [] {
       const Bytes b = encode(".jpg", photo());
       // Dropping the last two bytes removes only the end-of-image marker, leaving every scan byte
       // in place.
       return cut(b, b.size() - 2);
     },
     true},
    {"progressiveJpegAtHalf",
     [] {
       const Bytes b = encode(".jpg", photo(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
       return cut(b, b.size() / 2);
     },
     true},
    {"jpegInItsHeader", [] { return cut(encode(".jpg", photo()), 300); }, false},
    {"pngAtHalf",
     [] {
       const Bytes b = encode(".png", photo());
       return cut(b, b.size() / 2);
     },
     false},
    {"pngWithoutItsEnd",
     [] {
       const Bytes b = encode(".png", photo());
       // Twelve bytes is the whole IEND chunk: its length, type and checksum, with no data.
       return cut(b, b.size() - 12);
     },
     false},
    {"bmpAtHalf",
     [] {
       const Bytes b = encode(".bmp", photo());
       return cut(b, b.size() / 2);
     },
     false},
    {"ppmAtHalf",
     [] {
       const Bytes b = encode(".ppm", photo());
       return cut(b, b.size() / 2);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(Formats, CutPicture, ::testing::ValuesIn(kCutCases),
                         [](const auto& info) { return info.param.name; });

TEST(PictureFile, EveryCutOfAJpegIsRefusedAndNeverMisread) {
  const Bytes whole = encode(".jpg", testPicture(kSize, CV_8UC3));
  PictureHeader header{};
  // Every proper prefix, from empty to one byte short, is tried, so the header parser is met with
  // a cut at each byte position.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    EXPECT_FALSE(isCompleteJpeg(whole.data(), length)) << length;
    try {
      // A prefix may only say that more bytes are needed or give the true size; a throw here would
      // mean a short read was taken for a damaged file.
      if (parsePictureHeader("p.bin", whole.data(), length, header)) {
        EXPECT_EQ(header.size, kSize) << length;
      }
    } catch (const PictureError& e) {
      ADD_FAILURE() << length << ": " << e.what();
    }
  }
  EXPECT_TRUE(isCompleteJpeg(whole.data(), whole.size()));
}

// Files of a few hundred bytes that declare huge pictures.
struct BombCase {
  std::string name;
  Bytes bytes;
  friend void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }
};

uint32_t crc32(const uchar* data, std::size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // Subtracting the low bit from zero gives either all ones or zero, so the polynomial is XORed
    // in only when a 1 is shifted out, with no branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A 1x1 PNG whose IHDR (with a valid checksum) declares another size.
Bytes pngDeclaring(uint32_t width, uint32_t height) {
  Bytes b = encode(".png", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)));
  for (int i = 0; i < 4; ++i) {
    // PNG fields are big-endian: for 16000 the four bytes at offset 16 are 0x00, 0x00, 0x3E, 0x80.
    b[16 + i] = static_cast<uchar>(width >> (24 - 8 * i));
    b[20 + i] = static_cast<uchar>(height >> (24 - 8 * i));
  }
  // The checksum runs over the IHDR type at offset 12 and its 13 data bytes, 17 bytes, and is
  // stored right after them at offset 29.
  const uint32_t crc = crc32(b.data() + 12, 17);  // chunk type and data
  for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<uchar>(crc >> (24 - 8 * i));
  return b;
}

Bytes jpegDeclaring(uint16_t width, uint16_t height) {
  Bytes b = encode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0)));
  // The first start-of-frame marker is patched; height sits 5 bytes after the marker and width 7,
  // past the segment length and sample precision, and the bound keeps i + 8 inside the buffer.
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = height >> 8;
      b[i + 6] = height & 0xFF;
      b[i + 7] = width >> 8;
      b[i + 8] = width & 0xFF;
      break;
    }
  }
  return b;
}

Bytes bmpDeclaring(int32_t width, int32_t height) {
  Bytes b = encode(".bmp", cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0)));
  for (int i = 0; i < 4; ++i) {
    // BMP fields are little-endian; going through uint32_t writes a negative value as its
    // two's-complement bytes, which is how a top-down picture's negative height is stored.
    b[18 + i] = static_cast<uchar>(static_cast<uint32_t>(width) >> (8 * i));
    b[22 + i] = static_cast<uchar>(static_cast<uint32_t>(height) >> (8 * i));
  }
  return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class DeclaredBomb : public ::testing::TestWithParam<BombCase> {};

TEST_P(DeclaredBomb, IsRefusedFromItsHeaderWithBothSizes) {
  const BombCase& c = GetParam();
  ScopedWorkingDirectory dir;
  writeBytes("p.bin", c.bytes);
  const ScopedVariable unset(nullptr);
  // Every bomb declares 16000x16000, 256 million pixels: over the default 100 million, below the
  // raised 300 million, and with both sides under 32767.
  EXPECT_EQ(readPictureHeader("p.bin").size, cv::Size(16000, 16000));
  const std::string reason = reasonOf([] { readPicture("p.bin", cv::IMREAD_COLOR); });
  EXPECT_NE(reason.find("16000x16000"), std::string::npos) << reason;
  EXPECT_NE(reason.find("limit of 100 megapixels"), std::string::npos) << reason;
  EXPECT_NE(reason.find(kMaxMegapixelsVariable), std::string::npos) << reason;

  // Raised, the header passes, and the decoder meets the missing data.
  const ScopedVariable raised("300");
  const std::string decoded = reasonOf([] { readPicture("p.bin", cv::IMREAD_COLOR); });
  // With the limit at 300 megapixels the header check passes, and the decoder then fails on the
  // data the tiny file lacks, so the reason no longer speaks of the limit.
  EXPECT_EQ(decoded.find("limit"), std::string::npos) << decoded;
}

INSTANTIATE_TEST_SUITE_P(Formats, DeclaredBomb,
                         ::testing::ValuesIn(std::vector<BombCase>{
                             {"png", pngDeclaring(16000, 16000)},
                             {"jpeg", jpegDeclaring(16000, 16000)},
                             {"bmp", bmpDeclaring(16000, 16000)},
                             {"bmpTopDown", bmpDeclaring(16000, -16000)},
                             {"ppm", text("P6\n# made by hand\n16000 16000\n255\n")},
                             {"pam", text("P7\nWIDTH 16000\nHEIGHT 16000\nDEPTH 3\nMAXVAL "
                                          "255\nTUPLTYPE RGB\nENDHDR\n")},
                         }),
                         [](const auto& info) { return info.param.name; });

TEST(PictureFile, LimitComesFromTheEnvironmentAndABadSettingIsNamed) {
  {
    const ScopedVariable unset(nullptr);
    EXPECT_EQ(maxPicturePixels(), 100'000'000);
  }
  {
    const ScopedVariable set("250");
    EXPECT_EQ(maxPicturePixels(), 250'000'000);
  }
  {
    const ScopedVariable lowered("1");
    ScopedWorkingDirectory dir;
    // 1001 rows by 1000 columns is 1,001,000 pixels, just over one megapixel; the reason gives the
    // size width first, hence "1000x1001".
    writeBytes("p.bin", encode(".png", cv::Mat(1001, 1000, CV_8UC3, cv::Scalar::all(0))));
    const std::string reason = reasonOf([] { readPicture("p.bin", cv::IMREAD_COLOR); });
    EXPECT_NE(reason.find("1000x1001"), std::string::npos) << reason;
    EXPECT_NE(reason.find("limit of 1 megapixels"), std::string::npos) << reason;
  }
  // Zero, a negative number, a unit suffix, exponent notation, a leading space and a value too
  // large for any integer are each refused when the limit is read.
  for (const char* bad : {"0", "-5", "12MP", "1e3", " 7", "99999999999999999999"}) {
    const ScopedVariable set(bad);
    try {
      maxPicturePixels();
      ADD_FAILURE() << bad;
    } catch (const ProcedureError& e) {
      EXPECT_NE(std::string(e.what()).find(kMaxMegapixelsVariable), std::string::npos);
    }
  }
}

// A size over OpenCV's own limits (sides up to 2^20 pixels) is named like any other refusal.
TEST(PictureFile, SizeRefusedByTheImageLibraryNamesTheFile) {
  ScopedWorkingDirectory dir;
  writeBytes("p.bin", bmpDeclaring(2'000'000, 1));
  // This file makes imread throw rather than return an empty picture.
  EXPECT_THROW(cv::imread("p.bin", cv::IMREAD_COLOR), cv::Exception);
  const std::string reason = reasonOf([] { readPicture("p.bin", cv::IMREAD_COLOR); });
  EXPECT_NE(reason.find("image library"), std::string::npos) << reason;
}

// Sides the image library's remapping cannot take are refused from the header with the limit,
// however high the pixel limit is set; one pixel less passes.
TEST(PictureFile, SideOfTheImageLibraryLimitIsRefusedUpFront) {
  // 2000 megapixels is 2 billion pixels, so a side of 32767 or more is refused by the side rule
  // alone; 40000x40000 is only 1.6 billion pixels.
  const ScopedVariable raised("2000");
  for (const cv::Size size : {cv::Size(32767, 2), cv::Size(2, 32767), cv::Size(40000, 40000)}) {
    const std::string reason = reasonOf([size] { requirePixelLimit("p.bin", size); });
    EXPECT_NE(reason.find(sizeText(size) + " pixels; its sides must be below 32767 pixels"),
              std::string::npos)
        << reason;
  }
  // 32766 squared is 1,073,610,756 pixels, under the raised limit, and each side is one below the
  // bound.
  EXPECT_NO_THROW(requirePixelLimit("p.bin", cv::Size(32766, 32766)));
  ScopedWorkingDirectory dir;
  writeBytes("p.bin", pngDeclaring(32767, 1));
  EXPECT_NE(reasonOf([] { readPicture("p.bin", cv::IMREAD_COLOR); }).find("below 32767"),
            std::string::npos);
}

struct BadFileCase {
  std::string name;
  std::function<void()> make;  // makes p.bin
  std::string reasonPart;
  friend void PrintTo(const BadFileCase& c, std::ostream* os) { *os << c.name; }
};

class BadPictureFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadPictureFile, IsRefusedByTheHeaderCheckNamingTheFile) {
  const BadFileCase& c = GetParam();
  ScopedWorkingDirectory dir;
  c.make();
  const std::string reason = reasonOf([] { readPictureHeader("p.bin"); });
  EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
  EXPECT_NE(reasonOf([] { readPicture("p.bin", cv::IMREAD_COLOR); }), "<no error>");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadPictureFile,
    ::testing::ValuesIn(std::vector<BadFileCase>{
        {"missing", [] {}, "no such file"},
        {"directory", [] { fs::create_directory("p.bin"); }, "directory"},
        {"fifo", [] { ASSERT_EQ(mkfifo("p.bin", 0600), 0); }, "not a regular file"},
        {"linkToDevZero", [] { fs::create_symlink("/dev/zero", "p.bin"); }, "not a regular file"},
        {"empty", [] { writeBytes("p.bin", {}); }, "cut short"},
        {"text", [] { writeBytes("p.bin", text("not a picture at all")); }, "decoded"},
        {"shortText", [] { writeBytes("p.bin", text("hello")); }, "decoded"},
        {"pngSignatureCut", [] { writeBytes("p.bin", cut(pngDeclaring(10, 10), 5)); }, "cut short"},
        {"tiff",
         [] { writeBytes("p.bin", encode(".tiff", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(1)))); },
         "cannot be checked before decoding"},
        {"pngHeaderCut", [] { writeBytes("p.bin", cut(pngDeclaring(10, 10), 20)); }, "cut short"},
        {"pngZeroWidth", [] { writeBytes("p.bin", pngDeclaring(0, 10)); }, "0x10"},
        {"bmpNegativeWidth", [] { writeBytes("p.bin", bmpDeclaring(-4, 4)); }, "-4x4"},
        {"pnmHugeNumber", [] { writeBytes("p.bin", text("P6 99999999999 4 255\n")); }, "PNM"},
        {"jpegNoFrameHeader",
         [] {
           // Start-of-image followed at once by end-of-image: a known format whose header never
           // declares a size.
           writeBytes("p.bin", {0xFF, 0xD8, 0xFF, 0xD9, 0, 0, 0, 0});
         },
         "frame header"},
    }),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tallen
