#include <QApplication>
#include <QScreen>
#include <QSettings>

#include "app/app_icons.h"
#include "app/main_window.h"
#include "app/session_end.h"
#include "table/remembered_state.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Settings (the file dialogs keep theirs) go to ~/.config/tabvue/. No display name is set: Qt
    // would append it to every window's title ("Print preview — Tabvue"); each message box names
    // the program itself.
    QApplication::setOrganizationName(QStringLiteral("tabvue"));
    QApplication::setApplicationName(QStringLiteral("tabvue"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setDesktopFileName(QStringLiteral("tabvue"));
    // Recent tables, the frame's geometry and each table's view are remembered in the same file.
    tabvue::gui::setSettingsFile(QSettings().fileName());
    tabvue::gui::initResources();
    QApplication::setWindowIcon(tabvue::gui::programIcon());

    const QStringList arguments = QApplication::arguments();
    const QString first = arguments.size() > 1 ? arguments.at(1) : QString();

    tabvue::gui::MainWindow window(first);
    window.setStartupFiles(arguments.mid(1));
    // SIGTERM, SIGINT, SIGHUP and the session's end close the program as the user would.
    tabvue::gui::SessionEnd sessionEnd(window);
    // The frame comes back where it was; the first time it fills the screen, also where no
    // window manager maximises it.
    if (window.restoreRememberedGeometry()) {
        window.show();
    } else {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window.setGeometry(screen->availableGeometry());
        window.showMaximized();
    }
    return QApplication::exec();
}
