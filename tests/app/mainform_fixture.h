// The main window offscreen against the receiver model on the driver's
// simulated bus, with every message box answered and recorded.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/mainform.h"
#include "dialogs/advanceddialog.h"
#include "dialogs/messagedialog.h"
#include "platform/candriver/driver.h"
#include "platform/vcl/vcl.h"
#include "platform/win32/devices.h"
#include "sim/receiver.h"

namespace apptest {

struct Box {
    std::string text;
    std::string caption;
    UINT flags = 0;
};

constexpr const char* kCaption = "Quarn TQ5 Configuration V1.05";

// Lines the receiver model logs, one per exchange; it logs on the bus's thread.
struct ModelLog {
    std::mutex mutex;
    std::vector<std::string> lines;

    int Count(const std::string& prefix) {
        std::lock_guard lock(mutex);
        int count = 0;
        for (const auto& line : lines) count += line.rfind(prefix, 0) == 0;
        return count;
    }
};

// The interface itself: "Lnk470" in front of the simulated bus, opened or
// refused as the test says, its control calls failing with a code on demand.
class SwitchableDriver : public win32::DeviceDriver {
public:
    explicit SwitchableDriver(std::shared_ptr<win32::DeviceDriver> inner) : inner_(std::move(inner)) {}

    std::unique_ptr<win32::DeviceFile> Open(DWORD* error) override {
        if (openError != 0) {
            *error = openError;
            return nullptr;
        }
        auto file = inner_->Open(error);
        if (!file) return nullptr;
        return std::make_unique<File>(std::move(file), callError);
    }

    std::atomic<DWORD> openError{0};
    std::shared_ptr<std::atomic<DWORD>> callError = std::make_shared<std::atomic<DWORD>>(0);

private:
    class File : public win32::DeviceFile {
    public:
        File(std::unique_ptr<win32::DeviceFile> inner, std::shared_ptr<std::atomic<DWORD>> error)
            : inner_(std::move(inner)), error_(std::move(error)) {}
        DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                        DWORD* bytesReturned) override {
            if (const DWORD error = *error_) return error;
            return inner_->IoControl(code, in, inSize, out, outSize, bytesReturned);
        }

    private:
        std::unique_ptr<win32::DeviceFile> inner_;
        std::shared_ptr<std::atomic<DWORD>> error_;
    };

    std::shared_ptr<win32::DeviceDriver> inner_;
};

class MainFormTest : public ::testing::Test {
protected:
    // Short enough to keep failing searches quick, long enough that the model's
    // idle frames (every 100 ms) are always found.
    static constexpr std::chrono::milliseconds kReceiveTimeout{200};

