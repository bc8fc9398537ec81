// In-process device drivers behind CreateFileA("\\\\.\\NAME").
#pragma once

#include "platform/win32/windows.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace win32 {

// One open handle of a device. IoControl runs on the caller's thread and may
// block; it returns ERROR_SUCCESS or the code that GetLastError() then reports.
class DeviceFile {
public:
    virtual ~DeviceFile() = default;
    virtual DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                            DWORD* bytesReturned) = 0;
};

class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;
    // Returns the new handle's file, or null with *error set.
    virtual std::unique_ptr<DeviceFile> Open(DWORD* error) = 0;
};

// Registers a driver under its base name ("Lnk470"); it serves "\\.\Lnk470" on
// the NT family and the dynamically loaded "\\.\Lnk470.vxd" on the 95 family.
// A later registration under the same name replaces the earlier one.
void RegisterDevice(const std::string& name, std::shared_ptr<DeviceDriver> driver);
void UnregisterDevice(const std::string& name);

// For a wait above this layer that is neither Sleep nor an event's (a cancel
// request's): runs the hook of testing::SetSleepHook in place of the wait and
// returns true, or returns false when none is set and the caller should wait.
bool RunSleepHook(DWORD milliseconds);

// Number of handles currently open (all devices); lets tests prove a close.
int OpenHandleCount();

namespace testing {
// Platform family that GetVersionExA reports (VER_PLATFORM_WIN32_NT by default).
void SetPlatformId(DWORD platformId);
// Folders SearchPathA looks in when given no path (empty by default).
void SetSearchFolders(std::vector<std::string> folders);
// Runs instead of the real wait in Sleep, and in place of the time-out of a
// WaitForSingleObject whose event is not set (null: really wait). Lets a test
// record the waits, or move a simulated clock on, without spending the time.
void SetSleepHook(std::function<void(DWORD milliseconds)> hook);
// Back to the defaults (sleep hook too); drops every registered driver.
void Reset();
}  // namespace testing

}  // namespace win32
