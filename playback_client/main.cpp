// Lumora: the operator's playback program. One instance per user; a second
// start brings the running window forward and ends without a window.
#include <QApplication>

#include "main_form.h"
#include "platform/window.h"
#include "ravelo_player.h"
#include "window_channel.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumora"));
  lumora::WindowChannel channel(QString::fromLatin1(lumora::kMainWindowClass));
  if (channel.ClaimOrPost(lumora::kWmShowInstance) == lumora::WindowChannel::Claim::kPosted) return 0;

  std::vector<std::string> args;
  for (const QString& a : QApplication::arguments().mid(1)) args.push_back(a.toStdString());
  lumora::FormDeps deps;
  auto player = lumora::MakeRaveloPlayer();
  auto tcp = lumora::MakeUnlinkedTcpClient();
  deps.player = player.get();
  deps.tcp = tcp.get();
  deps.language_override = lumora::LanguageOverride(args);
  lumora::TMainForm form(deps);
  channel.on_message = [&form](uint32_t message, uint32_t wparam, uint32_t lparam) {
    PostMessage(form.window(), message, wparam, lparam);
  };
  form.showMaximized();
  return app.exec();
}
