// The clipboard: text the user pastes elsewhere. Not in vcl.h.
#pragma once

#include <string>

namespace vcl {

class TClipboard {
public:
    std::string AsText() const;
    void SetAsText(const std::string& text);
};

// The one clipboard of the application (after Application->Initialize()).
TClipboard* Clipboard();

}  // namespace vcl
