#include "app/session_end.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/main_window.h"
#include "table/table_window.h"

namespace tabvue::gui {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int wakeFds[2] = {-1, -1}; // the pipe from the handler to the event loop

void onTerminationSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // write() is async-signal-safe; a full pipe means an end is on its way already.
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[1], &number, 1);
    errno = saved;
}

} // namespace

SessionEnd::SessionEnd(MainWindow& window, QObject* parent) : QObject(parent), window_(window) {
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) == 0) {
        notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &SessionEnd::onSignal);
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int s : kSignals)
            ::sigaction(s, &action, nullptr);
    }
    // The session is ending (logout): the edits are saved now; the session ends the program.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { postPendingEdits(); });
}

SessionEnd::~SessionEnd() {
    for (int s : kSignals)
        ::signal(s, SIG_DFL);
    delete notifier_;
    for (int& fd : wakeFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

QStringList SessionEnd::postPendingEdits() {
    QStringList failures;
    for (TableWindow* table : window_.tableWindows()) {
        const QString failure = table->postPendingEdit();
        if (failure.isEmpty())
            continue;
        failures.append(failure);
        std::fprintf(stderr, "tabvue: %s\n", failure.toLocal8Bit().constData());
    }
    std::fflush(stderr);
    return failures;
}

void SessionEnd::onSignal() {
    unsigned char number = 0;
    while (::read(wakeFds[0], &number, 1) == 1) {
    }
    if (ending_)
        return;
    ending_ = true;
    const QStringList failures = postPendingEdits();
    // Every event loop ends, a message box's too; the windows close as the program ends.
    QCoreApplication::exit(failures.isEmpty() ? 0 : 1);
}

} // namespace tabvue::gui
