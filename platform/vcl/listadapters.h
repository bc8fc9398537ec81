// Layer internals: the TStrings that the memo, the combo box and the list box
// hand out, each kept in its Qt widget's own items rather than copied.
#pragma once

#include <string>

#include "platform/vcl/classes.h"

class QComboBox;
class QListWidget;
class QTextEdit;

namespace vcl::detail {

// Counts code-made changes so that signals they raise are not taken for the user's.
class QuietScope {
public:
    explicit QuietScope(int& counter) : counter_(counter) { ++counter_; }
    ~QuietScope() { --counter_; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

private:
    int& counter_;
};

// The lines of a text document as the platform's memo counts them: a last
// empty line (after a final line break) is not a line.
class MemoLines : public TStrings {
public:
    MemoLines(QTextEdit* edit, int& quiet) : edit_(edit), quiet_(quiet) {}

    int Count() const override;
    std::string Strings(int index) const override;
    void SetStrings(int index, const std::string& text) override;
    void Insert(int index, const std::string& text) override;
    void Delete(int index) override;
    void Clear() override;
    void SetText(const std::string& text) override;

private:
    QTextEdit* edit_;
    int& quiet_;
};

class ComboItems : public TStrings {
public:
    explicit ComboItems(QComboBox* combo) : combo_(combo) {}

    int Count() const override;
    std::string Strings(int index) const override;
    void SetStrings(int index, const std::string& text) override;
    void Insert(int index, const std::string& text) override;
    void Delete(int index) override;
    void Clear() override;

private:
    QComboBox* combo_;
};

class ListItems : public TStrings {
public:
    ListItems(QListWidget* list, int& quiet) : list_(list), quiet_(quiet) {}

    int Count() const override;
    std::string Strings(int index) const override;
    void SetStrings(int index, const std::string& text) override;
    void Insert(int index, const std::string& text) override;
    void Delete(int index) override;
    void Clear() override;

private:
    QListWidget* list_;
    int& quiet_;
};

}  // namespace vcl::detail
