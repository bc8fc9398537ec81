/*
 * Puts VCL-style controls on top of Qt widgets. A constructor makes a bridged Qt widget, hands it
 * to AttachWidget and connects its signals; later methods fetch it through Widget() and cast it to
 * the Qt class made there, so the two must agree. User actions come in as Qt signals, which run
 * OnChange or UserClicked inside Guarded, or as messages to DefaultHandler, which answers some and
 * passes the rest to the base class. Check states and label settings live in the control and are
 * pushed to the widget, while text, selection and item index are read back from it.
 */
#include "platform/vcl/stdctrls.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <vector>

#include "platform/vcl/detail.h"
#include "platform/vcl/listadapters.h"

namespace vcl {

using detail::Bridged;
using detail::ComboItems;
using detail::FromQ;
using detail::MemoLines;
using detail::ToQ;

// ---------------------------------------------------------------------------
void TCustomEdit::SetMaxLength(int length) { maxLength_ = std::max(0, length); }
void TCustomEdit::SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

void TCustomEdit::SelectAll() {
    // The start goes first because SetSelLength selects from the position it left. The length is
    // counted on the QString, in UTF-16 units as Qt counts positions, not in bytes of the
    // std::string.
    SetSelStart(0);
    SetSelLength(static_cast<int>(ToQ(Text()).size()));
}

// ---------------------------------------------------------------------------
namespace {

// ES_NUMBER takes the digits 0-9 only: no letters of any script, no digits of
// other scripts, no superscripts. Control characters (Backspace, Ctrl+V) pass.
bool NumberStyleRefuses(const QString& typed) {
    // Going through UCS-4 judges a character outside the 16-bit range as one code point, not as
    // two surrogates. "5" passes, "-" and "." are refused, and an empty string passes because
    // there is nothing to refuse.
    for (const char32_t c : typed.toUcs4())
        if (QChar::isPrint(c) && (c < U'0' || c > U'9')) return true;
    return false;
}

// Composed characters (dead keys, compose sequences, input methods) arrive as
// a commit, not as a key.
class EditWidget : public Bridged<QLineEdit> {
public:
    explicit EditWidget(TEdit* edit) : Bridged<QLineEdit>(edit), edit_(edit) {}

protected:
    void inputMethodEvent(QInputMethodEvent* e) override {
        if ((edit_->WindowStyle() & ES_NUMBER) && NumberStyleRefuses(e->commitString())) {
            // The replacement event keeps the preedit text and its attributes but has an empty
            // commit string, so the composition display stays up to date while nothing is
            // inserted. The commit is refused as a whole: "1a" loses its digit too.
            QInputMethodEvent refused(e->preeditString(), e->attributes());
            Bridged<QLineEdit>::inputMethodEvent(&refused);
            return;
        }
        Bridged<QLineEdit>::inputMethodEvent(e);
    }

private:
    TEdit* edit_;
};

}  // namespace

TEdit::TEdit(TComponent* owner) : TCustomEdit(owner) {
    auto* w = new EditWidget(this);
    AttachWidget(w, w);
    // textEdited is emitted for the user's edits and not by setText, so SetCaption needs no muting
    // to stay silent. With w as the context object, the connection ends with the widget.
    QObject::connect(w, &QLineEdit::textEdited, w, [this] {
        Guarded(this, [this] {
            if (OnChange) OnChange(this);
        });
    });
    SetBounds(0, 0, 121, 21);
}

std::string TEdit::Caption() const { return FromQ(static_cast<QLineEdit*>(Widget())->text()); }

void TEdit::SetCaption(const std::string& text) { static_cast<QLineEdit*>(Widget())->setText(ToQ(text)); }

void TEdit::SetMaxLength(int length) {
    TCustomEdit::SetMaxLength(length);
    // maxLength_ is read back because the base class has raised negative values to 0. QLineEdit
    // would take 0 as no room at all, so "no limit" becomes 32767, Qt's own default. Text already
    // longer than a new limit is cut by Qt.
    static_cast<QLineEdit*>(Widget())->setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TEdit::SetReadOnly(bool readOnly) {
    TCustomEdit::SetReadOnly(readOnly);
    static_cast<QLineEdit*>(Widget())->setReadOnly(readOnly);
}

int TEdit::SelStart() const {
    auto* w = static_cast<QLineEdit*>(Widget());
    // QLineEdit reports -1 as the selection start when nothing is selected, so the caret position
    // stands in for it.
    return w->hasSelectedText() ? w->selectionStart() : w->cursorPosition();
}

int TEdit::SelLength() const { return static_cast<int>(static_cast<QLineEdit*>(Widget())->selectedText().size()); }

void TEdit::SetSelStart(int start) { static_cast<QLineEdit*>(Widget())->setCursorPosition(start); }

void TEdit::SetSelLength(int length) {
    auto* w = static_cast<QLineEdit*>(Widget());
    // The selection runs from the cursor, so SetSelStart has to place the cursor first.
    w->setSelection(w->cursorPosition(), length);
}

void TEdit::DefaultHandler(TMessage& m) {
    // ES_NUMBER filters typed characters only, as the platform does: pasted
    // text and text set from code stay as they are.
    if (m.Msg == WM_KEYDOWN && (WindowStyle() & ES_NUMBER)) {
        // Stays empty for keys that type nothing, such as the arrows, and NumberStyleRefuses lets
        // an empty string pass.
        QString typed;
        if (const auto* key = dynamic_cast<QKeyEvent*>(Bridge()->Current())) {
            typed = key->text();
        } else {
            // A key sent from code types what the native handling would make of it.
            const auto vk = static_cast<WORD>(m.WParam);
            // The virtual key codes of the letters equal their capital ASCII codes, so the code
            // serves as the character; case does not matter, as both are refused. Other codes sent
            // from code leave typed empty and go through.
            if ((vk >= 'A' && vk <= 'Z') || vk == VK_SPACE) typed = QChar(vk);
        }
        // Returning before the base call keeps the key from the default handling.
        if (NumberStyleRefuses(typed)) return;
    }
    TCustomEdit::DefaultHandler(m);
}

// ---------------------------------------------------------------------------
TMemo::TMemo(TComponent* owner) : TMemo(owner, false) {}

// The flag's value is not used: TMemo and TRichEdit get the same widget with the same settings.
// The wrap mode and hidden scroll bars set here match the initial wordWrap_ and scrollBars_, and
// must change together with them.
TMemo::TMemo(TComponent* owner, bool) : TCustomEdit(owner) {
    auto* w = new Bridged<QTextEdit>(this);
    w->setAcceptRichText(false);
    w->setTabChangesFocus(true);
    w->setLineWrapMode(QTextEdit::WidgetWidth);
    w->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AttachWidget(w, w);
    lines_ = std::make_unique<MemoLines>(w, quiet_);
    // Unlike QLineEdit's textEdited, textChanged is also emitted when code changes the text.
    // OnChange therefore runs only while quiet_ is zero.
    QObject::connect(w, &QTextEdit::textChanged, w, [this] {
        if (quiet_ == 0)
            Guarded(this, [this] {
                if (OnChange) OnChange(this);
            });
    });
    SetColor(clWindow);
    SetBounds(0, 0, 185, 89);
}

TMemo::~TMemo() { lines_.reset(); }

std::string TMemo::Caption() const { return FromQ(static_cast<QTextEdit*>(Widget())->toPlainText()); }

void TMemo::SetCaption(const std::string& text) { lines_->SetText(text); }

void TMemo::SetBorderStyle(TBorderStyle style) {
    borderStyle_ = style;
    static_cast<QTextEdit*>(Widget())->setFrameShape(style == bsNone ? QFrame::NoFrame : QFrame::StyledPanel);
}

void TMemo::SetScrollBars(TScrollStyle scrollBars) {
    scrollBars_ = scrollBars;
    auto* w = static_cast<QTextEdit*>(Widget());
    const bool v = scrollBars == ssVertical || scrollBars == ssBoth;
    const bool h = scrollBars == ssHorizontal || scrollBars == ssBoth;
    // A bar is either always on or always off, never shown on demand, so the text area does not
    // change width as the text grows.
    w->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    w->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TMemo::SetWordWrap(bool wrap) {
    wordWrap_ = wrap;
    static_cast<QTextEdit*>(Widget())->setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
}

void TMemo::SetReadOnly(bool readOnly) {
    TCustomEdit::SetReadOnly(readOnly);
    static_cast<QTextEdit*>(Widget())->setReadOnly(readOnly);
}

void TMemo::SetMaxLength(int length) { TCustomEdit::SetMaxLength(length); }

// Without a selection QTextCursor gives its position here, so the special case that TEdit needs
// does not arise.
int TMemo::SelStart() const { return static_cast<QTextEdit*>(Widget())->textCursor().selectionStart(); }

int TMemo::SelLength() const {
    const QTextCursor c = static_cast<QTextEdit*>(Widget())->textCursor();
    return c.selectionEnd() - c.selectionStart();
}

void TMemo::SetSelStart(int start) {
    auto* w = static_cast<QTextEdit*>(Widget());
    QTextCursor c = w->textCursor();
    // characterCount() includes the closing paragraph separator, so the last valid position is one
    // less: "abc" counts 4 and allows 0 to 3, an empty document counts 1 and allows only 0. Moving
    // the cursor without KeepAnchor also drops the old selection.
    c.setPosition(std::clamp(start, 0, static_cast<int>(w->document()->characterCount()) - 1));
    w->setTextCursor(c);
}

void TMemo::SetSelLength(int length) {
    auto* w = static_cast<QTextEdit*>(Widget());
    QTextCursor c = w->textCursor();
    // Starting from selectionStart, not from the caret, lets a second call resize the same
    // selection. In "abc" with start 1, length 10 gives end 11, which is clamped to 3 and selects
    // "bc".
    const int start = c.selectionStart();
    const int end = std::clamp(start + length, 0, static_cast<int>(w->document()->characterCount()) - 1);
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    w->setTextCursor(c);
}

void TMemo::DefaultHandler(TMessage& m) {
    auto* w = static_cast<QTextEdit*>(Widget());
    switch (m.Msg) {
    case EM_SETSEL: {
        QTextCursor c = w->textCursor();
        // The cast to a signed type of pointer size turns a WParam sent as -1 back into a negative
        // number, which the test below relies on.
        const auto start = static_cast<int>(static_cast<std::intptr_t>(m.WParam));
        const auto end = static_cast<int>(m.LParam);
        const int last = static_cast<int>(w->document()->characterCount()) - 1;
        if (start < 0) {
            // No selection; the caret goes to the end of the text.
            c.movePosition(QTextCursor::End);
        } else {
            c.setPosition(std::min(start, last));
            // A negative end means the end of the text, so 0 and -1 select everything. Equal
            // values, such as 2 and 2, leave a bare caret at 2.
            c.setPosition(end < 0 ? last : std::min(end, last), QTextCursor::KeepAnchor);
        }
        w->setTextCursor(c);
        return;
    }
    case EM_SCROLLCARET:
        w->ensureCursorVisible();
        m.Result = TRUE;
        return;
    case EM_GETLINECOUNT: {
        // As the platform counts them: the lines as wrapped at the control's width.
        QTextDocument* document = w->document();
        // Gives the document the present width before counting, since the number of wrapped lines
        // depends on it.
        if (w->lineWrapMode() == QTextEdit::WidgetWidth) document->setTextWidth(w->contentsRect().width());
        document->documentLayout()->documentSize();  // lays every block out
        int lines = 0;
        // Blocks are paragraphs, and each adds its wrapped lines, at least one even if its layout
        // has none. Three paragraphs of which the second wraps into 4 lines give 1 + 4 + 1 = 6.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
        m.Result = std::max(1, lines);
        return;
    }
    default: TCustomEdit::DefaultHandler(m);
    }
}

void TMemo::ColorChanged() {
    auto* w = Widget();
    // Works on a copy of the current palette so that the other colour roles survive; Base is the
    // one QTextEdit paints behind its text.
    QPalette palette = w->palette();
    palette.setColor(QPalette::Base, detail::ToQColor(Color()));
    w->setPalette(palette);
}

// Claims Enter, which starts a new line in a memo. Tab is not claimed, in line with
// setTabChangesFocus in the constructor.
bool TMemo::WantsDialogKey(WORD key) const { return key == VK_RETURN; }

TRichEdit::TRichEdit(TComponent* owner) : TMemo(owner, true) {}

// ---------------------------------------------------------------------------
namespace {

QString WithoutAccelerators(const std::string& caption) {
    QString out;
    const QString in = ToQ(caption);
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Skips the mark and copies the next character as it is, so "&Open" gives "Open" and "A &&
        // B" gives "A & B". A '&' at the very end has nothing to mark and is kept.
        if (in[i] == QChar('&') && i + 1 < in.size()) ++i;
        out += in[i];
    }
    return out;
}

}  // namespace

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
    auto* w = new Bridged<QLabel>(this);
    w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    AttachWidget(w, w);
    SetBounds(0, 0, 32, 13);
}

void TLabel::SetCaption(const std::string& caption) {
    caption_ = caption;
    Refresh();
}

// The control is not owned; nullptr takes the buddy away and brings back the stripped caption.
void TLabel::SetFocusControl(TWinControl* control) {
    focusControl_ = control;
    Refresh();
}

void TLabel::SetLayout(TTextLayout layout) {
    layout_ = layout;
    Refresh();
}

void TLabel::SetAutoSize(bool autoSize) {
    autoSize_ = autoSize;
    Refresh();
}

void TLabel::SetWordWrap(bool wrap) {
    wordWrap_ = wrap;
    Refresh();
}

void TLabel::SetAlignment(TAlignment alignment) {
    alignment_ = alignment;
    Refresh();
}

// The setters store their value and call this, which rebuilds the whole widget state from the
// fields. The size comes last because sizeHint() depends on the text and wrapping set before it.
void TLabel::Refresh() {
    auto* w = static_cast<QLabel*>(Widget());
    // With a buddy the label shows the accelerator itself; without one, the
    // '&' marks are only stripped.
    if (focusControl_) {
        w->setText(ToQ(caption_));
        w->setBuddy(focusControl_->Widget());
    } else {
        w->setBuddy(nullptr);
        w->setText(WithoutAccelerators(caption_));
    }
    w->setWordWrap(wordWrap_);
    const Qt::Alignment h = alignment_ == taCenter         ? Qt::AlignHCenter
                            : alignment_ == taRightJustify ? Qt::AlignRight
                                                           : Qt::AlignLeft;
    const Qt::Alignment v = layout_ == tlCenter   ? Qt::AlignVCenter
                            : layout_ == tlBottom ? Qt::AlignBottom
                                                  : Qt::AlignTop;
    w->setAlignment(h | v);
    // A wrapped label keeps its bounds, since its height would depend on the width it was given.
    // Otherwise the top left corner stays, and the height is at least one line of the font, even
    // for an empty caption.
    if (autoSize_ && !wordWrap_) {
        const QSize hint = w->sizeHint();
        SetBounds(Left(), Top(), hint.width(), std::max(hint.height(), QFontMetrics(w->font()).height()));
    }
}

// ---------------------------------------------------------------------------
TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner) {
    auto* w = new Bridged<QGroupBox>(this);
    w->setStyle(detail::GroupBoxLook());
    w->setFocusPolicy(Qt::NoFocus);
    AttachWidget(w, w);
    SetTabStop(false);
    SetBounds(0, 0, 185, 105);
}

