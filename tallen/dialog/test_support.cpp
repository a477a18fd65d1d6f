/*
 * Gives each dialog test a throwaway folder tree with a settings file holding the template size,
 * and keeps the process in its work folder until the workspace is destroyed. Helpers write
 * pictures for the chooser to hand out and read or replace working files. ScriptedChooser and
 * CollectedWarnings replace the file dialog and message boxes with a queue and a list.
 */
#include "tallen/dialog/test_support.h"

#include <QDir>
#include <QFile>
#include <opencv2/imgcodecs.hpp>

#include "tallen/core/procedure.h"
#include "tallen/dialog/source_image.h"

namespace tallen::dialog_testing {

namespace {

// Shared noise seed; variant 1 adds one to it, so its noise differs from variant 0's.
constexpr unsigned kNoiseSeed = 7;

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // Aborts the test run on an open failure or a short write, so no test goes on with a partial
  // file.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    qFatal("cannot write %s", qPrintable(path));
  }
}

}  // namespace

TestWorkspace::TestWorkspace()
    : root_(QFile::decodeName(folder_.path().c_str())), previous_(QDir::currentPath()) {
  QDir root(root_);
  root.mkpath(QStringLiteral("work"));
  root.mkpath(QStringLiteral("pictures"));
  writeParamFile(QByteArray("width,height\n") + QByteArray::number(kTemplateWidth) + ',' +
                 QByteArray::number(kTemplateHeight) + '\n');
  // Done last, once the folders exist; the destructor restores previous_.
  QDir::setCurrent(root.filePath(QStringLiteral("work")));
}

TestWorkspace::~TestWorkspace() { QDir::setCurrent(previous_); }

void TestWorkspace::writeParamFile(const QByteArray& content) const {
  writeFile(QDir(root_).filePath(QStringLiteral("param.csv")), content);
}

void TestWorkspace::removeParamFile() const {
  QFile::remove(QDir(root_).filePath(QStringLiteral("param.csv")));
}

std::string TestWorkspace::writePicture(const QString& name, const cv::Mat& picture) const {
  const QString path = QDir(root_).filePath(QStringLiteral("pictures/") + name);
  const std::string local = QFile::encodeName(path).toStdString();
  if (!cv::imwrite(local, picture)) qFatal("cannot write %s", qPrintable(path));
  return local;
}

std::string TestWorkspace::writeBytes(const QString& name, const QByteArray& bytes) const {
  const QString path = QDir(root_).filePath(QStringLiteral("pictures/") + name);
  writeFile(path, bytes);
  return QFile::encodeName(path).toStdString();
}

QByteArray TestWorkspace::workFile(const QString& name) const {
  QFile file(QDir(root_).filePath(QStringLiteral("work/") + name));
  // A missing or unreadable file reads as empty bytes rather than failing.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestWorkspace::writeWorkFile(const QString& name, const QByteArray& bytes) const {
  writeFile(QDir(root_).filePath(QStringLiteral("work/") + name), bytes);
}

void TestWorkspace::removeWorkFile(const QString& name) const {
  QFile::remove(QDir(root_).filePath(QStringLiteral("work/") + name));
}

bool TestWorkspace::hasWorkFile(const QString& name) const {
  return QFile::exists(QDir(root_).filePath(QStringLiteral("work/") + name));
}

QList<QByteArray> workingFiles(const TestWorkspace& workspace) {
  return {workspace.workFile(QString::fromLatin1(kTemplateFile)),
          workspace.workFile(QString::fromLatin1(kMeanFile)),
          workspace.workFile(QString::fromLatin1(kThresholdFile))};
}

cv::Mat productPicture(int variant) {
  demo::ProductShot shot;
  shot.seed = kNoiseSeed;
  // Any variant other than 1 or 2, including 0, keeps the default upright pose with the base seed.
  if (variant == 1) {
    shot.angleDegrees = 4.0;
    shot.shift = cv::Point2d(12, 8);
    shot.seed = kNoiseSeed + 1;
  } else if (variant == 2) {
    shot.defect = demo::Defect::kBlob;
  }
  return demo::drawProductPicture(kPictureSize, shot);
}

std::optional<std::string> ScriptedChooser::chooseImageFile(QWidget*) {
  ++calls;
  // An empty queue answers as a cancelled dialog; calls counts every press, answered or not.
  if (answers.empty()) return std::nullopt;
  std::optional<std::string> answer = answers.front();
  answers.pop_front();
  return answer;
}

void CollectedWarnings::warn(QWidget*, const QString& text) { texts.append(text); }

// Clears state shared across tests, so one test's picture or counter cannot leak into the next.
void resetShellState() {
  g_sourceImage.reset();
  g_sampleCount = 0;
}

}  // namespace tallen::dialog_testing
