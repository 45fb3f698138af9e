#pragma once
// TProgressForm: the small window shown while a new version downloads.
//
// The window draws it as a dialog without title-bar buttons, caption "提示信息", client area
// 446 x 91 pixels, white, centred on the desktop, font 宋体 of 12 pixels; a 16 x 16 picture at
// (21, 21), the notice label Label1 at (46, 23) and the smooth bar Progress at (21, 48), 404 x 17.
// The upgrade handlers only use the operations below.
#include <memory>
#include <string>

namespace qelvaro::upgrade {

struct ProgressFormLayout {
    static constexpr const char* Caption = "提示信息";
    static constexpr int ClientWidth = 446;
    static constexpr int ClientHeight = 91;
    static constexpr const char* FontName = "宋体";
    static constexpr int FontHeight = 12;
    static constexpr int PictureLeft = 21, PictureTop = 21, PictureSize = 16;
    static constexpr int LabelLeft = 46, LabelTop = 23;
    static constexpr int ProgressLeft = 21, ProgressTop = 48, ProgressWidth = 404, ProgressHeight = 17;
};

class TProgressForm {
public:
    virtual ~TProgressForm() = default;
    virtual void SetNotice(const std::string& text) = 0;  // Label1
    virtual void Show() = 0;                              // not modal
    virtual void SetProgress(int max, int position) = 0;  // the bar's maximum and position
    virtual void Close() = 0;
};

}  // namespace qelvaro::upgrade
