// After an inspection press the dialog shows, beside the buttons, the verdict the core reached by
// the model's settings, with the ratio and the largest region the core measured.
#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <optional>
#include <string>

#include "tallen/core/model_record.h"
#include "tallen/core/procedure.h"
#include "tallen/core/recording_viewer.h"
#include "tallen/core/working_files.h"
#include "tallen/dialog/tallen_dlg.h"
#include "tallen/dialog/test_support.h"
#include "tallen/dialog/verdict_label.h"
#include "demo/generator/product_scene.h"
#include "tallen/station/result_history.h"

using namespace tallen::dialog_testing;

namespace {

constexpr int kNoLimit = -1;

// A good part in a pose and noise neither sample had.
cv::Mat unseenGoodPicture() {
  demo::ProductShot shot;
  shot.angleDegrees = -3.0;
  shot.shift = cv::Point2d(-10, 6);
  shot.seed = 21;
  return demo::drawProductPicture(kPictureSize, shot);
}

cv::Mat pictureOf(const QString& kind) {
  if (kind == QLatin1String("good")) return unseenGoodPicture();
  return productPicture(2);  // the stained part
}

// The model's rules, written into its record as `configure` writes them.
void setRules(std::optional<double> maxRatio, std::optional<int> maxArea, double minScore) {
  std::optional<tallen::ModelRecord> record = tallen::readModelRecord();
  if (!record) qFatal("no model record");
  record->settings.maxRatio = maxRatio;
  record->settings.maxArea = maxArea;
  record->settings.minScore = minScore;
  tallen::saveWorkingFiles({{tallen::kModelRecordFile, tallen::encodeModelRecord(*record)}});
}

// The ratio and the largest area as the dialog writes them, one to a line.
QString measuresOf(const tallen::ProcedureResult& result) {
  return QStringLiteral("ratio %1\narea %2 px")
      .arg(double(*result.defectRatio), 0, 'f', 4)
      .arg(result.largestArea);
}

// True when every line of the label's text is drawn whole inside it.
bool readsWhole(const QLabel* label) {
  const QStringList lines = label->text().split(QLatin1Char('\n'));
  const QFontMetrics metrics = label->fontMetrics();
  const QRect inside = label->contentsRect();
  for (const QString& line : lines) {
    if (metrics.horizontalAdvance(line) > inside.width()) {
      qWarning("%s is wider than the label", qPrintable(line));
      return false;
    }
  }
  return lines.size() * metrics.lineSpacing() <= inside.height();
}

// The colour the label paints inside its border.
QColor paintedColour(QLabel* label) {
  const QImage image = label->grab().toImage();
  return image.pixelColor(2, 2);
}

}  // namespace

class VerdictLabelTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void judgedInspectionShowsTheVerdictInWordsAndColour_data();
  void judgedInspectionShowsTheVerdictInWordsAndColour();
  void modelWithoutARuleShowsOnlyTheMeasures();
  void anotherPressClearsTheVerdict();
  void widestVerdictFitsBesideTheButtons();
  void inspectionsAreKeptInTheHistory();

 private:
  void press(const char* name) {
    dialog_->findChild<QPushButton*>(QString::fromLatin1(name))->click();
  }
  void choose(const std::string& path) {
    chooser_.answers.push_back(path);
    press("selectFileButton");
  }
  // Chooses a picture of `kind` and presses inspect; returns what the core itself makes of that
  // picture with the same model, for comparison.
  tallen::ProcedureResult inspect(const QString& kind) {
    const cv::Mat picture = pictureOf(kind);
    choose(workspace_->writePicture(kind + QStringLiteral(".bmp"), picture));
    press("inspectButton");
    tallen::RecordingViewer viewer;
    return tallen::processImage(picture, tallen::kInspectMode, viewer);
  }
  QLabel* verdictLine() const { return dialog_->findChild<QLabel*>(QStringLiteral("verdictLine")); }

  std::unique_ptr<TestWorkspace> workspace_;
  tallen::RecordingViewer viewer_;
  ScriptedChooser chooser_;
  CollectedWarnings warnings_;
  std::unique_ptr<tallen::CTallenDlg> dialog_;
};

