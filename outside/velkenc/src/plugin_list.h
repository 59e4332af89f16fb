// The plug-in list of a creation record, translated into the encoder core's
// plug-ins and parameter records. Only Velkenc's own plug-ins may be listed:
// any other function would be called with the core's internal records.
#pragma once

#include <xvid.h>

#include <deque>
#include <vector>

#include "velkenc.h"

namespace velkenc {

constexpr int kMaxPlugins = 16;

struct CorePlugins {
  std::vector<xvid_enc_plugin_t> list;
  // Parameter records the list points into; deques keep their addresses.
  std::deque<xvid_plugin_single_t> single;
  std::deque<xvid_plugin_2pass1_t> pass1;
  std::deque<xvid_plugin_2pass2_t> pass2;
  std::deque<xvid_plugin_lumimasking_t> masking;
};

// 0, or ZRH264_ERR_FORMAT / ZRH264_ERR_VERSION for a list that cannot be used.
int TranslatePlugins(int count, const zrh264_enc_plugin_t* plugins, CorePlugins* out);

}  // namespace velkenc
