// What every bus back end offers the driver: open, send a frame. The bus,
// once opened, stays open until the back end goes. Received frames and bus
// errors go to a FrameSink: the driver's HeldFrames, or tq5sim's receiver.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <set>
#include <string>

#include "platform/candriver/conditions.h"
#include "protocol/frame.h"

namespace candriver {

using tq5::Frame;
using tq5::IsStandardDataFrame;
using tq5::kLargestExtendedId;
using tq5::kLargestStandardId;

// Where a back end hands up what the bus brings. Called on the back end's
// own thread; codes are the driver's (kErrCableNotConnected, kErrBusOff, ...).
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A frame from another node, of any kind; the sink keeps what it wants.
    virtual void Push(const Frame& frame) = 0;
    // A frame of this process goes on the bus now.
    virtual void Transmitting() {}
    // A lasting failure (the interface lost, bus-off) and its end.
    virtual void Fail(std::uint32_t code) = 0;
    virtual void Recover(std::uint32_t code) = 0;
    // What the controller said about the bus (error passive, no
    // acknowledgement, ...): the reason for a failure, not one by itself.
    virtual void Note(Condition condition) = 0;
    // That condition has ended (frames leave again).
    virtual void Ended(Condition condition) { (void)condition; }
};

// What a controller's error frame tells the sink: its class bits (the frame's
// identifier, as the kernel sends it) and the controller's status (data byte
// 1). Bus-off fails the bus until the controller says it restarted.
void TakeErrorFrame(const Frame& frame, FrameSink& sink);

class BusBackend {
public:
    virtual ~BusBackend() = default;
    // 0 when the bus can be opened at all, else the Windows code the open of
    // the device reports (2: no such plugin).
    virtual std::uint32_t Probe() { return 0; }
    // 0 when the bus is up, else a driver code. A back end that keeps its
    // bus in the background waits, the first time only, up to the time-out
    // for its first connection; later calls never wait.
    virtual std::uint32_t Open(std::chrono::milliseconds timeout) = 0;
    // 0 or a driver code; the frame is on its way when 0 comes back. The
    // back end tells its sink Transmitting() as the frame goes out,
    // and traces it then, so that its reply never precedes it in the trace.
    virtual std::uint32_t Send(const Frame& frame) = 0;
    // The identifiers whose 11-bit data frames the driver's users wait for
    // now; a back end that can filter in the adapter or the kernel takes
    // only these. Takes effect before any later Send.
    virtual void Listen(const std::set<std::uint32_t>& ids) { (void)ids; }
    // What keeps the bus from working now, for a user (bus, the system's
    // reason, what to do); empty while it works or when nothing is known.
    virtual std::string Problem() { return {}; }
    // The settings this bus is not given (a bitrate SocketCAN takes from ip
    // link), for a user; empty when every one applies. While the bus works,
    // it may be why nobody answers.
    virtual std::string Unapplied() { return {}; }
    // Ends the bus and the thread that serves it, and waits for that thread:
    // every later call fails with kErrCableNotConnected, and a first Open
    // still waiting returns at once. Destroying the back end does it too.
    virtual void Shutdown() {}
    // The first Open's connection attempt waits until released is ready (the
    // bus this one replaces has let go of its device), as long as a bus may
    // take to end; the caller of Open waits no longer than it would anyway.
    virtual void OpenAfter(std::shared_future<void> released) { (void)released; }
};

}  // namespace candriver