// ---------------------------------------------------------------------------
namespace {

// The layer decides the checked state; Qt's own toggling on click is off.
template <class Base>
class CheckWidget : public Bridged<Base> {
public:
    using Bridged<Base>::Bridged;

protected:
    // A click still emits clicked, and UserClicked then sets the state. With Qt's toggling left
    // on, a click on a checked radio button would clear the widget while checked_ stayed true.
    void nextCheckState() override {}
};

}  // namespace

TRadioButton::TRadioButton(TComponent* owner) : TWinControl(owner) {
    auto* w = new CheckWidget<QRadioButton>(this);
    // SetChecked does the grouping itself. Qt's own exclusivity would refuse to uncheck the
    // checked button of a group, which SetChecked(false) has to be able to do.
    w->setAutoExclusive(false);
    AttachWidget(w, w);
    QObject::connect(w, &QAbstractButton::clicked, w, [this] { Guarded(this, [this] { UserClicked(); }); });
    SetTabStop(false);
    SetBounds(0, 0, 113, 17);
}

void TRadioButton::SetChecked(bool checked) {
    // An unchanged state ends here, so clicking a button that is already checked runs no second
    // Click.
    if (checked == checked_) return;
    checked_ = checked;
    static_cast<QRadioButton*>(Widget())->setChecked(checked);
    // The tab stop follows the check mark, so Tab enters the group at its checked button.
    SetTabStop(checked);
    // Unchecked siblings leave here, before the loop and Click, so the calls below neither recurse
    // further nor run the siblings' OnClick.
    if (!checked) return;
    if (Parent()) {
        for (int i = 0; i < Parent()->ControlCount(); ++i) {
            auto* sibling = dynamic_cast<TRadioButton*>(Parent()->Controls(i));
            if (sibling && sibling != this) sibling->SetChecked(false);
        }
    }
    // Comes last so that a handler finds the group settled: if A was checked and B is set, A is
    // already off when B's Click runs.
    Click();
}

