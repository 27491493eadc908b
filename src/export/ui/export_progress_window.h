#pragma once
// The progress window shown while the records are written: a label and a bar, laid out anew for
// every run from the component's texts and sizes.
#include <QWidget>
#include <cstdint>

#include "export/export_host.h"

class QLabel;
class QProgressBar;

namespace tabvue::exporter {

class ExportProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit ExportProgressWindow(QWidget* parent = nullptr);

    // Lays the window out for one run and shows it without making it modal.
    void start(const ProgressRequest& request);
    // Moves the bar and paints the window at once when the position has advanced by a step the
    // bar can show (about one pixel of it): the run handles no window messages meanwhile.
    void setPosition(std::uint32_t position);
    void finish(); // hidden, not destroyed

    QLabel* ProgressLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;

private:
    // Sizes the client area so that, with this frame, the outer size is the request's; lays out
    // the label and the bar. An empty frame stands for the usual one. Returns the frame used.
    QSize fit(const ProgressRequest& request, QSize frame);

    std::uint32_t total_ = 0;
    std::uint32_t step_ = 1;
    std::uint64_t nextStep_ = 0;
};

} // namespace tabvue::exporter
