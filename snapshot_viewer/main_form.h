// The picture browser's main form: toolbar (drive box, printer set-up, print,
// exit), the folder and file lists on the left and the view on the right,
// which shows the selected picture fitted into it and zooms it by mouse
// clicks. Printing goes through the print-size dialog at the picture's
// physical size.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QListWidget>
#include <QPrinter>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <optional>

#include "folder_lists.h"
#include "geometry.h"
#include "picture_box.h"
#include "print_form.h"

namespace tindle {

// The lowered panel of the view; tells the form when its size changes.
class ViewPanel : public QFrame {
 public:
  explicit ViewPanel(QWidget* parent) : QFrame(parent) {}
  std::function<void()> on_resize;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class TForm_Tindle : public QWidget {
 public:
  explicit TForm_Tindle(QWidget* parent = nullptr);

  // Event handlers.
  void FormCreate();
  void FileListBox1Change();
  void Image1MouseDown(Qt::MouseButton button);
  void Bevel1Resize();
  void ToolButton_PrintSetupClick();
  void ToolButton_PrintClick();
  void ToolButton3Click();
  void WMShowInstance();

  // Opens a folder (a local folder below a mapped drive) in the lists.
  bool OpenFolder(const QString& local);
  // Selects a file of the file list by name; false when it is not listed.
  bool SelectFile(const QString& name);
  std::optional<FolderPlace> folder() const { return folder_; }

  QPrinter* printer() { return &printer_; }
  TForm_Print* print_form() { return form_print_; }
  const QImage& picture() const { return picture_; }
  // The view's size and the image control's place in it.
  Size ViewSize() const;
  Rect ImageRect() const;

 private:
  void BuildToolBar();
  void BuildLists();
  void FillDrives();
  void FillFolderList();
  void FillFileList();
  void ShowImage(Size size);
  void Notify(const QString& text);
  bool HasPrinter() const;

  QToolBar* tool_bar1_;
  QComboBox* drive_combo_box1_;
  QToolButton* tool_button_print_setup_;
  QToolButton* tool_button_print_;
  QToolButton* tool_button3_;
  QWidget* panel1_;
  QSplitter* splitter1_;
  QTreeWidget* directory_list_box1_;
  QListWidget* file_list_box1_;
  ViewPanel* bevel1_;
  PictureBox* image1_;
  TForm_Print* form_print_;

  QPrinter printer_;
  QImage picture_;
  std::optional<FolderPlace> folder_;
};

}  // namespace tindle