void TRadioButton::UserClicked() { SetChecked(true); }

void TRadioButton::DefaultHandler(TMessage& m) {
    const auto vk = static_cast<WORD>(m.WParam);
    const bool forward = vk == VK_RIGHT || vk == VK_DOWN;
    const auto* key = dynamic_cast<QKeyEvent*>(Bridge()->Current());
    // A message sent from code may have no key event behind it and then counts as sent without
    // Alt.
    const bool alt = key ? (key->modifiers() & Qt::AltModifier) : false;
    if (m.Msg != WM_KEYDOWN || !(forward || vk == VK_LEFT || vk == VK_UP) || alt || !Parent()) {
        TWinControl::DefaultHandler(m);
        return;
    }
    // The arrows go round the group in tab order and check the button they reach.
    std::vector<TRadioButton*> group;
    for (TWinControl* c : Parent()->TabList())
        if (auto* radio = dynamic_cast<TRadioButton*>(c)) group.push_back(radio);
    const auto self = std::find(group.begin(), group.end(), this);
    if (self == group.end()) return;
    const std::size_t n = group.size();
    const auto at = static_cast<std::size_t>(self - group.begin());
    for (std::size_t step = 1; step < n; ++step) {
        // Adding n before subtracting keeps the unsigned value from going below zero. With n = 4,
        // forward from 3 gives 4 % 4 = 0, and back from 0 gives 3 % 4 = 3. Since step stays below
        // n, the search never returns to this button; if no other can take the focus, the key does
        // nothing.
        TRadioButton* next = group[(forward ? at + step : at + n - step) % n];
        if (!next->CanFocus()) continue;
        // The focus moves before the check, so the Click run by SetChecked already finds it on the
        // new button.
        next->SetFocus();
        next->SetChecked(true);
        return;
    }
}

