/*
 * Presents the contents of a memo, combo box or list box as an indexed list of strings, reading
 * and writing the Qt widget directly so there is no second copy to keep in step. Indexed calls
 * check their index against a fresh Count before they touch the widget. The memo and list adapters
 * also raise a counter they share with their owner while they change the widget; the combo adapter
 * has none, so its changes signal as usual.
 */
#include "platform/vcl/listadapters.h"

#include <QComboBox>
#include <QListWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "platform/vcl/detail.h"

namespace vcl::detail {

// ---------------------------------------------------------------------------
int MemoLines::Count() const {
    const QTextDocument* doc = edit_->document();
    const int blocks = doc->blockCount();
    if (blocks == 1 && doc->firstBlock().text().isEmpty()) return 0;
    // Qt also counts the block after a final line break: "a\nb\n" has three blocks, the last one
    // empty, and gives 2, while "a\nb" has two blocks and gives 2 as well.
    return doc->lastBlock().text().isEmpty() ? blocks - 1 : blocks;
}

std::string MemoLines::Strings(int index) const {
    CheckIndex(index, Count());
    return FromQ(edit_->document()->findBlockByNumber(index).text());
}

void MemoLines::SetStrings(int index, const std::string& text) {
    CheckIndex(index, Count());
    QuietScope q(quiet_);
    QTextCursor c(edit_->document()->findBlockByNumber(index));
    // The selection stops before the block separator, so the line break and the neighbouring lines
    // survive the replacement.
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(ToQ(text));
}

void MemoLines::Insert(int index, const std::string& text) {
    CheckIndex(index, Count() + 1);
    QuietScope q(quiet_);
    QTextDocument* doc = edit_->document();
    QTextCursor c(doc);
    // With "a\nb\n" and index 2 the empty third block exists and the new line goes in before it.
    // With "a\nb" there is no such block, so the append branch adds the missing break first.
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

void MemoLines::Delete(int index) {
    CheckIndex(index, Count());
    QuietScope q(quiet_);
    QTextDocument* doc = edit_->document();
    QTextBlock block = doc->findBlockByNumber(index);
    QTextCursor c(block);
    if (block.next().isValid()) {
        c.setPosition(block.next().position(), QTextCursor::KeepAnchor);
    } else if (block.previous().isValid()) {
        c.setPosition(block.previous().position() + block.previous().length() - 1);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    } else {
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    }
    c.removeSelectedText();
}

void MemoLines::Clear() {
    QuietScope q(quiet_);
    edit_->clear();
}

void MemoLines::SetText(const std::string& text) {
    QuietScope q(quiet_);
    QString s = ToQ(text);
    // CRLF pairs go first; replacing lone CRs before them would turn one break into two.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    edit_->setPlainText(s);
}

// ---------------------------------------------------------------------------
int ComboItems::Count() const { return combo_->count(); }

std::string ComboItems::Strings(int index) const {
    CheckIndex(index, Count());
    return FromQ(combo_->itemText(index));
}

void ComboItems::SetStrings(int index, const std::string& text) {
    CheckIndex(index, Count());
    combo_->setItemText(index, ToQ(text));
}

void ComboItems::Insert(int index, const std::string& text) {
    CheckIndex(index, Count() + 1);
    const int current = combo_->currentIndex();
    combo_->insertItem(index, ToQ(text));
    // An insert into an empty list selects nothing, as on the platform.
    if (current < 0) combo_->setCurrentIndex(-1);
}

void ComboItems::Delete(int index) {
    CheckIndex(index, Count());
    const int current = combo_->currentIndex();
    combo_->removeItem(index);
    // Qt would make a neighbouring item current here. When an earlier item goes, Qt shifts the
    // index itself: current 2 becomes 1.
    if (current == index) combo_->setCurrentIndex(-1);
}

void ComboItems::Clear() { combo_->clear(); }

// ---------------------------------------------------------------------------
int ListItems::Count() const { return list_->count(); }

std::string ListItems::Strings(int index) const {
    CheckIndex(index, Count());
    return FromQ(list_->item(index)->text());
}

void ListItems::SetStrings(int index, const std::string& text) {
    CheckIndex(index, Count());
    QuietScope q(quiet_);
    list_->item(index)->setText(ToQ(text));
}

void ListItems::Insert(int index, const std::string& text) {
    CheckIndex(index, Count() + 1);
    QuietScope q(quiet_);
    list_->insertItem(index, ToQ(text));
}

void ListItems::Delete(int index) {
    CheckIndex(index, Count());
    QuietScope q(quiet_);
    // takeItem passes ownership to the caller, so the item must be deleted here.
    delete list_->takeItem(index);
}

void ListItems::Clear() {
    QuietScope q(quiet_);
    list_->clear();
}

}  // namespace vcl::detail
