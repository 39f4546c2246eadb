// The default configuration and its sample files.
#include <cstdio>
#include <string>

#include "common/config.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

constexpr std::uint16_t kMsgTitle = 0xC000;
constexpr std::uint16_t kMsgNotFound = 0xC001;
constexpr std::uint16_t kMsgBuilding = 0xC002;
constexpr std::uint16_t kMsgFirstArchiver = 0xC021;  // five messages per slot
constexpr std::uint16_t kMsgSamples = 0xCF01;
constexpr std::uint16_t kMsgHomeTooLong = 0xE100;
// The table's default for archiverCount is also 2, so the two have to change together.
constexpr int kDefaultArchivers = 2;

// The sample files and the messages that hold their texts; nullptr names a file that
// no field names (relative to home).
struct Sample {
    // Pointer to the record member that holds the path, so a sample is created wherever the
    // configuration points.
    std::string ConfigRecord::*field;
    const char* homeName;
    std::uint16_t message;
};
const Sample kSamples[] = {
    {&ConfigRecord::privUserList, nullptr, 0xCF10},
    {&ConfigRecord::privFileList, nullptr, 0xCF20},
    {&ConfigRecord::processList, nullptr, 0xCF30},
    {&ConfigRecord::noProcessList, nullptr, 0xCF40},
    {&ConfigRecord::filenameTcanFile, nullptr, 0xCF50},
    {&ConfigRecord::descTcanFile, nullptr, 0xCF60},
    {&ConfigRecord::exclusionList, nullptr, 0xCF70},
    {&ConfigRecord::commentTemplate, nullptr, 0xCF80},
    {&ConfigRecord::highSpeedTemplate, nullptr, 0xCF90},
    {&ConfigRecord::lowSpeedTemplate, nullptr, 0xCF91},
    {&ConfigRecord::userMessageTemplate, nullptr, 0xCFA0},
    {&ConfigRecord::sysopMessageTemplate, nullptr, 0xCFA1},
    {nullptr, "KRVBLT", 0xCFB0},
    {nullptr, "PCBTEST.CMD", 0xCFC2},
};

// Without a message file every lookup gives the kit's fixed error text instead.
bool messageFileLoaded() {
    return ui::messageText(kMsgTitle) != ui::kNoMessageFile;
}

// With windows the text goes to the kit, otherwise to the caller's callback; with neither it is
// dropped.
void show(const DefaultsScreen& screen, const std::string& text) {
    if (screen.windows)
        ui::Kit::instance().print(text);
    else if (screen.show)
        screen.show(text);
}

void pause(const DefaultsScreen& screen) {
    if (!screen.windows) return;
    ui::Kit& kit = ui::Kit::instance();
    kit.print("\n Press any key to continue...");
    kit.refresh();
    kit.readKey();
}

ui::WindowId openWindow(int top, int left, int bottom, int right, const std::string& title) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowSpec spec{.top = top,
                              .left = left,
                              .bottom = bottom,
                              .right = right,
                              .borderType = ui::kBorderDouble,
                              .textAttr = 0x1F,
                              .borderAttr = 0x1E,
                              .shadowAttr = 0x08};
    ui::WindowId id = kit.open(spec);
    if (!title.empty()) {
        // Both edges count: columns 8 to 69 are 62 wide, so a title of 20 characters starts at (62
        // - 20) / 2 = 21. A title as wide as the window or wider starts at column 0.
        int width = right - left + 1;
        int column = width > static_cast<int>(title.size())
                         ? (width - static_cast<int>(title.size())) / 2
                         : 0;
        kit.borderText(title, column, 0x1E);
    }
    return id;
}

// A default text from a message; a text too long for its field is refused, not cut.
bool setDefaultText(ConfigRecord& cfg, const FieldDef& field, int slot, const std::string& text) {
    // The stored field needs one byte for its terminator, so equality is already too long: a width
    // of 31 takes 30 characters.
    if (text.size() >= static_cast<std::size_t>(field.width)) {
        reportProblem(kSeverityError, "Default for %s does not fit (%zu characters, at most %d)",
                      field.name, text.size(), field.width - 1);
        return false;
    }
    setFieldText(cfg, field, slot, text);
    return true;
}

}  // namespace

void fillDefaultValues(ConfigRecord& cfg, const std::string& home) {
    for (const FieldDef& f : configFields()) {
        // Repeated rows are passed over. Only the archiver slots filled in the loop below get
        // values, and the other slots keep what the record held.
        if (f.count != 1) continue;
        switch (f.defaultKind) {
            case DefaultKind::Number:
                setFieldNumber(cfg, f, 0, f.defaultNumber);
                break;
            case DefaultKind::Text:
                setDefaultText(cfg, f, 0, f.defaultText);
                break;
            case DefaultKind::Home:
                // The two parts are joined as they are, so home must bring its own trailing
                // separator.
                setDefaultText(cfg, f, 0, home + f.defaultText);
                break;
            case DefaultKind::Message:
                // For a Message row defaultNumber is the id of the message that holds the text,
                // not a value for the field.
                setDefaultText(cfg, f, 0, messageText(static_cast<std::uint16_t>(f.defaultNumber)));
                break;
            // Nothing is written, so the field keeps its earlier content. The caller has to pass a
            // freshly reset record to get zeros and empty texts here.
            case DefaultKind::Zero:
                break;
        }
    }
    // The order has to follow the five messages of a slot, because k picks both the field and the
    // message.
    const char* slotFields[] = {"archiverExt", "archiverPack", "archiverComment", "archiverUnpack",
                                "archiverTest"};
    for (int slot = 0; slot < kDefaultArchivers; ++slot) {
        for (int k = 0; k < 5; ++k) {
            // For slot 1 and k = 2 this gives 0xC021 + 5 + 2 = 0xC028, the archiverComment text of
            // the second slot.
            auto number = static_cast<std::uint16_t>(kMsgFirstArchiver + 5 * slot + k);
            setDefaultText(cfg, *findField(slotFields[k]), slot, messageText(number));
        }
        // Computed from the extension, so it has to come after the inner loop has set it.
        cfg.archiverKnown[slot] = isKnownArchiverExt(cfg.archiverExt[slot]);
    }
}

