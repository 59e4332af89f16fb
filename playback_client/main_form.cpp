// The main form's life: creation, showing, closing, its timers and messages,
// and the handlers of channels, calendar, views, quality and mode.
#include "main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimeEdit>
#include <QTreeWidget>

#include "form_widgets.h"
#include "platform/drives.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/window.h"
#include "sink_targets.h"
#include "video_panel.h"
#include "window_channel.h"

namespace lumora {
namespace {

const QColor kLabelSelected(160, 220, 160);
const QColor kLabelUnselected(153, 177, 255);
constexpr int kMaxViewCounts[] = {4, 9, 16};

QString LabelStyle(const QColor& c, bool opaque) {
  return QStringLiteral("QLabel{background:%1;color:white;font-weight:bold;font-size:12pt;}")
      .arg(opaque ? c.name() : QStringLiteral("transparent"));
}

bool LabelSelected(const QLabel* label) { return label->property("selected").toBool(); }

SinkTargets<TMainForm>& Forms() {
  static SinkTargets<TMainForm> forms;
  return forms;
}

}  // namespace

TMainForm::TMainForm(FormDeps deps) : deps_(std::move(deps)), player_(deps_.player), tcp_(deps_.tcp) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setWindowTitle(QStringLiteral("Lumora"));
  FormCreate();
}

TMainForm::~TMainForm() {
  if (!closed_) FormClose();
  Forms().Remove(sink_id_);
  DestroyWindow(window_);
}

void TMainForm::FormCreate() {
  screen_ = deps_.screen.isEmpty() ? QGuiApplication::primaryScreen()->size() : deps_.screen;
  resize(screen_);
  RECT rect{0, 0, screen_.width(), screen_.height()};
  sink_id_ = Forms().Add(this);
  window_ = DvrCreateWindow(kMainWindowClass, "Lumora", &rect, TRUE, &TMainForm::WindowSink, sink_id_);
  player_->Init();

  snapshot_folder_ = LoadPhotoPath();
  LoadLanguage(&language_, deps_.language_override);
  char windows[260];
  GetWindowsDirectory(windows, sizeof(windows));
  windows_folder_ = windows;

  layout_ = ScaleLayout(screen_.width(), screen_.height());
  setStyleSheet(QStringLiteral(
      "QWidget#MainForm{background:#2d557c;}"
      "QWidget#RightPanel{background:#35618a;}"
      "QLabel{color:white;}"
      "QCheckBox{color:white;}"
      "QPushButton{background:#d8baa6;border:1px solid #6b4f3c;border-radius:3px;padding:2px;color:#1a1a1a;}"
      "QPushButton:checked{background:#a0dca0;}"
      "QPushButton:disabled{color:#888;}"
      "QGroupBox{color:white;border:1px solid #d8baa6;margin-top:14px;}"
      "QGroupBox::title{subcontrol-origin:margin;left:6px;}"
      "QTreeWidget{background:#f4efe9;}"));

  panel_floor_ = new QWidget(this);
  panel_floor_->setObjectName(QStringLiteral("PanelFloor"));
  panel_floor_->setStyleSheet(QStringLiteral("QWidget#PanelFloor{background:#0c1a26;}"));
  panel_floor_->setAttribute(Qt::WA_StyledBackground);
  const Rect& va = layout_.video_area;
  panel_floor_->setGeometry(va.x, va.y, va.w, va.h);

  selection_frame_ = new QLabel(panel_floor_);
  selection_frame_->setObjectName(QStringLiteral("SelectionFrame"));
  selection_frame_->setStyleSheet(QStringLiteral("background:lime;"));
  selection_frame_->hide();

  for (int p = 0; p < kPorts; ++p) {
    auto* panel = new VideoPanel(p, panel_floor_);
    panel->on_click = [this](int port) { VideoFrameClick(port); };
    panel->on_double_click = [this](int port) { VideoFrameDblClick(port); };
    panel->on_right_click = [this](int port) { VideoFrameRightClick(port); };
    ports_[size_t(p)] = PortState{};
    ports_[size_t(p)].panel = panel;
  }

  BuildRightPanel();
  BuildBottomArea();

  drives_ = GetRecordDrives();
  global_date_ = calendar_date_ = QDate::currentDate();
  lab_time_->setText(QStringLiteral("00:00:00"));
  zoom_slot_ = -1;
  mode_ = PlayMode::kTimeLine;
  time_from_->setTime(QTime(0, 0, 0));
  time_to_->setTime(QTime(23, 59, 59));

  state_grid_->SetCell(0, 0, QStringLiteral("00:00--24:00"));
  for (int c = 1; c < StateGridView::kColumns; ++c)
    state_grid_->SetCell(0, c, QStringLiteral("%1--%2").arg(2 * c - 2, 2, 10, QLatin1Char('0')).arg(2 * c, 2, 10, QLatin1Char('0')));

  QualityWalk::FormView view;
  view.visible = [this](int p) { return ports_[size_t(p)].panel->isVisibleTo(panel_floor_); };
  view.halted = [this] { return enlarged_ != 0 || !isVisible(); };
  view.selected_port = [this] { return selected_port_; };
  view.view_count = [this] { return view_count_; };
  view.speed_steps = [this] { return time_line_speed_steps_; };
  quality_walk_ = std::make_unique<QualityWalk>(player_, std::move(view), this);

  seek_timer1_.setInterval(1000);
  seek_timer2_.setInterval(500);
  timer2_.setInterval(500);
  connect(&timer2_, &QTimer::timeout, this, [this] { Timer2Timer(); });
  seek_timer1_.start();
  seek_timer2_.start();
  timer2_.start();

  tcp_->SetReceiveCallback(&TMainForm::TransferReceived);
  tcp_->SetCustomReceiveCallback(&TMainForm::CustomReceived);
}

