// The configuration record: its 4696-byte layout, the field table shared by the
// loader, the writer, krvcfg and the system manager's forms, loading, saving,
// defaults, work directory expansion and command templates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace krv {

inline constexpr int kConfigRecordSize = 4696;
inline constexpr const char* kConfigSignature = "C220";
inline constexpr int kArchiverSlots = 10;
inline constexpr int kTesterSlots = 10;
// Words of a command template that are taken: the program plus eleven arguments.
inline constexpr int kMaxCommandWords = 12;

// Results of loadConfig; the caller ends the program with them as errorlevels.
inline constexpr int kConfigOk = 0;
inline constexpr int kConfigNoPath = 102;
inline constexpr int kConfigCannotOpen = 103;
inline constexpr int kConfigWrongSignature = 104;
// Result of saveConfig when the file cannot be opened for writing (the program's exit).
inline constexpr int kConfigCannotSave = 102;
// Result of buildDefaultConfig when the home directory is too long for the path fields.
inline constexpr int kConfigHomeTooLong = -1;
// Result of buildDefaultConfig when no message file is loaded: the default commands and
// texts come from it.
inline constexpr int kConfigNoMessageFile = -2;
// The longest home directory for which every default path fits its field.
inline constexpr std::size_t kMaxHomeLength = 18;

// A command template cut into words. `words[0]` is the program as the sysop wrote it
// (Linux names are case sensitive); `program` is the same word upper-cased, as it is
// shown. At most kMaxCommandWords words; an empty template has none.
struct CommandArgs {
    std::string program;
    std::vector<std::string> words;
    bool empty() const { return words.empty(); }
};

using SlotStrings = std::array<std::string, 10>;
using SlotBytes = std::array<std::uint8_t, 10>;
using SlotWords = std::array<std::int16_t, 10>;

// Every setting of the suite. Strings hold at most (field width - 1) characters; the
// field table below gives each field's offset, width, default and edit rules.
struct ConfigRecord {
    // General and paths
    std::string signature;              // "C220"
    std::uint8_t swapMode = 0;          // 0 Disk, 1 Xms, 2 Ems, 0xF0 None, 0xFF Auto
    std::uint8_t errorDisposition = 0;  // 0 Delete, 1 Rename, 2 Keep
    std::uint8_t virusDisposition = 0;
    std::uint8_t dupDisposition = 0;
    std::uint16_t diskBufferSize = 0;  // bytes
    std::uint8_t verboseLog = 0;       // 0 Terse, 1 Verbose
    std::string logFile;
    std::string processDataFile;  // recomputed at every load
    std::string dataWorkDir;
    std::string archiveWorkDir;
    std::string downloadTxtFile;
    std::uint8_t dateOrder = 0;  // 0 M-D-Y, 1 D-M-Y, 2 Y-M-D
    char dateSeparator = 0;
    char timeSeparator = 0;
    std::string textEditor;
    std::string graphicsEditor;

    // Filters and lists
    std::string privUserList;
    std::string privFileList;
    std::string processList;
    std::string noProcessList;
    std::string filenameTcanFile;
    std::string descTcanFile;
    std::int16_t minUploadK = 0;
    std::int16_t maxUploadK = 0;
    std::string exclusionList;

    // Virus/file testers
    std::int16_t testerCount = 0;
    SlotStrings testerCommand;
    SlotWords testerRunTime{};  // 0 Never, 1 Online, 2 Event, 3 Both
    SlotWords testerErrorlevel{};
    SlotBytes testerWindow{};
    std::array<std::uint8_t, 4> reservedTesters{};

    // GIF/JPEG testing
    std::int16_t gifMinWidth = 0;
    std::int16_t gifMinHeight = 0;
    std::int16_t gifMinColors = 0;
    std::uint8_t keepGiflite = 0;
    std::int16_t jpegMinWidth = 0;
    std::int16_t jpegMinHeight = 0;
    std::int16_t jpegMinColors = 0;
    std::string gifTesterCommand;
    std::int16_t gifTesterRunTime = 0;
    std::int16_t gifTesterErrorlevel = 0;
    std::uint8_t gifTesterWindow = 0;
    std::string jpegTesterCommand;
    std::int16_t jpegTesterRunTime = 0;
    std::int16_t jpegTesterErrorlevel = 0;
    std::uint8_t jpegTesterWindow = 0;