// A model of a template and two good samples, without a rule.
void VerdictLabelTest::init() {
  workspace_ = std::make_unique<TestWorkspace>();
  resetShellState();
  chooser_ = ScriptedChooser();
  warnings_ = CollectedWarnings();
  dialog_ = std::make_unique<tallen::CTallenDlg>(viewer_, chooser_, warnings_);
  choose(workspace_->writePicture("good_1.bmp", productPicture(0)));
  press("registerButton");
  press("registerButton");
  choose(workspace_->writePicture("good_2.bmp", productPicture(1)));
  press("registerButton");
  QVERIFY2(warnings_.texts.isEmpty(), qPrintable(warnings_.texts.join('\n')));
  QVERIFY(verdictLine());
  QVERIFY(verdictLine()->text().isEmpty());
}

void VerdictLabelTest::cleanup() {
  dialog_.reset();
  resetShellState();
  workspace_.reset();
}

// The good picture's largest region has 30 pixels and its ratio is about 0.043 (two samples make
// a narrow tolerance); the stain's region has about 300 pixels.
void VerdictLabelTest::judgedInspectionShowsTheVerdictInWordsAndColour_data() {
  QTest::addColumn<QString>("picture");
  QTest::addColumn<double>("maxRatio");  // kNoLimit: no ratio rule
  QTest::addColumn<int>("maxArea");      // kNoLimit: no area rule
  QTest::addColumn<double>("minScore");
  QTest::addColumn<QString>("word");
  QTest::addColumn<int>("lowestHue");
  QTest::addColumn<int>("highestHue");
  QTest::newRow("good part within the area limit: pass, green")
      << "good" << double(kNoLimit) << 100 << 0.9 << "pass" << 90 << 150;
  QTest::newRow("stained part over the area limit: fail, red")
      << "defective" << double(kNoLimit) << 100 << 0.9 << "fail" << -15 << 15;
  QTest::newRow("good part over the ratio limit: fail, red")
      << "good" << 0.01 << kNoLimit << 0.9 << "fail" << -15 << 15;
  QTest::newRow("part matched below the minimum score: not located, orange")
      << "good" << double(kNoLimit) << 100 << 0.999 << "not located" << 20 << 45;
}

void VerdictLabelTest::judgedInspectionShowsTheVerdictInWordsAndColour() {
  QFETCH(QString, picture);
  QFETCH(double, maxRatio);
  QFETCH(int, maxArea);
  QFETCH(double, minScore);
  QFETCH(QString, word);
  QFETCH(int, lowestHue);
  QFETCH(int, highestHue);
  setRules(maxRatio == kNoLimit ? std::nullopt : std::optional<double>(maxRatio),
           maxArea == kNoLimit ? std::nullopt : std::optional<int>(maxArea), minScore);

  const tallen::ProcedureResult core = inspect(picture);
  QVERIFY2(warnings_.texts.isEmpty(), qPrintable(warnings_.texts.join('\n')));
  QVERIFY(core.verdict.has_value());
  QCOMPARE(QString::fromLatin1(tallen::verdictText(*core.verdict)), word);

  QLabel* label = verdictLine();
  QCOMPARE(label->text(), word + QLatin1Char('\n') + measuresOf(core));
  QVERIFY(readsWhole(label));

  const QColor colour = paintedColour(label);
  int hue = colour.hslHue();
  if (hue > 180) hue -= 360;  // red on both sides of 0
  QVERIFY2(colour.hslSaturation() > 100, qPrintable(colour.name()));
  QVERIFY2(hue >= lowestHue && hue <= highestHue, qPrintable(colour.name()));
}

