#pragma once
// DownloadProgressView: the small window shown while a new version downloads, as the
// auto-upgrade uses it (the window's look is the GUI's business).
#include <string>

namespace qelvaro::upgrade {

class DownloadProgressView {
public:
    virtual ~DownloadProgressView() = default;
    virtual void SetNotice(const std::string& text) = 0;  // the text above the bar
    virtual void Show() = 0;                              // not modal
    virtual void SetProgress(int max, int position) = 0;  // the bar's maximum and position
    virtual void Close() = 0;
};

}  // namespace qelvaro::upgrade
