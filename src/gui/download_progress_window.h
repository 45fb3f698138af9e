#pragma once
// DownloadProgressWindow: the small window shown while a new version downloads.
//
// A dialog without title-bar buttons, caption "提示信息", client area 446 x 91 pixels, white,
// centred on the desktop, font 宋体 of 12 pixels; a 16 x 16 information picture at (21, 21), the
// notice at (46, 23) and a smooth bar at (21, 48), 404 x 17.
#include <QDialog>

#include <string>

#include "upgrade/download_progress_view.h"

class QLabel;
class QProgressBar;

namespace qelvaro::gui {

struct DownloadProgressLayout {
    static constexpr const char* kCaption = "提示信息";
    static constexpr int kClientWidth = 446;
    static constexpr int kClientHeight = 91;
    static constexpr int kFontHeight = 12;
    static constexpr int kPictureLeft = 21, kPictureTop = 21, kPictureSize = 16;
    static constexpr int kNoticeLeft = 46, kNoticeTop = 23;
    static constexpr int kBarLeft = 21, kBarTop = 48, kBarWidth = 404, kBarHeight = 17;
};

class DownloadProgressWindow final : public QDialog, public upgrade::DownloadProgressView {
public:
    DownloadProgressWindow();
    void SetNotice(const std::string& text) override;
    void Show() override;
    void SetProgress(int max, int position) override;
    void Close() override;

    QLabel* notice_label = nullptr;
    QProgressBar* progress_bar = nullptr;
};

}  // namespace qelvaro::gui
