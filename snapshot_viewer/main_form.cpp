// Main form of the picture browser.
#include "main_form.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "picture_file.h"
#include "platform/paths.h"
#include "print_layout.h"
#include "start_folder.h"
#include "toolbar_icons.h"
#include "view_zoom.h"

namespace tindle {

namespace {

// Builds the picture browser's window and carries out what the user does in it. OpenFolder sets
// folder_ and refills both lists from it; selecting a file loads picture_ and fits it into the
// view; mouse clicks zoom it and the print button sends it to printer_. picture_ keeps the loaded
// pixels, while the size on show is kept only as image1_'s geometry, which zooming and resizing
// read back before they work out the next one.
constexpr int kToolBarHeight = 44;
constexpr QSize kToolButtonSize(40, 39);
constexpr int kPanelWidth = 185;
constexpr int kFolderListHeight = 104;
// The client area that leaves the view 614 x 524 inside its 1-pixel bevel
// (an outer window of about 807 x 595 with the window manager's frame).
constexpr QSize kClientSize(kPanelWidth + 614 + 2, kToolBarHeight + 524 + 2);
// Holds the local path behind each entry of the drive box, the folder list and the file list, so
// the handlers need not rebuild it from the text shown.
constexpr int kLocalRole = Qt::UserRole;

QToolButton* AddButton(QToolBar* bar, const char* name, const QIcon& icon, const QString& hint) {
  auto* button = new QToolButton(bar);
  button->setObjectName(QString::fromLatin1(name));
  button->setIcon(icon);
  button->setIconSize(QSize(32, 32));
  button->setFixedSize(kToolButtonSize);
  button->setToolTip(hint);
  bar->addWidget(button);
  return button;
}

}  // namespace

// The base class runs first; on_resize may still be unset, hence the test.
void ViewPanel::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  if (on_resize) on_resize();
}

TForm_Tindle::TForm_Tindle(QWidget* parent) : QWidget(parent), printer_(QPrinter::HighResolution) {
  setObjectName(QStringLiteral("Form_Tindle"));
  setWindowTitle(QStringLiteral("Tindle"));

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  BuildToolBar();
  root->addWidget(tool_bar1_);

  auto* body = new QHBoxLayout;
  body->setSpacing(0);
  root->addLayout(body, 1);
  BuildLists();
  body->addWidget(panel1_);

  bevel1_ = new ViewPanel(this);
  bevel1_->setObjectName(QStringLiteral("Bevel1"));
  bevel1_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  bevel1_->setLineWidth(1);
  bevel1_->on_resize = [this] { Bevel1Resize(); };
  body->addWidget(bevel1_, 1);

  image1_ = new PictureBox(bevel1_);
  image1_->setObjectName(QStringLiteral("Image1"));
  image1_->setGeometry(bevel1_->contentsRect().x(), bevel1_->contentsRect().y(), 1, 1);
  image1_->on_mouse_down = [this](Qt::MouseButton button) { Image1MouseDown(button); };

  form_print_ = new TForm_Print(this);

  resize(kClientSize);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  // FormCreate fills the lists and switches the print buttons, so it can run only after
  // BuildToolBar and BuildLists have made them.
  FormCreate();
}

void TForm_Tindle::BuildToolBar() {
  tool_bar1_ = new QToolBar(this);
  tool_bar1_->setObjectName(QStringLiteral("ToolBar1"));
  tool_bar1_->setFixedHeight(kToolBarHeight);
  tool_bar1_->setMovable(false);
  drive_combo_box1_ = new QComboBox(tool_bar1_);
  drive_combo_box1_->setObjectName(QStringLiteral("DriveComboBox1"));
  drive_combo_box1_->setMinimumWidth(145);
  tool_bar1_->addWidget(drive_combo_box1_);
  tool_bar1_->addSeparator();
  tool_button_print_setup_ = AddButton(tool_bar1_, "ToolButton_PrintSetup", PrintSetupIcon(), tr("Printer set-up"));
  tool_button_print_ = AddButton(tool_bar1_, "ToolButton_Print", PrintIcon(), tr("Print"));
  tool_bar1_->addSeparator();
  tool_button3_ = AddButton(tool_bar1_, "ToolButton3", ExitIcon(), QStringLiteral("Exit"));
  // Nothing to print until a picture has loaded.
  tool_button_print_setup_->setEnabled(false);
  tool_button_print_->setEnabled(false);

  // activated comes only from the user's choice, not from setCurrentIndex. OpenFolder can
  // therefore set the box to the matching drive without being sent back to that drive's root.
  connect(drive_combo_box1_, &QComboBox::activated, this, [this](int index) {
    OpenFolder(drive_combo_box1_->itemData(index, kLocalRole).toString());
  });
  connect(tool_button_print_setup_, &QToolButton::clicked, this, [this] { ToolButton_PrintSetupClick(); });
  connect(tool_button_print_, &QToolButton::clicked, this, [this] { ToolButton_PrintClick(); });
  connect(tool_button3_, &QToolButton::clicked, this, [this] { ToolButton3Click(); });
}

