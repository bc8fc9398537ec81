/*
 * Exercises the Win32 calls for devices, version, file search, sleeping and events against a small
 * driver defined here, so no hardware is needed. The fixture registers that driver under a name;
 * opening the name yields a handle, DeviceIoControl carries a call through it to IoControl, and an
 * error code comes back by way of GetLastError. Devices, platform family, search folders and the
 * sleep hook are set through free functions and not on an object, so the fixture calls Reset both
 * before and after each test.
 */
#include "platform/win32/devices.h"
#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Echoes the control code into the output and fails the code 0xBAD.
class EchoFile : public win32::DeviceFile {
public:
    // The counter belongs to the driver, so the driver must outlive the files it has opened.
    explicit EchoFile(std::atomic<int>* closed) : closed_(closed) {}
    // Counting in the destructor shows when closing a handle really destroys the file behind it.
    ~EchoFile() override { ++*closed_; }
    // The return value is a Win32 error code. Anything but ERROR_SUCCESS makes DeviceIoControl
    // return FALSE and becomes the thread's last error.
    DWORD IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override {
        if (code == 0xBAD) return 0xE0000009;
        // A buffer too small for a DWORD is left alone together with the returned size, and the
        // call still succeeds.
        if (outSize >= sizeof code) {
            *static_cast<DWORD*>(out) = code;
            *returned = sizeof code;
        }
        return ERROR_SUCCESS;
    }

private:
    std::atomic<int>* closed_;
};

class EchoDriver : public win32::DeviceDriver {
public:
    // A refusal is a null file with the reason in *error; on success *error is not written.
    std::unique_ptr<win32::DeviceFile> Open(DWORD* error) override {
        if (refuseWith) {
            *error = refuseWith;
            return nullptr;
        }
        return std::make_unique<EchoFile>(&closed);
    }
    // Zero means that opens are accepted.
    DWORD refuseWith = 0;
    // Atomic because handles are closed from several threads at once in one of the tests.
    std::atomic<int> closed{0};
};

class Win32Test : public ::testing::Test {
protected:
    void SetUp() override {
        win32::testing::Reset();
        win32::RegisterDevice("Lnk470", driver);
    }
    void TearDown() override { win32::testing::Reset(); }

    // Shared with the device registration, so a test can still change refuseWith and read closed.
    std::shared_ptr<EchoDriver> driver = std::make_shared<EchoDriver>();
};

