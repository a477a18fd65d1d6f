// The dialog's presses leave a model record that describes the files they wrote.
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "tallen/core/model_record.h"
#include "tallen/core/procedure.h"
#include "tallen/core/recording_viewer.h"
#include "tallen/dialog/tallen_dlg.h"
#include "tallen/dialog/test_support.h"

using namespace tallen::dialog_testing;

namespace {

// The hex SHA-256 of a file's bytes, the form in which the record stores each entry, so that an
// entry can be compared with the file on disk.
std::string digestOf(const QByteArray& bytes) {
  return tallen::sha256Hex(std::vector<uchar>(bytes.begin(), bytes.end()));
}

}  // namespace

class ModelRecordDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void sessionWritesTheRecordWithEverySave();
  void stateLineShowsTheModelAndTheChosenFile();
  void firstRegisterPressKeepsASampledModel();
};

// Each press clicks the real dialog's button; each select press takes the next path pushed onto
// the scripted chooser.
void ModelRecordDialogTest::sessionWritesTheRecordWithEverySave() {
  TestWorkspace workspace;
  resetShellState();
  tallen::RecordingViewer viewer;
  ScriptedChooser chooser;
  CollectedWarnings warnings;
  tallen::CTallenDlg dialog(viewer, chooser, warnings);
  const auto press = [&](const char* name) {
    dialog.findChild<QPushButton*>(QString::fromLatin1(name))->click();
  };

  chooser.answers.push_back(workspace.writePicture("good_1.bmp", productPicture(0)));
  press("selectFileButton");
  press("registerButton");  // the template
  // After the template press, the record lists only the template file, with zero samples.
  std::optional<tallen::ModelRecord> record = tallen::readModelRecord();
  QVERIFY(record.has_value());
  QCOMPARE(record->samples, 0);
  QCOMPARE(record->templateSize, cv::Size(kTemplateWidth, kTemplateHeight));
  QCOMPARE(record->sha256.size(), size_t(1));
  QCOMPARE(record->sha256.at(tallen::kTemplateFile),
           digestOf(workspace.workFile(tallen::kTemplateFile)));

  // No new choice is needed here: the held picture is registered again, this time as sample 1.
  press("registerButton");  // sample 1
  chooser.answers.push_back(workspace.writePicture("good_2.jpg", productPicture(1)));
  press("selectFileButton");
  press("registerButton");  // sample 2
  QVERIFY2(warnings.texts.isEmpty(), qPrintable(warnings.texts.join('\n')));
  record = tallen::readModelRecord();
  QVERIFY(record.has_value());
  QCOMPARE(record->samples, 2);
  // After two samples, the record covers the template, mean and threshold files, each matching its
  // file on disk.
  for (const char* file : {tallen::kTemplateFile, tallen::kMeanFile, tallen::kThresholdFile}) {
    QCOMPARE(record->sha256.at(file), digestOf(workspace.workFile(file)));
  }
  // verifyModelRecord checks the files on disk against the record.
  QVERIFY(tallen::recordMatches(tallen::verifyModelRecord(*record)));

  // Inspecting writes nothing, the record included.
  const QByteArray before = workspace.workFile(tallen::kModelRecordFile);
  chooser.answers.push_back(workspace.writePicture("part.jpg", productPicture(2)));
  press("selectFileButton");
  press("inspectButton");
  // The record file must be byte for byte what it was before the inspection.
  QCOMPARE(workspace.workFile(tallen::kModelRecordFile), before);
  // The shell state is reset at the end as at the start, so the next test starts without a held
  // file or sample count.
  resetShellState();
}

