/*
 * Checks the holder of one chosen picture. Its constructor decodes the file at a path into an
 * 8-bit three-channel image, whatever depth or channel count the file stores. It shows that image
 * under the original window only when its flag is set, and keeps an empty image for a file that
 * does not decode. init gives every test or data row its own TestWorkspace folder, and cleanup
 * drops it, so files never carry over. RecordingViewer records each show and close-all so the
 * tests can count them.
 */
#include "tallen/dialog/source_image.h"

#include <QtTest>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/recording_viewer.h"
#include "tallen/dialog/test_support.h"

using tallen::RecordingViewer;
using tallen::SourceImage;
using namespace tallen::dialog_testing;

class SourceImageTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { workspace_ = std::make_unique<TestWorkspace>(); }
  void cleanup() { workspace_.reset(); }

  void decodesEveryPictureAsColour_data();
  void decodesEveryPictureAsColour();
  void showFlagShowsTheDecodedPicture();
  void undecodableFileHoldsNoImageAndShowsNothing_data();
  void undecodableFileHoldsNoImageAndShowsNothing();
  void processRunsTheProcedureWithoutChangingThePicture();

 private:
  std::unique_ptr<TestWorkspace> workspace_;
};

void SourceImageTest::decodesEveryPictureAsColour_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("type");
  // Rows cover one-channel 8-bit, three-channel 8-bit and three-channel 16-bit files; every one
  // must come back as CV_8UC3.
  QTest::newRow("gray bmp") << "gray.bmp" << CV_8UC1;
  QTest::newRow("colour jpg") << "colour.jpg" << CV_8UC3;
  QTest::newRow("16-bit png") << "deep.png" << CV_16UC3;
}

void SourceImageTest::decodesEveryPictureAsColour() {
  QFETCH(QString, name);
  QFETCH(int, type);
  // The 16-bit row is filled with 40000, beyond 8-bit range, so the written file truly holds
  // 16-bit samples; the others use 150.
  cv::Mat picture(30, 40, type, cv::Scalar::all(type == CV_16UC3 ? 40000 : 150));
  const std::string path = workspace_->writePicture(name, picture);

  RecordingViewer viewer;
  SourceImage holder(path, false, viewer);
  QCOMPARE(holder.image().type(), CV_8UC3);
  // cv::Size takes width first, so a Mat of 30 rows and 40 columns compares equal to Size(40, 30).
  QCOMPARE(holder.image().size(), cv::Size(40, 30));
  QCOMPARE(holder.path(), path);
  QVERIFY(viewer.shown().empty());
}

void SourceImageTest::showFlagShowsTheDecodedPicture() {
  const cv::Mat picture = productPicture(0);
  const std::string path = workspace_->writePicture("a.bmp", picture);
  RecordingViewer viewer;
  SourceImage holder(path, true, viewer);
  // The flag set shows exactly one window, and its picture equals the written BMP pixel for pixel:
  // an infinity norm of 0 means no element differs.
  QCOMPARE(viewer.names(), std::vector<std::string>{tallen::kOriginalWindow});
  QCOMPARE(cv::norm(viewer.latest(tallen::kOriginalWindow), picture, cv::NORM_INF), 0.0);
}

void SourceImageTest::undecodableFileHoldsNoImageAndShowsNothing_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("text named jpg") << "notes.jpg" << QByteArray("not a picture\n");
  QTest::newRow("avi") << "clip.avi" << QByteArray("RIFF\x10\0\0\0AVI LIST", 16);
  QTest::newRow("empty bmp") << "empty.bmp" << QByteArray();
  // OpenCV alone decodes a cut JPEG partly, without an error.
  std::vector<uchar> jpeg;
  // Both cut rows take their bytes from one full encoding of the product picture, cut to half its
  // length or to its first 2000 bytes.
  cv::imencode(".jpg", productPicture(0), jpeg);
  const QByteArray whole(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size()));
  QTest::newRow("jpg cut at half") << "half.jpg" << whole.left(whole.size() / 2);
  QTest::newRow("jpg cut at 2000 bytes") << "start.jpg" << whole.left(2000);
}

void SourceImageTest::undecodableFileHoldsNoImageAndShowsNothing() {
  QFETCH(QString, name);
  QFETCH(QByteArray, bytes);
  const std::string path = workspace_->writeBytes(name, bytes);
  RecordingViewer viewer;
  SourceImage holder(path, true, viewer);
  // A failed decode leaves an empty image and, although the show flag is set, shows no window.
  QVERIFY(holder.image().empty());
  QVERIFY(viewer.shown().empty());

  // Modes that need the picture report the file; exit still closes the windows.
  try {
    // Template mode needs the picture, so it must throw a ProcedureError whose text names the
    // path; QFAIL is reached only when nothing is thrown.
    holder.process(tallen::kTemplateMode);
    QFAIL("no error for a picture that did not decode");
  } catch (const tallen::ProcedureError& e) {
    QVERIFY2(std::string(e.what()).find(path) != std::string::npos, e.what());
  }
  QVERIFY_EXCEPTION_THROWN(holder.process(tallen::kInspectMode), tallen::ProcedureError);
  // The failed template call left no template file behind.
  QVERIFY(!workspace_->hasWorkFile(tallen::kTemplateFile));
  // Exit mode needs no picture: it closes all windows exactly once and throws nothing.
  holder.process(tallen::kExitMode);
  QCOMPARE(viewer.closeAllCount(), 1);
  holder.process(-2);
  QVERIFY(viewer.shown().empty());
}

void SourceImageTest::processRunsTheProcedureWithoutChangingThePicture() {
  const std::string path = workspace_->writePicture("a.bmp", productPicture(0));
  RecordingViewer viewer;
  SourceImage holder(path, false, viewer);
  // clone takes a deep copy, so any later write into the held pixels would show up in the final
  // comparison.
  const cv::Mat before = holder.image().clone();

  holder.process(tallen::kTemplateMode);
  QVERIFY(workspace_->hasWorkFile(tallen::kTemplateFile));
  QCOMPARE(viewer.latest(tallen::kTemplateWindow).size(),
           cv::Size(kTemplateWidth, kTemplateHeight));
  // Mode 1 follows the template and is the first sample, which writes the mean file.
  holder.process(1);
  QVERIFY(workspace_->hasWorkFile(tallen::kMeanFile));
  QCOMPARE(cv::norm(holder.image(), before, cv::NORM_INF), 0.0);
}

QTEST_MAIN(SourceImageTest)
#include "source_image_test.moc"
