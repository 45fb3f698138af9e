// The download's progress window.
#include "gui/download_progress_window.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include <algorithm>

#include "gui/program_shell.h"

namespace qelvaro::gui {

// Builds a top-level dialog sized and placed from DownloadProgressLayout. The flags keep only a
// title bar, so the window has no close, minimise or maximise buttons.
DownloadProgressWindow::DownloadProgressWindow()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    using L = DownloadProgressLayout;
    setWindowTitle(QString::fromUtf8(L::kCaption));
    setFixedSize(L::kClientWidth, L::kClientHeight);
    setFont(SongFont(L::kFontHeight));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    auto* picture = new QLabel(this);
    picture->setGeometry(L::kPictureLeft, L::kPictureTop, L::kPictureSize, L::kPictureSize);
    // The picture is button icon number 2 from ProgramShell, drawn at 16 x 16.
    picture->setPixmap(ProgramShell::ButtonIcon(2).pixmap(L::kPictureSize, L::kPictureSize));
    notice_label = new QLabel(this);
    notice_label->setObjectName(QStringLiteral("notice_label"));
    notice_label->move(L::kNoticeLeft, L::kNoticeTop);
    progress_bar = new QProgressBar(this);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setGeometry(L::kBarLeft, L::kBarTop, L::kBarWidth, L::kBarHeight);
    progress_bar->setTextVisible(false);
    // The 0..100 range only lasts until the first SetProgress call replaces the maximum.
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setStyleSheet(QStringLiteral(
        "QProgressBar{border:1px solid #a0a0a0;background:#ffffff;}"
        "QProgressBar::chunk{background:#3d7fd6;}"));
    // With no primary screen the window is not moved.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->geometry().center() - rect().center());
    }
}

void DownloadProgressWindow::SetNotice(const std::string& text) {
    notice_label->setText(QString::fromStdString(text));
    // The label was only moved and never sized, so adjustSize makes it fit each new text.
    notice_label->adjustSize();
}

void DownloadProgressWindow::Show() { show(); }

void DownloadProgressWindow::SetProgress(int max, int position) {
    // A maximum of zero or less becomes 1, so the range is never empty. For example,
    // SetProgress(0, 5) gives maximum 1.
    progress_bar->setMaximum(max > 0 ? max : 1);
    // A position past the maximum is clamped to it. For example, max 200 and position 250 shows a
    // full bar.
    progress_bar->setValue(std::min(position, progress_bar->maximum()));
}

void DownloadProgressWindow::Close() { close(); }

}  // namespace qelvaro::gui