    // Archive processing
    std::uint8_t nestedArchives = 0;
    std::uint8_t nestedDirs = 0;
    std::uint8_t nestedImages = 0;
    std::uint8_t repackPrimary = 0;
    std::uint8_t repackNested = 0;
    std::uint8_t convertArchives = 0;
    std::uint8_t convertSfx = 0;
    std::uint8_t convertNested = 0;
    std::uint8_t convertWithPaths = 0;
    std::uint8_t convertAvZip = 0;
    std::uint8_t convertSecuredArj = 0;
    std::int16_t primaryArchiver = 0;  // slot index 0..9
    std::string commentTemplate;

    // Archivers
    std::int16_t archiverCount = 0;
    SlotStrings archiverExt;
    SlotWords archiverErrorlevel{};
    SlotBytes archiverConvert{};  // 0 Default, 1 Never, 2 Always
    SlotBytes archiverWindow{};
    SlotBytes archiverKnown{};
    SlotStrings archiverPack;
    SlotStrings archiverComment;
    SlotStrings archiverUnpack;
    SlotStrings archiverTest;

    // BBS ads
    std::uint8_t removeAds = 0;
    std::string adDatabase;
    std::string adInsertFile;

    // Duplicate checking
    std::uint8_t dupCheckMode = 0;  // 0 None, 1 Internal, 2 ZDCS
    std::int16_t dupTotalLimit = 0;
    std::int16_t dupExecLimit = 0;
    std::int16_t dbRecordsPerRead = 0;
    std::string dupDatabase;
    std::string dupIndex;
    std::uint8_t highPerfIndex = 0;
    std::string zdcsDir;

    // Age checking
    std::uint8_t ageCheckMode = 0;  // 0 None, 1 Average, 2 neWest, 3 Statistical
    std::int16_t defaultAgeLimit = 0;

    // Descriptions
    std::uint8_t stripLostDesc = 0;
    std::uint8_t smartWrap = 0;
    std::uint8_t stripHighAscii = 0;
    std::uint8_t insertInternalDesc = 0;
    std::uint8_t internalDescFirst = 0;
    std::uint8_t insertErrorLine = 0;
    std::uint8_t insertNoDescLine = 0;
    std::int16_t maxDescLines = 0;
    std::int16_t maxDescLineLength = 0;
    std::int16_t secondaryIndent = 0;
    char secondaryMarker = 0;
    std::string archiveInfoFormat;
    std::string imageInfoFormat;

    // Online testing and remote display
    std::uint8_t onlineTestMode = 0;  // 1 Fast, 2 Normal, 3 Slow
    std::int32_t maxNormalModeSize = 0;
    std::int32_t maxSlowModeSize = 0;
    std::uint8_t dropFileFormat = 0;  // 1 PCBOARD.SYS, 2 DOOR.SYS
    std::uint8_t remoteDisplay = 0;
    std::string highSpeedTemplate;
    std::int32_t highSpeedLimit = 0;
    std::string lowSpeedTemplate;
    std::string passedSemaphore;
    std::string failedSemaphore;

    // Message insertion
    std::string userMessageTemplate;
    std::string sysopMessageTemplate;
    std::string messageInsertCommand;
    std::int16_t messageInsertErrorlevel = 0;
    std::uint8_t messageInsertWindow = 0;
    std::uint8_t localUploadMessage = 0;
    std::array<std::uint8_t, 255> reservedTail{};

    // In-memory companions built at load, never stored.
    std::array<CommandArgs, 10> archiverPackArgs;
    std::array<CommandArgs, 10> archiverCommentArgs;
    std::array<CommandArgs, 10> archiverUnpackArgs;
    std::array<CommandArgs, 10> archiverTestArgs;
    SlotBytes commentWithoutRedirect{};  // 1: the Comment command has no '<'
    std::array<CommandArgs, 10> testerArgs;
    CommandArgs gifTesterArgs;
    CommandArgs jpegTesterArgs;
    CommandArgs messageInsertArgs;
};

// One upload directory set, stored behind the record (206 bytes each, numbered from 1).
inline constexpr int kDirectorySetSize = 206;
inline constexpr int kMaxDirectorySets = 250;
inline constexpr std::uint16_t kNoConference = 0xFFFF;

struct DirectorySet {
    std::string sourceDir;  // never empty in a stored set; ends in '/'
    std::string sourceList;
    std::string destDir;  // "" = files stay where they are
    std::string destList;
    std::string failDir;
    std::string failList;
    std::int16_t totalDupLimit = 0;  // percent; 0 = the configuration's dupTotalLimit
    std::int16_t execDupLimit = 0;   // percent; 0 = dupExecLimit
    std::int16_t ageLimit = 0;       // months; 0 = defaultAgeLimit
    std::uint16_t conference = kNoConference;
    std::array<std::uint8_t, 12> reserved{};
};

// The process-wide configuration of the running program.
ConfigRecord& config();