// A model without a rule judges nothing: the measures only, in the dialog's own colours.
void VerdictLabelTest::modelWithoutARuleShowsOnlyTheMeasures() {
  const tallen::ProcedureResult core = inspect(QStringLiteral("defective"));
  QVERIFY(!core.verdict);
  QLabel* label = verdictLine();
  QCOMPARE(label->text(), measuresOf(core));
  for (const char* word : {"pass", "fail", "located"}) {
    QVERIFY2(!label->text().contains(QLatin1String(word)), qPrintable(label->text()));
  }
  const QColor colour = paintedColour(label);
  QVERIFY2(colour.hslSaturation() < 40, qPrintable(colour.name()));
}

// A verdict belongs to the picture and model it was reached with.
void VerdictLabelTest::anotherPressClearsTheVerdict() {
  setRules(std::nullopt, 100, 0.9);
  QLabel* label = verdictLine();
  inspect(QStringLiteral("defective"));
  QVERIFY(label->text().startsWith(QLatin1String("fail")));
  choose(workspace_->writePicture("next.bmp", unseenGoodPicture()));
  QVERIFY(label->text().isEmpty());
  QVERIFY(label->styleSheet().isEmpty());

  inspect(QStringLiteral("defective"));
  press("registerButton");  // the next sample changes the model
  QVERIFY2(warnings_.texts.isEmpty(), qPrintable(warnings_.texts.join('\n')));
  QVERIFY(label->text().isEmpty());

  inspect(QStringLiteral("defective"));
  workspace_->removeParamFile();
  press("inspectButton");  // refused: no verdict from the earlier press stays
  QCOMPARE(warnings_.texts.size(), 1);
  QVERIFY(label->text().isEmpty());
}

// The longest word with a whole-window ratio and an area as large as a big template's.
void VerdictLabelTest::widestVerdictFitsBesideTheButtons() {
  auto* label = dialog_->findChild<tallen::VerdictLabel*>(QStringLiteral("verdictLine"));
  QVERIFY(label);
  tallen::ProcedureResult result;
  result.defectRatio = 1.0f;
  result.largestArea = 999999;
  result.verdict = tallen::Verdict::kNotLocated;
  label->showResult(result);
  QVERIFY2(label->text().startsWith(QLatin1String("not located\nratio 1.0000\narea 999999 px")),
           qPrintable(label->text()));
  QVERIFY(readsWhole(label));
  // Nor does it cover a button.
  for (QPushButton* button : dialog_->findChildren<QPushButton*>()) {
    QVERIFY2(!button->geometry().intersects(label->geometry()), qPrintable(button->text()));
  }
  QVERIFY(dialog_->rect().contains(label->geometry()));
}

// The dialog's inspections join the results history as the command line's do, with their
// verdict and regions, unless the model keeps no history.
void VerdictLabelTest::inspectionsAreKeptInTheHistory() {
  setRules(std::nullopt, 100, 0.9);
  const tallen::ProcedureResult core = inspect(QStringLiteral("defective"));
  std::vector<tallen::HistoryRow> rows = tallen::ResultHistory().rows();
  QCOMPARE(rows.size(), std::size_t(1));
  QCOMPARE(QString::fromStdString(rows[0].verdict), QStringLiteral("fail"));
  QVERIFY(QString::fromStdString(rows[0].pathText).endsWith(QLatin1String("defective.bmp")));
  QCOMPARE(rows[0].largestArea, std::int64_t(core.largestArea));

  std::optional<tallen::ModelRecord> record = tallen::readModelRecord();
  record->settings.history = false;
  tallen::saveWorkingFiles({{tallen::kModelRecordFile, tallen::encodeModelRecord(*record)}});
  inspect(QStringLiteral("good"));
  rows = tallen::ResultHistory().rows();
  QCOMPARE(rows.size(), std::size_t(1));
}

QTEST_MAIN(VerdictLabelTest)
#include "verdict_label_test.moc"