// ---------------------------------------------------------------------------
TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) {
    auto* w = new CheckWidget<QCheckBox>(this);
    AttachWidget(w, w);
    QObject::connect(w, &QAbstractButton::clicked, w, [this] { Guarded(this, [this] { UserClicked(); }); });
    SetBounds(0, 0, 97, 17);
}

void TCheckBox::SetAllowGrayed(bool allow) {
    allowGrayed_ = allow;
    static_cast<QCheckBox*>(Widget())->setTristate(allow);
}

void TCheckBox::SetState(TCheckBoxState state) {
    // Stops Click from running when nothing changes. cbGrayed is accepted from code even without
    // allowGrayed_, as setCheckState turns on Qt's tristate mode for a partial check.
    if (state == state_) return;
    state_ = state;
    static_cast<QCheckBox*>(Widget())->setCheckState(state == cbChecked  ? Qt::Checked
                                                     : state == cbGrayed ? Qt::PartiallyChecked
                                                                         : Qt::Unchecked);
    Click();
}

void TCheckBox::UserClicked() {
    // With graying allowed, clicks go unchecked, grayed, checked, unchecked; without it the grayed
    // step is left out. A box grayed from code still leaves that state by becoming checked.
    switch (state_) {
    case cbUnchecked: SetState(allowGrayed_ ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
    }
}

// ---------------------------------------------------------------------------
namespace {

// The wheel changes a combo box's selection only while the combo box has the
// focus; over an unfocused one it passes on to the parent.
class ComboWidget : public Bridged<QComboBox> {
public:
    using Bridged<QComboBox>::Bridged;

protected:
    void wheelEvent(QWheelEvent* e) override {
        // The ancestor test also counts focus held by a child widget of the combo box as its own.
        if (!hasFocus() && !isAncestorOf(QApplication::focusWidget())) {
            e->ignore();
            return;
        }
        Bridged<QComboBox>::wheelEvent(e);
    }
};

}  // namespace

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
    auto* w = new ComboWidget(this);
    AttachWidget(w, w);
    items_ = std::make_unique<ComboItems>(w);
    // activated is emitted when the user picks an item, even the one already selected, and not by
    // setCurrentIndex, so SetItemIndex stays silent.
    QObject::connect(w, &QComboBox::activated, w, [this] {
        Guarded(this, [this] {
            if (OnChange) OnChange(this);
        });
    });
    SetBounds(0, 0, 145, 21);
}