// ---------------------------------------------------------------- field table

enum class FieldKind : std::uint8_t {
    Str,       // NUL-terminated text in `width` bytes
    Byte,      // unsigned byte (codes)
    Flag,      // byte, 0 = No, 1 = Yes
    Char,      // one character
    W16,       // signed 16-bit
    U16,       // unsigned 16-bit
    D32,       // signed 32-bit
    Reserved,  // bytes kept as read
};

// How a field gets its default in a new configuration.
enum class DefaultKind : std::uint8_t {
    Zero,     // zero / empty
    Number,   // defaultNumber
    Text,     // defaultText as it stands
    Home,     // home directory + defaultText
    Message,  // text of message defaultNumber
};

// Where a table row's value lives in ConfigRecord.
using FieldRef = std::variant<
    std::string ConfigRecord::*, std::uint8_t ConfigRecord::*, char ConfigRecord::*,
    std::int16_t ConfigRecord::*, std::uint16_t ConfigRecord::*, std::int32_t ConfigRecord::*,
    SlotStrings ConfigRecord::*, SlotBytes ConfigRecord::*, SlotWords ConfigRecord::*,
    std::array<std::uint8_t, 4> ConfigRecord::*, std::array<std::uint8_t, 255> ConfigRecord::*>;

// How a configuration form shows a field and turns the typed text back into the value.
enum class FormConversion : std::uint8_t {
    None,        // not on a form
    Text,        // the text as it is (a path, a command, a template)
    Code,        // one letter of `codes`; a letter the codes do not name saves as `other`
    Number,      // decimal text
    Kilo,        // bytes shown and typed in K (value / 1024, text * 1024)
    CharCode,    // a character shown and typed as its decimal code
    DateFormat,  // dateOrder and dateSeparator as "MM-DD-YY", "DD.MM.YY", ...
    TimeFormat,  // timeSeparator as "HH:MM:SS"
};

// What a form field offers besides typing: F2/F3 edit the named file, F4 previews it.
enum class FormEntry : std::uint8_t { Plain, File, Template };

// Where and how a field sits on its form (rows and columns inside the form's window).
struct FormPlace {
    int tab = 0;  // place in the form's tab order, from 1; 0 = not on a form
    int promptRow = 0, promptCol = 0;
    bool showPrompt = true;  // false: a second column under another field's prompt
    int row = 0, col = 0;
    const char* picture = "";
    FormConversion conversion = FormConversion::None;
    std::int64_t other = 0;  // Code: the value of a letter the codes do not name
    FormEntry entry = FormEntry::Plain;
    std::uint16_t help = 0;
    bool upper = false;  // typed letters become upper case
};

struct FieldDef {
    const char* name;
    int offset;  // of the first element in the record
    int width;   // bytes of one element
    FieldKind kind;
    int count;  // 1, or the number of slots (elements follow each other, `width` apart)
    FieldRef ref;
    DefaultKind defaultKind;
    std::int64_t defaultNumber;
    const char* defaultText;
    const char* prompt;  // "" when the field has no prompt
    char form;           // letter of the editing form, 0 when none
    std::int64_t minValue;
    std::int64_t maxValue;  // numeric range accepted by the editors
    bool upperCase;         // the form's field is upper case
    bool directory;         // a directory: ends in '/'
    bool derived;           // computed by the programs, not edited
    const char* codes;      // "letter=value ..." of a coded field, or nullptr
    FormPlace place;        // on form `form`, when place.tab is not 0
};

// All fields in offset order. Together they cover bytes 0..4695 of the record, apart
// from the undefined bytes after each string's terminator.
const std::vector<FieldDef>& configFields();
// The row named `name`, or nullptr.
const FieldDef* findField(const std::string& name);
// The rows on form `form` (a letter), in its tab order.
std::vector<const FieldDef*> formFields(char form);

// Value of element `slot` of a numeric field (Byte, Flag, Char, W16, U16, D32).
std::int64_t fieldNumber(const ConfigRecord& cfg, const FieldDef& field, int slot = 0);
void setFieldNumber(ConfigRecord& cfg, const FieldDef& field, int slot, std::int64_t value);
// Value of element `slot` of a Str field.
const std::string& fieldText(const ConfigRecord& cfg, const FieldDef& field, int slot = 0);
void setFieldText(ConfigRecord& cfg, const FieldDef& field, int slot, const std::string& value);

// ---------------------------------------------------------------- bytes

// The record as its 4696 stored bytes, written field by field.
std::vector<std::uint8_t> encodeConfig(const ConfigRecord& cfg);
// Fills the record from stored bytes; a short buffer reads as if the rest were zero.
void decodeConfig(const std::uint8_t* bytes, std::size_t length, ConfigRecord& cfg);

