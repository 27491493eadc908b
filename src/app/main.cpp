#include <QApplication>
#include <QScreen>

#include "app/app_icons.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Settings (the file dialogs keep theirs) go to ~/.config/tabvue/. No display name is set: Qt
    // would append it to every window's title ("Print preview — Tabvue"); each message box names
    // the program itself.
    QApplication::setOrganizationName(QStringLiteral("tabvue"));
    QApplication::setApplicationName(QStringLiteral("tabvue"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setDesktopFileName(QStringLiteral("tabvue"));
    tabvue::gui::initResources();
    QApplication::setWindowIcon(tabvue::gui::programIcon());

    const QStringList arguments = QApplication::arguments();
    const QString first = arguments.size() > 1 ? arguments.at(1) : QString();

    tabvue::gui::MainWindow window(first);
    window.setStartupFiles(arguments.mid(1));
    // The frame starts filling the screen, also where no window manager maximises it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    return QApplication::exec();
}
