/*
 * Builds the dialog that picks one existing picture or video file, and runs it modally. The dialog
 * offers the picture, AVI and all-files filters, with the first one preselected. chooseImageFile
 * returns the first chosen path in the file system's local 8-bit encoding, or nothing when the
 * dialog is cancelled or returns no file.
 */
#include "tallen/dialog/file_chooser.h"

#include <QFile>
#include <QStringList>

namespace tallen {

namespace {

const char kTitle[] = "Open Image";
// A name typed without extension is taken as a bitmap.
const char kDefaultSuffix[] = "bmp";

QStringList nameFilters() {
  // Every format the pictures are read in (see readPicture).
  return {QStringLiteral("image files (*.bmp *.jpg *.jpeg *.jpe *.png *.pbm *.pgm *.ppm *.pnm)"),
          QStringLiteral("AVI files (*.avi)"),
          QStringLiteral("All Files (*)")};
}

}  // namespace

std::unique_ptr<QFileDialog> createOpenImageDialog(QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent, QString::fromLatin1(kTitle));
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Only the name of a file that already exists is accepted.
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setDefaultSuffix(QString::fromLatin1(kDefaultSuffix));
  const QStringList filters = nameFilters();
  dialog->setNameFilters(filters);
  dialog->selectNameFilter(filters.front());
  return dialog;
}

std::optional<std::string> OpenImageChooser::chooseImageFile(QWidget* parent) {
  std::unique_ptr<QFileDialog> dialog = createOpenImageDialog(parent);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog->selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  // encodeName gives the local file name bytes, so a name with non-ASCII characters still opens
  // the same file with cv::imread.
  return QFile::encodeName(files.front()).toStdString();
}

}  // namespace tallen
