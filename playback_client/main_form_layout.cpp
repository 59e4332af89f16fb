// The main form's controls and their places: the scaled figures of
// ScaleLayout for the video area, state grid, channel labels and play
// button, fixed design places for the rest.
#include "main_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QTreeWidget>

#include "form_widgets.h"

namespace lumora {
namespace {

// Builds the form's widgets in two passes, the right panel and then the bottom area, taking
// rectangles from layout_ and wiring signals to the form's handlers as it goes. Small factories
// give each widget a Qt parent, which owns and deletes it, and an object name, by which
// ApplyLanguageTexts later finds it. Widgets that other methods use are also kept in members.
// BuildRightPanel has to run before BuildBottomArea, because the second pass connects
// btn_file_list_show_, which the first one creates.
template <typename W, typename... Args>
W* Make(QWidget* parent, const char* name, Args&&... args) {
  // The parent goes last because Qt widget constructors take it after their own arguments, as in
  // QLabel(text, parent).
  W* w = new W(std::forward<Args>(args)..., parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect place) {
  QLabel* l = Make<QLabel>(parent, name, QString::fromUtf8(text));
  l->setGeometry(place);
  return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, QRect place) {
  QPushButton* b = Make<QPushButton>(parent, name, QString::fromUtf8(text));
  b->setGeometry(place);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Items go in before the caller can connect anything, so filling the list calls no handler. An
// empty list leaves the current index at -1, which readers of the index have to allow for.
QComboBox* MakeCombo(QWidget* parent, const char* name, std::initializer_list<const char*> items, QRect place,
                     bool editable = false) {
  QComboBox* c = Make<QComboBox>(parent, name);
  for (const char* item : items) c->addItem(QString::fromUtf8(item));
  c->setEditable(editable);
  c->setGeometry(place);
  return c;
}

// The play controls under the video area, as design placeholders for the
// play-control handlers.
struct PlayButton {
  const char* name;
  const char* text;
};
// The order here is the order on screen from left to right. Thirteen entries at 38 pixels each
// take 494 pixels, and the speed labels follow after them.
constexpr PlayButton kPlayButtons[] = {
    {"BtnPlay", "▶"},      {"BtnPause", "❚❚"},    {"BtnStop", "■"},        {"BtnFrameBack", "◀|"},
    {"BtnFrameFront", "|▶"}, {"BtnSlow", "◀◀"},     {"BtnFast", "▶▶"},       {"BtnAutoFrameBack", "◀"},
    {"GrabPicture", "◉"},  {"BtnOpenFile", "…"},  {"BtnAudio", "♪"},       {"BtnPrev", "|◀"},
    {"BtnNext", "▶|"},
};

struct BankBox {
  const char* check_name;
  const char* caption;
  const char* edit_name;  // nullptr: the amount's numeric edit
};
// Entry n - 1 belongs to bank field n, so the order must follow the field numbers. Field 3 has no
// line edit, and BuildRightPanel gives it a spin box and a comparator instead.
constexpr BankBox kBankBoxes[kBankFields] = {
    {"CheckBankSub1", "帐户（借方）", "EditBankSub1"}, {"CheckBankSub2", "帐户（贷方）", "EditBankSub2"},
    {"CheckBankSub3", "金额", nullptr},               {"CheckBankSub4", "经办柜员", "EditBankSub4"},
    {"CheckBankSub5", "交易码", "EditBankSub5"},       {"CheckBankSub6", "终端号", "EditBankSub6"},
};

struct Legend {
  const char* name;
  const char* text;
  const char* colour;
};
// Entries come in pairs, a swatch with a colour and then a caption with a null colour. The null
// decides both the width and the style in BuildBottomArea, so a caption must not be given a
// colour.
constexpr Legend kLegends[] = {
    {"LabAutoRec", "", "#3c8cdc"},   {"LabAutoRec2", "自动", nullptr},
    {"LabAlarmRec", "", "#dc3c3c"},  {"LabAlarmRec2", "报警", nullptr},
    {"LabManualRec", "", "#3cdc6e"}, {"LabManualRec2", "手动", nullptr},
    {"LabEventRec", "", "#dcc83c"},  {"LabEventRec2", "事件", nullptr},
};

}  // namespace

// Children are placed relative to right_panel_, not to the form. Handlers are connected with
// `this` as context, so the connections end with the form.
void TMainForm::BuildRightPanel() {
  const Rect& rp = layout_.right_panel;
  right_panel_ = Make<QWidget>(this, "RightPanel");
  right_panel_->setAttribute(Qt::WA_StyledBackground);
  right_panel_->setGeometry(rp.x, rp.y, rp.w, rp.h);
  const int w = rp.w - 10;

  // Buttons bar: the two mode sections.
  mode_buttons_[0] = MakeButton(right_panel_, "ButtonsBarModeTimeLine", "时间轴回放", QRect(5, 5, w / 2 - 2, 24));
  // The halves leave a 4-pixel gap. With w = 190 the first button covers 5 to 98, and the second
  // starts at 102 and ends at 195, which is the right margin.
  mode_buttons_[1] = MakeButton(right_panel_, "ButtonsBarModeFileList", "文件列表回放", QRect(5 + w / 2 + 2, 5, w / 2 - 2, 24));
  for (int i = 0; i < 2; ++i) {
    mode_buttons_[i]->setCheckable(true);
    const PlayMode m = i == 0 ? PlayMode::kTimeLine : PlayMode::kFileList;
    // The mode is captured by value because the lambda outlives the loop. The clicked signal comes
    // from the user's click and not from setChecked, so code can set the checked state without
    // entering ButtonsBarModeChange again.
    connect(mode_buttons_[i], &QPushButton::clicked, this, [this, m] { ButtonsBarModeChange(m); });
  }

  // Month calendar with its day grid.
  QPushButton* prev = MakeButton(right_panel_, "DatePickerPrev", "<", QRect(5, 34, 24, 20));
  QPushButton* next = MakeButton(right_panel_, "DatePickerNext", ">", QRect(5 + w - 24, 34, 24, 20));
  connect(prev, &QPushButton::clicked, this, [this] { DatePickerMonthChange(-1); });
  connect(next, &QPushButton::clicked, this, [this] { DatePickerMonthChange(1); });
  lab_month_ = MakeLabel(right_panel_, "LabMonth", "", QRect(35, 34, w - 60, 20));
  lab_month_->setAlignment(Qt::AlignCenter);
  day_grid_ = Make<DayGridView>(right_panel_, "StringGridDate");
  day_grid_->setGeometry(5, 56, w, 150);
  day_grid_->setFocusPolicy(Qt::StrongFocus);
  day_grid_->on_day = [this](int day) { DayGridClick(day); };

  // Channel labels.
  ex_panel_sel_chn_ = MakeLabel(right_panel_, "ExPanelSelChn", "选择通道", QRect(5, layout_.channel_panel.y - 20, w, 18));
  panel_chn_floor_ = Make<QWidget>(right_panel_, "PanelChnFloor");
  const Rect& cp = layout_.channel_panel;
  panel_chn_floor_->setGeometry(cp.x, cp.y, cp.w, cp.h);
  for (int i = 0; i < kChannelLabelCount; ++i) {
    // The caption is padded to two digits and the object name is not: i = 0 gives "01" and
    // labChn1, i = 11 gives "12" and labChn12. Code that looks a label up by name must use the
    // unpadded form.
    auto* l = Make<ClickLabel>(panel_chn_floor_, "", QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0')));
    l->setObjectName(QStringLiteral("labChn%1").arg(i + 1));
    // These rectangles count from the corner of panel_chn_floor_, since the label is its child.
    const Rect& r = layout_.channel_labels[i];
    l->setGeometry(r.x, r.y, r.w, r.h);
    l->setAlignment(Qt::AlignCenter);
    l->setCursor(Qt::PointingHandCursor);
    l->setProperty("selected", false);
    l->setStyleSheet(QStringLiteral("QLabel{background:#99b1ff;color:white;font-weight:bold;font-size:12pt;}"));
    l->on_click = [this, i] { labChnClick(i); };
    channel_labels_[size_t(i)] = l;
  }

  // From here y is the running top edge for what stands below the channel labels. If the channel
  // panel ends at 300, the view-count row is at 306 and the panels below it are placed from 334.
  int y = cp.y + cp.h + 6;
  MakeLabel(right_panel_, "LabMaxViewSel", "最大画面数", QRect(5, y, 90, 22));
  cmb_max_view_sel_ = MakeCombo(right_panel_, "CmbMaxViewSel", {"4", "9", "16"}, QRect(100, y, 60, 22));
  // Connected after the items are in, so that CmbMaxViewSelChange does not run while the form is
  // still half built.
  connect(cmb_max_view_sel_, &QComboBox::currentIndexChanged, this, [this] { CmbMaxViewSelChange(); });
  y += 28;

  // The search controls (file-list mode).
  panel_list_mode_ = Make<QWidget>(right_panel_, "PanelListMode");
  panel_list_mode_->setGeometry(0, y, rp.w, 150);
  MakeLabel(panel_list_mode_, "LabTimeFrom", "开始时间", QRect(5, 0, 70, 22));
  time_from_ = Make<QTimeEdit>(panel_list_mode_, "DateTimePickerFTime");
  time_from_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  time_from_->setGeometry(80, 0, 90, 22);
  MakeLabel(panel_list_mode_, "LabTimeTo", "结束时间", QRect(5, 26, 70, 22));
  time_to_ = Make<QTimeEdit>(panel_list_mode_, "DateTimePickerTTime");
  time_to_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  time_to_->setGeometry(80, 26, 90, 22);
  MakeLabel(panel_list_mode_, "LabType", "录像类型", QRect(5, 52, 70, 22));
  // SearchLocalFiles takes the index of this list as the record type, with 0 for all types. The
  // order is therefore part of the search, and ApplyLanguageTexts refills the list in the same
  // order.
  cmb_type_ = MakeCombo(panel_list_mode_, "CmbType", {"所有", "手动", "自动", "报警", "事件"}, QRect(80, 52, 90, 22));
  MakeLabel(panel_list_mode_, "LabSelectServer", "服务器", QRect(5, 78, 70, 22));
  cmb_server_ = MakeCombo(panel_list_mode_, "CmbServer", {}, QRect(80, 78, w - 80, 22), true);
  // This panel covers exactly the place of cmb_server_. It is created later, so it lies on top
  // when shown, and its list offers fixed choices where the other one accepts typed text.
  panel_local_server_ = Make<QWidget>(panel_list_mode_, "PanelLocalServer");
  panel_local_server_->setGeometry(80, 78, w - 80, 22);
  cmb_local_server_ = MakeCombo(panel_local_server_, "CmbLocalServer", {}, QRect(0, 0, w - 80, 22));
  panel_local_server_->hide();
  btn_search_ = MakeButton(panel_list_mode_, "BtnSearch", "查询", QRect(5, 106, 80, 26));
  connect(btn_search_, &QPushButton::clicked, this, [this] { BtnSearchClick(); });
  // Its click is connected in BuildBottomArea, because the group box it shows does not exist yet.
  btn_file_list_show_ = MakeButton(panel_list_mode_, "BtnFileListShow", "显示列表", QRect(90, 106, 80, 26));

  // The remote-search panel (client mode).
  panel_remote_play_ = Make<QWidget>(right_panel_, "PanelRomotePlay");
  panel_remote_play_->setGeometry(0, y + 150, rp.w, 56);
  // BtnSearchClick reads both check boxes whether or not this panel is visible, so hiding the
  // panel does not by itself turn a remote search off.
  check_remote_ = Make<QCheckBox>(panel_remote_play_, "CheckRemote", QStringLiteral("远程查询"));
  check_remote_->setGeometry(5, 0, 100, 22);
  check_center_ = Make<QCheckBox>(panel_remote_play_, "CheckCenter", QStringLiteral("存储中心"));
  check_center_->setGeometry(110, 0, 100, 22);
  cmb_center_ = MakeCombo(panel_remote_play_, "CmbCenter", {}, QRect(5, 26, w, 22), true);
  panel_remote_play_->hide();

  // Colour panels: the colour bars belong to the play controls.
  panel_time_mode_ = Make<QWidget>(right_panel_, "PanelTimeMode");
  // The same rectangle as PanelListMode, so the two are alternatives. The list panel is the one
  // left visible here.
  panel_time_mode_->setGeometry(0, y, rp.w, 150);
  panel_time_mode_->hide();
  panel_file_mode_set_color_ = Make<QWidget>(right_panel_, "PanelFileModeSetColor");
  panel_file_mode_set_color_->setGeometry(0, y + 210, rp.w, 100);
  panel_file_mode_set_color_->hide();

  // Bank-field filters.
  panel_atm_ = Make<QWidget>(right_panel_, "PanelATM");
  panel_atm_->setGeometry(0, y + 136, rp.w, 144);
  // The member arrays are indexed by field number from 1, the table from 0. Field 4 reads
  // kBankBoxes[3] and stands at row 72.
  for (int n = 1; n <= kBankFields; ++n) {
    const BankBox& b = kBankBoxes[n - 1];
    const int row = (n - 1) * 24;
    check_bank_[n] = Make<QCheckBox>(panel_atm_, b.check_name, QString::fromUtf8(b.caption));
    check_bank_[n]->setGeometry(5, row, 110, 22);
    // The toggled signal also fires when code changes the box, so CheckBankSubClick follows both
    // the user and the program.
    connect(check_bank_[n], &QCheckBox::toggled, this, [this, n](bool on) { CheckBankSubClick(n, on); });
    // edit_bank_[3] gets no widget here, so code that walks the edits must step over the amount
    // field.
    if (b.edit_name) {
      edit_bank_[n] = Make<QLineEdit>(panel_atm_, b.edit_name);
      edit_bank_[n]->setGeometry(120, row, w - 120, 22);
    }
  }
  edit_bank_amount_ = Make<QDoubleSpinBox>(panel_atm_, "EditBankSub3");
  // A QDoubleSpinBox stops at 99.99 by default and clamps larger values, so the range has to be
  // widened before real amounts can be entered.
  edit_bank_amount_->setRange(-1e12, 1e12);
  edit_bank_amount_->setDecimals(2);
  edit_bank_amount_->setValue(0);
  // Top 48 is the row of field 3, (3 - 1) * 24. The amount ends at w - 70 and leaves 5 pixels
  // before the comparator at w - 65.
  edit_bank_amount_->setGeometry(120, 48, w - 190, 22);
  combo_bank_comparator_ = MakeCombo(panel_atm_, "ComboBoxBankSub3", {"小于", "等于", "大于"}, QRect(w - 65, 48, 70, 22));
  // Index 1 is "equal", the middle one of less, equal and greater.
  combo_bank_comparator_->setCurrentIndex(1);
  panel_atm_->hide();

  // The big play and pause buttons of time-line playback stand where the
  // search controls stand in file-list mode; the exit button at the foot.
  const Rect& bp = layout_.big_play;
  big_play_ = MakeButton(right_panel_, "BtnPlay2", "▶", QRect(bp.x, bp.y, bp.w, bp.h));
  big_play_->setStyleSheet(QStringLiteral("font-size:36pt;"));
  // Shares the rectangle of BtnPlay2 and starts hidden. No member keeps it, so it can be reached
  // only through its object name.
  MakeButton(right_panel_, "BtnPause2", "❚❚", QRect(bp.x, bp.y, bp.w, bp.h))->hide();
  btn_exit_ = MakeButton(right_panel_, "BtnExit", "退出", QRect(rp.w - 70, rp.h - 30, 60, 24));
  connect(btn_exit_, &QPushButton::clicked, this, [this] { close(); });
  // Ends at rp.w - 75, 5 pixels before the exit button.
  lab_message_ = MakeLabel(right_panel_, "LabMessage", "", QRect(5, rp.h - 30, rp.w - 80, 24));
}

// The top-level widgets here are children of the form, so layout_ figures apply to them directly.
void TMainForm::BuildBottomArea() {
  const Rect& g = layout_.state_grid;
  // The grid is taller than its place: the port rows scroll under the head.
  state_grid_area_ = Make<QScrollArea>(this, "StringGridStateArea");
  state_grid_area_->setGeometry(g.x, g.y, g.w, g.h);
  state_grid_area_->setFrameShape(QFrame::NoFrame);
  state_grid_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  state_grid_ = Make<StateGridView>(state_grid_area_, "StringGridState");
  state_grid_->SetGeometryFigures(layout_.grid_first_column, layout_.grid_column, layout_.grid_row);
  // The size must come from the same figures the view has just been given. A first column of 80
  // and columns of 50 make 80 + 12 * 50 = 680 pixels. The scroll area does not resize its widget
  // by default, so this height also decides how far the rows scroll.
  state_grid_->resize(layout_.grid_first_column + 12 * layout_.grid_column, StateGridView::kRows * layout_.grid_row);
  state_grid_area_->setWidget(state_grid_);
  // Created after the grid area as its sibling, so the marker is drawn above the grid.
  panel_point_ = Make<QWidget>(this, "PanelPoint");
  const Rect& pm = layout_.play_marker;
  panel_point_->setGeometry(pm.x, pm.y, pm.w, pm.h);
  panel_point_->setStyleSheet(QStringLiteral("background:yellow;"));

  // The file list sits where the state grid sits in time-line mode.
  group_box_file_list_ = Make<QGroupBox>(this, "GroupBoxFileList", QStringLiteral("录像文件列表"));
  // Starts 6 pixels higher to make room for the title but keeps the grid's bottom edge: g.y = 500
  // and g.h = 120 give a box from 494 to 620.
  group_box_file_list_->setGeometry(g.x, g.y - 6, g.w, g.h + 6);
  list_view_file_ = Make<QTreeWidget>(group_box_file_list_, "ListViewFile");
  list_view_file_->setGeometry(6, 16, g.w - 100, g.h - 14);
  // RefreshFileList fills these five columns by index, so the count and the order of the heads
  // must match what RowTexts delivers.
  list_view_file_->setColumnCount(5);
  list_view_file_->setHeaderLabels({QStringLiteral("通道"), QStringLiteral("类型"), QStringLiteral("开始时间"),
                                    QStringLiteral("结束时间"), QStringLiteral("大小")});
  list_view_file_->setRootIsDecorated(false);
  list_view_file_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_view_file_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A header emits sectionClicked only while its sections are clickable. Qt's own sorting stays
  // off, because the rows are sorted in RefreshFileList.
  list_view_file_->header()->setSectionsClickable(true);
  connect(list_view_file_->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { ListViewFileColumnClick(c); });
  connect(list_view_file_, &QTreeWidget::itemDoubleClicked, this, [this] { ListViewFileDblClick(); });
  MakeLabel(group_box_file_list_, "LabFileListTotal", "文件总数", QRect(g.w - 90, 20, 80, 18));
  lab_list_num_ = MakeLabel(group_box_file_list_, "LabListNum", "0", QRect(g.w - 90, 40, 80, 18));
  btn_file_list_hide_ = MakeButton(group_box_file_list_, "BtnFileListHide", "隐藏列表", QRect(g.w - 90, 62, 80, 22));
  btn_backup_ = MakeButton(group_box_file_list_, "BtnBackup", "备份", QRect(g.w - 90, 86, 80, 22));
  connect(btn_file_list_hide_, &QPushButton::clicked, group_box_file_list_, &QWidget::hide);
  connect(btn_file_list_show_, &QPushButton::clicked, group_box_file_list_, &QWidget::show);
  group_box_file_list_->hide();

  // Legend and clock of time-line mode, play controls below.
  const int y = g.Bottom() + 4;
  int x = g.x;
  for (const Legend& l : kLegends) {
    QLabel* label = MakeLabel(this, l.name, l.text, QRect(x, y, l.colour ? 14 : 36, 14));
    if (l.colour) label->setStyleSheet(QStringLiteral("background:%1;").arg(QString::fromLatin1(l.colour)));
    // A swatch of 14 advances by 18 and a caption of 36 by 40, so each pair takes 58 pixels.
    x += l.colour ? 18 : 40;
    legend_labels_.push_back(label);
  }
  lab_time_ = MakeLabel(this, "LabTime", "00:00:00", QRect(g.Right() - 80, y, 80, 16));
  lab_file_time_ = MakeLabel(this, "LabFileTime", "", QRect(g.Right() - 160, y, 160, 16));
  time_line_panel_ = Make<QWidget>(this, "TimeLinePanel");
  // The 170 pixels left free hold the 160-pixel LabFileTime and a gap of 10.
  time_line_panel_->setGeometry(g.x, y, g.w - 170, 14);
  time_line_panel_->setStyleSheet(QStringLiteral("background:#1a3550;"));
  int bx = g.x;
  const int by = y + 20;
  for (const PlayButton& b : kPlayButtons) {
    QPushButton* button = MakeButton(this, b.name, b.text, QRect(bx, by, 34, 28));
    // The comparison is by text, not by pointer. Only this button is kept in a member; the others
    // are reachable by object name.
    if (QLatin1String(b.name) == QLatin1String("BtnOpenFile")) btn_open_file_ = button;
    bx += 38;
  }
  MakeLabel(this, "LabPlaySpeed", "速度", QRect(bx + 8, by + 6, 40, 16));
  MakeLabel(this, "LabSpeedShow", "正常", QRect(bx + 50, by + 6, 60, 16));
}

}  // namespace lumora
