// The print-size dialog and printing at physical size: the dialog's layout
// for the figures of a 600-dpi A4 printer, and whole print runs into PDF
// files that poppler's pdftoppm renders back to find the printed picture.
#include <QFile>
#include <QMessageBox>
#include <QPrintDialog>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include "main_form.h"
#include "print_form.h"
#include "print_layout.h"
#include "viewer_fixture.h"

namespace tindle::test {
namespace {

// Runs `inside` once the next modal dialog is up (the flow's exec() blocks).
void WhenDialogShows(std::function<void(QDialog*)> inside) {
  // A zero-delay timer fires only from a running event loop, so this runs inside the exec() that
  // the test's next click starts. Call it before that click, because afterwards the test is
  // already blocked in the dialog.
  QTimer::singleShot(0, [inside] {
    // An ASSERT inside the lambda leaves the lambda only. If no dialog comes up within SpinUntil's
    // ten seconds, `inside` is not run and the test goes on.
    ASSERT_TRUE(SpinUntil([] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()) != nullptr; }));
    inside(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
  });
}

// `button` is the widget's object name, not its label, and must name an existing QPushButton in
// the dialog.
void Press(QDialog* dialog, const char* button) {
  dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
}

TEST(PrintForm, LaysOutThePageAndRefusesScalesThatDoNotFit) {
  App();
  TForm_Print form;
  form.SetPicture(TestPicture(704, 576));
  form.SetPage(4960, 7015, 4400, 3600);
  form.show();
  // The page is fitted into a 310-pixel square: 4960 * 310 / 7015 gives 219 across, centred at 3 +
  // (310 - 219) / 2 = 48.
  EXPECT_EQ(form.OutlineRect(), (Rect{48, 3, 219, 310}));
  EXPECT_EQ(form.PreviewRect(), (Rect{60, 78, 194, 159}));
  int w = 0, h = 0;
  form.GetPrintSize(&w, &h);
  // The print size is read back from whole preview pixels, so it comes out a little below the 4400
  // x 3600 set above: 194 * 4960 / 219 gives 4393 and 159 * 7015 / 310 gives 3598.
  EXPECT_EQ(Size(w, h), (Size{4393, 3598}));
  SaveScreenshot(&form, "print_form_704x576_a4");

  form.ChooseScale(1);  // "1/2"
  // Half of 194 x 159, with the 79.5 truncated to 79.
  EXPECT_EQ(form.PreviewRect().size(), (Size{97, 79}));
  form.GetPrintSize(&w, &h);
  EXPECT_EQ(Size(w, h), (Size{2196, 1787}));

  form.ChooseScale(3);  // "2": 388 x 318 leaves the outline
  // A scale that does not fit stays chosen, but the preview and the print size remain those of the
  // last scale that did fit, here "1/2".
  EXPECT_EQ(form.ChosenScale(), 3);
  EXPECT_EQ(form.PreviewRect().size(), (Size{97, 79}));
  form.GetPrintSize(&w, &h);
  EXPECT_EQ(Size(w, h), (Size{2196, 1787}));

  // Shown again, it starts at "1".
  form.hide();
  form.show();
  EXPECT_EQ(form.ChosenScale(), kScaleOne);
  EXPECT_EQ(form.PreviewRect(), (Rect{60, 78, 194, 159}));
}

// A rendered page: 8-bit grey pixels.
struct Page {
  int width = 0;
  int height = 0;
  QByteArray pixels;
  // The box around everything that is not paper white.
  Rect InkBox() const {
    // The box starts inverted, so the first ink pixel sets all four sides, and a `right` still at
    // -1 means a blank page.
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
      const uchar* row = reinterpret_cast<const uchar*>(pixels.constData()) + size_t(y) * width;
      for (int x = 0; x < width; ++x) {
        // Near-white pixels count as paper, so faint smoothing at the picture's rim does not widen
        // the box. The dark frame of TestPicture is far below this limit.
        if (row[x] >= 245) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    // Both ends are ink pixels, hence the + 1: columns 283 to 4674 make a width of 4392.
    return right < 0 ? Rect{} : Rect{left, top, right - left + 1, bottom - top + 1};
  }
};

// pdfinfo's page count and pdftoppm's grey rendering at `dpi`.
int PageCount(const QString& pdf) {
  QProcess info;
  info.start(QStringLiteral("pdfinfo"), {pdf});
  EXPECT_TRUE(info.waitForFinished(60000));
  for (const QByteArray& line : info.readAllStandardOutput().split('\n'))
    if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
  // Without a "Pages:" line, for instance when pdfinfo did not start, the result is -1, which
  // cannot pass for a real count.
  return -1;
}

Page Render(const QString& pdf, int dpi, const QString& prefix) {
  QProcess render;
  // With -singlefile the output is named `prefix` plus the extension, without a page number, and
  // -gray makes that extension .pgm.
  render.start(QStringLiteral("pdftoppm"),
               {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"), QStringLiteral("-singlefile"),
                pdf, prefix});
  EXPECT_TRUE(render.waitForFinished(120000));
  EXPECT_EQ(render.exitCode(), 0) << render.readAllStandardError().toStdString();
  QFile file(prefix + QStringLiteral(".pgm"));
  Page page;
  // A missing rendering gives a 0 x 0 page, which then fails the caller's size checks.
  if (!file.open(QIODevice::ReadOnly)) return page;
  QByteArray data = file.readAll();
  // "P5\n<w> <h>\n255\n" then the pixels.
  QList<QByteArray> fields;
  // Reads the four header fields, separated by whitespace: magic, width, height and maximum value.
  // The loop stops on the whitespace byte right after the fourth field.
  int at = 0;
  while (fields.size() < 4 && at < data.size()) {
    while (at < data.size() && isspace(uchar(data[at]))) ++at;
    int start = at;
    while (at < data.size() && !isspace(uchar(data[at]))) ++at;
    fields << data.mid(start, at - start);
  }
  // Exactly one whitespace byte separates header and pixels. Skipping more could swallow pixels
  // whose grey value happens to equal a space or a newline. For "P5\n4958 7017\n255\n" the pixels
  // start at byte 17.
  ++at;
  EXPECT_EQ(fields.value(0), QByteArray("P5"));
  page.width = fields.value(1).toInt();
  page.height = fields.value(2).toInt();
  page.pixels = data.mid(at);
  // One byte a pixel and no padding between rows, which InkBox relies on for its row offsets.
  EXPECT_EQ(page.pixels.size(), qsizetype(page.width) * page.height);
  return page;
}

// Each test starts with the main form shown and one 704 x 576 picture selected. A test points the
// form's own printer at a PDF, drives the dialog through WhenDialogShows, then compares the
// rendered page with the rectangle from Expected.
class PrintTest : public ViewerTest {
 protected:
  void SetUp() override {
    // This must come first: it creates the QApplication, without which no widget can be built, and
    // the folder the picture is saved into.
    ViewerTest::SetUp();
    SavePicture(TestPicture(704, 576), Pics() + "/cam01.jpg");
    form_ = std::make_unique<TForm_Tindle>();
    form_->show();
    ASSERT_TRUE(form_->OpenFolder(Pics()));
    ASSERT_TRUE(form_->SelectFile("cam01.jpg"));
  }
  // A 600-dpi PDF printer with A4 paper, printing on the whole sheet.
  QString UsePdfPrinter(const char* name) {
    const QString pdf = QString::fromStdString(home_.File(name));
    QPrinter* printer = form_->printer();
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(pdf);
    printer->setResolution(600);
    printer->setPageSize(QPageSize(QPageSize::A4));
    // With the full page, the printer's width and height cover the whole sheet, so positions count
    // from the paper's corner just as in the rendered page.
    printer->setFullPage(true);
    return pdf;
  }
  Size PageSize() { return {form_->printer()->width(), form_->printer()->height()}; }
  // The figures the dialog's rules give for this printer's page.
  Rect Expected(int item) {
    const Size physical = PhysicalSize({704, 576}, 600, 600, 96);
    const Rect outline = PageOutline(PageSize());
    // Scales apply to the preview at "1", not to the dots. `item` must be a scale that fits the
    // outline, as the result is dereferenced unchecked.
    const Rect preview = *ScaledPreview(PreviewAtPhysicalSize(physical, PageSize(), outline).size(), item, outline);
    return PrintRect(PageSize(), PrintSizeFromPreview(preview.size(), PageSize(), outline));
  }
  void ExpectPrinted(const QString& pdf, Rect expected, const char* name) {
    ASSERT_TRUE(QFile::exists(pdf));
    EXPECT_EQ(PageCount(pdf), 1);
    // Rendering at the printer's own 600 dpi makes one rendered pixel one printer dot, so both
    // rectangles compare directly.
    const Page page = Render(pdf, 600, QString::fromStdString(home_.File(name)));
    // The renderer's page is the paper rounded to whole pixels.
    EXPECT_NEAR(page.width, PageSize().width, 1);
    EXPECT_NEAR(page.height, PageSize().height, 1);
    const Rect ink = page.InkBox();
    EXPECT_NEAR(ink.left, expected.left, 1);
    EXPECT_NEAR(ink.top, expected.top, 1);
    EXPECT_NEAR(ink.width, expected.width, 1);
    EXPECT_NEAR(ink.height, expected.height, 1);
  }