void TForm_Tindle::BuildLists() {
  panel1_ = new QWidget(this);
  panel1_->setObjectName(QStringLiteral("Panel1"));
  panel1_->setFixedWidth(kPanelWidth);
  auto* column = new QVBoxLayout(panel1_);
  column->setContentsMargins(0, 0, 0, 0);
  splitter1_ = new QSplitter(Qt::Vertical, panel1_);
  splitter1_->setObjectName(QStringLiteral("Splitter1"));
  splitter1_->setChildrenCollapsible(false);
  column->addWidget(splitter1_);

  directory_list_box1_ = new QTreeWidget(splitter1_);
  directory_list_box1_->setObjectName(QStringLiteral("DirectoryListBox1"));
  directory_list_box1_->setHeaderHidden(true);
  directory_list_box1_->setIndentation(10);
  directory_list_box1_->setRootIsDecorated(false);
  file_list_box1_ = new QListWidget(splitter1_);
  file_list_box1_->setObjectName(QStringLiteral("FileListBox1"));
  file_list_box1_->setSelectionMode(QAbstractItemView::SingleSelection);
  splitter1_->setSizes({kFolderListHeight, kClientSize.height()});
  splitter1_->setStretchFactor(1, 1);

  // The path is copied out of the item before OpenFolder runs, because refilling the folder list
  // deletes the item that was activated.
  connect(directory_list_box1_, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* item, int) { OpenFolder(item->data(0, kLocalRole).toString()); });
  connect(file_list_box1_, &QListWidget::itemSelectionChanged, this, [this] { FileListBox1Change(); });
}

// Tries the start folder setting as a drive-letter path, then as a resolved local path, then the
// fallback folder, and last the first drive in the box. With no drive mapped the lists stay empty.
void TForm_Tindle::FormCreate() {
  FillDrives();
  const std::string setting = StartFolderSetting();
  std::optional<FolderPlace> place = PlaceOf(QString::fromStdString(setting));
  if (!place) place = PlaceOfLocal(QString::fromStdString(dvr::ResolvePath(setting)));
  if (!place) place = PlaceOf(QString::fromLatin1(kFallbackFolder));
  if (place) {
    OpenFolder(place->local);
  } else if (drive_combo_box1_->count() > 0) {
    OpenFolder(drive_combo_box1_->itemData(0, kLocalRole).toString());
  }
}

void TForm_Tindle::FillDrives() {
  drive_combo_box1_->clear();
  for (const DriveEntry& drive : DriveEntries()) {
    drive_combo_box1_->addItem(style()->standardIcon(QStyle::SP_DriveHDIcon), DriveText(drive));
    drive_combo_box1_->setItemData(drive_combo_box1_->count() - 1, drive.folder, kLocalRole);
  }
}

// Every change of folder passes through here. A folder that is missing or lies under no mapped
// drive returns false and leaves folder_ and both lists as they were.
bool TForm_Tindle::OpenFolder(const QString& local) {
  std::optional<FolderPlace> place = PlaceOfLocal(local);
  if (!place) return false;
  folder_ = place;
  for (int i = 0; i < drive_combo_box1_->count(); ++i) {
    // DriveText begins with the drive letter in lower case, so "e: Backup" is matched to drive E
    // by its first character, with both sides in upper case.
    if (drive_combo_box1_->itemText(i).at(0).toUpper() == QChar(place->drive).toUpper()) {
      drive_combo_box1_->setCurrentIndex(i);
      break;
    }
  }
  // Both fills read folder_, so it has to be set before them.
  FillFolderList();
  FillFileList();
  return true;
}