// Remote playback and the remote search take these frames over; until they
// do, what arrives is not kept.
void __stdcall TMainForm::TransferReceived(DWORD, const BYTE*, DWORD) {}
void __stdcall TMainForm::CustomReceived(DWORD, const BYTE*, DWORD) {}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The quality timer rests while the form is hidden.
  if (!closed_ && !timer2_.isActive()) timer2_.start();
  if (shown_once_) return;
  shown_once_ = true;
  FormShow();
}

void TMainForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  quality_walk_->Stop();
}

void TMainForm::FormShow() {
  if (language_.from_file) ApplyLanguageFont();
  ApplyLanguageTexts();
  settings_ = LoadSettings();
  ApplySettings(settings_);
  picture_size_class_ = LoadPictureSizeClass();
  if (settings_.client_mode) {
    cmb_server_->hide();
    panel_local_server_->show();
    mode_buttons_[0]->hide();
    mode_buttons_[1]->hide();
    SwitchMode(PlayMode::kFileList);
  } else {
    SwitchMode(PlayMode::kTimeLine);
  }
  MarkRecordedDays();
}

void TMainForm::ApplySettings(const Settings& s) {
  cmb_server_->clear();
  for (const std::string& a : s.servers) cmb_server_->addItem(QString::fromStdString(a));
  cmb_center_->clear();
  for (const std::string& a : s.centers) cmb_center_->addItem(QString::fromStdString(a));
  cmb_server_->setCurrentText(QString());
  cmb_center_->setCurrentText(QString());
  panel_remote_play_->setVisible(s.client_mode);
  panel_atm_->setVisible(s.atm);
  btn_backup_->setVisible(s.backup);
  if (s.max_view_index >= 0 && s.max_view_index < 3) cmb_max_view_sel_->setCurrentIndex(s.max_view_index);
  CmbMaxViewSelChange();
  panel_time_mode_->setVisible(s.set_color && mode_ == PlayMode::kTimeLine);
  std::lock_guard<std::mutex> guard(overlay_lock_);
  overlay_flags_[0] = s.overlay;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (!closed_) FormClose();
  event->accept();
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) day_grid_->setFocus();
  QWidget::keyPressEvent(event);
}

void TMainForm::FormClose() {
  closed_ = true;
  seek_timer1_.stop();
  seek_timer2_.stop();
  timer2_.stop();
  quality_walk_->Stop();
  SaveSettings();
  if (search_connection_) {
    tcp_->Disconnect(search_connection_);
    search_connection_ = 0;
  }
  for (PortState& p : ports_)
    if (p.transfer && tcp_->StopGetRemoteFile(p.transfer)) p.transfer = 0;
  // Remote ports' play threads are stopped and joined here, before their
  // streams close, once remote playback exists.
  if (mode_ == PlayMode::kFileList) {
    for (int p = 0; p < kPorts; ++p) ClosePort(p);
  } else {
    StopAllPorts();
  }
  for (int p = 0; p < kPorts; ++p) player_->RegisterDrawFun(p, nullptr, nullptr);
  player_->Free();
  PostToWindowClass(QString::fromLatin1(kRecorderWindowClass), kWmPlayerClosed, 0, 0);
}

