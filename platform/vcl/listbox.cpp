/*
 * Implements the list box on a QListWidget whose rows are painted by a delegate through the
 * control's own canvas and DrawItem. A selection change made by the user is sent to the parent as
 * WM_COMMAND with LBN_SELCHANGE, and CommandNotify turns that code into Click. Changes made by
 * code raise quietSelection_ first, so they send no notification. The height asked for is kept
 * apart from the height in use, which may be cut to whole rows.
 */
#include "platform/vcl/listbox.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QListWidget>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <QToolTip>

#include <algorithm>

#include "platform/vcl/detail.h"
#include "platform/vcl/listadapters.h"

namespace vcl {

using detail::Bridged;
using detail::FromQ;
using detail::ListItems;
using detail::QuietScope;
using detail::ToQ;

namespace {

// Lends the list's single canvas to the view's painter for one row at a time, so default drawing
// and an OnDrawItem handler go through the same path.
class ListDelegate : public QStyledItemDelegate {
public:
    explicit ListDelegate(TListBox* list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}

    // A ScrollWidth beyond the visible width widens the rows, which gives the view something to
    // scroll: a 117 pixel row with ScrollWidth 300 becomes 300 wide.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(std::max(option.rect.width(), list_->ScrollWidth()), list_->ItemHeight());
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        // The row's text serves as the tip only when hints are on and the list has no Hint of its
        // own; otherwise the standard handling applies.
        if (event->type() != QEvent::ToolTip || !list_->ShowHint() || !list_->Hint().empty() || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view, option.rect);
        return true;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        TCanvas* canvas = list_->Canvas();
        const bool selected = option.state & QStyle::State_Selected;
        const bool enabled = option.state & QStyle::State_Enabled;
        TOwnerDrawState state;
        if (selected) state << odSelected;
        if (!enabled) state << odDisabled;
        if (option.state & QStyle::State_HasFocus) state << odFocused;
        canvas->BindPainter(painter);
        // Font and brush are set afresh for each row, so what a handler changed while drawing one
        // row does not carry over to the next.
        canvas->Font()->Assign(*list_->Font());
        canvas->Font()->SetColor(selected ? clHighlightText : list_->Font()->Color());
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(selected ? clHighlight : list_->Color());
        const QRect r = option.rect;
        // QRect's right() and bottom() are the last pixels inside, while TRect ends one past them:
        // a row 117 wide at left 0 has right() 116 and Right 117.
        const TRect rect = Rect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
        painter->save();
        painter->setClipRect(r);
        // Guarded keeps a handler's exception out of Qt's paint code, and so the restore below
        // still runs.
        Guarded(list_, [&] { list_->DrawItem(index.row(), rect, state); });
        painter->restore();
        // Drawn after DrawItem and outside its clip, so the focus frame lies on top of owner-drawn
        // rows too.
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = r;
            focus.state = option.state;
            focus.backgroundColor = detail::ToQColor(selected ? clHighlight : list_->Color());
            QWidget* w = list_->Widget();
            w->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, w);
        }
        // The painter belongs to the view and is good only during this call, so the canvas must
        // not keep it.
        canvas->BindPainter(nullptr);
    }

private:
    TListBox* list_;
};

}  // namespace

// The widget has to be attached before SetBounds, which reaches ApplyIntegralHeight and reads the
// widget's frame. The delegate is a child of the widget because setItemDelegate does not take
// ownership.
TListBox::TListBox(TComponent* owner) : TWinControl(owner), canvas_(std::make_unique<TCanvas>()) {
    auto* w = new Bridged<QListWidget>(this);
    w->setUniformItemSizes(true);
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setItemDelegate(new ListDelegate(this, w));
    w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AttachWidget(w, w);
    items_ = std::make_unique<ListItems>(w, quietSelection_);
    // Qt raises this signal for changes by code as well; a counter of zero is what marks one as
    // the user's.
    QObject::connect(w, &QListWidget::itemSelectionChanged, w, [this] {
        if (quietSelection_ == 0) Guarded(this, [this] { SelectionChangedByUser(); });
    });
    SetColor(clWindow);
    SetBounds(0, 0, 121, 97);
}

