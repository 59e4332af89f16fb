// The operator's main form: the port table and the form-wide state every
// handler works on, the form's creation, showing and closing, its timers,
// the window messages it takes, and the handlers of channel selection, the
// calendar, the view layout, the quality walk, the mode switch, the local
// search with its file list and the bank panel.
//
// The player and the TCP client are reached only through their interfaces;
// their callbacks run on the libraries' threads and hand their work to the
// window thread by posted messages.
#pragma once

#include <QDate>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "day_grid.h"
#include "language.h"
#include "player.h"
#include "quality_walk.h"
#include "record_files.h"
#include "screen_layout.h"
#include "settings.h"
#include "tcp_client.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimeEdit;
class QTreeWidget;

namespace lumora {

class ClickLabel;
class DayGridView;
class StateGridView;
class VideoPanel;

inline constexpr UINT kWmPortEnd = 0x421;
inline constexpr UINT kWmTransferError = 0x40B;
inline constexpr UINT kWmSearchResult = 0x465;

enum class PlayMode { kTimeLine, kFileList };

// The file on a port.
struct TFileInfo {
  std::string path;
  QDateTime start, end, next_start;
  std::string server;  // empty: a local file
};

struct PortState {
  VideoPanel* panel = nullptr;
  int channel = 0;  // 0 none, else 1 to 36
  TFileInfo file;
  bool open = false;
  bool playing = false;
  bool reverse = false;
  int speed_steps = 0;
  DWORD transfer = 0;
  uint64_t received = 0, total = 0;
  bool transfer_ended = false;
};

struct FormDeps {
  Player* player = nullptr;
  TcpClient* tcp = nullptr;
  std::string language_override;
  QSize screen;  // empty: the primary screen's size
};

class TMainForm : public QWidget {
 public:
  explicit TMainForm(FormDeps deps);
  ~TMainForm() override;

  // --- handlers (public so the buttons, the messages and tests reach them)
  void labChnClick(int label);
  void CmbMaxViewSelChange();
  void ArrangeViews();
  void SelectPort();
  void SwitchMode(PlayMode mode);
  void ButtonsBarModeChange(PlayMode mode);
  void VideoFrameClick(int port);
  void VideoFrameDblClick(int port);
  void VideoFrameRightClick(int port);
  void Timer2Timer();
  void BtnSearchClick();
  void SearchLocalFiles();
  void ListViewFileColumnClick(int column);
  void ListViewFileDblClick();
  void DayGridClick(int day);
  void DatePickerMonthChange(int months);
  void CheckBankSubClick(int field, bool checked);
  void WMShowInstance();
  void WMLanguageChanged(uint32_t language_id);
  void SaveSettings();
  void MarkRecordedDays();

  // --- port control used here; the full set comes with the play controls
  bool OpenPort(int port);
  void ClosePort(int port);
  void StopAllPorts();

  // Posts a window message to the form (any thread).
  HWND window() const { return window_; }

  // --- state, read by tests and the other handlers
  const PortState& port(int i) const { return ports_[size_t(i)]; }
  PlayMode mode() const { return mode_; }
  int view_count() const { return view_count_; }
  int max_view_count() const { return max_view_count_; }
  int selected_port() const { return selected_port_; }
  int enlarged() const { return enlarged_; }
  bool full_screen() const { return full_screen_; }
  int picture_size_class() const { return picture_size_class_; }
  void set_picture_size_class(int c) { picture_size_class_ = c; }
  const QDate& global_date() const { return global_date_; }
  const Language& language() const { return language_; }
  const std::vector<FileRow>& file_rows() const { return rows_; }
  const DayGridCells& day_cells() const;
  const ScreenLayout& layout() const { return layout_; }
  QualityWalk& quality_walk() { return *quality_walk_; }
  QTimer& seek_timer1() { return seek_timer1_; }
  QTimer& seek_timer2() { return seek_timer2_; }
  QTimer& timer2() { return timer2_; }
  QWidget* video_area() const { return panel_floor_; }
  const std::vector<char>& record_drives() const { return drives_; }

