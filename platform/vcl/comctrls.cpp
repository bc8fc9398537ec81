/*
 * Puts Qt's progress bar and status bar behind the control interface. Each constructor attaches
 * its widget first, since SetBounds, Apply and the later setters reach it through Widget(). The
 * progress bar keeps its own range and position and pushes them to Qt through Apply, while the
 * status bar's widget refits its text label when it is resized or when a child on it moves,
 * resizes, shows or hides.
 */
#include "platform/vcl/comctrls.h"

#include <QChildEvent>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

#include <algorithm>

#include "platform/vcl/detail.h"

namespace vcl {

using detail::Bridged;
using detail::FromQ;
using detail::ToQ;

namespace {

class StatusWidget : public Bridged<QStatusBar> {
public:
    explicit StatusWidget(TControl* control) : Bridged<QStatusBar>(control) {
        setSizeGripEnabled(false);
        label = new QLabel(this);
        // Text that looks like markup is shown literally.
        label->setTextFormat(Qt::PlainText);
        addWidget(label, 1);
    }
    QLabel* label = nullptr;

protected:
    // The text ends where the first control placed on the bar begins.
    void KeepRoom() {
        // Child events can arrive during construction, before label is set.
        if (!label) return;
        int end = width();
        for (QObject* child : children()) {
            auto* w = qobject_cast<QWidget*>(child);
            // isVisibleTo also counts a child that will show together with the bar, so the room is
            // right before the window opens. With a bar 300 wide, a child at x 220 and the label
            // at x 2, the label gets at most 218.
            if (w && w != label && TControl::FromWidget(w) && w->isVisibleTo(this)) end = std::min(end, w->x());
        }
        label->setMaximumWidth(std::max(0, end - label->x()));
    }
    void childEvent(QChildEvent* event) override {
        QStatusBar::childEvent(event);
        if (event->added() && event->child() != label) event->child()->installEventFilter(this);
        KeepRoom();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) KeepRoom();
        return QStatusBar::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override {
        // Through the bridge, so that the control hears of its new size too.
        Bridged<QStatusBar>::resizeEvent(event);
        KeepRoom();
    }
};

}  // namespace

TProgressBar::TProgressBar(TComponent* owner) : TWinControl(owner) {
    auto* w = new Bridged<QProgressBar>(this);
    w->setTextVisible(false);
    w->setFocusPolicy(Qt::NoFocus);
    AttachWidget(w, w);
    SetTabStop(false);
    SetBounds(0, 0, 150, 16);
    Apply();
}

void TProgressBar::SetMin(int min) {
    min_ = min;
    Apply();
}

void TProgressBar::SetMax(int max) {
    max_ = max;
    Apply();
}

void TProgressBar::SetPosition(int position) {
    // std::clamp needs an upper bound no lower than the lower one, so a Max below Min counts as
    // Min: with Min 50 and Max 20 any position becomes 50.
    position_ = std::clamp(position, min_, std::max(min_, max_));
    Apply();
}

void TProgressBar::Apply() {
    auto* w = static_cast<QProgressBar*>(Widget());
    w->setRange(min_, std::max(min_, max_));
    w->setValue(position_);
}

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
    auto* w = new StatusWidget(this);
    w->setFocusPolicy(Qt::NoFocus);
    AttachWidget(w, w);
    SetTabStop(false);
    SetBounds(0, 0, 185, 19);
    SetAlign(alBottom);
}

void TStatusBar::SetSimplePanel(bool simple) { simplePanel_ = simple; }

void TStatusBar::SetSimpleText(const std::string& text) {
    simpleText_ = text;
    static_cast<StatusWidget*>(Widget())->label->setText(ToQ(text));
}

}  // namespace vcl