void TMainForm::SaveSettings() {
  MakeSettingsWritable();
  struct Box {
    QComboBox* box;
    std::vector<std::string>* list;
    const char* section;
  };
  const Box boxes[] = {{cmb_server_, &settings_.servers, kServerSection},
                       {cmb_center_, &settings_.centers, kCenterSection}};
  for (const Box& b : boxes) {
    const std::string text = b.box->currentText().trimmed().toStdString();
    if (text.empty()) continue;
    *b.list = RememberAddress(*b.list, text);
    b.box->clear();
    for (const std::string& a : *b.list) b.box->addItem(QString::fromStdString(a));
    b.box->setCurrentText(QString::fromStdString(text));
    WriteAddressSection(b.section, *b.list);
  }
  WriteMaxView(cmb_max_view_sel_->currentIndex());
}

void WINAPI TMainForm::WindowSink(HWND, UINT message, WPARAM wparam, LPARAM lparam, void* user) {
  Forms().With(user, [&](TMainForm* form) {
    QMetaObject::invokeMethod(
        form, [form, message, wparam, lparam] { form->OnWindowMessage(message, wparam, lparam); },
        Qt::QueuedConnection);
  });
}

void TMainForm::OnWindowMessage(UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case kWmShowInstance: WMShowInstance(); break;
    case kWmLanguageChanged: WMLanguageChanged(uint32_t(wparam)); break;
    case kWmPortEnd:
      // The end of a file: the play controls take it over.
      break;
    default: break;
  }
}

void TMainForm::WMShowInstance() {
  if (isMinimized()) {
    showNormal();
    showMaximized();
  } else {
    raise();
    activateWindow();
  }
}

void TMainForm::WMLanguageChanged(uint32_t language_id) {
  if (language_id == 0) return;
  LoadLanguage(&language_, std::to_string(language_id));
  ApplyLanguageTexts();
}

void TMainForm::ShowMessage(int text_key) {
  const std::string text = language_.table.Text(text_key);
  lab_message_->setText(QString::fromStdString(text));
  MessageBox(window_, text.c_str(), "Lumora", MB_OK | MB_ICONINFORMATION);
}

bool TMainForm::AnyChannel() const {
  for (const PortState& p : ports_)
    if (p.channel) return true;
  return false;
}

// --- channel selection ---------------------------------------------------

void TMainForm::labChnClick(int label) {
  if (label < 0 || label >= kChannelLabelCount) return;
  ClickLabel* l = channel_labels_[size_t(label)];
  const bool selected = !LabelSelected(l);
  l->setProperty("selected", selected);
  l->setStyleSheet(LabelStyle(selected ? kLabelSelected : kLabelUnselected, true));
  for (int p = 0; p < kPorts; ++p) {
    PortState& port = ports_[size_t(p)];
    if (port.channel == label + 1) {
      ReleasePortChannel(p);
      break;
    }
    if (port.channel == 0 && selected) {
      port.channel = label + 1;
      ++view_count_;
      state_grid_->SetCell(p + 1, 0, QStringLiteral("CH-") + l->text());
      if (label == selected_port_) selected_port_ = p;
      break;
    }
  }
  SetChannelLabelStates();
  MarkRecordedDays();
  ArrangeViews();
  if (mode_ == PlayMode::kTimeLine && !AnyChannel()) StopAllPorts();
}

void TMainForm::ReleasePortChannel(int p) {
  ClosePort(p);
  PortState& port = ports_[size_t(p)];
  port.channel = 0;
  port.file = TFileInfo{};
  SyncOverlayPort(p);
  --view_count_;
  state_grid_->SetCell(p + 1, 0, QString());
}

void TMainForm::SetChannelLabelStates() {
  const bool room = view_count_ < max_view_count_;
  for (ClickLabel* l : channel_labels_) {
    if (LabelSelected(l)) continue;
    l->setEnabled(room);
    l->setStyleSheet(LabelStyle(kLabelUnselected, room));
  }
}