TListBox::~TListBox() { items_.reset(); }

// This is the current row, which with multiple selection need not be a selected one.
int TListBox::ItemIndex() const { return static_cast<QListWidget*>(Widget())->currentRow(); }

// An index out of range means no item: it clears the selection in single mode, but with multiple
// selection just the current row is dropped. A valid index likewise moves the current row without
// selecting it in multiple mode.
void TListBox::SetItemIndex(int index) {
    QuietScope q(quietSelection_);
    auto* w = static_cast<QListWidget*>(Widget());
    if (index < 0 || index >= w->count()) {
        if (!multiSelect_) w->clearSelection();
        w->setCurrentRow(-1, QItemSelectionModel::NoUpdate);
        return;
    }
    if (multiSelect_)
        w->setCurrentRow(index, QItemSelectionModel::NoUpdate);
    else
        w->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

void TListBox::SetMultiSelect(bool multi) {
    multiSelect_ = multi;
    static_cast<QListWidget*>(Widget())->setSelectionMode(!multi            ? QAbstractItemView::SingleSelection
                                                          : extendedSelect_ ? QAbstractItemView::ExtendedSelection
                                                                            : QAbstractItemView::MultiSelection);
}

// The choice takes effect only with multiple selection; calling SetMultiSelect again applies it to
// the widget at once.
void TListBox::SetExtendedSelect(bool extended) {
    extendedSelect_ = extended;
    SetMultiSelect(multiSelect_);
}

bool TListBox::Selected(int index) const {
    auto* w = static_cast<QListWidget*>(Widget());
    if (index < 0 || index >= w->count()) throw EStringListError(Format("List index out of bounds (%d)", index));
    return w->item(index)->isSelected();
}

void TListBox::SetSelected(int index, bool selected) {
    auto* w = static_cast<QListWidget*>(Widget());
    if (index < 0 || index >= w->count()) throw EStringListError(Format("List index out of bounds (%d)", index));
    QuietScope q(quietSelection_);
    // Selecting the item alone would leave the current row, and with it ItemIndex, on the old
    // item.
    if (!multiSelect_ && selected)
        w->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    else
        w->item(index)->setSelected(selected);
}

void TListBox::ClearSelection() {
    QuietScope q(quietSelection_);
    static_cast<QListWidget*>(Widget())->clearSelection();
}

int TListBox::ItemAtPos(const TPoint& point, bool existing) const {
    auto* w = static_cast<QListWidget*>(Widget());
    const QModelIndex index = w->indexAt(QPoint(point.X, point.Y));
    if (index.isValid()) return index.row();
    // Off the rows, the caller gets either -1 or the item count, which is the index for appending.
    return existing ? -1 : w->count();
}

TRect TListBox::ItemRect(int index) const {
    auto* w = static_cast<QListWidget*>(Widget());
    if (index < 0 || index >= w->count()) {
        // Rows that do not exist get the place they would have: with 16 pixel rows and TopIndex 2,
        // index 5 starts at (5 - 2) * 16 = 48.
        const int top = (index - TopIndex()) * itemHeight_;
        return Rect(0, top, w->viewport()->width(), top + itemHeight_);
    }
    const QRect r = w->visualItemRect(w->item(index));
    return Rect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
}

int TListBox::TopIndex() const {
    auto* w = static_cast<QListWidget*>(Widget());
    // Probes a pixel just inside the viewport; an empty list has no row there and gives 0.
    const QModelIndex index = w->indexAt(QPoint(1, 1));
    return index.isValid() ? index.row() : 0;
}

void TListBox::SetItemHeight(int height) {
    // At least 1, because ApplyIntegralHeight divides by it.
    itemHeight_ = std::max(1, height);
    auto* w = static_cast<QListWidget*>(Widget());
    w->doItemsLayout();
    ApplyIntegralHeight();
}

void TListBox::SetTabWidth(int width) {
    // 0 selects the default tab distance in DrawItem.
    tabWidth_ = std::max(0, width);
    Invalidate();
}

void TListBox::SetScrollWidth(int width) {
    scrollWidth_ = std::max(0, width);
    auto* w = static_cast<QListWidget*>(Widget());
    w->setHorizontalScrollBarPolicy(scrollWidth_ > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // sizeHint reads the scroll width, so the rows must be laid out again.
    w->doItemsLayout();
}

void TListBox::SetIntegralHeight(bool integral) {
    integralHeight_ = integral;
    ApplyIntegralHeight();
}

void TListBox::SetStyle(TListBoxStyle style) {
    listStyle_ = style;
    Invalidate();
}

void TListBox::SetBounds(int left, int top, int width, int height) {
    // Remembers the height as asked, so later changes of row height round from it and not from an
    // already shortened one.
    requestedHeight_ = height;
    TWinControl::SetBounds(left, top, width, height);
    ApplyIntegralHeight();
}

void TListBox::ApplyIntegralHeight() {
    if (!integralHeight_ || listStyle_ == lbOwnerDrawVariable || requestedHeight_ <= 0) return;
    auto* w = static_cast<QListWidget*>(Widget());
    const int frame = 2 * w->frameWidth();
    // A requested 97 with a frame of 2 and 16 pixel rows gives 95 / 16 = 5 rows, so the height
    // becomes 5 * 16 + 2 = 82. The base SetBounds is called to leave requestedHeight_ alone and
    // avoid coming back here.
    const int rows = std::max(1, (requestedHeight_ - frame) / itemHeight_);
    const int height = rows * itemHeight_ + frame;
    if (height != Height()) TWinControl::SetBounds(Left(), Top(), Width(), height);
}

// A handler replaces the default drawing entirely, background included.
void TListBox::DrawItem(int index, const TRect& rect, TOwnerDrawState state) {
    if (OnDrawItem) {
        OnDrawItem(this, index, rect, state);
        return;
    }
    TCanvas* canvas = Canvas();
    canvas->FillRect(rect);
    QPainter* painter = canvas->ActivePainter();
    if (!painter || index < 0 || index >= Items()->Count()) return;
    const QFont font = canvas->Font()->ToQFont();
    const QFontMetrics metrics(font);
    // Tab stops are in dialog units: four to an average character.
    const int dialogUnits = tabWidth_ > 0 ? tabWidth_ : 32;
    QTextOption option;
    // The default 32 units with an average character of 6 pixels give 32 * 6 / 4 = 48 pixels,
    // eight characters.
    option.setTabStopDistance(dialogUnits * metrics.averageCharWidth() / 4.0);
    option.setWrapMode(QTextOption::NoWrap);
    painter->save();
    painter->setFont(font);
    painter->setPen(detail::ToQColor(canvas->Font()->Color()));
    painter->drawText(QRectF(rect.Left + 2, rect.Top, rect.Width() - 2, rect.Height()), ToQ(Items()->Strings(index)),
                      option);
    painter->restore();
}

void TListBox::SelectionChangedByUser() {
    if (!Parent()) return;
    // The high word carries the notification code and the LPARAM tells which list sent it, as the
    // control id is 0.
    Parent()->Perform(WM_COMMAND, MAKEWPARAM(0, LBN_SELCHANGE), reinterpret_cast<LPARAM>(Handle()));
}

void TListBox::CommandNotify(WORD code) {
    if (code == LBN_SELCHANGE) Click();
}

void TListBox::DefaultHandler(TMessage& m) {
    switch (m.Msg) {
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        // The list selects with the left button only.
        return;
    default: TWinControl::DefaultHandler(m);
    }
}

}  // namespace vcl
