// The client-load table and the rules for when its settings reach the host.
#include "base/client_load.h"

#include "platform/kernel.h"

namespace castrel {

namespace {

// Turns a number of remote viewers into sub-stream settings and sends them only on a change.
// ReEvaluateAllChannels walks the channels and hands the total to ConsultLoadTable, which picks a
// row through LoadRowFor and compares its kbit with the one stored in the channel's ChannelLoad.
// CloseSubStream resets that stored value, so the next consult that finds a row sends again.
struct LoadRow {
  int fromViewers;  // the row holds from this number of remote viewers up
  SubStreamSettings settings;
};

// Ordered by fromViewers; a number picks the last row it reaches.
constexpr LoadRow kLoadTable[] = {
    {1, {1, 1, 18, 5, 360, 72}},
    {2, {1, 0, 9, 5, 180, 50}},
    {3, {1, 0, 6, 5, 90, 26}},
    {5, {1, 0, 3, 6, 40, 12}},
    {10, {1, 0, 2, 7, 30, 10}},
};

void Send(SubStreamSetupCallback cb, int channel, const SubStreamSettings& s) {
  cb(channel, s.on, s.frameDivisor, s.fps, s.quant, s.kbit, s.keyInterval);
}

}  // namespace

const SubStreamSettings kClosingSettings = {0, 1, 20, 6, 360, 80};

const SubStreamSettings* LoadRowFor(int n) {
  const SubStreamSettings* row = nullptr;
  for (const LoadRow& r : kLoadTable) {
    // There is no early exit because the last match wins: n = 4 passes 1, 2 and 3 but not 5, and
    // gets the 90 kbit row.
    if (n >= r.fromViewers) row = &r.settings;
  }
  return row;
}

bool ConsultLoadTable(SubStreamSetupCallback callback, int channel, int n, ChannelLoad* load) {
  if (!callback || !load) return false;
  const SubStreamSettings* row = LoadRowFor(n);
  if (!row) return false;
  // Two rows with equal kbit would count as one here, and a move between them would never be sent.
  if (load->subStreamKbit == row->kbit) return false;
  Send(callback, channel, *row);
  load->subStreamKbit = row->kbit;
  return true;
}

void CloseSubStream(SubStreamSetupCallback callback, int channel, ChannelLoad* load) {
  if (load) {
    load->loadValue = 0;
    // 0 matches no row. Storing the 360 of the closing settings would equal the first row's kbit,
    // and a single returning viewer would get no settings.
    load->subStreamKbit = 0;
  }
  if (callback) Send(callback, channel, kClosingSettings);
}

int ReEvaluateAllChannels(SubStreamSetupCallback callback, const LoadChannels& channels, int remoteViewers,
                          int extra) {
  int sent = 0;
  for (int ch = 0; ch < channels.channelCount; ++ch) {
    if (channels.hasSubStreamUsers && !channels.hasSubStreamUsers(ch)) continue;
    ChannelLoad* load = channels.loadOf ? channels.loadOf(ch) : nullptr;
    if (!load) continue;
    if (!ConsultLoadTable(callback, ch, extra + remoteViewers, load)) continue;
    ++sent;
    if (remoteViewers > 1) {
      if (channels.sleep) {
        channels.sleep(10);
      } else {
        Sleep(10);
      }
    }
  }
  return sent;
}

}  // namespace castrel
