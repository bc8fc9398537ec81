// The configuration block as a small JSON file that a person can edit:
//
//   {"output": "switched", "mode": 14, "id": 31, "pairs": [{"mode": 3, "id": 7}]}
//
// output "can" or "switched"; mode 0 to 15 or "any"; id 0 to the mode's limit
// or "any"; at most 16 distinct pairs. The rules are the main window's: what
// it cannot show or send, a file cannot hold.
#pragma once

#include <stdexcept>
#include <string>

#include "protocol/tq5blocks.h"

namespace TQ5 {

// A file that breaks a rule: "NAME: FIELD: REASON".
class ConfigFileError : public std::runtime_error {
public:
    ConfigFileError(const std::string& name, const std::string& field, const std::string& reason);
    const std::string& Field() const { return field_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string field_;
    std::string reason_;
};

// The block the file describes, built as the window builds one from its
// controls (all other bytes 0, not sealed). name is for messages only.
CONFIG ParseConfigFile(const std::string& text, const std::string& name);

// The file text of a block, fields in the order above, one pair a line.
std::string ConfigFileText(const CONFIG& config);

// The file of a block read from the receiver: the block the window shows for
// it (ShownConfig), which ParseConfigFile gives back. A block the file cannot
// hold (a mode or ID the window would not send, a pair its advanced settings
// dialog would not add) throws ConfigFileError named "the receiver's block".
std::string StoredConfigFileText(const CONFIG& stored);

}  // namespace TQ5