// ---------------------------------------------------------------- load and save

enum class ConfigReader { Processor, Manager };

struct LoadOptions {
    ConfigReader reader = ConfigReader::Processor;
    // Manager only: build the defaults when the file cannot be opened.
    bool interactive = false;
    // The directory of the running program ("" = platform::executableDirectory()).
    std::string programDir;
    // The current directory at program start ("" = the current directory now).
    std::string startDir;
};

struct LoadOutcome {
    bool fileSharing = false;    // the file was read (consulted by the database code)
    bool configCreated = false;  // the manager built the defaults in this run
    // Bytes of the record the file held: below kConfigRecordSize the file was cut short
    // (a save stopped by a full disk) and the rest of the record reads as zero.
    std::size_t recordBytesRead = 0;
};

// Loads `path` into `cfg` as the processor (retrying opener, both work directories
// expanded, commands tokenised) or the manager (one attempt, defaults when missing in
// an interactive run). Returns kConfigOk, kConfigNoPath, kConfigCannotOpen or
// kConfigWrongSignature, reported. A file shorter than the record loads, with a warning
// that gives its length.
int loadConfig(const std::string& path, ConfigRecord& cfg, const LoadOptions& options,
               LoadOutcome* outcome = nullptr);

// Stamps the signature and writes the 4696 bytes: a new file when `created`, otherwise
// in place, keeping the directory sets behind the record. kConfigOk or kConfigCannotSave.
int saveConfig(const std::string& path, ConfigRecord& cfg, bool created);

// Where buildDefaultConfig shows its progress.
struct DefaultsScreen {
    // The system manager's two windows, with a pause in each.
    bool windows = false;
    // Receives each progress line when there are no windows (may be empty).
    std::function<void(const std::string&)> show;
};

// Fills `cfg` (reset to zero first) with the defaults, `home` ending in '/', and
// creates the sample files beside them; `configPath` goes into the sample command file.
// kConfigOk, or kConfigHomeTooLong or kConfigNoMessageFile (reported) leaving the
// record empty and creating no file.
int buildDefaultConfig(ConfigRecord& cfg, const std::string& home, const std::string& configPath,
                       const DefaultsScreen& screen = {});

// Sets every default value of the record (home + name for the paths, message texts for
// the default commands and formats) without touching any file; the rest stays as it is.
void fillDefaultValues(ConfigRecord& cfg, const std::string& home);

// true when every text fits its field; otherwise `problem` names the first that does not.
bool configFits(const ConfigRecord& cfg, std::string* problem);

// Writes the message's text to `path` unless the file exists. For a sample command
// file (name containing "PCBTEST.") the text is a format taking the home directory
// twice and the configuration path. Shows "'%s' created" or "'%s' already exists".
// kSampleCreated, kSampleExists or kSampleFailed.
inline constexpr int kSampleCreated = 0;
inline constexpr int kSampleExists = 1;
inline constexpr int kSampleFailed = -1;
int createSampleFile(const std::string& path, std::uint16_t message, const std::string& home,
                     const std::string& configPath, const DefaultsScreen& screen = {});

// %NAME% becomes the variable's value upper-cased; an empty value becomes `startDir`; a
// relative one is taken as below `startDir`. The result ends in '/', and the directory
// it names is created (failures ignored).
void expandWorkDir(std::string& value, const std::string& startDir);

// Cuts a template into blank-separated words (runs of blanks are one separator);
// words after the twelfth are not taken.
CommandArgs tokenizeCommand(const std::string& command);
// Number of blank-separated words of a command.
int countWords(const std::string& command);

// Builds every CommandArgs companion of the used slots and commentWithoutRedirect.
void tokenizeCommands(ConfigRecord& cfg);

// The process data file path: programDir + upper-cased base name of the configuration
// file without its extension + ".PDT".
std::string processDataPath(const std::string& programDir, const std::string& configPath);

// true when the archiver extension is one the format identification knows.
bool isKnownArchiverExt(const std::string& ext);

// The slot invariants: used slots first in order (the primary index follows its
// archiver), unused slots cleared, the counts and the known-format flags.
void compactArchiverSlots(ConfigRecord& cfg);
void compactTesterSlots(ConfigRecord& cfg);

// Restores the slot invariants and derived values after edits: used slots first in
// order (the primary index follows its slot), unused slots cleared, counts, known
// flags, and dbRecordsPerRead from diskBufferSize.
void deriveValues(ConfigRecord& cfg);

}  // namespace krv