HANDLE OpenNt(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

// Differs from OpenNt in asking for no access and in using CREATE_NEW with delete-on-close, the
// form under which the 95 family opens a driver here.
HANDLE Open95(const char* name) {
    return CreateFileA(name, 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

TEST_F(Win32Test, DeviceNamesDependOnThePlatformFamily) {
    struct Case {
        DWORD platform;
        const char* name;
        bool create;
        bool opens;
    };
    // The create column picks the helper. On NT the bare device name opens in either letter case,
    // but not with ".vxd" or without the prefix. On 95 only the ".vxd" name opens, and only
    // through Open95: the same name through OpenNt fails.
    const Case cases[] = {
        {VER_PLATFORM_WIN32_NT, "\\\\.\\Lnk470", false, true},
        {VER_PLATFORM_WIN32_NT, "\\\\.\\lnk470", false, true},
        {VER_PLATFORM_WIN32_NT, "\\\\.\\Lnk470.vxd", true, false},
        {VER_PLATFORM_WIN32_NT, "\\\\.\\Other", false, false},
        {VER_PLATFORM_WIN32_NT, "Lnk470", false, false},
        {VER_PLATFORM_WIN32_WINDOWS, "\\\\.\\Lnk470.vxd", true, true},
        {VER_PLATFORM_WIN32_WINDOWS, "\\\\.\\Lnk470.vxd", false, false},
        {VER_PLATFORM_WIN32_WINDOWS, "\\\\.\\Lnk470", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.platform == VER_PLATFORM_WIN32_NT ? " NT" : " 95"));
        win32::testing::SetPlatformId(c.platform);
        // A value no row expects, so that ERROR_FILE_NOT_FOUND must come from this row's open and
        // cannot be left over from the one before.
        SetLastError(1234);
        HANDLE handle = c.create ? Open95(c.name) : OpenNt(c.name);
        if (c.opens) {
            ASSERT_NE(handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(CloseHandle(handle), TRUE);
        } else {
            EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        }
    }
    // Failed opens must not leave a handle behind either.
    EXPECT_EQ(win32::OpenHandleCount(), 0);
}

TEST_F(Win32Test, RefusedOpenReportsTheDriversCode) {
    driver->refuseWith = ERROR_ACCESS_DENIED;
    EXPECT_EQ(OpenNt("\\\\.\\Lnk470"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(win32::OpenHandleCount(), 0);
}

TEST_F(Win32Test, HandlesAreDistinctAndCloseOnce) {
    HANDLE a = OpenNt("\\\\.\\Lnk470");
    HANDLE b = OpenNt("\\\\.\\Lnk470");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_NE(a, b);
    EXPECT_EQ(win32::OpenHandleCount(), 2);

    EXPECT_EQ(CloseHandle(a), TRUE);
    EXPECT_EQ(driver->closed, 1);
    // The second close of the same handle must fail without reaching the driver, which is why the
    // count stays at 1.
    EXPECT_EQ(CloseHandle(a), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(driver->closed, 1);

    DWORD out = 0, returned = 0;
    // A closed handle and INVALID_HANDLE_VALUE are turned away alike, though b is still open on
    // the same device.
    EXPECT_EQ(DeviceIoControl(a, 0x222000, nullptr, 0, &out, sizeof out, &returned, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DeviceIoControl(INVALID_HANDLE_VALUE, 0x222000, nullptr, 0, &out, sizeof out, &returned, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_EQ(CloseHandle(b), TRUE);
    EXPECT_EQ(win32::OpenHandleCount(), 0);
}

TEST_F(Win32Test, DeviceIoControlPassesCallAndErrorThrough) {
    HANDLE handle = OpenNt("\\\\.\\Lnk470");
    DWORD out = 0, returned = 0;
    EXPECT_EQ(DeviceIoControl(handle, 0x22200C, nullptr, 0, &out, sizeof out, &returned, nullptr), TRUE);
    EXPECT_EQ(out, 0x22200Cu);
    // The size of the one DWORD that EchoFile writes.
    EXPECT_EQ(returned, 4u);
    EXPECT_EQ(DeviceIoControl(handle, 0xBAD, nullptr, 0, &out, sizeof out, &returned, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), 0xE0000009);
    CloseHandle(handle);
}

// A new thread starts with 0 and its own 5 stays with it; the 77 set here survives.
TEST_F(Win32Test, LastErrorBelongsToEachThread) {
    SetLastError(77);
    std::thread([] {
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(5);
    }).join();
    EXPECT_EQ(GetLastError(), 77u);
}

TEST_F(Win32Test, CallsFromSeveralThreadsWhileHandlesComeAndGo) {
    HANDLE shared = OpenNt("\\\\.\\Lnk470");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                DWORD out = 0, returned = 0;
                // All four threads use one handle while others are opened and closed around it, so
                // lookups run against a changing set of handles.
                if (!DeviceIoControl(shared, 0x222010, nullptr, 0, &out, sizeof out, &returned, nullptr)) ++failures;
                HANDLE own = OpenNt("\\\\.\\Lnk470");
                if (own == INVALID_HANDLE_VALUE || !CloseHandle(own)) ++failures;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    CloseHandle(shared);
    EXPECT_EQ(win32::OpenHandleCount(), 0);
    // Four threads times 200 opens make 800 closed files, and the shared handle adds one.
    EXPECT_EQ(driver->closed, 801);
}

TEST_F(Win32Test, VersionChecksTheSizeFieldAndReportsTheChosenFamily) {
    OSVERSIONINFOA info{};
    // The structure is zeroed, so its size field is 0 and the call must refuse it.
    EXPECT_EQ(GetVersionExA(&info), FALSE);

    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_EQ(GetVersionExA(&info), TRUE);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

    win32::testing::SetPlatformId(VER_PLATFORM_WIN32_WINDOWS);
    ASSERT_EQ(GetVersionExA(&info), TRUE);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
}

class SearchPathTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        root = std::filesystem::temp_directory_path() /
               ("tq5-searchpath-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(root / "empty");
        std::filesystem::create_directories(root / "drivers");
        // The temporary stream is destroyed at the end of the statement, which closes the file
        // before any search looks for it.
        std::ofstream(root / "drivers" / "Lnk470.vxd") << "driver";
    }
    void TearDown() override {
        std::filesystem::remove_all(root);
        Win32Test::TearDown();
    }
    std::filesystem::path root;
};

TEST_F(SearchPathTest, FindsTheFileInTheFolderList) {
    char buffer[MAX_PATH] = {};
    char* filePart = nullptr;
    // No folders have been set yet, so even a file that exists is not found.
    EXPECT_EQ(SearchPathA(nullptr, "Lnk470.vxd", nullptr, MAX_PATH, buffer, &filePart), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The empty folder comes first, so the search has to go on to the second one.
    win32::testing::SetSearchFolders({(root / "empty").string(), (root / "drivers").string()});
    const DWORD length = SearchPathA(nullptr, "Lnk470.vxd", nullptr, MAX_PATH, buffer, &filePart);
    const std::string expected = (root / "drivers" / "Lnk470.vxd").string();
    EXPECT_EQ(std::string(buffer), expected);
    // On success the length leaves out the terminating null.
    EXPECT_EQ(length, expected.size());
    ASSERT_NE(filePart, nullptr);
    EXPECT_STREQ(filePart, "Lnk470.vxd");

    // The extension is added to a name that has none. The next call passes no extension, and the
    // bare name matches nothing.
    EXPECT_EQ(SearchPathA(nullptr, "Lnk470", ".vxd", MAX_PATH, buffer, nullptr), expected.size());
    EXPECT_EQ(SearchPathA(nullptr, "Lnk470", nullptr, MAX_PATH, buffer, nullptr), 0u);
    EXPECT_EQ(SearchPathA(nullptr, "drivers", nullptr, MAX_PATH, buffer, nullptr), 0u);  // a folder is no file
}

TEST_F(SearchPathTest, TooSmallBufferGetsTheNeededSize) {
    win32::testing::SetSearchFolders({(root / "drivers").string()});
    char buffer[4] = {'x', 'x', 'x', 'x'};
    const std::string expected = (root / "drivers" / "Lnk470.vxd").string();
    // On failure the result counts the terminating null as well, one more than on success, and the
    // buffer stays untouched.
    EXPECT_EQ(SearchPathA(nullptr, "Lnk470.vxd", nullptr, sizeof buffer, buffer, nullptr), expected.size() + 1);
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(Win32Test, SleepHookReplacesTheWait) {
    std::vector<DWORD> waits;
    win32::testing::SetSleepHook([&](DWORD ms) { waits.push_back(ms); });
    // An hour, which returns at once because the hook is called in place of the wait.
    Sleep(3600000);
    Sleep(10);
    EXPECT_EQ(waits, (std::vector<DWORD>{3600000, 10}));
}

TEST_F(Win32Test, SleepWaitsAndTickCountFollows) {
    const DWORD start = GetTickCount();
    Sleep(20);
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF8, 20 ms later it
    // reads 12, and 12 minus the start is still 20.
    EXPECT_GE(GetTickCount() - start, 20u);
}

// A manual-reset event stays set for every wait; an auto-reset one ends one
// wait and is unset again. A set from another thread ends a wait in progress.
TEST_F(Win32Test, EventsEndWaitsAsTheirKindSays) {
    // The second argument chooses manual reset, the third the initial state: manual starts unset,
    // automatic starts set.
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0) << "created set";
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT) << "the wait reset it";
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "it stays set";
    ResetEvent(manual);
    std::thread setter([manual] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(manual);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(manual, 60000), WAIT_OBJECT_0);
    // The set comes after about 50 ms and the time-out after 60 s, so staying under 30 s shows
    // that the set ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // Joined before the handles are closed, so the thread cannot set a closed event.
    setter.join();
    EXPECT_EQ(CloseHandle(manual), TRUE);
    EXPECT_EQ(CloseHandle(automatic), TRUE);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED) << "closed";
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "named"), nullptr) << "only unnamed events";
}

// The sleep hook stands in for the time-out of a wait on an event that is not set.
TEST_F(Win32Test, SleepHookStandsInForTheTimeOutOfAWait) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<DWORD> waits;
    win32::testing::SetSleepHook([&](DWORD ms) {
        waits.push_back(ms);
        // The first wait records 3600000 and times out. The second records 500 and sets the event
        // here, so the wait must look at the event again after the hook. The third finds it set
        // and does not call the hook, leaving two entries.
        if (waits.size() == 2) SetEvent(event);  // set while "waiting"
    });
    EXPECT_EQ(WaitForSingleObject(event, 3600000), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event, 500), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 500), WAIT_OBJECT_0) << "set: no wait at all";
    EXPECT_EQ(waits, (std::vector<DWORD>{3600000, 500}));
    CloseHandle(event);
}

}  // namespace
