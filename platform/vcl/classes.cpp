/*
 * Implements the message fallback, component ownership and the string-list operations built on a
 * list's virtual methods. A component sits in at most one owner's list; InsertComponent and
 * RemoveComponent keep that list and the back pointer in step, and destruction relies on this to
 * delete each owned component once. The string operations go through Count, Strings, Insert and
 * Clear, so a list class that supplies those gets them unchanged.
 */
#include "platform/vcl/classes.h"

#include <algorithm>

namespace vcl {

// ---------------------------------------------------------------------------
void TObject::Dispatch(TMessage& message) { DefaultHandler(message); }

void TObject::DefaultHandler(TMessage&) {}

// ---------------------------------------------------------------------------
TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    destroying_ = true;
    // Owned components go first; leaving the owner's list afterwards keeps the owner from deleting
    // this one again.
    DestroyComponents();
    if (owner_) owner_->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* component) {
    if (!component || component->owner_ == this) return;
    if (component->owner_) component->owner_->RemoveComponent(component);
    components_.push_back(component);
    component->owner_ = this;
}

void TComponent::RemoveComponent(TComponent* component) {
    auto it = std::find(components_.begin(), components_.end(), component);
    if (it == components_.end()) return;
    components_.erase(it);
    component->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
    // The list is read afresh each round, as one destructor may remove other entries. Unlinking
    // before the delete leaves ~TComponent no owner to call back.
    while (!components_.empty()) {
        TComponent* last = components_.back();
        RemoveComponent(last);
        delete last;
    }
}

// ---------------------------------------------------------------------------
void TStrings::CheckIndex(int index, int limit) const {
    if (index < 0 || index >= limit) throw EStringListError(Format("List index out of bounds (%d)", index));
}

int TStrings::Add(const std::string& text) {
    const int index = Count();
    Insert(index, text);
    return index;
}

void TStrings::Assign(const TStrings& source) {
    if (&source == this) return;
    // Copied before Clear, in case source draws on the same strings.
    const std::vector<std::string> items = source.ToVector();
    BeginUpdate();
    Clear();
    for (const auto& s : items) Add(s);
    EndUpdate();
}

std::vector<std::string> TStrings::ToVector() const {
    std::vector<std::string> v;
    for (int i = 0, n = Count(); i < n; ++i) v.push_back(Strings(i));
    return v;
}

std::string TStrings::Text() const {
    std::string text;
    for (int i = 0, n = Count(); i < n; ++i) {
        text += Strings(i);
        text += '\n';
    }
    return text;
}

void TStrings::SetText(const std::string& text) {
    BeginUpdate();
    Clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            Add(text.substr(start));
            break;
        }
        Add(text.substr(start, end - start));
        // CR LF counts as one break: in "a\r\nb" end is 1 and start becomes 3. A break at the very
        // end adds no empty string, so "a\n" gives just "a".
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    EndUpdate();
}

}  // namespace vcl