void TMainForm::CmbMaxViewSelChange() {
  const int index = cmb_max_view_sel_->currentIndex();
  if (index < 0 || index > 2) return;
  const int count = kMaxViewCounts[index];
  if (count == max_view_count_) return;
  max_view_count_ = count;
  if (view_count_ > 0) {
    if (mode_ == PlayMode::kFileList) {
      for (int p = 0; p < kPorts; ++p) ClosePort(p);
    } else {
      StopAllPorts();
    }
  }
  for (ClickLabel* l : channel_labels_) {
    l->setProperty("selected", false);
    l->setEnabled(true);
    l->setStyleSheet(LabelStyle(kLabelUnselected, true));
  }
  for (int p = 0; p < kPorts; ++p) {
    ports_[size_t(p)].channel = 0;
    ports_[size_t(p)].file = TFileInfo{};
    SyncOverlayPort(p);
    state_grid_->SetCell(p + 1, 0, QString());
  }
  view_count_ = 0;
  ArrangeViews();
}

// --- calendar ------------------------------------------------------------

void TMainForm::MarkRecordedDays() {
  const std::string video_files = VideoFilesPath();
  lab_month_->setText(calendar_date_.toString(QStringLiteral("yyyy-MM")));
  lumora::MarkRecordedDays(&day_grid_->cells, calendar_date_, [&](const QDate& day) {
    for (char drive : drives_)
      for (const PortState& p : ports_)
        if (p.channel >= 1 && p.channel <= kMaxChannels &&
            dvr::DirectoryExists(dvr::ResolvePath(RecordFolder(drive, video_files, day, p.channel))))
          return true;
    return false;
  });
  day_grid_->update();
}

const DayGridCells& TMainForm::day_cells() const { return day_grid_->cells; }

void TMainForm::SetGlobalDate(const QDate& date) {
  if (date == global_date_) return;
  global_date_ = date;
  if (mode_ == PlayMode::kTimeLine) StopAllPorts();
}

void TMainForm::DayGridClick(int day) {
  day_grid_->cells.selected_day = day;
  SetGlobalDate(PickedDate(calendar_date_, day));
  day_grid_->update();
}

void TMainForm::DatePickerMonthChange(int months) {
  calendar_date_ = calendar_date_.addMonths(months);
  MarkRecordedDays();
  SetGlobalDate(PickedDate(calendar_date_, day_grid_->cells.selected_day));
}

// --- views ---------------------------------------------------------------

void TMainForm::PlacePanel(int p, const Rect& r) {
  ports_[size_t(p)].panel->setGeometry(r.x, r.y, r.w, r.h);
  SyncOverlayPort(p);
}

void TMainForm::ArrangeViews() {
  enlarged_ = 0;
  const int w = panel_floor_->width(), h = panel_floor_->height();
  int a = 0;
  for (int p = 0; p < kPorts; ++p) {
    PortState& port = ports_[size_t(p)];
    if (port.channel == 0) {
      port.panel->hide();
      continue;
    }
    const ViewPlacement place = PlaceView(w, h, view_count_, picture_size_class_, a++);
    PlacePanel(p, place.rect);
    player_->SetPicQuality(p, place.quality);
    port.panel->show();
  }
  SelectPort();
  for (int p = 0; p < kPorts; ++p) {
    PortState& port = ports_[size_t(p)];
    if (!port.panel->isVisibleTo(panel_floor_)) continue;
    player_->Pause(p, false);
    player_->RefreshPlay(p);
    port.playing = true;
  }
}

void TMainForm::SelectPort() {
  if (ports_[size_t(selected_port_)].channel == 0) {
    for (int p = 0; p < kPorts; ++p)
      if (ports_[size_t(p)].channel) {
        selected_port_ = p;
        break;
      }
  }
  const PortState& sel = ports_[size_t(selected_port_)];
  if (sel.channel) {
    const QRect g = sel.panel->geometry().adjusted(-1, -1, 1, 1);
    selection_frame_->setGeometry(g);
    selection_frame_->show();
    selection_frame_->stackUnder(sel.panel);
  } else {
    selection_frame_->hide();
  }
  player_->StopSound();
  if (sel.open) player_->PlaySound(selected_port_);
}

void TMainForm::VideoFrameClick(int port) {
  if (port == selected_port_) return;
  selected_port_ = port;
  SelectPort();
}