int buildDefaultConfig(ConfigRecord& cfg, const std::string& home, const std::string& configPath,
                       const DefaultsScreen& screen) {
    ui::Kit& kit = ui::Kit::instance();
    // Zero marks a window that was not opened, so each way out closes only what is there.
    ui::WindowId first = 0;
    if (screen.windows) first = openWindow(10, 8, 15, 69, messageText(kMsgTitle));
    show(screen, messageText(kMsgNotFound));
    pause(screen);

    // The reset comes before both refusals, so a caller that gets an error code is left with a
    // blank record, not its earlier values.
    cfg = ConfigRecord{};
    // Checked before any path is built; otherwise setDefaultText() would refuse the paths one by
    // one and leave them empty.
    if (home.size() > kMaxHomeLength) {
        reportMessage(kSeverityError, kMsgHomeTooLong, "",
                      "The program directory is too long for the default paths");
        if (first) kit.close(first);
        return kConfigHomeTooLong;
    }
    if (!messageFileLoaded()) {
        // Every default command and text would read as the missing file's error text.
        reportProblem(kSeverityError,
                      "No message file: the default commands and texts come from it, so no "
                      "configuration is built");
        if (first) kit.close(first);
        return kConfigNoMessageFile;
    }
    ui::WindowId second = 0;
    if (screen.windows) second = openWindow(6, 12, 20, 66, "");
    show(screen, messageText(kMsgBuilding));
    fillDefaultValues(cfg, home);

    show(screen, messageText(kMsgSamples));
    for (const Sample& sample : kSamples) {
        // The paths come from the record, so fillDefaultValues() must have run. A field left empty
        // because its default did not fit gets no sample file.
        std::string path = sample.field ? cfg.*sample.field : home + sample.homeName;
        if (!path.empty()) createSampleFile(path, sample.message, home, configPath, screen);
    }
    pause(screen);
    if (second) kit.close(second);
    if (first) kit.close(first);
    // Samples that could not be created have been reported by createSampleFile(), and their
    // results do not change this code.
    return kConfigOk;
}

int createSampleFile(const std::string& path, std::uint16_t message, const std::string& home,
                     const std::string& configPath, const DefaultsScreen& screen) {
    // An existing file is left untouched, so building the defaults again does not overwrite edited
    // lists or templates.
    if (platform::fileExists(path)) {
        show(screen, "    '" + path + "' already exists\n");
        return kSampleExists;
    }
    const bool script = path.find("PCBTEST.") != std::string::npos;
    std::string text;
    if (script) {
        // The test script is run by the shell, so it is written with plain line ends.
        std::string format = ui::messageFormat(message, "sss", "#!/bin/sh\nexit 1 # %s %s %s\n");
        // With a null buffer snprintf only measures, and n leaves out the terminator. A negative
        // n, meaning a format error, gives an empty text.
        int n = std::snprintf(nullptr, 0, format.c_str(), home.c_str(), home.c_str(),
                              configPath.c_str());
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        // The extra byte is for the terminator, which lands on the one the string already keeps
        // after its last character.
        std::snprintf(text.data(), text.size() + 1, format.c_str(), home.c_str(), home.c_str(),
                      configPath.c_str());
    } else {
        text = messageText(message);
    }
    FILE* out = openWithRetry(path, script ? "wb" : "wt", platform::Share::DenyWrite);
    if (out == nullptr) {
        reportProblem(kSeverityError, "Unable to create sample file %s", path.c_str());
        return kSampleFailed;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose() stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered data may fail only when it is flushed here.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        reportProblem(kSeverityError, "Unable to write sample file %s", path.c_str());
        return kSampleFailed;
    }
    show(screen, "    '" + path + "' created\n");
    return kSampleCreated;
}

bool configFits(const ConfigRecord& cfg, std::string* problem) {
    for (const FieldDef& f : configFields()) {
        // Derived texts are exempt, since encodeConfig() stores one that is too long as empty.
        if (f.kind != FieldKind::Str || f.derived) continue;
        for (int slot = 0; slot < f.count; ++slot) {
            const std::string& text = fieldText(cfg, f, slot);
            if (text.size() < static_cast<std::size_t>(f.width)) continue;
            // The caller may pass null to get only the answer. Otherwise the first misfit is
            // described, for example "testerCommand[3] holds 70 characters, at most 60 fit".
            if (problem) {
                *problem = std::string(f.name) +
                           (f.count > 1 ? "[" + std::to_string(slot) + "]" : "") + " holds " +
                           std::to_string(text.size()) + " characters, at most " +
                           std::to_string(f.width - 1) + " fit";
            }
            return false;
        }
    }
    return true;
}

}  // namespace krv
