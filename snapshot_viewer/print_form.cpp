// Print-size dialog.
#include "print_form.h"

#include <QRadioButton>
#include <QVBoxLayout>

#include "print_layout.h"

namespace tindle {

namespace {

// Builds the fixed-size dialog and turns its preview widget into a print size. The caller hands
// over the sizes and the picture first; the show event then lays out outline and preview and keeps
// the preview's size as the base for scaling. A scale click changes only the preview, and the
// print size is worked out from the geometry of the two widgets.
constexpr const char* kScaleTexts[kScaleItems] = {"1/4", "1/2", "1", "2", "4"};

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.width, r.height); }
Rect FromQRect(const QRect& r) { return Rect{r.x(), r.y(), r.width(), r.height()}; }

}  // namespace

TForm_Print::TForm_Print(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form_Print"));
  setWindowTitle(QStringLiteral("Form_Print"));
  setFixedSize(511, 315);
  setModal(true);

  shape1_ = new QFrame(this);
  shape1_->setObjectName(QStringLiteral("Shape1"));
  shape1_->setFrameShape(QFrame::NoFrame);
  shape1_->setAutoFillBackground(true);
  QPalette page_palette = shape1_->palette();
  page_palette.setColor(QPalette::Window, Qt::white);
  shape1_->setPalette(page_palette);
  shape1_->setGeometry(ToQRect(kOutlineBox));

  // Created after the page frame, so as the later sibling it is drawn on top of it.
  image1_ = new PictureBox(this);
  image1_->setObjectName(QStringLiteral("Image1"));

  radio_group_size_ = new QGroupBox(QStringLiteral("Print size"), this);
  radio_group_size_->setObjectName(QStringLiteral("RadioGroup_Size"));
  radio_group_size_->setGeometry(320, 0, 185, 145);
  auto* column = new QVBoxLayout(radio_group_size_);
  size_buttons_ = new QButtonGroup(this);
  for (int item = 0; item < kScaleItems; ++item) {
    auto* button = new QRadioButton(QString::fromLatin1(kScaleTexts[item]), radio_group_size_);
    column->addWidget(button);
    // The button id is the scale item, so checkedId() can go straight to ScaledPreview.
    size_buttons_->addButton(button, item);
  }
  size_buttons_->button(kScaleOne)->setChecked(true);
  connect(size_buttons_, &QButtonGroup::idClicked, this, [this](int) { RadioGroup_SizeClick(); });

  bit_btn1_ = new QPushButton(QStringLiteral("OK"), this);
  bit_btn1_->setObjectName(QStringLiteral("BitBtn1"));
  bit_btn1_->setGeometry(335, 270, 75, 28);
  bit_btn1_->setDefault(true);
  connect(bit_btn1_, &QPushButton::clicked, this, &QDialog::accept);
  bit_btn2_ = new QPushButton(QStringLiteral("Cancel"), this);
  bit_btn2_->setObjectName(QStringLiteral("BitBtn2"));
  bit_btn2_->setGeometry(420, 270, 75, 28);
  connect(bit_btn2_, &QPushButton::clicked, this, &QDialog::reject);
}

void TForm_Print::SetPage(int page_width, int page_height, int print_width, int print_height) {
  page_ = {page_width, page_height};
  print_ = {print_width, print_height};
}

void TForm_Print::SetPicture(const QImage& picture) { image1_->SetPicture(picture); }

void TForm_Print::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TForm_Print::FormShow() {
  // setChecked emits no idClicked, so no rescale runs here against the base size of the previous
  // showing.
  size_buttons_->button(kScaleOne)->setChecked(true);
  const Rect outline = PageOutline(page_);
  shape1_->setGeometry(ToQRect(outline));
  const Rect preview = PreviewAtPhysicalSize(print_, page_, outline);
  image1_->setGeometry(ToQRect(preview));
  // Scales start from this size, not from the current preview, so choices do not add up: a 100 x
  // 80 base gives 200 x 160 for "2" and then 50 x 40 for "1/2".
  base_ = preview.size();
}

void TForm_Print::RadioGroup_SizeClick() {
  // A scale that would leave the outline is refused: the preview keeps its
  // size while the group shows the new choice.
  if (std::optional<Rect> preview = ScaledPreview(base_, ChosenScale(), OutlineRect()))
    image1_->setGeometry(ToQRect(*preview));
}

void TForm_Print::ChooseScale(int item) {
  // click() emits idClicked and so runs the handler, which setChecked would not; an unknown item
  // finds no button and is ignored.
  if (QAbstractButton* button = size_buttons_->button(item)) button->click();
}

int TForm_Print::ChosenScale() const { return size_buttons_->checkedId(); }

Rect TForm_Print::OutlineRect() const { return FromQRect(shape1_->geometry()); }
Rect TForm_Print::PreviewRect() const { return FromQRect(image1_->geometry()); }

// After a refused scale this gives the size of the preview still shown, not of the checked choice.
// A 109-pixel preview on a 219-pixel outline of a 4960-dot page gives 109 * 4960 / 219 = 2468
// dots.
void TForm_Print::GetPrintSize(int* print_width, int* print_height) const {
  const Size print = PrintSizeFromPreview(PreviewRect().size(), page_, OutlineRect());
  *print_width = print.width;
  *print_height = print.height;
}

}  // namespace tindle
