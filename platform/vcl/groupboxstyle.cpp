#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOption>
#include <qdrawutil.h>

#include "platform/vcl/detail.h"

namespace vcl::detail {

namespace {

// The class library's group box: an etched frame whose top line runs through
// the middle of the title, the title 8 pixels in from the left on the frame's
// background, and the contents from below the title. The forms place their
// controls from 16 pixels down, inside the frame; the platform style's own
// group box puts its title above the frame, where those controls sit.
class GroupBoxStyle : public QProxyStyle {
public:
    static constexpr int kTitleLeft = 8;
    static constexpr int kTitlePadding = 2;
    static constexpr int kBorder = 2;  // the etched line and its light edge

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || !box) return QProxyStyle::subControlRect(control, option, sub, widget);
        const int textHeight = box->fontMetrics.height();
        switch (sub) {
        case SC_GroupBoxFrame: return box->rect.adjusted(0, textHeight / 2, 0, 0);
        case SC_GroupBoxContents: return box->rect.adjusted(kBorder, textHeight, -kBorder, -kBorder);
        case SC_GroupBoxLabel: {
            if (box->text.isEmpty()) return {};
            const int width = box->fontMetrics.size(Qt::TextShowMnemonic, box->text).width() + 2 * kTitlePadding;
            return QRect(kTitleLeft, 0, width, textHeight).intersected(box->rect);
        }
        default: return {};
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (control != CC_GroupBox || !box) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QRect title = subControlRect(control, box, SC_GroupBoxLabel, widget);
        painter->save();
        if (!title.isEmpty()) painter->setClipRegion(QRegion(box->rect).subtracted(QRegion(title)));
        qDrawShadeRect(painter, subControlRect(control, box, SC_GroupBoxFrame, widget), box->palette, true, 1, 0);
        painter->restore();
        if (title.isEmpty()) return;
        int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextShowMnemonic;
        if (!styleHint(SH_UnderlineShortcut, box, widget)) flags |= Qt::TextHideMnemonic;
        drawItemText(painter, title, flags, box->palette, box->state & State_Enabled, box->text, QPalette::WindowText);
    }
};

}  // namespace

// One for every group box of the application; it goes with the application.
QStyle* GroupBoxLook() {
    static QPointer<GroupBoxStyle> style;
    if (!style) {
        style = new GroupBoxStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

}  // namespace vcl::detail
