/*
 * Implements a small part of the Win32 API in-process: device files, events, waits, version data
 * and file search. CreateFileA finds a registered driver by name and stores the file it opens
 * under a new handle, which DeviceIoControl and CloseHandle look up again. Events live in a second
 * table but draw their handles from the same counter. One State holds the tables and test settings
 * under its mutex, and lookups hand out shared pointers so that the work itself runs without that
 * lock.
 */
#include "platform/win32/windows.h"

#include "platform/win32/devices.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// One value per thread, so a failure on one thread does not disturb the code another is about to
// read.
thread_local DWORD lastError = ERROR_SUCCESS;

std::string Lower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which plain char can produce.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && Lower(text.substr(text.size() - suffix.size())) == Lower(suffix);
}

// The signal itself. Its own mutex guards set, so waiting on one event holds up neither the State
// tables nor other events.
struct Event {
    explicit Event(bool manual, bool initial) : manualReset(manual), set(initial) {}
    const bool manualReset;
    std::mutex mutex;
    std::condition_variable changed;
    bool set;

    // Takes the signal when it is there (an auto-reset event goes back to unset).
    bool TakeLocked() {
        if (!set) return false;
        if (!manualReset) set = false;
        return true;
    }
};

// Everything the layer keeps between calls. Device calls may block for a long
// time, so the lock is held only while the tables are read or changed.
struct State {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<win32::DeviceDriver>> drivers;  // key: lower-case name
    std::map<std::uintptr_t, std::shared_ptr<win32::DeviceFile>> handles;
    std::map<std::uintptr_t, std::shared_ptr<Event>> events;
    // Shared by files and events, so a number is never in both tables: a file gets 0x1000, an
    // event after it 0x1004 and the next file 0x1005.
    std::uintptr_t nextHandle = 0x1000;
    std::vector<std::string> searchFolders;
    std::function<void(DWORD)> sleepHook;
    // Atomic because CreateFileA, GetVersionExA and SetPlatformId use it without taking mutex.
    std::atomic<DWORD> platformId{VER_PLATFORM_WIN32_NT};
};

State& TheState() {
    static State state;
    return state;
}

// Returns null for an unknown or closed handle. The caller's copy keeps the file alive after the
// lock is released.
std::shared_ptr<win32::DeviceFile> FileOf(HANDLE handle) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto found = state.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == state.handles.end() ? nullptr : found->second;
}

std::shared_ptr<Event> EventOf(HANDLE handle) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto found = state.events.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == state.events.end() ? nullptr : found->second;
}

}  // namespace

namespace win32 {

void RegisterDevice(const std::string& name, std::shared_ptr<DeviceDriver> driver) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.drivers[Lower(name)] = std::move(driver);
}

void UnregisterDevice(const std::string& name) {
    // Declared before the lock because locals are destroyed in reverse order: the mutex is
    // released first, then the driver.
    std::shared_ptr<DeviceDriver> dropped;  // released outside the lock
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto found = state.drivers.find(Lower(name));
    if (found == state.drivers.end()) return;
    dropped = std::move(found->second);
    state.drivers.erase(found);
}

bool RunSleepHook(DWORD milliseconds) {
    std::function<void(DWORD)> hook;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        // The copy lets the hook run unlocked, so it may call back into this layer, for instance
        // to set an event or replace the hook.
        hook = state.sleepHook;
    }
    if (!hook) return false;
    hook(milliseconds);
    return true;
}

int OpenHandleCount() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // Events are not counted, only device files.
    return static_cast<int>(state.handles.size());
}

namespace testing {

void SetPlatformId(DWORD platformId) { TheState().platformId = platformId; }

void SetSearchFolders(std::vector<std::string> folders) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.searchFolders = std::move(folders);
}

void SetSleepHook(std::function<void(DWORD)> hook) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.sleepHook = std::move(hook);
}

// Open handles and events survive a reset and the handle counter is not set back, so old handle
// values still do not come round again.
void Reset() {
    std::map<std::string, std::shared_ptr<DeviceDriver>> dropped;
    State& state = TheState();
    state.platformId = VER_PLATFORM_WIN32_NT;
    std::lock_guard lock(state.mutex);
    state.searchFolders.clear();
    state.sleepHook = nullptr;
    // The swap moves the drivers to a local declared before the lock, so their destructors run
    // after it is released.
    dropped.swap(state.drivers);
}

}  // namespace testing
}  // namespace win32

