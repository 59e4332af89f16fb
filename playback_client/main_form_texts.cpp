// Which text of the language file goes where on the main form.
#include "main_form.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTreeWidget>

#include "form_widgets.h"

namespace lumora {
namespace {

// Puts the texts and the font of the loaded language onto the form. A table links each text key to
// a widget's object name and says whether the text is a caption or a tooltip. ApplyLanguageTexts
// walks it, finds each widget by name and lets SetText choose the setter for its class. The
// widgets must have been built before, and a name that is not found is skipped silently.
enum class Slot { kText, kHint };

struct TextPlace {
  int key;
  const char* object;
  Slot slot;
};
constexpr TextPlace kTextPlaces[] = {
    {1001, "LabAutoRec2", Slot::kText},      {1002, "LabAlarmRec2", Slot::kText},
    {1003, "LabManualRec2", Slot::kText},    {1025, "LabEventRec2", Slot::kText},
    {1004, "LabTimeFrom", Slot::kText},      {1005, "LabTimeTo", Slot::kText},
    {1006, "LabType", Slot::kText},          {1007, "CheckRemote", Slot::kText},
    {1008, "CheckCenter", Slot::kText},      {1009, "GroupBoxFileList", Slot::kText},
    {1015, "ButtonsBarModeTimeLine", Slot::kText}, {1016, "ButtonsBarModeFileList", Slot::kText},
    {1017, "ExPanelSelChn", Slot::kText},    {1018, "LabSelectServer", Slot::kText},
    {1019, "BtnExit", Slot::kText},          {1020, "BtnSearch", Slot::kText},
    {1021, "BtnBackup", Slot::kText},        {1022, "LabPlaySpeed", Slot::kText},
    {1023, "LabFileListTotal", Slot::kText}, {1024, "LabMaxViewSel", Slot::kText},
    {1400, "BtnFileListShow", Slot::kText},  {1401, "BtnFileListHide", Slot::kText},
    {3001, "BtnPlay", Slot::kHint},          {3002, "BtnPause", Slot::kHint},
    {3003, "BtnStop", Slot::kHint},          {3004, "BtnFast", Slot::kHint},
    {3005, "BtnSlow", Slot::kHint},          {3006, "BtnFrameFront", Slot::kHint},
    {3007, "BtnFrameBack", Slot::kHint},     {3008, "BtnNext", Slot::kHint},
    {3009, "BtnPrev", Slot::kHint},          {3010, "BtnAudio", Slot::kHint},
    {3011, "GrabPicture", Slot::kHint},      {3012, "BtnOpenFile", Slot::kHint},
    {3014, "BtnAutoFrameBack", Slot::kHint}, {3013, "LabSpeedShow", Slot::kText},
};

// File-list column heads 0 to 4.
constexpr int kColumnHeads[] = {1012, 1013, 1010, 1011, 1014};
constexpr int kWeekdayNames = 1033;  // to 1039, Sunday first

// A caption for a widget that is not a label, button or group box is dropped without a message, so
// a new kind needs its own branch here.
void SetText(QWidget* w, Slot slot, const QString& text) {
  if (slot == Slot::kHint) return w->setToolTip(text);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->setText(text);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->setText(text);
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->setTitle(text);
}

}  // namespace

void TMainForm::ApplyLanguageFont() {
  QFont f = font();
  f.setFamily(QString::fromStdString(language_.font.name));
  // A size of zero or less falls back to 8 points, since Qt rejects such point sizes.
  f.setPointSize(language_.font.size > 0 ? language_.font.size : 8);
  setFont(f);
}

void TMainForm::ApplyLanguageTexts() {
  auto text = [this](int key) { return QString::fromStdString(language_.table.Text(key)); };
  if (!language_.from_file) {
    ApplyBuiltInTexts(&language_);
    return;
  }
  cmb_type_->clear();
  for (int k = 1; k <= 5; ++k) cmb_type_->addItem(text(k));
  // Clearing the list loses the user's choice, so the type goes back to 0, which means all.
  cmb_type_->setCurrentIndex(0);
  for (const TextPlace& p : kTextPlaces)
    if (QWidget* w = findChild<QWidget*>(QString::fromLatin1(p.object))) SetText(w, p.slot, text(p.key));
  QStringList heads;
  for (int k : kColumnHeads) heads << text(k);
  list_view_file_->setHeaderLabels(heads);
  // Day 0 is Sunday with key 1033, day 6 is Saturday with key 1039.
  for (int d = 0; d < 7; ++d) day_grid_->heads[d] = text(kWeekdayNames + d);
  day_grid_->update();
}

}  // namespace lumora