void TForm_Tindle::FillFolderList() {
  directory_list_box1_->clear();
  const QIcon open_icon = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed_icon = style()->standardIcon(QStyle::SP_DirClosedIcon);
  // The path from the drive's root down to the open folder, then its
  // sub-folders one level further in.
  QString local = PlaceOf(QStringLiteral("%1:").arg(QChar(folder_->drive)))->local;
  auto* item = new QTreeWidgetItem(directory_list_box1_, {QStringLiteral("%1:\\").arg(QChar(folder_->drive).toLower())});
  item->setIcon(0, open_icon);
  item->setData(0, kLocalRole, local);
  // Each entry carries the path down to its own level. For D:\Rec\01 with D at /mnt/d, the entries
  // hold /mnt/d, /mnt/d/Rec and /mnt/d/Rec/01, and activating one goes back up to it.
  for (const QString& component : folder_->components) {
    local += QLatin1Char('/') + component;
    item = new QTreeWidgetItem(item, {component});
    item->setIcon(0, open_icon);
    item->setData(0, kLocalRole, local);
  }
  // After the loop item is the open folder, or the drive's root entry when there are no
  // components.
  QTreeWidgetItem* current = item;
  for (const QString& sub : SubFolders(folder_->local)) {
    auto* child = new QTreeWidgetItem(current, {sub});
    child->setIcon(0, closed_icon);
    child->setData(0, kLocalRole, folder_->local + QLatin1Char('/') + sub);
  }
  directory_list_box1_->expandAll();
  directory_list_box1_->setCurrentItem(current);
}

void TForm_Tindle::FillFileList() {
  {
    // Clearing a list with a selected file would signal a selection change in the middle of the
    // refill. The signals stay off until this block ends, and the handler is then called once by
    // hand.
    QSignalBlocker quiet(file_list_box1_);
    file_list_box1_->clear();
    for (const QString& name : PictureFiles(folder_->local)) {
      auto* item = new QListWidgetItem(name, file_list_box1_);
      item->setData(kLocalRole, folder_->local + QLatin1Char('/') + name);
    }
  }
  // Nothing is selected after a refill, so this call disables the print buttons.
  FileListBox1Change();
}

// Making the item current also selects it, which loads the picture through itemSelectionChanged. A
// file that is already selected raises no change and is not loaded again. False means the list has
// no such name.
bool TForm_Tindle::SelectFile(const QString& name) {
  const QList<QListWidgetItem*> found = file_list_box1_->findItems(name, Qt::MatchExactly);
  if (found.isEmpty()) return false;
  file_list_box1_->setCurrentItem(found.first());
  return true;
}

// The room inside the bevel's line: a panel of 616 x 526 gives 614 x 524.
Size TForm_Tindle::ViewSize() const {
  const QRect contents = bevel1_->contentsRect();
  return {contents.width(), contents.height()};
}

// Measured from the inside corner of the bevel, the origin PlaceInView works with: an image at (1,
// 1) behind the 1-pixel line is at (0, 0) here. ShowImage adds the corner back.
Rect TForm_Tindle::ImageRect() const {
  const QRect geometry = image1_->geometry().translated(-bevel1_->contentsRect().topLeft());
  return {geometry.x(), geometry.y(), geometry.width(), geometry.height()};
}

void TForm_Tindle::ShowImage(Size size) {
  const Rect place = PlaceInView(size, ViewSize());
  const QPoint origin = bevel1_->contentsRect().topLeft();
  image1_->setGeometry(origin.x() + place.left, origin.y() + place.top, place.width, place.height);
}

void TForm_Tindle::FileListBox1Change() {
  const QList<QListWidgetItem*> selected = file_list_box1_->selectedItems();
  if (selected.isEmpty()) {
    tool_button_print_->setEnabled(false);
    tool_button_print_setup_->setEnabled(false);
    return;
  }
  const QString path = selected.first()->data(kLocalRole).toString();
  // A file that has gone since the list was filled changes nothing in the view.
  if (!QFileInfo(path).isFile()) return;

  // The box shrinks to one pixel in the view's corner before loading and stays that way when the
  // load fails.
  image1_->setGeometry(QRect(bevel1_->contentsRect().topLeft(), QSize(1, 1)));
  QImage loaded;
  QString error;
  if (!LoadPicture(path, &loaded, &error)) {
    // The empty picture makes Image1MouseDown do nothing and ToolButton_PrintClick answer with a
    // notice.
    picture_ = QImage();
    image1_->SetPicture(picture_);
    Notify(error);
    return;
  }
  picture_ = loaded;
  image1_->SetPicture(picture_);
  tool_button_print_->setEnabled(true);
  tool_button_print_setup_->setEnabled(true);
  ShowImage(ShownSize({picture_.width(), picture_.height()}, ViewSize()));
}