TComboBox::~TComboBox() { items_.reset(); }

void TComboBox::SetStyle(TComboBoxStyle style) {
    style_ = style;
    auto* w = static_cast<QComboBox*>(Widget());
    const bool editable = style == csDropDown || style == csSimple;
    // Read before the switch and set again after it, so that changing the style keeps the selected
    // item.
    const int current = w->currentIndex();
    w->setEditable(editable);
    w->setCurrentIndex(current);
}

int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Widget())->currentIndex(); }

void TComboBox::SetItemIndex(int index) {
    auto* w = static_cast<QComboBox*>(Widget());
    // An index out of range clears the selection: with 3 items, 3 and -5 both become -1.
    w->setCurrentIndex(index >= 0 && index < w->count() ? index : -1);
}

void TComboBox::SetItemHeight(int height) { itemHeight_ = std::max(1, height); }

bool TComboBox::DroppedDown() const {
    auto* w = static_cast<QComboBox*>(Widget());
    return w->view() && w->view()->isVisible();
}

std::string TComboBox::Caption() const { return FromQ(static_cast<QComboBox*>(Widget())->currentText()); }

void TComboBox::SetCaption(const std::string& text) {
    auto* w = static_cast<QComboBox*>(Widget());
    if (w->isEditable()) {
        w->setEditText(ToQ(text));
    } else {
        // MatchFixedString compares the whole text without regard to case. Text that matches no
        // item gives -1 and so clears the selection.
        w->setCurrentIndex(w->findText(ToQ(text), Qt::MatchFixedString));
    }
}

