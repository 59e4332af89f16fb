// The search button, the local search over the record drives and the file
// list: its rows, its sort and playing a row.
#include "main_form.h"

#include <QComboBox>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>

#include <algorithm>

#include "video_panel.h"

namespace lumora {

// Turns the form's search settings into a sorted list of record files and plays the row the user
// double-clicks. BtnSearchClick decides between remote and local search; SearchLocalFiles refills
// rows_ from the drives, and RefreshFileList rebuilds the widget from rows_. A column click
// repeats only that last step, so sorting reads no disk. Each row carries its file path as hidden
// data, which the double click hands to a port before OpenPort starts it.
void TMainForm::BtnSearchClick() {
  if (!AnyChannel()) return ShowMessage(6);
  btn_search_->setEnabled(false);
  const bool remote = check_remote_->isChecked() || check_center_->isChecked();
  if (remote) {
    QString server = cmb_server_->currentText().trimmed();
    if (server.isEmpty()) server = cmb_local_server_->currentText().trimmed();
    if (server.isEmpty()) {
      ShowMessage(7);
    } else if (check_center_->isChecked() && cmb_center_->currentText().trimmed().isEmpty()) {
      ShowMessage(8);
    } else {
      SaveSettings();
      // The remote search takes over from here once it exists.
    }
  } else if (settings_.client_mode && cmb_local_server_->currentText().trimmed().isEmpty()) {
    ShowMessage(7);
  } else {
    SearchLocalFiles();
  }
  group_box_file_list_->show();
  btn_search_->setEnabled(true);
}

void TMainForm::SearchLocalFiles() {
  btn_exit_->setEnabled(false);
  // A local search drops any open search connection first. Otherwise a double click would mark the
  // local file with search_server_, and OpenPort refuses files that have a server.
  if (search_connection_) {
    tcp_->Disconnect(search_connection_);
    search_connection_ = 0;
    search_server_.clear();
  }
  LocalSearch search;
  search.range = SearchRange(global_date_, time_from_->time(), time_to_->time());
  search.date = global_date_;
  search.record_type = cmb_type_->currentIndex() < 0 ? 0 : cmb_type_->currentIndex();
  search.bank_filters = CheckedBankFilters();
  search.client_mode = settings_.client_mode;
  // The chosen server's address comes from the server list file; without
  // one, client mode lists nothing.
  if (settings_.client_mode && cmb_local_server_->count() > 0)
    search.client_server = cmb_local_server_->currentText().trimmed().toStdString();
  rows_.clear();
  const std::string video_files = VideoFilesPath();
  for (char drive : drives_) {
    for (const PortState& p : ports_) {
      // Channel 0 marks a port without a channel, so it has no folder to list.
      if (p.channel == 0) continue;
      ListLocalFiles(RecordFolder(drive, video_files, global_date_, p.channel), p.channel, search, &rows_);
      ListLocalFiles(BackupFolder(drive, global_date_, p.channel), p.channel, search, &rows_);
    }
  }
  RefreshFileList();
  btn_exit_->setEnabled(true);
}

void TMainForm::RefreshFileList() {
  std::vector<QString> type_texts;
  // Keys 2 to 5 are the four record types. Key 1 means "all" and is never the type of a single
  // file.
  for (int k = 2; k <= 5; ++k) type_texts.push_back(QString::fromStdString(language_.table.Text(k)));
  std::vector<std::vector<QString>> texts;
  for (const FileRow& row : rows_) texts.push_back(RowTexts(row, type_texts));
  std::vector<size_t> order(rows_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices rather than rows, so rows_ and texts stay aligned. The stable sort keeps rows
  // with equal keys in the order they were found.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return RowLess(texts[a], texts[b], sort_column_); });
  list_view_file_->clear();
  for (size_t i : order) {
    auto* item = new QTreeWidgetItem(list_view_file_);
    for (int c = 0; c < 5; ++c) item->setText(c, texts[i][size_t(c)]);
    item->setData(0, Qt::UserRole, texts[i][5]);
  }
  lab_list_num_->setText(QString::number(rows_.size()));
}

void TMainForm::ListViewFileColumnClick(int column) {
  sort_column_ = column;
  RefreshFileList();
}

void TMainForm::ListViewFileDblClick() {
  if (!AnyChannel()) return ShowMessage(6);
  QTreeWidgetItem* item = list_view_file_->currentItem();
  if (!item) return;
  // The port the row goes to: the selected one while it holds a channel.
  int port = selected_port_;
  if (ports_[size_t(port)].channel == 0) {
    for (int p = 0; p < kPorts; ++p)
      if (ports_[size_t(p)].channel) {
        port = p;
        break;
      }
  }
  if (port != selected_port_) {
    // The selection has to move before OpenPort, which turns the sound on only for the selected
    // port.
    selected_port_ = port;
    SelectPort();
  }
  // OpenPort does not close a file that is already playing, so the port is closed first.
  ClosePort(port);
  PortState& p = ports_[size_t(port)];
  p.file = TFileInfo{};
  p.file.path = item->data(0, Qt::UserRole).toString().toStdString();
  p.file.server = search_connection_ ? search_server_ : std::string();
  OpenPort(port);
}

}  // namespace lumora