// The left button enlarges and the others shrink, each step starting from the size now on show.
// When ZoomIn has no larger size to give, the view stays as it is.
void TForm_Tindle::Image1MouseDown(Qt::MouseButton button) {
  if (picture_.isNull()) return;
  const Size picture{picture_.width(), picture_.height()};
  const Size image = ImageRect().size();
  if (button == Qt::LeftButton) {
    if (std::optional<Size> larger = ZoomIn(image, picture, ViewSize())) ShowImage(*larger);
    return;
  }
  ShowImage(ZoomOut(image, picture, ViewSize()));
}

void TForm_Tindle::Bevel1Resize() {
  // on_resize is connected before image1_ is created, hence the test. The size goes back in
  // unchanged, so the zoom stays and only the position is worked out anew.
  if (image1_) ShowImage(ImageRect().size());
}

void TForm_Tindle::ToolButton_PrintSetupClick() {
  // The dialog works on printer_ itself, so ToolButton_PrintClick later prints with whatever was
  // accepted here.
  QPrintDialog dialog(&printer_, this);
  dialog.setObjectName(QStringLiteral("PrinterSetupDialog1"));
  dialog.setWindowTitle(tr("Printer set-up"));
  // The set-up only chooses the printer and its settings; printing is the
  // print button's.
  if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok)) ok->setText(tr("OK"));
  dialog.exec();
}

// Printing to a file counts as a printer and needs no name; otherwise the native format must have
// a printer name.
bool TForm_Tindle::HasPrinter() const {
  if (!printer_.outputFileName().isEmpty()) return true;
  return printer_.outputFormat() == QPrinter::NativeFormat && !printer_.printerName().isEmpty();
}

void TForm_Tindle::ToolButton_PrintClick() {
  if (picture_.isNull() || picture_.width() <= 0 || picture_.height() <= 0) {
    Notify(tr("There is no picture to print."));
    return;
  }
  // The page is in printer pixels, and so are the sizes handed to the print form and the rectangle
  // drawn at the end.
  const Size page{printer_.width(), printer_.height()};
  if (!HasPrinter() || IsEmpty(page)) {
    Notify(tr("No printer is set up. Choose one with the printer set-up button."));
    return;
  }
  // The last argument is the form's own resolution, that of the screen; the two before it are the
  // printer's.
  const Size physical = PhysicalSize({picture_.width(), picture_.height()}, printer_.logicalDpiX(),
                                     printer_.logicalDpiY(), logicalDpiX());
  form_print_->SetPicture(picture_);
  form_print_->SetPage(page.width, page.height, physical.width, physical.height);
  // Leaving the preview any other way than by accepting it ends here, before a print job is begun.
  if (form_print_->exec() != QDialog::Accepted) return;
  Size print;
  form_print_->GetPrintSize(&print.width, &print.height);
  const Rect r = PrintRect(page, print);

  QPainter painter;
  if (!painter.begin(&printer_)) {
    Notify(tr("The print job could not be started."));
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // drawImage scales the picture to the rectangle, which is why smooth scaling is switched on
  // first.
  painter.drawImage(QRect(r.left, r.top, r.width, r.height), picture_);
  painter.end();
}

void TForm_Tindle::ToolButton3Click() { close(); }

void TForm_Tindle::WMShowInstance() {
  if (isMinimized()) {
    showNormal();
    return;
  }
  // Topmost and back again brings the window to the front without moving it.
  const QRect keep = geometry();
  // Changing a window flag hides a visible window in Qt, so show() has to follow each change.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  show();
  setWindowFlag(Qt::WindowStaysOnTopHint, false);
  // Hiding and showing may let the window manager place the window anew; the geometry saved at the
  // start puts it back.
  setGeometry(keep);
  show();
  raise();
  activateWindow();
}

void TForm_Tindle::Notify(const QString& text) {
  // Not modal: the box must not stop the form's own event handling.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tindle"), text, QMessageBox::Ok, this);
  // show() returns at once, so the box must outlive this call: it lives on the heap and deletes
  // itself when closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

}  // namespace tindle
