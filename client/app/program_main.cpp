#include "client/app/program_main.h"

#include <QApplication>
#include <QSessionManager>
#include <QtGlobal>

#include "client/app/command_line.h"
#include "client/app/instance_name.h"
#include "client/app/signal_pipe.h"
#include "client/components/books/tkx_books.h"
#include "client/components/common/language_module.h"
#include "client/components/common/program_globals.h"
#include "client/components/common/resource_access.h"
#include "client/components/core/tkx_core.h"
#include "client/components/engine_link/linked_engine_api.h"
#include "client/components/instance/tkx_instance.h"
#include "client/components/ui/desktop_screen_saver.h"
#include "client/components/ui/widget_ui.h"
#include "client/forms/main/tmain_form.h"
#include "platform/sys/system_clock.h"

namespace brisvane {

int RunBrisvane(int argc, char** argv) {
  // Skinned windows are frameless and placed at exact positions, which only X11 allows (on a
  // Wayland desktop through XWayland); a platform the user names is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  // The main window ends the loop once it has closed in its order (hidden in the tray it is
  // not the last window).
  QApplication::setQuitOnLastWindowClosed(false);

  // 1.
  TProgramGlobals& globals = ProgramGlobals();
  globals = TProgramGlobals();
  LanguageModule.reset();
  // 2. One copy per profile: a second one wakes the first and ends.
  TKXInstance instance;
  instance.SetApplicationName(InstanceName());
  instance.SetMode(imActivateOld);
  if (!instance.CheckInstance()) return 0;
  // 3.
  CommandLine(QApplication::arguments().mid(1), globals);
  // 8.
  QApplication::setApplicationDisplayName(GetResourceText(QStringLiteral("APPTITLE")));

  // 9. The engine binding and the main window.
  LinkedEngineApi engine;
  TKXCore core(engine);
  TKXBooks books;
  books.SetKXCore(&core);
  WidgetUi ui;
  DesktopScreenSaver screen_saver(GetResourceText(QStringLiteral("APPNAME")));
  TMainForm form(TMainFormParts{core, books, ui, screen_saver, kx::SystemClock::Get()});
  ui.SetParent(&form);
  form.OnClosed = [] { QCoreApplication::quit(); };
  QObject::connect(&instance, &TKXInstance::OnNotify, &form, [&form] {
    if (ProgramGlobals().MainWindowReady) form.ShowMainWindow();
  });
  // 10.
  form.RegisterProxyDialog();

  // SIGTERM, SIGINT and the desktop's logout close the window in its order.
  SignalPipe stop_signals;
  QObject::connect(&stop_signals, &SignalPipe::Signalled, &form, [&form] { form.RequestClose(); });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                   [&form](QSessionManager&) { form.RequestClose(); });

  if (!form.StartsHidden()) form.show();
  return QApplication::exec();
}

}  // namespace brisvane