  // The overlay's view of a port (the draw callback's thread reads it).
  struct OverlayPort {
    std::string path;
    int width = 0, height = 0;
  };

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void FormCreate();
  void BuildRightPanel();
  void BuildBottomArea();
  void FormShow();
  void FormClose();
  void ApplySettings(const Settings& s);
  void ApplyLanguageFont();
  void ApplyLanguageTexts();
  void OnWindowMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void SetChannelLabelStates();
  void ReleasePortChannel(int port);
  void PlacePanel(int port, const Rect& r);
  void ShowMessage(int text_key);
  void RefreshFileList();
  void SyncOverlayPort(int port);
  void SetGlobalDate(const QDate& date);
  std::vector<BankFilter> CheckedBankFilters() const;
  bool AnyChannel() const;
  static void WINAPI WindowSink(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* user);
  static void CALLBACK DrawCallback(LONG port, HDC dc, void* user);
  static void __stdcall TransferReceived(DWORD transfer, const BYTE* frame, DWORD length);
  static void __stdcall CustomReceived(DWORD connection, const BYTE* payload, DWORD length);

  FormDeps deps_;
  Player* player_;
  TcpClient* tcp_;
  HWND window_ = nullptr;
  void* sink_id_ = nullptr;
  ScreenLayout layout_;
  QSize screen_;
  bool shown_once_ = false;
  bool closed_ = false;

  std::array<PortState, kPorts> ports_;
  PlayMode mode_ = PlayMode::kTimeLine;
  QDate global_date_;
  QDate calendar_date_;
  int time_line_speed_steps_ = 0;
  int selected_port_ = 0;
  int view_count_ = 0;
  int max_view_count_ = 4;
  int enlarged_ = 0;
  bool full_screen_ = false;
  int picture_size_class_ = 0;
  int zoom_slot_ = -1;
  int sort_column_ = 0;
  Settings settings_;
  DWORD search_connection_ = 0;
  std::string search_server_;
  std::string snapshot_folder_;
  std::string windows_folder_;
  std::vector<char> drives_;
  std::vector<FileRow> rows_;
  Language language_;

  mutable std::mutex overlay_lock_;
  std::array<OverlayPort, kPorts> overlay_ports_;
  bool overlay_flags_[7] = {};

  std::unique_ptr<QualityWalk> quality_walk_;
  QTimer seek_timer1_, seek_timer2_, timer2_;

  // Widgets, named as the form names them.
  QWidget* panel_floor_ = nullptr;
  QWidget* right_panel_ = nullptr;
  QLabel* selection_frame_ = nullptr;
  QScrollArea* state_grid_area_ = nullptr;
  StateGridView* state_grid_ = nullptr;
  QWidget* panel_point_ = nullptr;
  QLabel* lab_time_ = nullptr;
  QLabel* lab_file_time_ = nullptr;
  QLabel* lab_message_ = nullptr;
  std::array<ClickLabel*, kChannelLabelCount> channel_labels_{};
  QWidget* panel_chn_floor_ = nullptr;
  QLabel* ex_panel_sel_chn_ = nullptr;
  QPushButton* mode_buttons_[2] = {};
  QLabel* lab_month_ = nullptr;
  DayGridView* day_grid_ = nullptr;
  QComboBox* cmb_max_view_sel_ = nullptr;
  QComboBox* cmb_type_ = nullptr;
  QComboBox* cmb_server_ = nullptr;
  QComboBox* cmb_center_ = nullptr;
  QComboBox* cmb_local_server_ = nullptr;
  QWidget* panel_local_server_ = nullptr;
  QWidget* panel_remote_play_ = nullptr;
  QCheckBox* check_remote_ = nullptr;
  QCheckBox* check_center_ = nullptr;
  QTimeEdit* time_from_ = nullptr;
  QTimeEdit* time_to_ = nullptr;
  QPushButton* btn_search_ = nullptr;
  QPushButton* big_play_ = nullptr;
  QPushButton* btn_exit_ = nullptr;
  QPushButton* btn_backup_ = nullptr;
  QPushButton* btn_open_file_ = nullptr;
  QPushButton* btn_file_list_show_ = nullptr;
  QPushButton* btn_file_list_hide_ = nullptr;
  QGroupBox* group_box_file_list_ = nullptr;
  QTreeWidget* list_view_file_ = nullptr;
  QLabel* lab_list_num_ = nullptr;
  QWidget* panel_list_mode_ = nullptr;
  QWidget* panel_time_mode_ = nullptr;
  QWidget* panel_file_mode_set_color_ = nullptr;
  QWidget* time_line_panel_ = nullptr;
  QWidget* panel_atm_ = nullptr;
  QCheckBox* check_bank_[kBankFields + 1] = {};
  QLineEdit* edit_bank_[kBankFields + 1] = {};
  QDoubleSpinBox* edit_bank_amount_ = nullptr;
  QComboBox* combo_bank_comparator_ = nullptr;
  std::vector<QLabel*> legend_labels_;
  std::vector<QWidget*> caption_widgets_;
};

}  // namespace lumora
