// The print-size dialog: the page as an outline with the picture placed on
// it, the scale choices and OK / Cancel. It is created once with the main
// form and shown modally for every print; each showing starts again at
// scale "1". The print size is read back from the preview's size.
#pragma once

#include <QButtonGroup>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>

#include "geometry.h"
#include "picture_box.h"

namespace tindle {

class TForm_Print : public QDialog {
 public:
  explicit TForm_Print(QWidget* parent = nullptr);

  // Page and print sizes in printer dots; called before the dialog is shown.
  void SetPage(int page_width, int page_height, int print_width, int print_height);
  void SetPicture(const QImage& picture);
  void GetPrintSize(int* print_width, int* print_height) const;

  // Chooses a scale item as a click on it does.
  void ChooseScale(int item);
  int ChosenScale() const;

  Rect OutlineRect() const;
  Rect PreviewRect() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FormShow();
  void RadioGroup_SizeClick();

  QFrame* shape1_;
  PictureBox* image1_;
  QGroupBox* radio_group_size_;
  QButtonGroup* size_buttons_;
  QPushButton* bit_btn1_;
  QPushButton* bit_btn2_;

  Size page_;
  Size print_;
  Size base_;
};

}  // namespace tindle