void TMainForm::VideoFrameDblClick(int port) {
  selected_port_ = port;
  // The time-line clock must not move the ports while they change place.
  seek_timer1_.stop();
  const int w = panel_floor_->width(), h = panel_floor_->height();
  for (int p = 0; p < kPorts; ++p)
    if (p != port) ports_[size_t(p)].panel->hide();
  const EnlargeStep step = NextEnlargeStep(w, h, picture_size_class_, enlarged_);
  enlarged_ = step.next_state;
  if (enlarged_ != 0) {
    if (!step.keep) PlacePanel(port, step.rect);
    ports_[size_t(port)].panel->show();
    SelectPort();
    player_->SetPicQuality(port, time_line_speed_steps_ > 0 ? 4 : 6);
    for (int p = 0; p < kPorts; ++p) {
      PortState& other = ports_[size_t(p)];
      if (p == port || !other.open || !other.playing) continue;
      player_->Pause(p, true);
      other.playing = false;
    }
    quality_walk_->Stop();
  } else {
    ArrangeViews();
  }
  seek_timer1_.start();
}

void TMainForm::VideoFrameRightClick(int) {
  full_screen_ = !full_screen_;
  if (full_screen_) {
    panel_floor_->setGeometry(0, 0, width(), height());
    panel_floor_->raise();
    group_box_file_list_->hide();
  } else {
    const Rect n = NormalVideoArea(screen_.width(), screen_.height());
    panel_floor_->setGeometry(n.x, n.y, n.w, n.h);
  }
  if (enlarged_ == 0) {
    ArrangeViews();
  } else {
    PlacePanel(selected_port_, EnlargedRect(panel_floor_->width(), panel_floor_->height(), enlarged_));
    SelectPort();
  }
}

void TMainForm::Timer2Timer() {
  timer2_.stop();
  quality_walk_->Tick();
  if (isVisible() && !closed_) timer2_.start();
}

// --- mode ----------------------------------------------------------------

void TMainForm::SwitchMode(PlayMode mode) {
  StopAllPorts();
  mode_ = mode;
  const bool time_line = mode == PlayMode::kTimeLine;
  state_grid_area_->setVisible(time_line);
  panel_point_->setVisible(time_line);
  lab_time_->setVisible(time_line);
  for (QLabel* l : legend_labels_) l->setVisible(time_line);
  panel_time_mode_->setVisible(time_line && settings_.set_color);
  panel_list_mode_->setVisible(!time_line);
  big_play_->setVisible(time_line);
  time_line_panel_->setVisible(!time_line);
  lab_file_time_->setVisible(!time_line);
  btn_open_file_->setVisible(!time_line && settings_.open_file_mode);
  panel_file_mode_set_color_->setVisible(!time_line && settings_.set_color);
  if (time_line) group_box_file_list_->hide();
  else zoom_slot_ = -1;
  mode_buttons_[0]->setChecked(time_line);
  mode_buttons_[1]->setChecked(!time_line);
}

void TMainForm::ButtonsBarModeChange(PlayMode mode) { SwitchMode(mode); }

// --- bank panel ----------------------------------------------------------

void TMainForm::CheckBankSubClick(int field, bool checked) {
  if (field < 1 || field > kBankFields) return;
  std::lock_guard<std::mutex> guard(overlay_lock_);
  overlay_flags_[field] = checked;
}

std::vector<BankFilter> TMainForm::CheckedBankFilters() const {
  std::vector<BankFilter> filters;
  for (int n = 1; n <= kBankFields; ++n) {
    if (!check_bank_[n]->isChecked()) continue;
    BankFilter f;
    f.field = n;
    if (n == kBankAmountField) {
      f.amount = edit_bank_amount_->value();
      f.comparator = combo_bank_comparator_->currentIndex();
    } else {
      f.pattern = edit_bank_[n]->text().toStdString();
    }
    filters.push_back(std::move(f));
  }
  return filters;
}

void TMainForm::SyncOverlayPort(int p) {
  std::lock_guard<std::mutex> guard(overlay_lock_);
  OverlayPort& o = overlay_ports_[size_t(p)];
  const PortState& port = ports_[size_t(p)];
  o.path = port.file.server.empty() ? port.file.path : std::string();
  o.width = port.panel->width();
  o.height = port.panel->height();
}

void CALLBACK TMainForm::DrawCallback(LONG port, HDC dc, void* user) {
  if (port < 0 || port >= kPorts) return;
  std::vector<OverlayLine> lines;
  int height = 0;
  Forms().With(user, [&](TMainForm* form) {
    std::lock_guard<std::mutex> guard(form->overlay_lock_);
    const OverlayPort& o = form->overlay_ports_[size_t(port)];
    if (o.path.empty()) return;
    lines = OverlayLines(o.path, form->overlay_flags_, o.width, o.height);
    height = o.height;
  });
  DrawOverlay(dc, lines, height);
}

}  // namespace lumora
