#include "encoril_test_home.h"

#include <unistd.h>

#include "platform/ini.h"
#include "platform/paths.h"

namespace encoril::test {

EncorilHome::EncorilHome() {
  const std::string bin = dvr::testkit::BinFolder();
  // The real Grabon of the build is another library; its count export is
  // stood in for by the test library.
  symlink(dvr::JoinPath(bin, "libDvrTestGrabon.so").c_str(), home_.File("libGrabon.so").c_str());
  symlink(dvr::JoinPath(bin, "libPondrix.so").c_str(), home_.File("libPondrix.so").c_str());
  symlink(dvr::JoinPath(bin, "libGlimmet.so").c_str(), home_.File("libGlimmet.so").c_str());
}

void EncorilHome::SetTotalChannels(int board_type, int count) {
  const char* file = board_type == 6 ? "Pondrix.ini" : board_type == 7 ? "Glimmet.ini" : "GrabonStub.ini";
  const char* section = board_type == 6 ? "Pondrix" : board_type == 7 ? "Glimmet" : "Grabon";
  dvr::ini::WriteInt(home_.File(file), section, "TotalChannels", count);
}

}  // namespace encoril::test
