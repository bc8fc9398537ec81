// The handlers of tq5ctl's command table (commands.cpp), by the files that hold them.
#pragma once

#include <optional>

#include "tools/tq5ctl/commands.h"

namespace tq5ctl {

// commands.cpp
int Find(Session& session);
int WaitForReceiver(Session& session);

// pagecommands.cpp
int Version(Session& session);
int Info(Session& session);
int Size(Session& session);
int Read(Session& session);
int Write(Session& session);
int Buses(Session& session);

// configcommands.cpp
std::optional<int> ReadConfigFile(Session& session);
int GetConfig(Session& session);
int SendOrCompare(Session& session);  // send, send --dry-run, diff, restore
// The receiver's block before a write on a configuration page, for the history.
std::optional<int> BeforeConfigPageWrite(Session& session);
// The receiver's device information where it gives it: the history wants it,
// the command does not need it, so no failure of it stops the command.
std::string DeviceInfoIfAny(TQ5CanComms& comms);

// A file of the user's gets the text and standard output the news (news),
// unless the file is standard output itself.
void PutFile(const std::string& text, tq5::OutputFile* output, bool json, const std::string& news);

// stationcommand.cpp
std::optional<int> PrepareStation(Session& session);
int Station(Session& session);

// historycommands.cpp
int HistoryCommand(Session& session);
std::optional<int> PrepareRestore(Session& session);
std::optional<int> PrepareDiff(Session& session);  // diff ID ID, diff ID FILE: all of it

}  // namespace tq5ctl