// The operator sees beside the buttons whether the model can judge, and which file is held; a
// file that is not a picture is said at once, without a box to dismiss.
void ModelRecordDialogTest::stateLineShowsTheModelAndTheChosenFile() {
  TestWorkspace workspace;
  resetShellState();
  tallen::RecordingViewer viewer;
  ScriptedChooser chooser;
  CollectedWarnings warnings;
  tallen::CTallenDlg dialog(viewer, chooser, warnings);
  const auto press = [&](const char* name) {
    dialog.findChild<QPushButton*>(QString::fromLatin1(name))->click();
  };
  const QLabel* state = dialog.findChild<QLabel*>(QStringLiteral("stateLine"));
  QVERIFY(state);
  // In an empty workspace the state line says the model is not usable.
  QVERIFY2(state->text().contains(QStringLiteral("not usable")), qPrintable(state->text()));

  chooser.answers.push_back(workspace.writePicture("good_1.bmp", productPicture(0)));
  press("selectFileButton");
  press("registerButton");  // the template
  QVERIFY2(state->text().contains(QStringLiteral("0 samples, not usable")),
           qPrintable(state->text()));
  QVERIFY2(state->text().endsWith(QStringLiteral("| good_1.bmp")), qPrintable(state->text()));
  const QString size = QStringLiteral("template %1x%2").arg(kTemplateWidth).arg(kTemplateHeight);
  QVERIFY2(state->text().contains(size), qPrintable(state->text()));
  press("registerButton");  // sample 1
  // One sample already makes the model usable, and the state line then carries no highlighting
  // style.
  QVERIFY2(state->text().contains(QStringLiteral("1 samples, usable")), qPrintable(state->text()));
  QVERIFY(state->styleSheet().isEmpty());

  // A .jpg file that holds text is reported in the styled state line, and no warning is raised.
  chooser.answers.push_back(workspace.writeBytes("notes.jpg", QByteArray("shift 2")));
  press("selectFileButton");
  QVERIFY2(state->text().contains(QStringLiteral("notes.jpg: not a picture")),
           qPrintable(state->text()));
  QVERIFY(!state->styleSheet().isEmpty());
  QVERIFY(warnings.texts.isEmpty());
  resetShellState();
}

// The first press cuts the template; over a model of samples it used to drop that model silently.
void ModelRecordDialogTest::firstRegisterPressKeepsASampledModel() {
  TestWorkspace workspace;
  resetShellState();
  tallen::RecordingViewer viewer;
  ScriptedChooser chooser;
  CollectedWarnings warnings;
  QByteArray mean;
  QByteArray record;
  {
    tallen::CTallenDlg first(viewer, chooser, warnings);
    chooser.answers.push_back(workspace.writePicture("good_1.bmp", productPicture(0)));
    // The first dialog builds a one-sample model: choose, cut the template, register a sample. Its
    // mean file and record are copied before it is destroyed.
    for (const char* name : {"selectFileButton", "registerButton", "registerButton"}) {
      first.findChild<QPushButton*>(QString::fromLatin1(name))->click();
    }
    mean = workspace.workFile(tallen::kMeanFile);
    record = workspace.workFile(tallen::kModelRecordFile);
  }
  // With the shell state reset, the next register press is a template press again, made over the
  // kept one-sample model.
  resetShellState();
  tallen::CTallenDlg dialog(viewer, chooser, warnings);
  chooser.answers.push_back(workspace.writePicture("good_2.bmp", productPicture(1)));
  dialog.findChild<QPushButton*>(QStringLiteral("selectFileButton"))->click();
  dialog.findChild<QPushButton*>(QStringLiteral("registerButton"))->click();
  QVERIFY2(warnings.texts.isEmpty(), qPrintable(warnings.texts.join('\n')));
  // The previous mean file and record must survive under .prev names, byte for byte as they were
  // before the press.
  QCOMPARE(workspace.workFile("gdaccnumI.prev.jpg"), mean);
  QCOMPARE(workspace.workFile("tallen-model.prev.json"), record);
  const QLabel* state = dialog.findChild<QLabel*>(QStringLiteral("stateLine"));
  // The state line tells the operator that the previous model of 1 sample was kept.
  QVERIFY2(state->text().startsWith(QStringLiteral("previous model of 1 samples kept")),
           qPrintable(state->text()));
  resetShellState();
}

QTEST_MAIN(ModelRecordDialogTest)
#include "model_record_dialog_test.moc"
