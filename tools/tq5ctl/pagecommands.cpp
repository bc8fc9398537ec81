// The commands on the receiver's pages and facts, and the list of buses.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <cstdio>
#include <optional>
#include <string_view>

#include "link/configexchange.h"
#include "link/connect.h"
#include "link/readretry.h"
#include "platform/candriver/buslist.h"
#include "platform/candriver/interfacestate.h"
#include "tools/tq5ctl/handlers.h"
#include "tools/tq5ctl/output.h"

namespace tq5ctl {

namespace {

// Qt's JSON values need QString; fromStdString reads the bytes as UTF-8, so the texts passed here
// are taken to be UTF-8.
QString QText(const std::string& text) { return QString::fromStdString(text); }

// JsonText ends the document with its own line break, so none is added. fputs takes the text as it
// is, where printf would read a % in a device's name as a format.
void Print(const QJsonObject& object) { std::fputs(JsonText(object).c_str(), stdout); }

// A SocketCAN controller's own state, as the kernel reports it.
std::optional<candriver::CanControllerState> SocketCanControllerState(const std::string& bus) {
    // rfind with position 0 tests the start of the string alone. "socketcan:can0" passes "can0" on
    // to the kernel query; a bus with another prefix returns nullopt, which Info shows as no
    // controller state.
    constexpr std::string_view kSocketCan = "socketcan:";
    if (bus.rfind(kSocketCan, 0) != 0) return std::nullopt;
    return candriver::ReadCanControllerState(bus.substr(kSocketCan.size()));
}

}  // namespace

// The firmware number is already in the session when this runs, so nothing is exchanged with the
// receiver here.
int Version(Session& session) {
    if (session.command.json)
        Print({{"firmware", static_cast<int>(session.firmware)},
               {"supported", tq5::FirmwareSupported(session.firmware)}});
    else
        std::printf("%u\n", static_cast<unsigned>(session.firmware));
    return 0;
}

int Info(Session& session) {
    // The receiver is asked first, so the controller state read next is the one after this
    // exchange. If the read throws, nothing has been printed yet.
    const std::string info = TQ5::ReadDeviceInfo(*session.comms);
    const std::optional<candriver::CanControllerState> controller = SocketCanControllerState(session.record.bus);
    // An empty text stands for no state: TextOrNull turns it into null for JSON, while the text
    // form leaves the controller's line out.
    const std::string controllerText = controller ? candriver::CanControllerStateText(*controller) : "";
    if (session.command.json) {
        // null for a bus with no controller state to read (vcan, the built-in bus, other plugins).
        Print({{"info", QText(info)}, {"controller", TextOrNull(controllerText)}});
    } else {
        std::printf("%s\n", info.c_str());
        if (controller) std::printf("CAN controller: %s\n", controllerText.c_str());
    }
    return 0;
}

int Size(Session& session) {
    const Command& command = session.command;
    // With a null buffer and length 0 no bytes are asked for; the number the call returns is what
    // gets printed as the size.
    const std::int32_t size = tq5::ReadRetrying(*session.comms, nullptr, 0, command.page, command.address);
    if (command.json)
        Print({{"page", command.page}, {"size", size}});
    else
        std::printf("%d\n", size);
    return 0;
}

int Read(Session& session) {
    const Command& command = session.command;
    std::vector<std::uint8_t> bytes(command.length);
    tq5::ReadRetrying(*session.comms, bytes.data(), command.length, command.page, command.address);
    if (command.json) {
        QJsonArray values;
        // The byte goes in as a JSON number, so 0x4E is listed as 78; the text form prints the
        // same byte in hex.
        for (const std::uint8_t b : bytes) values.append(b);
        Print({{"page", command.page}, {"address", command.address}, {"bytes", values}});
    } else {
        std::fputs(HexLines(bytes).c_str(), stdout);
    }
    return 0;
}

int Write(Session& session) {
    Command& command = session.command;
    // Kept in a variable because it matters twice: before the write as a gate, and after it for
    // what the history is told.
    const bool configPage = IsConfigPage(command.page);
    if (configPage) {
        // A status coming back ends the command before a byte is sent; an empty optional lets the
        // write go on.
        if (const auto status = BeforeConfigPageWrite(session)) return *status;
    }
    // Set before the send, not after it: a send that throws part way may already have changed the
    // page, and the flag must say so then too.
    session.writeBegan = true;
    session.comms->SendBuffer(command.bytes.data(), static_cast<std::uint16_t>(command.bytes.size()), command.page,
                              command.address);
    // A write to another page leaves the record's outcome alone. A send that throws does not get
    // here, so the record does not claim that the receiver took the bytes.
    if (configPage) {
        // The receiver took the bytes; nothing read them back or stored them.
        session.record.outcome = "not confirmed";
        session.record.reason = "written as bytes: not read back, not stored in EE";
    }
    // The size is cast to qint64 because size_t does not match one of QJsonValue's number
    // constructors exactly.
    if (command.json)
        Print({{"page", command.page},
               {"address", command.address},
               {"written", static_cast<qint64>(command.bytes.size())}});
    else
        std::printf("wrote %zu byte%s\n", command.bytes.size(), command.bytes.size() == 1 ? "" : "s");
    return 0;
}

// Every plugin with the interfaces it sees now, then the bus in use.
int Buses(Session& session) {
    // Both forms print from this one listing. The text form hands the driver arguments to
    // BusListText and returns; the JSON form looks up the choice of bus itself.
    const candriver::BusList list = candriver::ListBuses();
    if (!session.command.json) {
        std::fputs(candriver::BusListText(list, session.driverArguments).c_str(), stdout);
        return 0;
    }
    const candriver::BusChoice choice = candriver::FindBusChoice(session.driverArguments);
    QJsonArray plugins;
    for (const candriver::BusPlugin& plugin : list.plugins) {
        QJsonArray interfaces;
        for (const candriver::BusInterface& i : plugin.interfaces)
            interfaces.append(
                QJsonObject{{"can", QText(i.can)}, {"description", QText(i.description)}, {"template", i.Pattern()}});
        // A plugin with an error keeps its place in the list, with the error's text beside
        // whatever interfaces it has.
        plugins.append(QJsonObject{
            {"plugin", QText(plugin.name)}, {"interfaces", interfaces}, {"error", TextOrNull(plugin.error)}});
    }
    Print({{"plugins", plugins},
           {"bus", QJsonObject{{"can", QText(choice.bus)},
                               {"source", candriver::BusSourceName(choice.source)},
                               {"problem", TextOrNull(candriver::BusChoiceProblem(choice))}}}});
    return 0;
}

}  // namespace tq5ctl
