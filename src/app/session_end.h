#pragma once
#include <QObject>
#include <QStringList>

class QSocketNotifier;

namespace tabvue::gui {

class MainWindow;

// Ends the program the way closing it does when it is told to end from outside: SIGTERM, SIGINT
// or SIGHUP, or the desktop session ending. The text of every cell editor still open is posted;
// one that cannot be written is reported on standard error and left unwritten (exit status 1).
// The signal handler only writes the signal's number into a pipe; the rest runs in the event loop.
// One per process; the signals get their default handling back when it goes.
class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(MainWindow& window, QObject* parent = nullptr);
    ~SessionEnd() override;

    // Posts the pending edits of every table window without a question; the reasons of those that
    // could not be written, each also written to standard error.
    QStringList postPendingEdits();

private:
    void onSignal();

    MainWindow& window_;
    QSocketNotifier* notifier_ = nullptr;
    bool ending_ = false;
};

} // namespace tabvue::gui