// Derives a driver name from the file name, looks it up and has the driver open a file. An
// unusable name leaves driverName empty and ends as ERROR_FILE_NOT_FOUND, just like an
// unregistered one.
HANDLE CreateFileA(LPCSTR fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*securityAttributes*/, DWORD creationDisposition,
                   DWORD /*flagsAndAttributes*/, HANDLE /*templateFile*/) {
    static const std::string kDevicePrefix = "\\\\.\\";
    State& state = TheState();
    const std::string name = fileName ? fileName : "";

    // Only device files exist here. The 95 family loads a dynamic driver by
    // creating "NAME.vxd"; the NT family opens the driver's own name.
    std::string driverName;
    if (name.rfind(kDevicePrefix, 0) == 0) {
        driverName = name.substr(kDevicePrefix.size());
        if (state.platformId != VER_PLATFORM_WIN32_NT) {
            if (creationDisposition == CREATE_NEW && EndsWithNoCase(driverName, ".vxd"))
                driverName.resize(driverName.size() - 4);
            else
                driverName.clear();
        }
    }

    std::shared_ptr<win32::DeviceDriver> driver;
    if (!driverName.empty()) {
        std::lock_guard lock(state.mutex);
        auto found = state.drivers.find(Lower(driverName));
        // The copied pointer keeps the driver alive through Open, which runs unlocked, even if it
        // is unregistered meanwhile.
        if (found != state.drivers.end()) driver = found->second;
    }
    if (!driver) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    // Preset for a driver that returns null without giving a reason.
    DWORD error = ERROR_FILE_NOT_FOUND;
    std::unique_ptr<win32::DeviceFile> file = driver->Open(&error);
    if (!file) {
        // A failed open must not leave ERROR_SUCCESS behind, or the caller would read a failure
        // without a cause.
        SetLastError(error == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }

    std::lock_guard lock(state.mutex);
    const std::uintptr_t handle = state.nextHandle;
    state.nextHandle += 4;  // never reused, so a stale handle cannot reach a newer file
    state.handles.emplace(handle, std::move(file));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(handle);
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED /*overlapped*/) {
    // The shared pointer keeps the file alive while a call runs, even when
    // another thread closes the handle meanwhile.
    std::shared_ptr<win32::DeviceFile> file = FileOf(device);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD returned = 0;
    const DWORD error = file->IoControl(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, &returned);
    // The count is passed on even when the call failed; a null pointer means the caller does not
    // want it.
    if (bytesReturned) *bytesReturned = returned;
    // Set after IoControl has returned, so it overrides anything the driver left there on this
    // thread, and a success clears it.
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

// Tries the events first, then the files. Closing a handle twice fails with ERROR_INVALID_HANDLE,
// because the first call removed its entry.
BOOL CloseHandle(HANDLE object) {
    std::shared_ptr<win32::DeviceFile> file;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        // A thread still waiting on the event keeps it alive until its wait ends.
        if (state.events.erase(reinterpret_cast<std::uintptr_t>(object)) != 0) return TRUE;
        auto found = state.handles.find(reinterpret_cast<std::uintptr_t>(object));
        if (found == state.handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        file = std::move(found->second);
        state.handles.erase(found);
    }
    // Drops the table's reference only; while a DeviceIoControl is still running on the file, its
    // destruction waits until that call ends.
    file.reset();  // a driver may take its time shutting down; not under the lock
    return TRUE;
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD errorCode) { lastError = errorCode; }

BOOL GetVersionExA(OSVERSIONINFOA* versionInfo) {
    // The caller must fill in the structure's size beforehand; any other size is refused and the
    // structure stays untouched.
    if (!versionInfo || versionInfo->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Read once, so the platform and the version numbers agree even if SetPlatformId runs
    // meanwhile.
    const DWORD platformId = TheState().platformId;
    std::memset(versionInfo, 0, sizeof(OSVERSIONINFOA));
    // The memset has just cleared the size, so it is put back for the caller's next use.
    versionInfo->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    versionInfo->dwPlatformId = platformId;
    if (platformId == VER_PLATFORM_WIN32_NT) {
        versionInfo->dwMajorVersion = 5;
        versionInfo->dwMinorVersion = 1;
        versionInfo->dwBuildNumber = 2600;
    } else {
        versionInfo->dwMajorVersion = 4;
        versionInfo->dwMinorVersion = 10;
        versionInfo->dwBuildNumber = 2222;
    }
    return TRUE;
}

// Searches the folders in order and returns the first regular file's absolute path. Folders come
// from the path argument when it is given, even if empty, and otherwise from SetSearchFolders.
DWORD SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<std::string> folders;
    if (path) {
        std::string list = path;
        // Empty entries are skipped: "a;;b" gives "a" and "b". With no further semicolon, end is
        // the list's size, so start passes it and the loop ends.
        for (std::size_t start = 0; start <= list.size();) {
            std::size_t end = list.find(';', start);
            if (end == std::string::npos) end = list.size();
            if (end > start) folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    } else {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        folders = state.searchFolders;
    }

    std::string name = fileName;
    // Added only to a name without an extension: "tool" with ".exe" becomes "tool.exe", while
    // "tool.ini" stays as it is.
    if (extension && *extension && std::filesystem::path(name).extension().empty()) name += extension;

    for (const std::string& folder : folders) {
        std::error_code error;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        // The error_code overload does not throw, so a folder that is missing or cannot be read is
        // just passed over.
        if (!std::filesystem::is_regular_file(candidate, error)) continue;
        const std::string full = std::filesystem::absolute(candidate, error).string();
        // The two results count differently: for "/a/b.txt" a buffer of 8 is too small and 9 is
        // returned, including the terminator, while a buffer of 9 succeeds and returns 8.
        if (full.size() + 1 > bufferLength || !buffer) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return static_cast<DWORD>(full.size() + 1);  // the size that would be needed
        }
        std::memcpy(buffer, full.c_str(), full.size() + 1);
        if (filePart) {
            // Points into the caller's buffer, so it lives as long as that does: for "/a/b.txt" it
            // is buffer + 3, the start of "b.txt".
            const std::size_t slash = full.find_last_of('/');
            *filePart = buffer + (slash == std::string::npos ? 0 : slash + 1);
        }
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(full.size());
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}

void Sleep(DWORD milliseconds) {
    if (!win32::RunSleepHook(milliseconds)) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    // Only unnamed events are supported; a name, even an empty one, is refused.
    if (name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    const std::uintptr_t handle = state.nextHandle++;
    state.events[handle] = std::make_shared<Event>(manualReset != FALSE, initialState != FALSE);
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(handle);
}

BOOL SetEvent(HANDLE event) {
    const auto found = EventOf(event);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard lock(found->mutex);
        found->set = true;
    }
    // Wakes every waiter, and each then tries TakeLocked: all pass on a manual-reset event, one on
    // an auto-reset event while the rest go back to waiting. With nobody waiting, the flag stays
    // set for the next wait.
    found->changed.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    const auto found = EventOf(event);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(found->mutex);
    // No notification is needed, as nobody waits for an event to become unset.
    found->set = false;
    return TRUE;
}

// Waits on events only; a device file's handle gives WAIT_FAILED. A successful wait on an
// auto-reset event also consumes its signal.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    const auto event = EventOf(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::function<void(DWORD)> hook;
    {
        State& state = TheState();
        std::lock_guard lock(state.mutex);
        // Copied before the event's mutex is taken, so this function never holds both locks at
        // once.
        hook = state.sleepHook;
    }
    std::unique_lock lock(event->mutex);
    if (event->TakeLocked()) return WAIT_OBJECT_0;
    // A zero time-out only polls; the hook is not run for it.
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (hook && milliseconds != INFINITE) {
        // The hook stands in for the time-out, as it does for Sleep.
        lock.unlock();
        // Run with the event unlocked, so the hook can call SetEvent on this very event; the
        // single check afterwards then sees the signal.
        hook(milliseconds);
        lock.lock();
        return event->TakeLocked() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    // This predicate changes the event: once it has returned true the signal is taken, so it must
    // not be evaluated again to confirm the result.
    const auto taken = [&] { return event->TakeLocked(); };
    if (milliseconds == INFINITE) {
        event->changed.wait(lock, taken);
        return WAIT_OBJECT_0;
    }
    return event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), taken) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD GetTickCount() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The steady clock is not moved by changes to the system time. The cast keeps the low 32 bits,
    // so the count wraps after about 49.7 days; an unsigned difference of two readings stays right
    // across one wrap.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

BOOL MessageBeep(UINT /*type*/) { return TRUE; }
