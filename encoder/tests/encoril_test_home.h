// A program folder for encoder tests: the capture libraries the channel
// open loads are linked in by the names the loader looks for, with their
// channel counts set by their settings files.
#pragma once

#include <string>

#include "testkit.h"

namespace encoril::test {

class EncorilHome {
 public:
  EncorilHome();
  const std::string& path() const { return home_.path(); }
  // Sets the count the stand-in of a board type answers (9, 6 or 7).
  void SetTotalChannels(int board_type, int count);

 private:
  dvr::testkit::TempHome home_;
};

}  // namespace encoril::test
