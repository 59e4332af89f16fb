// Opening and closing a port's local file: what channel selection, the file
// list and the mode switch need of the play controls.
#include "main_form.h"

#include "platform/paths.h"
#include "video_panel.h"

namespace lumora {

bool TMainForm::OpenPort(int p) {
  if (p < 0 || p >= kPorts) return false;
  PortState& port = ports_[size_t(p)];
  if (port.file.path.empty() || !port.file.server.empty()) return false;
  player_->SetFileEndMsg(p, window_, kWmPortEnd);
  player_->RegisterDrawFun(p, &TMainForm::DrawCallback, sink_id_);
  if (!player_->OpenFile(p, dvr::ResolvePath(port.file.path))) return false;
  if (!player_->Play(p, port.panel->window())) {
    player_->CloseFile(p);
    return false;
  }
  port.open = true;
  port.playing = true;
  SyncOverlayPort(p);
  if (p == selected_port_) {
    player_->StopSound();
    player_->PlaySound(p);
  }
  return true;
}

void TMainForm::ClosePort(int p) {
  if (p < 0 || p >= kPorts) return;
  PortState& port = ports_[size_t(p)];
  if (port.open) {
    player_->Stop(p);
    player_->CloseFile(p);
  }
  port.open = false;
  port.playing = false;
  port.reverse = false;
  port.speed_steps = 0;
}

void TMainForm::StopAllPorts() {
  for (int p = 0; p < kPorts; ++p) ClosePort(p);
  time_line_speed_steps_ = 0;
}

}  // namespace lumora
