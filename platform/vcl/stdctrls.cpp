/*
 * Implements the class library's standard controls on top of Qt widgets. A control's constructor
 * creates a bridged Qt widget, hands it to AttachWidget and connects its signals; property setters
 * then reach it through Widget(), so they need that attachment first. User actions return as Qt
 * signals, run inside Guarded and end in Click, OnChange or a WM_COMMAND to the parent, while
 * messages and keys pass through DefaultHandler overrides that answer, swallow or forward them.
 * Line and item lists are TStrings adapters that hold no text of their own and work directly on
 * the widget. Where Qt signals code-made changes too, a counter shared by control and adapter
 * mutes them.
 */
#include "platform/vcl/stdctrls.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QChildEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHelpEvent>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTextOption>
#include <QToolTip>
#include <QWheelEvent>
#include <qdrawutil.h>

#include <algorithm>
#include <vector>

#include "platform/vcl/detail.h"

namespace vcl {

using detail::Bridged;
using detail::FromQ;
using detail::ToQ;

namespace {

// Counts code-made changes so that signals they raise are not taken for the user's.
class QuietScope {
public:
    // A counter rather than a flag, so scopes can nest: with two scopes open it stands at 2, and
    // the signals stay muted until the outer scope has brought it back to 0.
    explicit QuietScope(int& counter) : counter_(counter) { ++counter_; }
    ~QuietScope() { --counter_; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

private:
    // Held by reference because the control's signal handler reads the same counter; the control
    // must outlive the scope.
    int& counter_;
};

}  // namespace

// ---------------------------------------------------------------------------
TButton::TButton(TComponent* owner) : TWinControl(owner) {
    auto* w = new Bridged<QPushButton>(this);
    // Qt would otherwise let a button in a dialog become the default one just by getting the
    // focus; here only SetDefault decides that.
    w->setAutoDefault(false);
    AttachWidget(w, w);
    // The widget is also the context object of the connection, so the connection ends with the
    // widget and the captured control pointer is not used after that.
    QObject::connect(w, &QPushButton::clicked, w, [this] { Guarded(this, [this] { Click(); }); });
    SetBounds(0, 0, 75, 25);
}

void TButton::SetDefault(bool value) {
    default_ = value;
    static_cast<QPushButton*>(Widget())->setDefault(value);
}

void TButton::Click() {
    // The form gets its modal result before the base Click runs, so whatever that call does to the
    // form's result has the last word. A button outside any form skips this step.
    if (TForm* form = ParentForm()) form->SetModalResult(modalResult_);
    TWinControl::Click();
}

// Claims no dialog key at all, unlike the memo, which claims Return.
bool TButton::WantsDialogKey(WORD) const { return false; }

// ---------------------------------------------------------------------------
TBitBtn::TBitBtn(TComponent* owner) : TButton(owner), glyph_(std::make_unique<TBitmap>()) {}

TBitBtn::~TBitBtn() = default;

void TBitBtn::SetGlyph(const TBitmap* glyph) {
    glyph_->Assign(glyph);
    GlyphChanged();
}

void TBitBtn::SetNumGlyphs(int count) {
    // At least 1, because GlyphChanged divides the image width by this count.
    numGlyphs_ = std::clamp(count, 1, 4);
    GlyphChanged();
}

// Rebuilds the button's icon from the glyph bitmap, which holds numGlyphs_ pictures of equal width
// side by side. A 32x16 bitmap with two glyphs gives two 16x16 pictures: the first for the normal
// state, the second for the disabled one. Further pictures are not used, and with a single glyph
// Qt derives the disabled look itself.
void TBitBtn::GlyphChanged() {
    auto* button = static_cast<QPushButton*>(Widget());
    if (glyph_->Empty()) {
        button->setIcon(QIcon());
        return;
    }
    // The pixel loop below treats each scan line as an array of QRgb, which holds only for a
    // 32-bit format.
    QImage image = glyph_->Image().convertToFormat(QImage::Format_ARGB32);
    // The bottom-left pixel names the transparent colour. It is read before the loop, since the
    // loop clears that very pixel too.
    const QRgb transparent = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (line[x] == transparent) line[x] = qRgba(0, 0, 0, 0);
    }
    // Integer division: columns left over at the right edge belong to no glyph, so 33 pixels with
    // two glyphs give 16 each.
    const int width = image.width() / numGlyphs_;
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(image.copy(0, 0, width, image.height())), QIcon::Normal);
    if (numGlyphs_ >= 2)
        icon.addPixmap(QPixmap::fromImage(image.copy(width, 0, width, image.height())), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(width, image.height()));
}

// ---------------------------------------------------------------------------
void TCustomEdit::SetMaxLength(int length) { maxLength_ = std::max(0, length); }
void TCustomEdit::SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