    void SetUp() override {
        win32::testing::Reset();
        Application->SetMessageBoxResponder([this](const std::string& text, const std::string& caption, UINT flags) {
            boxes.push_back({text, caption, flags});
            if (answers.empty()) return IDOK;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
        MsgDlg = new TMsgDlg(Application);
        AdvancedDialog = new TAdvancedDialog(Application);
    }

    void TearDown() override {
        delete form;
        FormMain = nullptr;
        delete AdvancedDialog;
        AdvancedDialog = nullptr;
        delete MsgDlg;
        MsgDlg = nullptr;
        candriver::UninstallDriver();
        win32::testing::Reset();
        Application->SetMessageBoxResponder(nullptr);
    }

    // The driver over the simulated bus with the model's options; then the window.
    void InstallSim(const std::string& options = "store-delay=20") {
        candriver::DriverSettings settings;
        settings.bus = options.empty() ? "sim" : "sim:" + options;
        settings.receiveTimeout = kReceiveTimeout;
        candriver::InstallDriver(settings);
        auto log = modelLog;
        WithModel([log](sim::Receiver& r) {
            r.SetLogger([log](const std::string& line) {
                std::lock_guard lock(log->mutex);
                log->lines.push_back(line);
            });
        });
        CreateForm();
    }

    // The simulated bus behind a driver that the test can make fail; the
    // model is then out of reach.
    std::shared_ptr<SwitchableDriver> InstallSwitchable(const std::string& bus) {
        candriver::DriverSettings settings;
        settings.bus = bus;
        settings.receiveTimeout = kReceiveTimeout;
        auto driver = std::make_shared<SwitchableDriver>(candriver::CreateDriver(settings));
        win32::RegisterDevice(candriver::kDeviceName, driver);
        return driver;
    }

    void CreateForm() {
        form = new TFormMain(Application);
        FormMain = form;
    }

    // What the connection cycle leaves behind, without running it.
    void ConnectDirectly(std::uint32_t base = 0x4E4) {
        form->Comms = std::make_unique<TQ5CanComms>();
        form->BaseId = base;
        form->Comms->SetBase(static_cast<std::int32_t>(base));
        form->Connected = true;
    }

    static void WithModel(const std::function<void(sim::Receiver&)>& fn) {
        ASSERT_TRUE(candriver::WithSimulatedReceiver(fn));
    }
    static std::vector<std::uint8_t> ModelPage(int page) {
        std::vector<std::uint8_t> bytes;
        WithModel([&](sim::Receiver& r) { bytes = r.Page(page); });
        return bytes;
    }
    static void SetModelPage(int page, std::vector<std::uint8_t> bytes) {
        WithModel([&](sim::Receiver& r) { r.SetPage(page, std::move(bytes)); });
    }

    int EeConfigReads() { return modelLog->Count("read page 10 @0 len 59"); }

    // Runs the event loop until done() holds or the time is up.
    static bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // So that the loop looks again even when nothing happens: a coarse
        // timer may fire a little before the deadline, so it repeats.
        QTimer wake;
        wake.start(std::chrono::milliseconds(100));
        while (!done() && std::chrono::steady_clock::now() < deadline) Application->HandleMessage();
        return done();
    }

    // Runs the event loop until the window's exchanges, and what waited for
    // them, have ended.
    void Settle() {
        ASSERT_TRUE(RunUntil([this] { return !form->ExchangeRunning(); }));
    }

    // Runs fn from the event loop, e.g. inside a modal showing that is about to start.
    static void Later(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }

    std::string Status() const { return form->StatusBar->SimpleText(); }
    std::vector<std::string> Log() const { return form->RichEdit1->Lines()->ToVector(); }

    TFormMain* form = nullptr;
    std::vector<Box> boxes;
    std::deque<int> answers;  // for the boxes to come; IDOK when none is left
    std::shared_ptr<ModelLog> modelLog = std::make_shared<ModelLog>();
};

// A host-order block with the given output settings and pairs.
inline TQ5::CONFIG MakeConfig(std::uint8_t mode, std::uint8_t id, std::uint8_t can,
                              const std::vector<TQ5::BEACON>& pairs = {}) {
    TQ5::CONFIG config{};
    config.version = TQ5::CONFIG_VERSION;
    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = can;
    config.num_beacon_aliases = static_cast<std::uint8_t>(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) config.aliases[i] = pairs[i];
    return config;
}

// The block as the receiver holds it: sealed, version and CRC big-endian.
inline std::vector<std::uint8_t> Sealed(TQ5::CONFIG config) {
    TQ5::SealConfig(config);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
    return {bytes, bytes + sizeof config};
}

// The window with a history of the test's own, and the pending records kept
// in a data folder of its own: never the user's.
class HistoryHomeTest : public MainFormTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        if (const char* data = std::getenv("XDG_DATA_HOME")) keptDataHome = data;
        ::setenv("XDG_DATA_HOME", (dir.path() + "/data").toUtf8().constData(), 1);
        location = (dir.path() + "/history.sqlite").toStdString();
        MainFormTest::SetUp();
    }
    void TearDown() override {
        MainFormTest::TearDown();
        if (keptDataHome.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", keptDataHome.c_str(), 1);
    }

    QTemporaryDir dir;
    std::string keptDataHome;
    std::string location;
};

}  // namespace apptest
