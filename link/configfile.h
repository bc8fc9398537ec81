// The configuration block as a small JSON file that a person can edit:
//
//   {"output": "switched", "mode": 14, "id": 31, "pairs": [{"mode": 3, "id": 7}]}
//
// Every file has these four fields: output "can" or "switched"; mode 0 to 15
// or "any"; id 0 to the mode's limit or "any"; pairs, a list of at most 16
// distinct {"mode": M, "id": N}. The rules are the main window's: what it
// cannot show or send, a file cannot hold.
//
// The rest of the block travels in three more fields, each written only when
// not 0, so that a file get wrote sends back the bytes it read:
//   "unused_aliases": "0102..."  the alias bytes after the pairs (mode, id per
//                                slot), 4 hex digits for each of the 16 - N
//                                slots left by N pairs
//   "debug": true                debug_enabled 1 (false or absent: 0)
//   "reserved": "00ff..."        the 18 reserved bytes, 36 hex digits
// Hex is written lower-case, in block order; absent fields mean bytes 0.
//
// A field given twice, a field the file does not know and a missing field are
// refused: a typo must not quietly send something else.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include "link/configview.h"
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
// controls, with the file's unused_aliases, debug and reserved bytes; not
// sealed. name is for messages only.
CONFIG ParseConfigFile(const std::string& text, const std::string& name);

// The file text of a block, fields in the order above, one pair a line.
// ParseConfigFile gives back the block when its rules allow it (a debug byte
// other than 0 or 1 is written as its number, which they refuse).
std::string ConfigFileText(const CONFIG& config);

// The file of a block read from the receiver: the block the window shows for
// it (ShownConfig) with the stored block's other bytes, which ParseConfigFile
// gives back. A stored block already in the window's shape comes back byte
// for byte, version and CRC aside (the sender seals them). A block the file
// cannot hold (a mode or ID the window would not send, a pair its advanced
// settings dialog would not add, a debug byte other than 0 or 1) throws
// ConfigFileError named "the receiver's block".
std::string StoredConfigFileText(const CONFIG& stored);

// A configuration file that cannot be read: "cannot read 'PATH': REASON", or
// "cannot read standard input: REASON".
class ConfigFileReadError : public std::runtime_error {
public:
    ConfigFileReadError(const std::string& path, const std::string& reason);
    const std::string& Path() const { return path_; }
    const std::string& Reason() const { return reason_; }

private:
    std::string path_;
    std::string reason_;
};

// The text of a configuration file; "-" reads standard input. A regular file
// or a pipe is read; a folder, a device or anything else is refused before
// reading, text beyond kConfigFileMaxSize bytes is refused (a pipe may never
// end), and a file that cannot be opened or read gives the system's reason.
// Standard input is read whatever it is, a folder aside (a terminal is fine).
constexpr std::size_t kConfigFileMaxSize = 1 << 20;
std::string ReadConfigFileText(const std::string& path);

}  // namespace TQ5