// The start goes first because the length is measured from it. The length is counted on the Qt
// string, in UTF-16 units, as the widgets count positions; the byte length of the std::string
// would be too large for non-ASCII text.
void TCustomEdit::SelectAll() {
    SetSelStart(0);
    SetSelLength(static_cast<int>(ToQ(Text()).size()));
}

// ---------------------------------------------------------------------------
namespace {

// ES_NUMBER takes the digits 0-9 only: no letters of any script, no digits of
// other scripts, no superscripts. Control characters (Backspace, Ctrl+V) pass.
bool NumberStyleRefuses(const QString& typed) {
    // Whole code points are tested, so a character outside the basic plane is judged once and not
    // as two surrogate halves. One refused character refuses the whole input: "12a" is refused,
    // while "12" and an empty string pass.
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
            // The event is passed on without its commit string instead of being dropped, so the
            // line edit still updates or ends its composition display while no refused text is
            // entered.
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
    // QLineEdit raises textEdited for the user's edits only, not for setText, so SetCaption does
    // not fire OnChange and no quiet counter is needed here.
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
    // 32767 is QLineEdit's own default limit, used here for "no limit": SetMaxLength(0) after
    // SetMaxLength(10) lifts the limit again.
    static_cast<QLineEdit*>(Widget())->setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TEdit::SetReadOnly(bool readOnly) {
    TCustomEdit::SetReadOnly(readOnly);
    static_cast<QLineEdit*>(Widget())->setReadOnly(readOnly);
}

int TEdit::SelStart() const {
    auto* w = static_cast<QLineEdit*>(Widget());
    // With a selection the caret may stand at either end of it, so the start is asked for
    // directly; without one the caret position is the start.
    return w->hasSelectedText() ? w->selectionStart() : w->cursorPosition();
}

int TEdit::SelLength() const { return static_cast<int>(static_cast<QLineEdit*>(Widget())->selectedText().size()); }

void TEdit::SetSelStart(int start) { static_cast<QLineEdit*>(Widget())->setCursorPosition(start); }

// Selects from the current caret position, so SetSelStart has to come first: start 2 and then
// length 3 selects the characters at 2, 3 and 4.
void TEdit::SetSelLength(int length) {
    auto* w = static_cast<QLineEdit*>(Widget());
    w->setSelection(w->cursorPosition(), length);
}

// Decides before the native handling whether a key may type its character. Returning without the
// base call is what drops a refused key; keys that type nothing, such as the arrows, leave the
// string empty and pass.
void TEdit::DefaultHandler(TMessage& m) {
    // ES_NUMBER filters typed characters only, as the platform does: pasted
    // text and text set from code stay as they are.
    if (m.Msg == WM_KEYDOWN && (WindowStyle() & ES_NUMBER)) {
        QString typed;
        // The cast yields null when no Qt key event is being handled, as for a WM_KEYDOWN sent
        // from code; then only the virtual key in wParam is known.
        if (const auto* key = dynamic_cast<QKeyEvent*>(Bridge()->Current())) {
            typed = key->text();
        } else {
            // A key sent from code types what the native handling would make of it.
            const auto vk = static_cast<WORD>(m.WParam);
            // Only keys that would be refused need filling in. Key 0x41 gives "A" and is dropped;
            // a digit key or VK_BACK leaves the string empty and goes through.
            if ((vk >= 'A' && vk <= 'Z') || vk == VK_SPACE) typed = QChar(vk);
        }
        if (NumberStyleRefuses(typed)) return;
    }
    TCustomEdit::DefaultHandler(m);
}

// ---------------------------------------------------------------------------
namespace {

// The lines of a text document as the platform's memo counts them: a last
// empty line (after a final line break) is not a line.
class MemoLines : public TStrings {
public:
    MemoLines(QTextEdit* edit, int& quiet) : edit_(edit), quiet_(quiet) {}

    // A text block is a paragraph, so wrapping has no influence on this count. Empty text gives 0,
    // "a" and "a\n" both give 1, and "a\n\n" gives 2, because only the last empty block is left
    // out.
    int Count() const override {
        const QTextDocument* doc = edit_->document();
        const int blocks = doc->blockCount();
        if (blocks == 1 && doc->firstBlock().text().isEmpty()) return 0;
        return doc->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
    }

    std::string Strings(int index) const override {
        CheckIndex(index, Count());
        return FromQ(edit_->document()->findBlockByNumber(index).text());
    }

    // Replaces the text between the line's start and its end but leaves the line break alone, so
    // the following lines keep their indexes unless the new text itself contains breaks.
    void SetStrings(int index, const std::string& text) override {
        CheckIndex(index, Count());
        QuietScope q(quiet_);
        QTextCursor c(edit_->document()->findBlockByNumber(index));
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.insertText(ToQ(text));
    }

    // Accepts indexes from 0 to Count(), the last one meaning append. Appending "c" to "a\nb\n"
    // lands in the empty last block and takes the first branch; appending it to "a\nb" has no such
    // block, so the second branch first ends the open line. Both give "a\nb\nc\n".
    void Insert(int index, const std::string& text) override {
        CheckIndex(index, Count() + 1);
        QuietScope q(quiet_);
        QTextDocument* doc = edit_->document();
        QTextCursor c(doc);
        if (index < doc->blockCount() && !(doc->isEmpty())) {
            c = QTextCursor(doc->findBlockByNumber(index));
            c.insertText(ToQ(text) + QChar('\n'));
        } else {
            // Each added line ends with a line break, so an empty line counts too.
            c.movePosition(QTextCursor::End);
            c.insertText((doc->isEmpty() ? QString() : QString(QChar('\n'))) + ToQ(text) + QChar('\n'));
        }
        // The caret follows inserted text, as it does after a replace-selection.
        edit_->setTextCursor(c);
    }

    // Removes the line together with one line break, otherwise an empty line would remain. A line
    // with a successor takes its own break along.
    void Delete(int index) override {
        CheckIndex(index, Count());
        QuietScope q(quiet_);
        QTextDocument* doc = edit_->document();
        QTextBlock block = doc->findBlockByNumber(index);
        QTextCursor c(block);
        if (block.next().isValid()) {
            c.setPosition(block.next().position(), QTextCursor::KeepAnchor);
        } else if (block.previous().isValid()) {
            // The last line has no break of its own, so the one before it goes. A block's length
            // includes its separator: in "a\nb" the first block has position 0 and length 2, the
            // selection starts at 1, and "a" remains.
            c.setPosition(block.previous().position() + block.previous().length() - 1);
            c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        } else {
            c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        }
        c.removeSelectedText();
    }

    void Clear() override {
        QuietScope q(quiet_);
        edit_->clear();
    }

    void SetText(const std::string& text) override {
        QuietScope q(quiet_);
        // Line breaks are reduced to a single '\n' in this order; replacing '\r' first would turn
        // each "\r\n" into two breaks and add an empty line.
        QString s = ToQ(text);
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(QChar('\r'), QChar('\n'));
        edit_->setPlainText(s);
    }

private:
    QTextEdit* edit_;
    int& quiet_;
};

}  // namespace

TMemo::TMemo(TComponent* owner) : TMemo(owner, false) {}

// The unnamed bool only tells this constructor from the public one, so that TRichEdit can share
// the same setup.
TMemo::TMemo(TComponent* owner, bool) : TCustomEdit(owner) {
    auto* w = new Bridged<QTextEdit>(this);
    w->setAcceptRichText(false);
    w->setTabChangesFocus(true);
    w->setLineWrapMode(QTextEdit::WidgetWidth);
    w->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AttachWidget(w, w);
    // The adapter gets quiet_ by reference: its scopes raise the counter that the textChanged
    // handler below tests.
    lines_ = std::make_unique<MemoLines>(w, quiet_);
    // QTextEdit raises textChanged for changes made by code as well, so OnChange is held back
    // while a line-list or caption change is under way.
    QObject::connect(w, &QTextEdit::textChanged, w, [this] {
        if (quiet_ == 0)
            Guarded(this, [this] {
                if (OnChange) OnChange(this);
            });
    });
    SetColor(clWindow);
    SetBounds(0, 0, 185, 89);
}

// The adapter holds a bare pointer to the widget and a reference to quiet_, so it goes first,
// before the other members and the base class are torn down.
TMemo::~TMemo() { lines_.reset(); }

std::string TMemo::Caption() const { return FromQ(static_cast<QTextEdit*>(Widget())->toPlainText()); }

// Goes through the line list rather than straight to the widget, which gives the text normalised
// line breaks and keeps OnChange silent.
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

int TMemo::SelStart() const { return static_cast<QTextEdit*>(Widget())->textCursor().selectionStart(); }

int TMemo::SelLength() const {
    const QTextCursor c = static_cast<QTextEdit*>(Widget())->textCursor();
    return c.selectionEnd() - c.selectionStart();
}

void TMemo::SetSelStart(int start) {
    auto* w = static_cast<QTextEdit*>(Widget());
    QTextCursor c = w->textCursor();
    // characterCount includes the closing paragraph separator, so the last valid position is one
    // less: "abc" counts 4 and the caret may stand at 0 to 3. Qt would reject a position beyond
    // that instead of moving to the end.
    c.setPosition(std::clamp(start, 0, static_cast<int>(w->document()->characterCount()) - 1));
    w->setTextCursor(c);
}

// Keeps the start of the present selection, or the caret when there is none, and moves the other
// end. The end is limited to the text: in "abc" with start 1, a length of 10 selects the two
// characters "bc".
void TMemo::SetSelLength(int length) {
    auto* w = static_cast<QTextEdit*>(Widget());
    QTextCursor c = w->textCursor();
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
        // The unsigned wParam is read as signed, so a start passed as -1 is seen as negative and
        // not as a huge position.
        const auto start = static_cast<int>(static_cast<std::intptr_t>(m.WParam));
        const auto end = static_cast<int>(m.LParam);
        const int last = static_cast<int>(w->document()->characterCount()) - 1;
        if (start < 0) {
            // No selection; the caret goes to the end of the text.
            c.movePosition(QTextCursor::End);
        } else {
            c.setPosition(std::min(start, last));
            // A negative end means the end of the text, so start 0 with end -1 selects everything.
            // Other values are cut to the last position.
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
        // The width is set here because the layout may not yet have been made for the control's
        // present size, for instance before it is first shown; the line counts below depend on it.
        if (w->lineWrapMode() == QTextEdit::WidgetWidth) document->setTextWidth(w->contentsRect().width());
        document->documentLayout()->documentSize();  // lays every block out
        int lines = 0;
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
    QPalette palette = w->palette();
    // Base is the palette role QTextEdit fills its text area with; the Window role would not
    // colour it.
    palette.setColor(QPalette::Base, detail::ToQColor(Color()));
    w->setPalette(palette);
}

// Return has to reach the memo to start a new line instead of pressing the form's default button.
bool TMemo::WantsDialogKey(WORD key) const { return key == VK_RETURN; }

TRichEdit::TRichEdit(TComponent* owner) : TMemo(owner, true) {}

// ---------------------------------------------------------------------------
namespace {

QString WithoutAccelerators(const std::string& caption) {
    QString out;
    const QString in = ToQ(caption);
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Skips the mark and takes the next character as it is, so "S&ave" becomes "Save" and
        // "A&&B" becomes "A&B". An '&' at the very end has nothing to mark and stays.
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

void TLabel::SetTransparent(bool transparent) {
    transparent_ = transparent;
    // The background is filled only when the label is opaque and a colour of its own has been set;
    // otherwise what lies behind it shows through.
    Widget()->setAutoFillBackground(!transparent && ColorSet());
}

// Brings the widget in line with all stored label properties at once. The setters store their
// value and call this, so the order in which properties are set does not matter.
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
    // Only an unwrapped label sizes itself, because with wrapping the needed height depends on a
    // width that must be given. Left and top stay put, and the height never falls below one line
    // of the font, even for an empty caption.
    if (autoSize_ && !wordWrap_) {
        const QSize hint = w->sizeHint();
        SetBounds(Left(), Top(), hint.width(), std::max(hint.height(), QFontMetrics(w->font()).height()));
    }
}

// ---------------------------------------------------------------------------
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

    // Gives the parts of a group box their places; drawing and Qt's own layout questions both use
    // it. With a text height of 14 the frame starts at 7, half way down the title, and the
    // contents start at 14. Other controls, and options of another type, get the base style's
    // answer.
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
            // The mnemonic flag keeps the '&' mark out of the measured width. A title 40 pixels
            // wide gets a 44-pixel rectangle starting at 8, cut to the box if that is narrower.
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
        // The title's rectangle is cut out of the clip region so that the frame line breaks there
        // and does not run through the text. The restore below must come before the title is
        // drawn, or the text would be clipped away as well.
        if (!title.isEmpty()) painter->setClipRegion(QRegion(box->rect).subtracted(QRegion(title)));
        qDrawShadeRect(painter, subControlRect(control, box, SC_GroupBoxFrame, widget), box->palette, true, 1, 0);
        painter->restore();
        if (title.isEmpty()) return;
        int flags = Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextShowMnemonic;
        // Without the underline hint the '&' mark is still removed from the text, only no line is
        // drawn under the letter.
        if (!styleHint(SH_UnderlineShortcut, box, widget)) flags |= Qt::TextHideMnemonic;
        drawItemText(painter, title, flags, box->palette, box->state & State_Enabled, box->text, QPalette::WindowText);
    }
};

// One for every group box of the application; it goes with the application.
QStyle* GroupBoxLook() {
    // A guarded pointer: it turns null when the application deletes the style, and the next call
    // then makes a new one instead of returning a dangling pointer.
    static QPointer<GroupBoxStyle> style;
    if (!style) {
        style = new GroupBoxStyle;
        // QWidget::setStyle does not take ownership, so the shared style needs an owner that no
        // single group box can take away from the others.
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

}  // namespace

TGroupBox::TGroupBox(TComponent* owner) : TWinControl(owner) {
    auto* w = new Bridged<QGroupBox>(this);
    w->setStyle(GroupBoxLook());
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
    // Qt calls this on a click before it emits clicked; left empty, the click changes nothing
    // until UserClicked sets the new state.
    void nextCheckState() override {}
};

}  // namespace

TRadioButton::TRadioButton(TComponent* owner) : TWinControl(owner) {
    auto* w = new CheckWidget<QRadioButton>(this);
    // Qt's own exclusivity would change siblings without updating their checked_ fields;
    // SetChecked clears them through the class instead.
    w->setAutoExclusive(false);
    AttachWidget(w, w);
    QObject::connect(w, &QAbstractButton::clicked, w, [this] { Guarded(this, [this] { UserClicked(); }); });
    SetTabStop(false);
    SetBounds(0, 0, 113, 17);
}

// Checks or unchecks the button and keeps at most one radio button checked under the same parent.
// Setting the present value does nothing, so a click on a checked button raises no second Click.
void TRadioButton::SetChecked(bool checked) {
    if (checked == checked_) return;
    // Stored before the siblings are touched and before Click, so code run from there already sees
    // the new value.
    checked_ = checked;
    static_cast<QRadioButton*>(Widget())->setChecked(checked);
    // Only the checked button is a tab stop, so Tab enters the group at its current choice.
    SetTabStop(checked);
    if (!checked) return;
    if (Parent()) {
        for (int i = 0; i < Parent()->ControlCount(); ++i) {
            auto* sibling = dynamic_cast<TRadioButton*>(Parent()->Controls(i));
            // This recursion stops at once: unchecking returns above before it reaches the sibling
            // loop and Click.
            if (sibling && sibling != this) sibling->SetChecked(false);
        }
    }
    // Runs last, when the whole group is consistent, and for checks made by code as well as by the
    // user.
    Click();
}

void TRadioButton::UserClicked() { SetChecked(true); }

void TRadioButton::DefaultHandler(TMessage& m) {
    const auto vk = static_cast<WORD>(m.WParam);
    const bool forward = vk == VK_RIGHT || vk == VK_DOWN;
    const auto* key = dynamic_cast<QKeyEvent*>(Bridge()->Current());
    const bool alt = key ? (key->modifiers() & Qt::AltModifier) : false;
    // Everything except a plain arrow key on a button with a parent goes to the base handling;
    // arrows with Alt held do too. Without a Qt key event Alt counts as not pressed.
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
        // Wraps round in both directions. With three buttons and this one at index 0, Right tries
        // 1 and then 2; Left starts at (0 + 3 - 1) % 3 = 2. Adding n keeps the unsigned
        // subtraction from going below zero.
        TRadioButton* next = group[(forward ? at + step : at + n - step) % n];
        // Buttons that cannot take the focus are stepped over; if no other one can, the key has no
        // effect.
        if (!next->CanFocus()) continue;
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

// Every real change ends in Click, whether it came from the user or from code; setting the same
// state again is silent. The state is stored first, so a Click handler reads the new one.
void TCheckBox::SetState(TCheckBoxState state) {
    if (state == state_) return;
    state_ = state;
    static_cast<QCheckBox*>(Widget())->setCheckState(state == cbChecked  ? Qt::Checked
                                                     : state == cbGrayed ? Qt::PartiallyChecked
                                                                         : Qt::Unchecked);
    Click();
}

// With grayed allowed, clicks go round unchecked, grayed, checked and back to unchecked. Without
// it they switch between unchecked and checked, and a box that code has set to grayed becomes
// checked.
void TCheckBox::UserClicked() {
    switch (state_) {
    case cbUnchecked: SetState(allowGrayed_ ? cbGrayed : cbChecked); break;
    case cbChecked: SetState(cbUnchecked); break;
    case cbGrayed: SetState(cbChecked); break;
    }
}

// ---------------------------------------------------------------------------
namespace {

// Needs no quiet counter, since the combo box reports to the control through activated, which Qt
// emits for the user's choices only.
class ComboItems : public TStrings {
public:
    explicit ComboItems(QComboBox* combo) : combo_(combo) {}
    int Count() const override { return combo_->count(); }
    std::string Strings(int index) const override {
        CheckIndex(index, Count());
        return FromQ(combo_->itemText(index));
    }
    void SetStrings(int index, const std::string& text) override {
        CheckIndex(index, Count());
        combo_->setItemText(index, ToQ(text));
    }
    void Insert(int index, const std::string& text) override {
        CheckIndex(index, Count() + 1);
        const int current = combo_->currentIndex();
        combo_->insertItem(index, ToQ(text));
        // An insert into an empty list selects nothing, as on the platform.
        if (current < 0) combo_->setCurrentIndex(-1);
    }
    void Delete(int index) override {
        CheckIndex(index, Count());
        const int current = combo_->currentIndex();
        combo_->removeItem(index);
        // Qt would choose a neighbour of a removed current item; here the deletion leaves nothing
        // selected. Deleting any other item keeps the selection on its item.
        if (current == index) combo_->setCurrentIndex(-1);
    }
    void Clear() override { combo_->clear(); }

private:
    QComboBox* combo_;
};

// The wheel changes a combo box's selection only while the combo box has the
// focus; over an unfocused one it passes on to the parent.
class ComboWidget : public Bridged<QComboBox> {
public:
    using Bridged<QComboBox>::Bridged;

protected:
    void wheelEvent(QWheelEvent* e) override {
        // In an editable combo box the focus may lie in the inner line edit, so a focused
        // descendant counts as well. An ignored wheel event is offered to the parent widget, which
        // lets a form scroll under the pointer.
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
    // The selected index is remembered across the switch between editable and fixed and put back
    // afterwards.
    const int current = w->currentIndex();
    w->setEditable(editable);
    w->setCurrentIndex(current);
}

int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Widget())->currentIndex(); }

void TComboBox::SetItemIndex(int index) {
    auto* w = static_cast<QComboBox*>(Widget());
    // An index outside the list, on either side, clears the selection instead of being an error.
    w->setCurrentIndex(index >= 0 && index < w->count() ? index : -1);
}

void TComboBox::SetItemHeight(int height) { itemHeight_ = std::max(1, height); }

void TComboBox::SetDropDownCount(int count) {
    dropDownCount_ = std::max(1, count);
    static_cast<QComboBox*>(Widget())->setMaxVisibleItems(dropDownCount_);
}

bool TComboBox::DroppedDown() const {
    auto* w = static_cast<QComboBox*>(Widget());
    return w->view() && w->view()->isVisible();
}

void TComboBox::SetDroppedDown(bool dropped) {
    auto* w = static_cast<QComboBox*>(Widget());
    if (dropped)
        w->showPopup();
    else
        w->hidePopup();
}

std::string TComboBox::Caption() const { return FromQ(static_cast<QComboBox*>(Widget())->currentText()); }

void TComboBox::SetCaption(const std::string& text) {
    auto* w = static_cast<QComboBox*>(Widget());
    if (w->isEditable()) {
        w->setEditText(ToQ(text));
    } else {
        // In a fixed list the caption can only pick an existing item. MatchFixedString compares
        // the whole text without regard to case; when nothing matches, findText gives -1 and the
        // selection is cleared.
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
        // Alt+Down and Alt+F4 keep their ordinary handling in the extended interface; a key
        // message sent from code has no Qt event and counts as without Alt.
        const bool alt = key ? (key->modifiers() & Qt::AltModifier) : false;
        if (extendedUI_ && !alt) {
            // Extended interface: F4 does nothing, Down opens the list.
            if (m.WParam == VK_F4) return;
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

// Claims every key while the list is open, so that Return and Escape can act on the list rather
// than on the form.
bool TComboBox::WantsDialogKey(WORD) const { return DroppedDown(); }

// ---------------------------------------------------------------------------
namespace {

class ListItems : public TStrings {
public:
    ListItems(QListWidget* list, int& quiet) : list_(list), quiet_(quiet) {}
    int Count() const override { return list_->count(); }
    std::string Strings(int index) const override {
        CheckIndex(index, Count());
        return FromQ(list_->item(index)->text());
    }
    void SetStrings(int index, const std::string& text) override {
        CheckIndex(index, Count());
        // Item changes are made under the quiet counter because they can shift the selection,
        // which would otherwise be reported as the user's choice.
        QuietScope q(quiet_);
        list_->item(index)->setText(ToQ(text));
    }
    void Insert(int index, const std::string& text) override {
        CheckIndex(index, Count() + 1);
        QuietScope q(quiet_);
        list_->insertItem(index, ToQ(text));
    }
    void Delete(int index) override {
        CheckIndex(index, Count());
        QuietScope q(quiet_);
        // takeItem gives up ownership of the item, so it has to be deleted here.
        delete list_->takeItem(index);
    }
    void Clear() override {
        QuietScope q(quiet_);
        list_->clear();
    }

private:
    QListWidget* list_;
    int& quiet_;
};

class ListDelegate : public QStyledItemDelegate {
public:
    explicit ListDelegate(TListBox* list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Every row gets the same height, which the list's uniform item sizes rely on. A scroll
        // width beyond the visible width makes the rows wider, and that is what gives the
        // horizontal scroll bar something to scroll.
        return QSize(std::max(option.rect.width(), list_->ScrollWidth()), list_->ItemHeight());
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        // An item's own text serves as its hint only when hints are on, the list has no hint text
        // of its own and the pointer is over an item.
        if (event->type() != QEvent::ToolTip || !list_->ShowHint() || !list_->Hint().empty() || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view, option.rect);
        return true;
    }

    // Lends Qt's painter to the list's canvas, prepares font and brush for the row's state and
    // lets DrawItem do the drawing. Drawing code can thus start from the right colours, with or
    // without an OnDrawItem handler.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        TCanvas* canvas = list_->Canvas();
        const bool selected = option.state & QStyle::State_Selected;
        const bool enabled = option.state & QStyle::State_Enabled;
        TOwnerDrawState state;
        if (selected) state << odSelected;
        if (!enabled) state << odDisabled;
        if (option.state & QStyle::State_HasFocus) state << odFocused;
        canvas->BindPainter(painter);
        canvas->Font()->Assign(*list_->Font());
        canvas->Font()->SetColor(selected ? clHighlightText : list_->Font()->Color());
        canvas->Brush()->SetStyle(bsSolid);
        canvas->Brush()->SetColor(selected ? clHighlight : list_->Color());
        const QRect r = option.rect;
        // QRect's right and bottom are the last pixels inside, TRect's lie one past them: a row
        // from 0 with width 100 has right() 99 and becomes Right 100.
        const TRect rect = Rect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
        painter->save();
        // Keeps the drawing inside its own row; the restore below removes the clip and other
        // painter changes before the focus frame is drawn.
        painter->setClipRect(r);
        Guarded(list_, [&] { list_->DrawItem(index.row(), rect, state); });
        painter->restore();
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = r;
            focus.state = option.state;
            focus.backgroundColor = detail::ToQColor(selected ? clHighlight : list_->Color());
            QWidget* w = list_->Widget();
            w->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, w);
        }
        // The painter is valid only during this call, so the canvas must not keep it.
        canvas->BindPainter(nullptr);
    }

private:
    TListBox* list_;
};

}  // namespace

TListBox::TListBox(TComponent* owner) : TWinControl(owner), canvas_(std::make_unique<TCanvas>()) {
    auto* w = new Bridged<QListWidget>(this);
    w->setUniformItemSizes(true);
    w->setSelectionMode(QAbstractItemView::SingleSelection);
    w->setItemDelegate(new ListDelegate(this, w));
    w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AttachWidget(w, w);
    items_ = std::make_unique<ListItems>(w, quietSelection_);
    // Qt raises this for changes made by code too; the counter lets only those made outside a
    // QuietScope through to the parent.
    QObject::connect(w, &QListWidget::itemSelectionChanged, w, [this] {
        if (quietSelection_ == 0) Guarded(this, [this] { SelectionChangedByUser(); });
    });
    SetColor(clWindow);
    SetBounds(0, 0, 121, 97);
}

TListBox::~TListBox() { items_.reset(); }

int TListBox::ItemIndex() const { return static_cast<QListWidget*>(Widget())->currentRow(); }

// Moves the current row without reporting a change. In a multi-select list only the current row
// moves and the selected items stay as they are; in a single-select list the selection follows,
// and an index out of range clears it.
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

void TListBox::SetExtendedSelect(bool extended) {
    extendedSelect_ = extended;
    // Applies the selection mode again; on a single-select list the new value shows only once
    // multi-select is turned on.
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
    // Selecting in a single-select list also makes the item the current one, so ItemIndex agrees
    // with it. In the other cases only the item's own selected state changes.
    if (!multiSelect_ && selected)
        w->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    else
        w->item(index)->setSelected(selected);
}

int TListBox::SelCount() const {
    // -1 means that the count does not apply to a single-select list, which differs from 0, a
    // multi-select list with nothing selected.
    if (!multiSelect_) return -1;
    return static_cast<int>(static_cast<QListWidget*>(Widget())->selectedItems().size());
}

void TListBox::ClearSelection() {
    QuietScope q(quietSelection_);
    static_cast<QListWidget*>(Widget())->clearSelection();
}

int TListBox::ItemAtPos(const TPoint& point, bool existing) const {
    auto* w = static_cast<QListWidget*>(Widget());
    const QModelIndex index = w->indexAt(QPoint(point.X, point.Y));
    if (index.isValid()) return index.row();
    // For a point below the items, existing = false gives the item count, which is the index at
    // which a new item would be appended.
    return existing ? -1 : w->count();
}

TRect TListBox::ItemRect(int index) const {
    auto* w = static_cast<QListWidget*>(Widget());
    if (index < 0 || index >= w->count()) {
        // An index outside the list gets the place it would have if rows went on at the same
        // height. With top row 3 and height 16, index 5 gives 32 to 48.
        const int top = (index - TopIndex()) * itemHeight_;
        return Rect(0, top, w->viewport()->width(), top + itemHeight_);
    }
    const QRect r = w->visualItemRect(w->item(index));
    return Rect(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
}

int TListBox::TopIndex() const {
    auto* w = static_cast<QListWidget*>(Widget());
    // Finds the row under a point just inside the view's corner; an empty list has none there and
    // reports 0.
    const QModelIndex index = w->indexAt(QPoint(1, 1));
    return index.isValid() ? index.row() : 0;
}

void TListBox::SetTopIndex(int index) {
    auto* w = static_cast<QListWidget*>(Widget());
    if (index >= 0 && index < w->count()) w->scrollToItem(w->item(index), QAbstractItemView::PositionAtTop);
}

void TListBox::SetItemHeight(int height) {
    // At least 1, because ApplyIntegralHeight divides by it. The view then lays its rows out again
    // to ask the delegate for the new size.
    itemHeight_ = std::max(1, height);
    auto* w = static_cast<QListWidget*>(Widget());
    w->doItemsLayout();
    ApplyIntegralHeight();
}

void TListBox::SetTabWidth(int width) {
    tabWidth_ = std::max(0, width);
    Invalidate();
}

void TListBox::SetScrollWidth(int width) {
    scrollWidth_ = std::max(0, width);
    auto* w = static_cast<QListWidget*>(Widget());
    w->setHorizontalScrollBarPolicy(scrollWidth_ > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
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
    // The height asked for is kept apart from the real one, so later roundings start from it
    // again.
    requestedHeight_ = height;
    TWinControl::SetBounds(left, top, width, height);
    ApplyIntegralHeight();
}

// Cuts the height to whole rows, at least one. With 97 requested, a frame of 1 on each side and
// rows of 16, (97 - 2) / 16 = 5 rows give 82. If the row height then changes to 13, the requested
// 97 gives 7 rows and 93, where starting from 82 would give only 6.
void TListBox::ApplyIntegralHeight() {
    if (!integralHeight_ || listStyle_ == lbOwnerDrawVariable || requestedHeight_ <= 0) return;
    auto* w = static_cast<QListWidget*>(Widget());
    const int frame = 2 * w->frameWidth();
    const int rows = std::max(1, (requestedHeight_ - frame) / itemHeight_);
    const int height = rows * itemHeight_ + frame;
    // Calls the base version on purpose: the list's own SetBounds would store the rounded height
    // as the requested one and come back here.
    if (height != Height()) TWinControl::SetBounds(Left(), Top(), Width(), height);
}

// An OnDrawItem handler replaces the whole default drawing, background included. The default fills
// the row first and then writes the text, so an index outside the list leaves just the background.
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
    // The default of 32 units is eight average characters: at an average width of 6 pixels, 32 * 6
    // / 4 = 48 pixels between stops.
    option.setTabStopDistance(dialogUnits * metrics.averageCharWidth() / 4.0);
    option.setWrapMode(QTextOption::NoWrap);
    painter->save();
    painter->setFont(font);
    painter->setPen(detail::ToQColor(canvas->Font()->Color()));
    painter->drawText(QRectF(rect.Left + 2, rect.Top, rect.Width() - 2, rect.Height()), ToQ(Items()->Strings(index)),
                      option);
    painter->restore();
}

// Reports the change to the parent as a WM_COMMAND with the notification code in the high word of
// wParam and the list's handle in lParam. CommandNotify is the receiving end, which turns that
// code into Click. A list without a parent reports nothing.
void TListBox::SelectionChangedByUser() {
    if (!Parent()) return;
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

// ---------------------------------------------------------------------------
namespace {

class StatusWidget : public Bridged<QStatusBar> {
public:
    explicit StatusWidget(TControl* control) : Bridged<QStatusBar>(control) {
        setSizeGripEnabled(false);
        // Creating the child already triggers childEvent, while label is still null; that is why
        // KeepRoom tests it.
        label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        addWidget(label, 1);
    }
    QLabel* label = nullptr;

protected:
    // The text ends where the first control placed on the bar begins.
    void KeepRoom() {
        if (!label) return;
        int end = width();
        for (QObject* child : children()) {
            auto* w = qobject_cast<QWidget*>(child);
            // Only visible children that belong to a control count. isVisibleTo also accepts them
            // while the bar itself is not shown yet. With a bar 300 wide, a control at 200 and the
            // label at 2, the label may take 198 pixels.
            if (w && w != label && TControl::FromWidget(w) && w->isVisibleTo(this)) end = std::min(end, w->x());
        }
        label->setMaximumWidth(std::max(0, end - label->x()));
    }
    void childEvent(QChildEvent* event) override {
        QStatusBar::childEvent(event);
        // A child just added may still be under construction and have no final place, so the
        // filter watches it and the room is worked out again whenever it moves, resizes, shows or
        // hides.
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
    // The upper bound is raised to min_ if needed, since std::clamp requires ordered bounds; they
    // can be out of order while SetMin and SetMax are called one after the other.
    position_ = std::clamp(position, min_, std::max(min_, max_));
    Apply();
}

// Sets the range before the value, because QProgressBar ignores a value outside its current range.
// A maximum below the minimum counts as equal to it: 10 and 5 give the range 10 to 10.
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
    // The cast relies on the constructor having attached a StatusWidget. Its label shows plain
    // text, so markup characters appear as typed.
    static_cast<StatusWidget*>(Widget())->label->setText(ToQ(text));
}

}  // namespace vcl
