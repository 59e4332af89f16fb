// The exports of other device kinds and of absent features: each returns
// its constant, whatever the arguments.
#include <gtest/gtest.h>

#include <functional>

#include "Vantor.h"

namespace vantor::test {
namespace {

// Calls each constant export once through a table of name, call and expected result, and compares
// the answers in one loop. No adapter or log is set up, because these exports return a literal and
// keep no state. An export added to that group needs a row here, and a changed constant must be
// changed in both places.
TEST(ConstantExports, ReturnTheirConstant) {
  // An arbitrary large value that still fits a 32-bit signed long; the result must not depend on
  // it.
  const long x = 0x7FFF1234;
  const struct {
    const char* name;
    // The exports take from none to six arguments; wrapping each call in a lambda without
    // parameters gives them one type, so they fit in one array. The lambdas that use x capture it
    // by reference, which is valid because x outlives the loop.
    std::function<int()> call;
    int result;
  } cases[] = {
      {"Jx_Client_DVRLogin", [&] { return Jx_Client_DVRLogin(x, 1, 2, 3, 4); }, -1},
      {"Jx_Client_DVRLogout", [&] { return Jx_Client_DVRLogout(x); }, 0},
      {"Jx_ClientSetMR", [&] { return Jx_ClientSetMR(x, 1, 2, 3); }, 0},
      {"Jx_ClientSetBright", [&] { return Jx_ClientSetBright(x, 1, 2); }, 0},
      {"Jx_ClientSetContrast", [&] { return Jx_ClientSetContrast(x, 1, 2); }, 0},
      {"Jx_ClientSetHue", [&] { return Jx_ClientSetHue(x, -1, 2); }, 0},
      {"Jx_ClientSetSaturation", [&] { return Jx_ClientSetSaturation(x, 1, 2); }, 0},
      {"Jx_ClientInitDevice_Card", [&] { return Jx_ClientInitDevice_Card(x); }, -1},
      {"Jx_ClientAudioStop_Card", [&] { return Jx_ClientAudioStop_Card(2); }, -1},
      {"Jx_ClientRestoreSurface_Card", [] { return Jx_ClientRestoreSurface_Card(); }, -1},
      {"Jx_ClientClearSurface_Card", [] { return Jx_ClientClearSurface_Card(); }, -1},
      {"Jx_ClientRefreshSurface_Card", [] { return Jx_ClientRefreshSurface_Card(); }, -1},
      {"Jx_ClientReleaseDDraw_Card", [] { return Jx_ClientReleaseDDraw_Card(); }, -1},
      {"Jx_ClientReleaseDevice_Card", [] { return Jx_ClientReleaseDevice_Card(); }, -1},
      {"Jx_HW_SetStreamOpenMode", [&] { return Jx_HW_SetStreamOpenMode(x, 2); }, -1},
      {"Jx_ClientAudioStart_Card", [&] { return Jx_ClientAudioStart_Card(x, 2); }, -1},
      {"Jx_ClientCapPicFile_Card", [&] { return Jx_ClientCapPicFile_Card(x, 2); }, -1},
      {"Jx_ClientInitDDraw_Card", [&] { return Jx_ClientInitDDraw_Card(x, 2); }, -1},
      {"Jx_ClientResetPara_Card", [&] { return Jx_ClientResetPara_Card(x, 2); }, -1},
      {"Jx_HW_ChannelOpen", [&] { return Jx_HW_ChannelOpen(x, 2); }, -1},
      {"Jx_HW_GetDecOutCount", [] { return Jx_HW_GetDecOutCount(); }, 0},
      {"Jx_HW_SetDisplayRegion", [&] { return Jx_HW_SetDisplayRegion(x, 1, 2, 3); }, -1},
      {"Jx_HW_SetDecoderVideoOutput", [&] { return Jx_HW_SetDecoderVideoOutput(x, 1, 2, 3, 4, 5); }, -1},
      {"Jx_HW_SetDecoderAudioOutput", [&] { return Jx_HW_SetDecoderAudioOutput(x, 1, 2); }, -1},
      {"Jx_ClientStart_Card", [&] { return Jx_ClientStart_Card(x, 1, 2); }, -1},
  };
  // The calls run here, not when the table is built. EXPECT_EQ lets the loop go on after a
  // mismatch, and the name shows which export failed.
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
}

}  // namespace
}  // namespace vantor::test
