/*
 * Reads and writes the Qt application's clipboard as text through one stateless object, so a
 * QGuiApplication must exist before either call.
 */
#include "platform/vcl/clipbrd.h"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/vcl/detail.h"

namespace vcl {

std::string TClipboard::AsText() const { return detail::FromQ(QGuiApplication::clipboard()->text()); }

void TClipboard::SetAsText(const std::string& text) { QGuiApplication::clipboard()->setText(detail::ToQ(text)); }

TClipboard* Clipboard() {
    static TClipboard clipboard;
    return &clipboard;
}

}  // namespace vcl
