// Tindle: the snapshot picture browser and printer. One instance per user: a
// second start brings the running window to the front and ends.
#include <QApplication>

#include "instance_channel.h"
#include "main_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tindle"));
  tindle::InstanceChannel channel;
  switch (channel.ClaimOrPost()) {
    case tindle::InstanceChannel::Claim::kPosted:
      return 0;
    case tindle::InstanceChannel::Claim::kFailed:
      // Without the channel the program still runs; it just cannot be found.
      break;
    case tindle::InstanceChannel::Claim::kFirst:
      break;
  }
  tindle::TForm_Tindle form;
  channel.on_show_instance = [&form] { form.WMShowInstance(); };
  form.show();
  return app.exec();
}