  // Held by pointer because the fixture is constructed before SetUp has made the QApplication. It
  // is destroyed before the base class's home_, so the form goes before its folder.
  std::unique_ptr<TForm_Tindle> form_;
};

TEST_F(PrintTest, PrintsAtPhysicalSizeOnOnePage) {
  // Expected assumes 96 ppi, so another screen resolution would make its figures meaningless.
  ASSERT_EQ(form_->logicalDpiX(), 96) << "the offscreen screen's resolution";
  const QString pdf = UsePdfPrinter("physical.pdf");
  // Qt's A4 is 595 x 842 points: 4958 x 7017 dots at 600 dpi.
  ASSERT_EQ(PageSize(), (Size{4958, 7017}));
  const Rect expected = Expected(kScaleOne);
  // 194 * 4958 / 219 gives 4392 and 159 * 7017 / 310 gives 3599. Centring leaves (4958 - 4392) / 2
  // = 283 and (7017 - 3599) / 2 = 1709.
  EXPECT_EQ(expected, (Rect{283, 1709, 4392, 3599}));

  WhenDialogShows([&](QDialog* dialog) {
    auto* print_form = static_cast<TForm_Print*>(dialog);
    EXPECT_EQ(print_form->ChosenScale(), kScaleOne);
    EXPECT_EQ(print_form->PreviewRect(), (Rect{60, 78, 194, 159}));
    SaveScreenshot(dialog, "print_form_in_flow");
    Press(dialog, "BitBtn1");
  });
  // Goes through the real button, so its connection to the print flow is tested too. The other
  // tests call the handler directly.
  form_->findChild<QToolButton*>(QStringLiteral("ToolButton_Print"))->click();
  ExpectPrinted(pdf, expected, "physical");
}

TEST_F(PrintTest, PrintsHalfSize) {
  const QString pdf = UsePdfPrinter("half.pdf");
  WhenDialogShows([&](QDialog* dialog) {
    static_cast<TForm_Print*>(dialog)->ChooseScale(1);
    Press(dialog, "BitBtn1");
  });
  form_->ToolButton_PrintClick();
  const Rect expected = Expected(1);
  // One dot taller than the 1787 of the layout test, because this page has 7017 rows: 79 * 7017 /
  // 310 gives 1788.
  EXPECT_EQ(expected.size(), (Size{2196, 1788}));
  ExpectPrinted(pdf, expected, "half");
}

TEST_F(PrintTest, CancelPrintsNothingAndTheNextPrintStartsAtOne) {
  const QString pdf = UsePdfPrinter("cancelled.pdf");
  WhenDialogShows([&](QDialog* dialog) {
    // Leaves a scale other than "1" behind, so the second dialog shows that a cancelled choice is
    // not carried over.
    static_cast<TForm_Print*>(dialog)->ChooseScale(0);
    Press(dialog, "BitBtn2");
  });
  form_->ToolButton_PrintClick();
  EXPECT_FALSE(QFile::exists(pdf));

  WhenDialogShows([&](QDialog* dialog) {
    auto* print_form = static_cast<TForm_Print*>(dialog);
    EXPECT_EQ(print_form->ChosenScale(), kScaleOne);
    EXPECT_EQ(print_form->PreviewRect(), (Rect{60, 78, 194, 159}));
    dialog->reject();  // closing the dialog is a cancel too
  });
  form_->ToolButton_PrintClick();
  EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(PrintTest, NoPrinterOrNoPictureShowsAMessage) {
  // The printer as the program starts on a machine without printers: no
  // printer name and no output file.
  form_->ToolButton_PrintClick();
  // The message box does not block: the handler has returned and the box is still a child of the
  // form, so no WhenDialogShows is needed.
  QList<QMessageBox*> boxes = form_->findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes.first()->text().contains(QStringLiteral("printer")));
  EXPECT_FALSE(form_->print_form()->isVisible());
  delete boxes.first();

  UsePdfPrinter("empty.pdf");
  TForm_Tindle empty;
  // The new form has a printer of its own. An output file gets it past the printer check, so that
  // only the picture is lacking.
  empty.printer()->setOutputFileName(form_->printer()->outputFileName());
  empty.ToolButton_PrintClick();
  boxes = empty.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes.first()->text().contains(QStringLiteral("picture")));
  EXPECT_FALSE(QFile::exists(form_->printer()->outputFileName()));
}

TEST_F(PrintTest, PrinterSetUpButtonOpensThePrinterDialog) {
  auto* setup = form_->findChild<QToolButton*>(QStringLiteral("ToolButton_PrintSetup"));
  // click() does nothing on a disabled button, so the dialog would not open.
  ASSERT_TRUE(setup->isEnabled());
  bool seen = false;
  WhenDialogShows([&](QDialog* dialog) {
    auto* printer_dialog = qobject_cast<QPrintDialog*>(dialog);
    ASSERT_NE(printer_dialog, nullptr);
    EXPECT_EQ(printer_dialog->printer(), form_->printer());
    // Shows that the lambda ran past its ASSERT, since a failure there does not end the test body.
    seen = true;
    dialog->reject();
  });
  setup->click();
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace tindle::test