void TComboBox::DefaultHandler(TMessage& m) {
    auto* w = static_cast<QComboBox*>(Widget());
    switch (m.Msg) {
    case CB_SETEXTENDEDUI:
        extendedUI_ = m.WParam != 0;
        m.Result = 0;
        return;
    case CB_GETEXTENDEDUI: m.Result = extendedUI_ ? TRUE : FALSE; return;
    case WM_KEYDOWN: {
        const auto* key = dynamic_cast<QKeyEvent*>(Bridge()->Current());
        const bool alt = key ? (key->modifiers() & Qt::AltModifier) : false;
        // With Alt held, as in Alt+F4 or Alt+Down, the key keeps its default handling.
        if (extendedUI_ && !alt) {
            // Extended interface: F4 does nothing, Down opens the list.
            if (m.WParam == VK_F4) return;
            // Once the list is open, Down falls through to the default handling below.
            if (m.WParam == VK_DOWN && !DroppedDown()) {
                w->showPopup();
                return;
            }
        }
        TWinControl::DefaultHandler(m);
        return;
    }
    default: TWinControl::DefaultHandler(m);
    }
}

// While the list is open it claims all dialog keys, whichever key is asked about; a closed combo
// box claims none.
bool TComboBox::WantsDialogKey(WORD) const { return DroppedDown(); }

}  // namespace vcl
