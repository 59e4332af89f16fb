// The client-load table: the number of remote viewers (UDP users and TCP
// users from outside the local networks, over all channels) picks the six
// settings of each channel's sub stream. The settings reach the host through
// its sub-stream callback, and only when they move a channel to another row
// of the table (the kbit value names the row).
#pragma once

#include <functional>

#include "platform/types.h"

namespace castrel {

struct SubStreamSettings {
  int on;
  int frameDivisor;
  int fps;
  int quant;
  int kbit;
  int keyInterval;
};

// The host's sub-stream callback: channel, then the six settings in order.
typedef void(__stdcall* SubStreamSetupCallback)(int channel, int on, int frameDivisor, int fps, int quant, int kbit,
                                                 int keyInterval);

// The table row for n remote viewers; null for n below 1.
const SubStreamSettings* LoadRowFor(int n);
// Sent when a channel's last sub-stream viewer has gone.
extern const SubStreamSettings kClosingSettings;

// What a channel remembers of the table (fields of its user list).
struct ChannelLoad {
  int subStreamKbit = 0;  // kbit of the settings last sent; 0 when closed
  int loadValue = 0;      // number last used when a viewer joined
};

// consult: n below 1 or no callback: false, nothing sent. Otherwise the row
// for n; when the channel's subStreamKbit already equals its kbit: false;
// else the callback gets the row, subStreamKbit takes its kbit, true.
bool ConsultLoadTable(SubStreamSetupCallback callback, int channel, int n, ChannelLoad* load);

// close: loadValue and subStreamKbit to 0, then the closing settings to the
// callback (when there is one).
void CloseSubStream(SubStreamSetupCallback callback, int channel, ChannelLoad* load);

// What reEvaluateAll needs to know of the server's channels.
struct LoadChannels {
  int channelCount = 0;
  std::function<ChannelLoad*(int channel)> loadOf;     // null: channel skipped
  std::function<bool(int channel)> hasSubStreamUsers;  // UDP or outside-TCP sub-stream users
  std::function<void(DWORD ms)> sleep;                 // null: the platform Sleep
};

// reEvaluateAll(extra): every channel in order that has sub-stream users is
// consulted with extra + remoteViewers; after a consult that sent settings it
// sleeps 10 ms when remoteViewers is above 1. Returns how many sent.
int ReEvaluateAllChannels(SubStreamSetupCallback callback, const LoadChannels& channels, int remoteViewers,
                          int extra = 0);

}  // namespace castrel
