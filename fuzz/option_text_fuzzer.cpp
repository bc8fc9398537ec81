// Every parser of bus option text from outside the program: "--can=BUS", the
// environment variable TQ5_CAN, the settings file's values, and the receiver
// options of "sim:OPTIONS" and tq5sim. Each either gives a usable result or
// throws std::invalid_argument; nothing else escapes.
//
// Input: byte 0 picks the way in, the rest is the text. The settings file's
// text is mostly read here, as QSettings reads an INI file, and its values
// handed to the driver; about one such input in seven goes through a real
// file.
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/candriver/driver.h"
#include "platform/candriver/settingsfile.h"
#include "sim/optiontext.h"
#include "sim/receiver.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckReceiverOptions(const std::string& text) {
    const sim::ReceiverOptions options = sim::ParseReceiverOptions(text);
    Check(options.baseId + 3 <= 0x7FF);  // both identifiers stay 11-bit
    Check(options.faults.busyReplies >= 0 && options.faults.nakCode >= 0 && options.faults.nakCode <= 255);
    Check(options.storeDelay.count() >= 0);
}

// What the program does with a chosen bus: take it apart, and for the
// simulated receiver read its options.
void CheckBus(const candriver::BusChoice& choice) {
    const candriver::BusSpec parsed = candriver::ParseBus(choice.bus);
    if (parsed.simulated) {
        CheckReceiverOptions(parsed.options);
    } else {
        Check(!parsed.plugin.empty() && !parsed.interface.empty());
    }
}

void CheckOptionText(const std::string& text) {
    for (const sim::OptionItem& item : sim::SplitOptionText(text)) {
        Check(item.text.data() >= text.data() && item.text.data() + item.text.size() <= text.data() + text.size());
        if (item.hasValue) {
            const std::uint64_t n = sim::ParseOptionNumber(item.value, 10, 70000, item.text);
            Check(n >= 10 && n <= 70000);
        }
    }
}

void CheckEnvironment(const std::string& text) {
    if (text.find('\0') != std::string::npos) return;  // no environment value holds one
    // setenv keeps a copy of every value it was given; with a new value per
    // input, libFuzzer would take each for a leak and scan the whole heap.
    // putenv takes this buffer itself, until unsetenv.
    static std::string variable;
    variable = "TQ5_CAN=" + text;
    Check(::putenv(variable.data()) == 0);
    try {
        CheckBus(candriver::ChooseBus({}));
    } catch (const std::invalid_argument&) {
    }
    ::unsetenv("TQ5_CAN");
}

// Every way in but the settings file's own finds no settings file, whatever
// the machine holds.
void UseNoSettingsFile() {
    static QTemporaryDir empty;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, empty.path());
}

void CheckDriverSettings(const candriver::DriverSettings& settings) {
    Check(settings.receiveTimeout.count() >= candriver::kSmallestReceiveTimeoutMs && settings.bitrate >= 0);
    CheckBus({settings.bus, candriver::BusSource::Settings});
}

QString Trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

// A value as QSettings gives it from an INI file: a list where unquoted
// commas part it, the bytes of @ByteArray(...), else the text.
QVariant IniValue(const QString& text) {
    if (text.startsWith("@ByteArray(") && text.endsWith(')')) return text.mid(11, text.size() - 12).toUtf8();
    if (text.contains(',')) {
        QStringList items = text.split(',');
        for (QString& item : items) item = item.trimmed();
        return items;
    }
    return text;
}

// The settings file's text read like an INI file, its driver values handed
// to the driver as they are: no file, no QSettings.
void CheckSettingsValues(const std::string& text) {
    candriver::StoredDriverSettings stored;
    stored.file = "tq5config.ini";
    QString section;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.starts_with('[')) {
            section = Trimmed(line.substr(1, line.find(']') - 1));  // no ']': to the end
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const QString name = Trimmed(line.substr(0, equals));
        const QString key = section.isEmpty() ? name : section + "/" + name;
        const QVariant value = IniValue(Trimmed(line.substr(equals + 1)));
        if (key == candriver::settingskey::kBus)
            stored.bus = value;
        else if (key == candriver::settingskey::kReceiveTimeoutMs)
            stored.receiveTimeoutMs = value;
        else if (key == candriver::settingskey::kBitrate)
            stored.bitrate = value;
    }
    try {
        CheckDriverSettings(candriver::DriverSettingsFrom({}, stored));
    } catch (const std::invalid_argument&) {
    }
}

// The settings file holds the text as it stands; the program reads it like
// any other start. The folders are made once: each input only writes its
// file, reads it and removes it again. Folders take turns, so that no read
// meets the settings cache's copy of the file before.
void CheckSettingsFile(const std::string& text) {
    constexpr int kFolders = 64;
    static QTemporaryDir root;
    static const std::vector<QString> folders = [] {
        std::vector<QString> made;
        for (int i = 0; i < kFolders; ++i) {
            made.push_back(root.path() + "/" + QString::number(i));
            QDir().mkpath(made.back() + "/tq5");
        }
        return made;
    }();
    static std::size_t turn = 0;
    const QString& dir = folders[turn++ % folders.size()];
    QFile file(dir + "/tq5/tq5config.ini");
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    const struct Restore {
        QFile& file;
        ~Restore() {
            file.remove();
            // Qt keeps the files it read in a cache of its own, which the
            // next input's file may or may not push out: more allocations
            // than frees, which libFuzzer checks with a scan of the whole
            // heap. Read without its file, the entry is dropped.
            QSettings(file.fileName(), QSettings::IniFormat).sync();
            UseNoSettingsFile();
        }
    } restore{file};
    try {
        CheckDriverSettings(candriver::LoadDriverSettings({}));
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const bool once = (::unsetenv("TQ5_CAN"), UseNoSettingsFile(), true);
    (void)once;
    try {
        switch (data[0] % 5) {
        case 0: CheckBus(candriver::ChooseBus({"--can=" + text})); break;
        case 1: CheckEnvironment(text); break;
        case 2:
            if (data[0] / 5 % 7 == 0) {
                CheckSettingsFile(text);
            } else {
                CheckSettingsValues(text);
            }
            break;
        case 3: CheckReceiverOptions(text); break;
        case 4: CheckOptionText(text); break;
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
