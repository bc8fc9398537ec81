// Common controls: the progress bar and the status bar.
#pragma once

#include <string>

#include "platform/vcl/controls.h"

namespace vcl {

// A progress bar: Position between Min and Max (default 0 to 100).
class TProgressBar : public TWinControl {
public:
    explicit TProgressBar(TComponent* owner);

    int Min() const { return min_; }
    void SetMin(int min);
    int Max() const { return max_; }
    void SetMax(int max);
    int Position() const { return position_; }
    void SetPosition(int position);

private:
    void Apply();
    int min_ = 0;
    int max_ = 100;
    int position_ = 0;
};

// ---------------------------------------------------------------------------
// Status bar along the bottom of its parent (Align alBottom). With
// SimplePanel it shows SimpleText in one panel. Controls placed on it (e.g.
// aligned right) keep their room: the text stops short of them.
class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* owner);

    bool SimplePanel() const { return simplePanel_; }
    void SetSimplePanel(bool simple);
    const std::string& SimpleText() const { return simpleText_; }
    void SetSimpleText(const std::string& text);

private:
    bool simplePanel_ = false;
    std::string simpleText_;
};

}  // namespace vcl
