// The driver's records and codes, over whichever bus back end was chosen.
#include "platform/candriver/driver.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/candriver/heldframes.h"
#include "platform/candriver/interfacestate.h"
#include "platform/candriver/listenedids.h"
#include "platform/candriver/qtbus.h"
#include "platform/candriver/simbus.h"
#include "platform/candriver/trace.h"
#include "platform/win32/devices.h"

namespace candriver {

namespace {

std::uint32_t ReadLe32(const void* bytes, std::size_t offset) {
    const auto* p = static_cast<const std::uint8_t*>(bytes) + offset;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void WriteLe32(void* bytes, std::size_t offset, std::uint32_t value) {
    auto* p = static_cast<std::uint8_t*>(bytes) + offset;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// CAN_RX_MSG of a frame received: its identifier, length and data.
void WriteRxMsg(void* out, const Frame& frame) {
    WriteLe32(out, 0, frame.id);
    WriteLe32(out, 4, frame.length);
    std::memcpy(static_cast<std::uint8_t*>(out) + 16, frame.data.data(), frame.length);
}

class Driver : public win32::DeviceDriver, public std::enable_shared_from_this<Driver> {
public:
    explicit Driver(const DriverSettings& settings)
        : settings_(settings), held_(std::make_shared<HeldFrames>(settings.receiveTimeout, kMaxHeldPerId)) {
        const BusSpec bus = ParseBus(settings.bus);
        if (bus.simulated) {
            auto sim = std::make_unique<SimBus>(bus.options, held_);
            sim_ = sim.get();
            bus_ = std::move(sim);
        } else {
            bus_ = std::make_unique<QtBus>(bus.plugin, bus.interface, settings.bitrate, held_, settings.connectTimeout,
                                           FirstListened(settings));
        }
    }

    ~Driver() override { bus_.reset(); }

    std::unique_ptr<win32::DeviceFile> Open(DWORD* error) override;

    // The bus is opened by the first Initialise and then kept (a QtSerialBus
    // bus reconnects by itself): a bus that is down fails here at once. A
    // handle counts as a user of the bus from its first successful
    // Initialise until it closes; frames are held only while there is one.
    std::uint32_t Initialise(bool& initialised) {
        std::lock_guard lock(mutex_);
        if (const auto code = bus_->Open(settings_.connectTimeout)) {
            held_->Fail(code);
            if (initialised && --users_ == 0) held_->SetListening(false);
            initialised = false;
            return code;
        }
        // A fresh start: a lasting failure (bus-off) ends here too.
        if (users_ == 0 || held_->Failure() != 0) {
            held_->Reset();
            held_->SetListening(true);
        }
        if (!initialised) ++users_;
        initialised = true;
        return 0;
    }

    void Release(bool initialised) {
        std::lock_guard lock(mutex_);
        if (initialised && --users_ == 0) held_->SetListening(false);
    }

    // Every frame the driver hands up goes through here.
    std::uint32_t Receive(std::uint32_t id, Frame& frame) {
        listener_.Receiving(*bus_, id);
        return held_->Take(id, frame);
    }

    std::uint32_t ReceiveAny(const std::vector<std::uint32_t>& ids, std::chrono::milliseconds wait, Frame& frame) {
        for (const std::uint32_t id : ids) listener_.Receiving(*bus_, id);
        return held_->TakeAny(ids, wait, frame);
    }

    std::chrono::milliseconds ReceiveTimeout() const { return settings_.receiveTimeout; }

    // Every frame the driver puts on the bus goes through here.
    std::uint32_t Transmit(Frame frame) {
        // Puts nothing on the bus, so it does not fail; nor does it drop anything: the reply to the frame sent just before
        // it may already be held.
        if (frame.id == kNoFrameId) return 0;
        if (const auto error = held_->Status()) return error;
        if (frame.id > kLargestExtendedId) return kErrBadData;
        frame.extended = frame.id > kLargestStandardId;
        // Its reply gets through the bus's filter first. The back end traces
        // the frame as it goes out, before its reply can be traced.
        return listener_.Send(*bus_, frame);
    }

    // Why the bus cannot be used; while it can, what its controller lately
    // said that may explain a failure, and the settings it was not given.
    std::string Problem() {
        if (std::string problem = bus_->Problem(); !problem.empty()) return problem;
        const std::vector<Condition> said = Conditions();
        std::string text = ConditionsText(said, settings_.bus, VirtualSocketCan(said));
        if (const std::string unapplied = bus_->Unapplied(); !unapplied.empty())
            text += (text.empty() ? "" : " ") + unapplied;
        return text;
    }

    // What the controller lately said, and the state the kernel keeps for it:
    // a controller reports a state once, when it enters it, so one that an
    // earlier run left error-passive says nothing to this one.
    std::vector<Condition> Conditions() {
        std::vector<Condition> said = held_->Conditions();
        const std::string interface = SocketCanInterface();
        if (interface.empty()) return said;
        if (const auto state = ReadCanControllerState(interface)) said = WithStateOf(said, state->state);
        return said;
    }

    // Asked of the kernel only where it matters: what restarts after bus-off.
    bool VirtualSocketCan(const std::vector<Condition>& said) const {
        if (std::find(said.begin(), said.end(), Condition::BusOff) == said.end()) return false;
        const std::string interface = SocketCanInterface();
        return !interface.empty() && NetworkInterfaceKind(interface) == "vcan";
    }

    std::string SocketCanInterface() const {
        if (settings_.bus.rfind("socketcan:", 0) != 0) return {};
        return ParseBus(settings_.bus).interface;
    }

    void OpenAfter(std::shared_future<void> released) { bus_->OpenAfter(std::move(released)); }

    // The bus and its thread end; handles still open get interface errors,
    // and a receive waiting now returns with one.
    void Shutdown() {
        bus_->Shutdown();
        held_->Fail(kErrCableNotConnected);
    }

    bool WithReceiver(const std::function<void(sim::Receiver&)>& fn) {
        if (!sim_) return false;
        sim_->WithReceiver(fn);
        return true;
    }

private:
    const DriverSettings settings_;
    const std::shared_ptr<HeldFrames> held_;
    std::unique_ptr<BusBackend> bus_;
    SimBus* sim_ = nullptr;
    std::mutex mutex_;  // opening the bus, counting its users
    int users_ = 0;
    Listener listener_{settings_.traceAll};
};

class DriverFile : public win32::DeviceFile {
public:
    explicit DriverFile(std::shared_ptr<Driver> driver) : driver_(std::move(driver)) {}
    ~DriverFile() override { driver_->Release(initialised_); }

    DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* bytesReturned) override {
        DWORD ignored = 0;
        DWORD& returned = bytesReturned ? *bytesReturned : ignored;
        returned = 0;
        switch (code) {
        case kIoctlInitialise: {
            if (!in || inSize != kInitParamsSize) return ERROR_INVALID_PARAMETER;
            if (!out || outSize < kReplySize) return ERROR_INSUFFICIENT_BUFFER;
            std::memset(out, 0, kReplySize);
            std::lock_guard lock(fileMutex_);
            if (const auto error = driver_->Initialise(initialised_)) return error;
            returned = kReplySize;
            return ERROR_SUCCESS;
        }
        case kIoctlReceive: {
            if (!in || inSize != kReceiveInSize) return ERROR_INVALID_PARAMETER;
            if (!out || outSize < kRxMsgSize) return ERROR_INSUFFICIENT_BUFFER;
            std::memset(out, 0, kRxMsgSize);
            if (!Initialised()) return kErrDefaultParams;
            const std::uint32_t id = ReadLe32(in, 0);
            Frame frame;
            if (const auto error = driver_->Receive(id, frame)) return error;
            WriteRxMsg(out, frame);
            returned = kRxMsgSize;
            return ERROR_SUCCESS;
        }
        case tq5::kIoctlReceiveAny: {
            if (!in || inSize < tq5::ReceiveAnyInSize(0)) return ERROR_INVALID_PARAMETER;
            const std::uint32_t count = ReadLe32(in, 4);
            if (count > tq5::kReceiveAnyMostIds || inSize != tq5::ReceiveAnyInSize(count))
                return ERROR_INVALID_PARAMETER;
            if (!out || outSize < kRxMsgSize) return ERROR_INSUFFICIENT_BUFFER;
            std::memset(out, 0, kRxMsgSize);
            if (!Initialised()) return kErrDefaultParams;
            std::vector<std::uint32_t> ids(count);
            for (std::uint32_t i = 0; i < count; ++i) ids[i] = ReadLe32(in, 8 + 4 * i);
            Frame frame;
            if (const auto error = driver_->ReceiveAny(ids, std::chrono::milliseconds(ReadLe32(in, 0)), frame))
                return error;
            WriteRxMsg(out, frame);
            returned = kRxMsgSize;
            return ERROR_SUCCESS;
        }
        case tq5::kIoctlReceiveTimeout: {
            if (!out || outSize < tq5::kReceiveTimeoutOutSize) return ERROR_INSUFFICIENT_BUFFER;
            WriteLe32(out, 0, static_cast<std::uint32_t>(driver_->ReceiveTimeout().count()));
            returned = tq5::kReceiveTimeoutOutSize;
            return ERROR_SUCCESS;
        }
        case kIoctlTransmit: {
            if (!in || inSize != kTxMsgSize) return ERROR_INVALID_PARAMETER;
            if (!out || outSize < kReplySize) return ERROR_INSUFFICIENT_BUFFER;
            std::memset(out, 0, kReplySize);
            if (!Initialised()) return kErrDefaultParams;
            Frame frame;
            frame.id = ReadLe32(in, 0);
            const std::uint32_t length = ReadLe32(in, 8);
            if (length > 8) return kErrMessageLength;
            frame.length = static_cast<std::uint8_t>(length);
            std::memcpy(frame.data.data(), static_cast<const std::uint8_t*>(in) + 12, length);
            if (const auto error = driver_->Transmit(frame)) return error;
            returned = kReplySize;
            return ERROR_SUCCESS;
        }
        default: return kErrUnrecognisedFunction;
        }
    }

private:
    bool Initialised() {
        std::lock_guard lock(fileMutex_);
        return initialised_;
    }

    const std::shared_ptr<Driver> driver_;
    std::mutex fileMutex_;
    bool initialised_ = false;
};

std::unique_ptr<win32::DeviceFile> Driver::Open(DWORD* error) {
    if (const auto code = bus_->Probe()) {
        if (error) *error = code;
        return nullptr;
    }
    return std::make_unique<DriverFile>(shared_from_this());
}

// The installed driver, and the threads that end the drivers it replaced:
// each shuts its driver's bus down off the thread that installed the next.
struct Registry {
    struct Retiring {
        std::thread thread;
        std::shared_future<void> ended;
    };

    std::mutex mutex;
    std::shared_ptr<Driver> installed;
    std::vector<Retiring> retiring;
};

Registry& TheRegistry() {
    static auto* registry = new Registry;  // drivers may still be in use while statics go
    return *registry;
}

// The retirements that have ended, taken out of the registry; each is
// joined by whoever takes it.
std::vector<std::thread> TakeEndedRetirements(Registry& registry, bool all) {
    std::vector<std::thread> ended;
    std::lock_guard lock(registry.mutex);
    auto& retiring = registry.retiring;
    for (auto it = retiring.begin(); it != retiring.end();) {
        if (all || it->ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            ended.push_back(std::move(it->thread));
            it = retiring.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

}  // namespace

std::shared_ptr<win32::DeviceDriver> CreateDriver(const DriverSettings& settings) {
    return std::make_shared<Driver>(settings);
}

void ValidateBus(const BusChoice& choice) {
    CheckBusChoice(choice);
    if (const BusSpec bus = ParseBus(choice.bus); bus.simulated) CheckSimBusText(bus.options);
}

void InstallDriver(const DriverSettings& settings) {
    auto driver = std::make_shared<Driver>(settings);
    StartTrace(settings.trace, settings.bus);
    Registry& registry = TheRegistry();
    // Those that ended since the last install: their join returns at once.
    for (std::thread& ended : TakeEndedRetirements(registry, false)) ended.join();
    std::lock_guard lock(registry.mutex);
    std::shared_ptr<Driver> previous = std::exchange(registry.installed, driver);
    std::promise<void> ending;
    const std::shared_future<void> ended = ending.get_future().share();
    // An adapter or a virtualcan port may take one user at a time: the new
    // bus's first attempt waits, on its own thread, until the old one let go.
    if (previous) driver->OpenAfter(ended);
    win32::RegisterDevice(kDeviceName, driver);
    if (previous) {
        std::thread retire([previous = std::move(previous), ending = std::move(ending)]() mutable {
            previous->Shutdown();
            previous.reset();
            ending.set_value();
        });
        registry.retiring.push_back({std::move(retire), ended});
    }
}

void UninstallDriver() {
    Registry& registry = TheRegistry();
    std::shared_ptr<Driver> previous;
    {
        std::lock_guard lock(registry.mutex);
        if (registry.installed) win32::UnregisterDevice(kDeviceName);
        previous = std::exchange(registry.installed, nullptr);
    }
    if (previous) previous->Shutdown();
    for (std::thread& retirement : TakeEndedRetirements(registry, true)) retirement.join();
    if (previous) StopTrace();
}

std::string InterfaceProblem() {
    std::shared_ptr<Driver> driver;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        driver = registry.installed;
    }
    return driver ? driver->Problem() : std::string();
}

std::vector<Condition> InterfaceConditions() {
    std::shared_ptr<Driver> driver;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        driver = registry.installed;
    }
    return driver ? driver->Conditions() : std::vector<Condition>();
}

bool WithSimulatedReceiver(const std::function<void(sim::Receiver&)>& fn) {
    std::shared_ptr<Driver> driver;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        driver = registry.installed;
    }
    return driver && driver->WithReceiver(fn);
}

}  // namespace candriver
