// The one table of configuration fields: offset, width, kind, default, prompt and the
// editing rules, and beside it where each field sits on its form. The loader, the
// writer, krvcfg and the forms all walk it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/config.h"
#include "common/config_internal.h"

namespace krv {
namespace {

using CR = ConfigRecord;

// Letters of the coded fields, as the forms show and accept them.
constexpr const char* kDispositionCodes = "D=0 R=1 K=2";
// Each pair gives the letter on the form and the number stored for it, so E is kept as 2. The
// numbers are in saved records, so changing one changes the meaning of existing files.
constexpr const char* kRunTimeCodes = "N=0 O=1 E=2 B=3";
constexpr const char* kFlagCodes = "N=0 Y=1";

// Builds a Str row. The width counts the terminator, so 31 means at most 30 characters, and a form
// of 0 means that the field is on no form.
FieldDef text(const char* name, int offset, int width, FieldRef ref, DefaultKind dk,
              const char* def, const char* prompt, char form, bool upper, bool dir = false) {
    // The values are matched to the members of FieldDef by position. A member added there has to
    // be added at the same place here, in number() and in reserved().
    return FieldDef{name, offset, width, FieldKind::Str, 1,   ref,   dk,      0, def, prompt,
                    form, 0,      0,     upper,          dir, false, nullptr, {}};
}

// Builds a row for a numeric kind. The range lo to hi is only recorded in the row;
// setFieldNumber() does not enforce it.
FieldDef number(const char* name, int offset, FieldKind kind, FieldRef ref, std::int64_t def,
                const char* prompt, char form, std::int64_t lo, std::int64_t hi,
                const char* codes = nullptr) {
    // The stored width follows from the kind: two bytes for W16 and U16, four for D32, one for the
    // rest. The offset of the next row has to agree, as with minUploadK, a W16 at 356, followed by
    // maxUploadK at 358.
    int width = kind == FieldKind::W16 || kind == FieldKind::U16 ? 2
                : kind == FieldKind::D32                         ? 4
                                                                 : 1;
    // A flag with letters of its own keeps them, as verboseLog does with T and V; the others get N
    // and Y.
    if (kind == FieldKind::Flag && codes == nullptr) codes = kFlagCodes;
    // A default of 0 turns into DefaultKind::Zero, for which fillDefaultValues() writes nothing.
    // Such a field is zero only because the record was reset beforehand.
    return FieldDef{
        name,  offset, width,  kind, 1,  ref, def ? DefaultKind::Number : DefaultKind::Zero,
        def,   "",     prompt, form, lo, hi,  false,
        false, false,  codes,  {}};
}

// Marks a finished row as computed rather than entered. configFits() then skips its text, and the
// rows wrapped this way in buildTable() have form 0, so no form shows them.
FieldDef derived(FieldDef field) {
    field.derived = true;
    return field;
}

// number() has no parameter for upper case, so the separator rows get it through this wrapper.
FieldDef upper(FieldDef field) {
    field.upperCase = true;
    return field;
}

// A row repeated for ten slots, `width` apart.
FieldDef slots(FieldDef field) {
    // The same ten is the slot limit in fieldNumber(), fieldText() and their setters, so all of
    // them change together. A repeated row takes up count * width bytes: archiverPack starts at
    // 1400 and the next row at 1400 + 10 * 61 = 2010.
    field.count = 10;
    return field;
}

// The default is Zero because fillDefaultValues() passes over rows with more than one slot. The
// defaults of the archiver slots are set there by name instead.
FieldDef slotText(const char* name, int offset, int width, SlotStrings CR::*ref, const char* prompt,
                  char form, bool upperCase = false) {
    return slots(text(name, offset, width, ref, DefaultKind::Zero, "", prompt, form, upperCase));
}

// Describes bytes that the codec copies unchanged in both directions, so whatever a loaded record
// holds there survives a save. With no form and no prompt they can't be edited.
FieldDef reserved(const char* name, int offset, int width, FieldRef ref) {
    return FieldDef{name,
                    offset,
                    width,
                    FieldKind::Reserved,
                    1,
                    ref,
                    DefaultKind::Zero,
                    0,
                    "",
                    "",
                    0,
                    0,
                    0,
                    false,
                    false,
                    false,
                    nullptr,
                    {}};
}

// Declared ahead because buildTable() calls it, while its definition has to follow the list of
// form places.
void placeOnForms(std::vector<FieldDef>& table);

// The rows are in offset order and leave no gaps: each offset is the previous one plus width times
// count, up to 4441 + 255 = 4696. kConfigRecordSize must cover that, because the codec writes at
// these offsets without checking them. Moving a row changes the meaning of records already saved.
std::vector<FieldDef> buildTable() {
    using K = FieldKind;
    using D = DefaultKind;
    std::vector<FieldDef> t;
    // General and paths
    t.push_back(
        derived(text("signature", 0, 5, &CR::signature, D::Text, kConfigSignature, "", 0, false)));
    // The numbers behind the letters are not consecutive: N is stored as 240 and A as 255. The
    // default 0xFF is therefore the letter A, and zero means D, not N.
    t.push_back(number("swapMode", 5, K::Byte, &CR::swapMode, 0xFF,
                       "Swapping  (None/Ems/Xms/Disk/Auto)", 'A', 0, 255,
                       "D=0 X=1 E=2 N=240 A=255"));
    // The default 1 is the letter R in the shared disposition codes. The three disposition rows
    // use the same letters, so a change to the codes affects them all.
    t.push_back(number("errorDisposition", 6, K::Byte, &CR::errorDisposition, 1,
                       "Error disposition  (Keep/Delete/Rename)", 'A', 0, 2, kDispositionCodes));
    t.push_back(number("virusDisposition", 7, K::Byte, &CR::virusDisposition, 1,
                       "Virus disposition  (Keep/Delete/Rename)", 'A', 0, 2, kDispositionCodes));
    t.push_back(number("dupDisposition", 8, K::Byte, &CR::dupDisposition, 1,
                       "Total duplicate disposition  (Keep/Delete/Rename)", 'A', 0, 2,
                       kDispositionCodes));
    // The value is kept in bytes although the prompt speaks of K: 8192 to 16384 is 8 to 16 K,
    // which is why the form uses a two-digit picture with the Kilo conversion.
    t.push_back(number("diskBufferSize", 9, K::U16, &CR::diskBufferSize, 8192,
                       "Disk read buffer size  (K)", 'A', 8192, 16384));
    t.push_back(number("verboseLog", 11, K::Flag, &CR::verboseLog, 1,
                       "Disk logging mode  (Terse/Verbose)", 'A', 0, 1, "T=0 V=1"));
    // A Home default is the program directory followed by this text, so the log starts out beside
    // the program.
    t.push_back(
        text("logFile", 12, 31, &CR::logFile, D::Home, "KRV.LOG", "Disk log file", 'A', true));
    // Derived, with no default and no form. If its text does not fit in 30 characters,
    // encodeConfig() stores it empty.
    t.push_back(
        derived(text("processDataFile", 43, 31, &CR::processDataFile, D::Zero, "", "", 0, false)));
    // The last argument marks the text as a directory, and the default carries its trailing slash
    // to match.
    t.push_back(text("dataWorkDir", 74, 31, &CR::dataWorkDir, D::Home, "DATA/",
                     "Data work subdirectory", 'A', true, true));
    t.push_back(text("archiveWorkDir", 105, 31, &CR::archiveWorkDir, D::Home, "WORK/",
                     "Archive work subdirectory", 'A', true, true));
    t.push_back(text("downloadTxtFile", 136, 31, &CR::downloadTxtFile, D::Zero, "",
                     "DOWNLOAD.TXT file", 'A', true));
    // There are no letter codes here, since the form does not show the number itself but edits the
    // field through the DateFormat conversion.
    t.push_back(number("dateOrder", 167, K::Byte, &CR::dateOrder, 0, "Date format", 'O', 0, 2));
    // The row names form O but has no entry among the form places, so formFields('O') leaves it
    // out. The default is the character code of '-', 45.
    t.push_back(upper(number("dateSeparator", 168, K::Char, &CR::dateSeparator, '-', "Date format",
                             'O', 32, 255)));
    t.push_back(upper(number("timeSeparator", 169, K::Char, &CR::timeSeparator, ':', "Time format",
                             'O', 32, 255)));
    // Filters and lists
    t.push_back(text("privUserList", 170, 31, &CR::privUserList, D::Home, "PRIVUSER.LST",
                     "Privileged user list", 'C', true));
    t.push_back(text("privFileList", 201, 31, &CR::privFileList, D::Home, "PRIVFILE.LST",
                     "Privileged filenames list", 'C', true));
    t.push_back(text("processList", 232, 31, &CR::processList, D::Home, "PROC.LST",
                     "Special filenames to process list", 'C', true));
    t.push_back(text("noProcessList", 263, 31, &CR::noProcessList, D::Home, "NOPROC.LST",
                     "Filenames to never process list", 'C', true));
    // FILENAME.TCN has 12 characters and the field takes 30, so this default fits only while home
    // has at most 18. PRIVUSER.LST and DATABASE.IDX are equally long, and no other Home default is
    // longer.
    t.push_back(text("filenameTcanFile", 294, 31, &CR::filenameTcanFile, D::Home, "FILENAME.TCN",
                     "Filename TCAN list", 'C', true));
    t.push_back(text("descTcanFile", 325, 31, &CR::descTcanFile, D::Home, "DESCRIP.TCN",
                     "Description TCAN list", 'C', true));
    // The upper limit is what the three-digit picture on form C can show. A larger limit needs a
    // longer picture as well.
    t.push_back(number("minUploadK", 356, K::W16, &CR::minUploadK, 0,
                       "Minimum upload file size  (K)", 'C', 0, 999));
    t.push_back(number("maxUploadK", 358, K::W16, &CR::maxUploadK, 0,
                       "Maximum upload file size  (K)", 'C', 0, 9999));
    t.push_back(text("exclusionList", 360, 31, &CR::exclusionList, D::Home, "EXCLUDE.LST",
                     "Internal file exclusion list", 'C', true));
    // A Text default is taken as it stands, without the program directory in front, so the command
    // is not tied to that directory.
    t.push_back(text("textEditor", 391, 31, &CR::textEditor, D::Text, "sensible-editor @FILE@",
                     "Text file editor", 'A', false));
    t.push_back(text("graphicsEditor", 422, 31, &CR::graphicsEditor, D::Text, "PCBEDIT @FILE@",
                     "Graphics file editor", 'A', false));
    // Virus/file testers
    t.push_back(derived(number("testerCount", 453, K::W16, &CR::testerCount, 0, "", 0, 0, 10)));
    // Ten commands of 61 bytes fill 455 to 1064. The rows of form F have no entry among the form
    // places, so formFields('F') gives an empty list.
    t.push_back(slotText("testerCommand", 455, 61, &CR::testerCommand, "Command", 'F'));
    // Each attribute of a tester is a separate row of ten values, not one block per tester: slot 2
    // has its run time at 1065 + 2 * 2 = 1069 and its errorlevel at 1085 + 2 * 2 = 1089.
    t.push_back(slots(number("testerRunTime", 1065, K::W16, &CR::testerRunTime, 0,
                             "Run time  (Online/Event/Both/Never)", 'F', 0, 3, kRunTimeCodes)));
    t.push_back(slots(number("testerErrorlevel", 1085, K::W16, &CR::testerErrorlevel, 0,
                             "Successful errorlevel", 'F', 0, 255)));
    t.push_back(slots(number("testerWindow", 1105, K::Flag, &CR::testerWindow, 0,
                             "Run in a window  (Yes/No)", 'F', 0, 1)));
    // The width must equal the length of the array in the record, as reservedBytes() picks the
    // member by its exact type.
    t.push_back(reserved("reservedTesters", 1115, 4, &CR::reservedTesters));
    // GIF/JPEG testing
    t.push_back(number("gifMinWidth", 1119, K::W16, &CR::gifMinWidth, 640,
                       "Minimum image width  (columns)", 'J', 0, 9999));
    t.push_back(number("gifMinHeight", 1121, K::W16, &CR::gifMinHeight, 480,
                       "Minimum image height  (rows)", 'J', 0, 9999));
    t.push_back(number("gifMinColors", 1123, K::W16, &CR::gifMinColors, 256,
                       "Minimum number of colors", 'J', 0, 9999));
    t.push_back(number("keepGiflite", 1125, K::Flag, &CR::keepGiflite, 0,
                       "Keep GIFLITE'd files  (Yes/No)", 'J', 0, 1));
    t.push_back(number("jpegMinWidth", 1126, K::W16, &CR::jpegMinWidth, 640,
                       "Minimum image width  (columns)", 'J', 0, 9999));
    t.push_back(number("jpegMinHeight", 1128, K::W16, &CR::jpegMinHeight, 480,
                       "Minimum image height  (rows)", 'J', 0, 9999));
    t.push_back(number("jpegMinColors", 1130, K::W16, &CR::jpegMinColors, 256,
                       "Minimum number of colors", 'J', 0, 9999));
    t.push_back(text("gifTesterCommand", 1132, 61, &CR::gifTesterCommand, D::Zero, "", "GIF cmd",
                     'J', false));
    t.push_back(number("gifTesterRunTime", 1193, K::W16, &CR::gifTesterRunTime, 0,
                       "Run time  (Online/Event/Both/Never)", 'J', 0, 3, kRunTimeCodes));
    t.push_back(number("gifTesterErrorlevel", 1195, K::W16, &CR::gifTesterErrorlevel, 0,
                       "Successful errorlevel", 'J', 0, 255));
    t.push_back(number("gifTesterWindow", 1197, K::Flag, &CR::gifTesterWindow, 0,
                       "Run in a window  (Yes/No)", 'J', 0, 1));
    t.push_back(text("jpegTesterCommand", 1198, 61, &CR::jpegTesterCommand, D::Zero, "", "JPEG cmd",
                     'J', false));
    t.push_back(number("jpegTesterRunTime", 1259, K::W16, &CR::jpegTesterRunTime, 0,
                       "Run time  (Online/Event/Both/Never)", 'J', 0, 3, kRunTimeCodes));
    t.push_back(number("jpegTesterErrorlevel", 1261, K::W16, &CR::jpegTesterErrorlevel, 0,
                       "Successful errorlevel", 'J', 0, 255));
    t.push_back(number("jpegTesterWindow", 1263, K::Flag, &CR::jpegTesterWindow, 0,
                       "Run in a window  (Yes/No)", 'J', 0, 1));
    // Archive processing
    t.push_back(number("nestedArchives", 1264, K::Flag, &CR::nestedArchives, 1,
                       "Process nested archives  (Yes/No)", 'D', 0, 1));
    t.push_back(number("nestedDirs", 1265, K::Flag, &CR::nestedDirs, 1,
                       "Process nested subdirectories  (Yes/No)", 'D', 0, 1));
    t.push_back(number("nestedImages", 1266, K::Flag, &CR::nestedImages, 1,
                       "Process nested GIF/JPEG files  (Yes/No)", 'D', 0, 1));
    t.push_back(number("repackPrimary", 1267, K::Flag, &CR::repackPrimary, 1,
                       "Repack archives already in primary format  (Yes/No)", 'D', 0, 1));
    t.push_back(number("repackNested", 1268, K::Flag, &CR::repackNested, 0,
                       "Repack nested archives  (Yes/No)", 'D', 0, 1));
    t.push_back(number("convertArchives", 1269, K::Flag, &CR::convertArchives, 1,
                       "Convert archives  (Yes/No)", 'D', 0, 1));
    t.push_back(number("convertSfx", 1270, K::Flag, &CR::convertSfx, 0,
                       "Convert self-extracting archives  (Yes/No)", 'D', 0, 1));
    t.push_back(number("convertNested", 1271, K::Flag, &CR::convertNested, 0,
                       "Convert nested archives  (Yes/No)", 'D', 0, 1));
    t.push_back(number("convertWithPaths", 1272, K::Flag, &CR::convertWithPaths, 0,
                       "Convert archives with imbedded paths  (Yes/No)", 'D', 0, 1));
    t.push_back(number("convertAvZip", 1273, K::Flag, &CR::convertAvZip, 0,
                       "Convert -AV stamped ZIP archives  (Yes/No)", 'D', 0, 1));
    t.push_back(number("convertSecuredArj", 1274, K::Flag, &CR::convertSecuredArj, 0,
                       "Convert secured ARJ archives  (Yes/No)", 'D', 0, 1));
    // A number from 0 to 9, not a flag, although the prompt reads Yes/No. It has no entry among
    // the form places, so formFields('E') does not return it.
    t.push_back(number("primaryArchiver", 1275, K::W16, &CR::primaryArchiver, 1,
                       "Primary format  (Yes/No)", 'E', 0, 9));
    t.push_back(text("commentTemplate", 1277, 31, &CR::commentTemplate, D::Home, "COMMENT.TPL",
                     "Archive comment template", 'D', true));
    // Archivers
    t.push_back(
        derived(number("archiverCount", 1308, K::W16, &CR::archiverCount, 2, "", 0, 0, 10)));
    // A width of 4 leaves three characters for each extension, so a default message with a longer
    // one is refused by setDefaultText().
    t.push_back(slotText("archiverExt", 1310, 4, &CR::archiverExt, "Extension", 'E', true));
    t.push_back(slots(number("archiverErrorlevel", 1350, K::W16, &CR::archiverErrorlevel, 0,
                             "Successful errorlevel", 'E', 0, 255)));
    t.push_back(slots(number("archiverConvert", 1370, K::Byte, &CR::archiverConvert, 0,
                             "Convert  (Default/Never/Always)", 'E', 0, 2, "D=0 N=1 A=2")));
    t.push_back(slots(number("archiverWindow", 1380, K::Flag, &CR::archiverWindow, 0,
                             "Run in a window  (Yes/No)", 'E', 0, 1)));
    // Derived from archiverExt, as fillDefaultValues() does with isKnownArchiverExt(). Code that
    // changes an extension has to refresh the flag too.
    t.push_back(
        slots(derived(number("archiverKnown", 1390, K::Flag, &CR::archiverKnown, 0, "", 0, 0, 1))));
    t.push_back(slotText("archiverPack", 1400, 61, &CR::archiverPack, "Pack", 'E'));
    t.push_back(slotText("archiverComment", 2010, 61, &CR::archiverComment, "Comment", 'E'));
    t.push_back(slotText("archiverUnpack", 2620, 61, &CR::archiverUnpack, "Unpack", 'E'));
    // The last of four command blocks of 610 bytes each; it ends at 3230 + 610 = 3840, where
    // removeAds begins.
    t.push_back(slotText("archiverTest", 3230, 61, &CR::archiverTest, "Test", 'E'));
    // BBS ads
    t.push_back(number("removeAds", 3840, K::Flag, &CR::removeAds, 1, "Remove BBS ads  (Yes/No)",
                       'I', 0, 1));
    t.push_back(text("adDatabase", 3841, 31, &CR::adDatabase, D::Home, "BBSADS.DB",
                     "BBS ad detection database", 'I', true));
    t.push_back(text("adInsertFile", 3872, 31, &CR::adInsertFile, D::Zero, "",
                     "BBS ad file to insert", 'I', true));
    // Duplicate checking
    t.push_back(number("dupCheckMode", 3903, K::Byte, &CR::dupCheckMode, 1,
                       "Duplication checking  (None/Internal/Zdcs)", 'G', 0, 2, "N=0 I=1 Z=2"));
    // The range starts at 1, so zero is not a way to say "no limit" here; N in dupCheckMode is the
    // setting for no checking.
    t.push_back(number("dupTotalLimit", 3904, K::W16, &CR::dupTotalLimit, 55,
                       "Default total duplication limit  (%)", 'G', 1, 99));
    t.push_back(number("dupExecLimit", 3906, K::W16, &CR::dupExecLimit, 80,
                       "Default executable duplication limit  (%)", 'G', 1, 99));
    // Has no prompt and no form, but still carries its range of 512 to 1024 for code that walks
    // the table.
    t.push_back(derived(
        number("dbRecordsPerRead", 3908, K::W16, &CR::dbRecordsPerRead, 512, "", 0, 512, 1024)));
    t.push_back(text("dupDatabase", 3910, 31, &CR::dupDatabase, D::Home, "DATABASE.DB",
                     "Duplication database", 'G', true));
    t.push_back(text("dupIndex", 3941, 31, &CR::dupIndex, D::Home, "DATABASE.IDX",
                     "Duplication database index", 'G', true));
    t.push_back(number("highPerfIndex", 3972, K::Flag, &CR::highPerfIndex, 0,
                       "High performance database index  (Yes/No)", 'G', 0, 1));
    t.push_back(
        text("zdcsDir", 3973, 31, &CR::zdcsDir, D::Zero, "", "ZDCS subdirectory", 'G', true, true));
    // Age checking
    t.push_back(number("ageCheckMode", 4004, K::Byte, &CR::ageCheckMode, 1,
                       "Age checking  (None/Average/Statistical/neWest)", 'H', 0, 3,
                       "N=0 A=1 W=2 S=3"));
    // Two digits on form H match the upper limit of 99.
    t.push_back(number("defaultAgeLimit", 4005, K::W16, &CR::defaultAgeLimit, 36,
                       "Default age limit  (months)", 'H', 0, 99));
    // Descriptions
    t.push_back(number("stripLostDesc", 4007, K::Flag, &CR::stripLostDesc, 0,
                       "Strip lost descriptions  (Yes/No)", 'K', 0, 1));
    t.push_back(number("smartWrap", 4008, K::Flag, &CR::smartWrap, 1,
                       "Smart word wrap descriptions  (Yes/No)", 'K', 0, 1));
    t.push_back(number("stripHighAscii", 4009, K::Flag, &CR::stripHighAscii, 0,
                       "Strip high ASCII from descriptions  (Yes/No)", 'K', 0, 1));
    t.push_back(number("insertInternalDesc", 4010, K::Flag, &CR::insertInternalDesc, 1,
                       "Insert internal description files  (Yes/No)", 'K', 0, 1));
    t.push_back(number("internalDescFirst", 4011, K::Flag, &CR::internalDescFirst, 1,
                       "Description priority  (Internal/Original)", 'K', 0, 1, "O=0 I=1"));
    t.push_back(number("insertErrorLine", 4012, K::Flag, &CR::insertErrorLine, 1,
                       "Insert error description line  (Yes/No)", 'K', 0, 1));
    t.push_back(number("insertNoDescLine", 4013, K::Flag, &CR::insertNoDescLine, 1,
                       "Insert lack of description line  (Yes/No)", 'K', 0, 1));
    t.push_back(number("maxDescLines", 4014, K::W16, &CR::maxDescLines, 10,
                       "Maximum number of description lines", 'K', 1, 40));
    // Stored among the description fields but shown on form O. The place in the record and the
    // place on a form are independent, so a field can change forms without changing the saved
    // layout.
    t.push_back(number("maxDescLineLength", 4016, K::W16, &CR::maxDescLineLength, 78,
                       "Maximum length of description lines", 'O', 60, 180));
    t.push_back(number("secondaryIndent", 4018, K::W16, &CR::secondaryIndent, 32,
                       "Number of columns to indent secondary lines", 'O', 1, 99));
    // Kept as one character, while the form enters its code through the CharCode conversion: the
    // default '|' is 124. The range starts at 33, which keeps out control characters and the
    // space.
    t.push_back(number("secondaryMarker", 4020, K::Char, &CR::secondaryMarker, '|',
                       "Secondary line marker character  (ASCII)", 'O', 33, 255));
    t.push_back(text("archiveInfoFormat", 4021, 77, &CR::archiveInfoFormat, D::Message, "",
                     "Archive information line format", 'K', false));
    // text() has no parameter for a number, so the message id is set on the row just added. It
    // must stay directly behind that push_back, or back() would be another row.
    t.back().defaultNumber = 0xC101;
    t.push_back(text("imageInfoFormat", 4098, 77, &CR::imageInfoFormat, D::Message, "",
                     "GIF/JPEG information line format", 'K', false));
    // The id of the message with the default text. Without it the number would stay 0 and
    // fillDefaultValues() would look up message 0.
    t.back().defaultNumber = 0xC102;
    // Online testing and remote display
    t.push_back(number("onlineTestMode", 4175, K::Byte, &CR::onlineTestMode, 2,
                       "Default online test mode  (Fast/Normal/Slow)", 'L', 1, 3, "F=1 N=2 S=3"));
    // Sizes are kept in bytes: the default 524288 is 512 K. The limit of 9999 * 1024 = 10238976
    // does not fit in 16 bits, hence the D32 kind.
    t.push_back(number("maxNormalModeSize", 4176, K::D32, &CR::maxNormalModeSize, 524288,
                       "Maximum file size for normal mode  (K)", 'L', 0, 9999 * 1024));
    t.push_back(number("maxSlowModeSize", 4180, K::D32, &CR::maxSlowModeSize, 0,
                       "Maximum file size for slow mode  (K)", 'L', 0, 9999 * 1024));
    // The stored values start at 1, so zero is outside the range and matches no letter.
    t.push_back(number("dropFileFormat", 4184, K::Byte, &CR::dropFileFormat, 1,
                       "Drop file format  (Pcboard.sys/Door.sys)", 'O', 1, 2, "P=1 D=2"));
    t.push_back(number("remoteDisplay", 4185, K::Flag, &CR::remoteDisplay, 1,
                       "Generate remote user display  (Yes/No)", 'L', 0, 1));
    t.push_back(text("highSpeedTemplate", 4186, 31, &CR::highSpeedTemplate, D::Home, "HISPEED",
                     "High speed display template", 'L', true));
    // The upper limit of 99999 needs more than 16 bits, which is why this plain number is a D32.
    t.push_back(number("highSpeedLimit", 4217, K::D32, &CR::highSpeedLimit, 9600,
                       "High speed display template limit  (bps)", 'L', 0, 99999));
    t.push_back(text("lowSpeedTemplate", 4221, 31, &CR::lowSpeedTemplate, D::Home, "LOSPEED",
                     "Low speed display template", 'L', true));
    // A Text default, so this is a bare file name with no directory, unlike the Home defaults of
    // the templates around it.
    t.push_back(text("passedSemaphore", 4252, 31, &CR::passedSemaphore, D::Text, "PCBPASS.TXT",
                     "Passed upload semaphore file", 'O', true));
    t.push_back(text("failedSemaphore", 4283, 31, &CR::failedSemaphore, D::Text, "PCBFAIL.TXT",
                     "Failed upload semaphore file", 'O', true));
    // Message insertion
    t.push_back(text("userMessageTemplate", 4314, 31, &CR::userMessageTemplate, D::Home, "USER",
                     "User message template", 'M', true));
    t.push_back(text("sysopMessageTemplate", 4345, 31, &CR::sysopMessageTemplate, D::Home, "SYSOP",
                     "Sysop message template", 'M', true));
    t.push_back(text("messageInsertCommand", 4376, 61, &CR::messageInsertCommand, D::Message, "",
                     "Ins cmd", 'M', false));
    // This row takes its default from a message too; the id belongs to messageInsertCommand, the
    // row just added.
    t.back().defaultNumber = 0xC031;
    t.push_back(number("messageInsertErrorlevel", 4437, K::W16, &CR::messageInsertErrorlevel, 0,
                       "Successful errorlevel", 'M', 0, 255));
    t.push_back(number("messageInsertWindow", 4439, K::Flag, &CR::messageInsertWindow, 0,
                       "Run in a window  (Yes/No)", 'M', 0, 1));
    t.push_back(number("localUploadMessage", 4440, K::Flag, &CR::localUploadMessage, 0,
                       "Insert message for local upload", 'M', 0, 1));
    // Closes the record at byte 4696. A new field can take its bytes from here, but then this
    // offset and width, the array in the record and the matching type in reservedBytes() have to
    // change together.
    t.push_back(reserved("reservedTail", 4441, 255, &CR::reservedTail));
    // Comes last because the places are attached by name, so each row has to be in the table
    // already.
    placeOnForms(t);
    return t;
}

// ---------------------------------------------------------------- form places

using FC = FormConversion;
using FE = FormEntry;

// Each picture is one character shorter than the field it serves, leaving out the terminator: 30
// for a width of 31, 60 for 61 and 76 for 77. A change of width in the table calls for a picture
// to match.
constexpr const char* kFileName30 = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
constexpr const char* kAny8 = "********";
constexpr const char* kAny30 = "******************************";
constexpr const char* kAny60 = "************************************************************";
constexpr const char* kAny76 =
    "****************************************************************************";

// A field whose prompt sits at column 1 of the field's own row.
constexpr FormPlace placed(int tab, int row, int col, const char* picture, FC conversion,
                           std::uint16_t help, bool upperCase, FE entry = FE::Plain,
                           std::int64_t other = 0) {
    // Members not set below, such as showPrompt, keep the defaults that FormPlace gives them.
    FormPlace p;
    p.tab = tab;
    p.promptRow = row;
    p.promptCol = 1;
    p.row = row;
    p.col = col;
    p.picture = picture;
    p.conversion = conversion;
    p.other = other;
    p.entry = entry;
    p.help = help;
    p.upper = upperCase;
    return p;
}

// Upper case is on because the letters in the code lists are capitals, so a typed "k" can match
// "K=2". placeOnForms() does not touch this setting, as it adjusts only Text places.
constexpr FormPlace coded(int tab, int row, int col, const char* picture, std::int64_t other,
                          std::uint16_t help) {
    return placed(tab, row, col, picture, FC::Code, help, true, FE::Plain, other);
}
// The letters come from the row and not from here: number() gives a Flag row without codes of its
// own N=0 and Y=1.
constexpr FormPlace yesNo(int tab, int row, int col, std::uint16_t help) {
    return coded(tab, row, col, "Y", 0, help);
}
// The conversion can be replaced for numbers that are not shown as stored, as with Kilo for sizes
// kept in bytes and CharCode for the marker character.
constexpr FormPlace digits(int tab, int row, int col, const char* picture, std::uint16_t help,
                           FC conversion = FC::Number) {
    return placed(tab, row, col, picture, conversion, help, false);
}
// The false for upper case is only provisional. The conversion is Text, so placeOnForms() replaces
// it with the row's own setting, which is true for the file and directory rows placed here.
constexpr FormPlace path(int tab, int row, int col, std::uint16_t help, FE entry = FE::Plain) {
    return placed(tab, row, col, kFileName30, FC::Text, help, false, entry);
}
// Upper case is again taken from the row later on, so the editor and tester commands keep their
// lower-case letters.
constexpr FormPlace anyText(int tab, int row, int col, const char* picture, std::uint16_t help) {
    return placed(tab, row, col, picture, FC::Text, help, false);
}
// For a prompt that can't stand at column 1 of the field's row. gifTesterErrorlevel shares row 7
// with the run time, so its prompt goes to column 45 and its field to 68; archiveInfoFormat has
// its prompt on row 8 and its field on row 9.
constexpr FormPlace promptAt(FormPlace p, int row, int col) {
    p.promptRow = row;
    p.promptCol = col;
    return p;
}
// Used for the JPEG minimums, which share the prompts of the GIF minimums on the same rows. The
// prompt position moves to just left of the field, column 41 for a field at 42, instead of column
// 1, where the GIF prompt stands.
constexpr FormPlace noPrompt(FormPlace p) {
    p.showPrompt = false;
    p.promptCol = p.col - 1;
    return p;
}
// Needed only for places whose conversion is not Text, because placeOnForms() overwrites the
// setting of Text places.
constexpr FormPlace upperCased(FormPlace p) {
    p.upper = true;
    return p;
}

// Ties a place to its table row by exact, case-sensitive name. Renaming a row means renaming it
// here too, or placeOnForms() aborts the program.
struct NamedPlace {
    const char* name;
    FormPlace place;
};

// Every field of the configuration forms, form by form in tab order. The prompt is the
// row's own; the letter of the form is the row's `form`.
const NamedPlace kFormPlaces[] = {
    // A - General options
    {"errorDisposition", coded(1, 0, 52, "<KDR>", 2, 0x0101)},
    {"virusDisposition", coded(2, 1, 52, "<KDR>", 2, 0x0102)},
    {"dupDisposition", coded(3, 2, 52, "<KDR>", 2, 0x0103)},
    {"dataWorkDir", path(4, 3, 28, 0x0104)},
    {"archiveWorkDir", path(5, 4, 28, 0x0105)},
    {"logFile", path(6, 5, 28, 0x0106, FE::File)},
    {"verboseLog", coded(7, 6, 37, "<TV>", 0, 0x0107)},
    {"diskBufferSize", digits(8, 7, 37, "##", 0x0108, FC::Kilo)},
    {"swapMode", coded(9, 8, 37, "<NEXDA>", 0xFF, 0x0109)},
    {"downloadTxtFile", path(10, 9, 23, 0x010A, FE::File)},
    {"textEditor", anyText(11, 10, 23, kAny30, 0x010B)},
    {"graphicsEditor", anyText(12, 11, 23, kAny30, 0x010C)},
    // C - Filters and TCANs
    {"privUserList", path(1, 1, 36, 0x0301, FE::File)},
    {"privFileList", path(2, 4, 36, 0x0302, FE::File)},
    {"processList", path(3, 5, 36, 0x0303, FE::File)},
    {"noProcessList", path(4, 6, 36, 0x0304, FE::File)},
    {"filenameTcanFile", path(5, 7, 36, 0x0305, FE::File)},
    {"descTcanFile", path(6, 8, 36, 0x0306, FE::File)},
    {"minUploadK", upperCased(digits(7, 9, 36, "###", 0x0307))},
    {"maxUploadK", upperCased(digits(8, 10, 36, "####", 0x0308))},
    {"exclusionList", path(9, 13, 36, 0x0309, FE::File)},
    // D - Archive processing
    {"nestedArchives", yesNo(1, 0, 54, 0x0401)},
    {"nestedDirs", yesNo(2, 1, 54, 0x0402)},
    {"nestedImages", yesNo(3, 2, 54, 0x0403)},
    {"repackPrimary", yesNo(4, 3, 54, 0x0404)},
    {"repackNested", yesNo(5, 4, 54, 0x0405)},
    {"convertArchives", yesNo(6, 5, 54, 0x0406)},
    {"convertNested", yesNo(7, 6, 54, 0x0407)},
    {"convertWithPaths", yesNo(8, 7, 54, 0x0408)},
    {"convertSfx", yesNo(9, 8, 54, 0x0409)},
    {"convertAvZip", yesNo(10, 9, 54, 0x040A)},
    {"convertSecuredArj", yesNo(11, 10, 54, 0x040B)},
    {"commentTemplate", path(12, 11, 27, 0x040C, FE::File)},
    // G - duplicate checking parameters
    {"dupCheckMode", coded(1, 0, 45, "<NIZ>", 2, 0x0711)},
    {"dupTotalLimit", digits(2, 1, 45, "###", 0x0712)},
    {"dupExecLimit", digits(3, 2, 45, "###", 0x0713)},
    {"dupDatabase", path(4, 3, 29, 0x0714)},
    {"dupIndex", path(5, 4, 29, 0x0715)},
    {"highPerfIndex", yesNo(6, 5, 45, 0x0716)},
    {"zdcsDir", path(7, 6, 29, 0x0717)},
    // H - Age checking
    {"ageCheckMode", coded(1, 0, 50, "<NASW>", 2, 0x0801)},
    {"defaultAgeLimit", digits(2, 1, 50, "##", 0x0802)},
    // I - BBS ad processing parameters
    {"removeAds", yesNo(1, 0, 28, 0x0911)},
    {"adDatabase", path(2, 1, 28, 0x0912)},
    {"adInsertFile", path(3, 2, 28, 0x0913, FE::File)},
    // J - GIF/JPEG file testing: the JPEG minimums in a second column
    {"gifMinWidth", digits(1, 1, 33, "####", 0x0A01)},
    {"gifMinHeight", digits(2, 2, 33, "####", 0x0A02)},
    {"gifMinColors", digits(3, 3, 33, "####", 0x0A03)},
    {"keepGiflite", yesNo(4, 4, 33, 0x0A04)},
    {"jpegMinWidth", noPrompt(digits(5, 1, 42, "####", 0x0A01))},
    {"jpegMinHeight", noPrompt(digits(6, 2, 42, "####", 0x0A02))},
    {"jpegMinColors", noPrompt(digits(7, 3, 42, "####", 0x0A03))},
    {"gifTesterCommand", anyText(8, 6, 11, kAny60, 0x0A05)},
    {"gifTesterRunTime", coded(9, 7, 38, "<BOEN>", 0, 0x0A06)},
    {"gifTesterWindow", yesNo(10, 8, 38, 0x0A07)},
    {"gifTesterErrorlevel", promptAt(digits(11, 7, 68, "###", 0x0A08), 7, 45)},
    {"jpegTesterCommand", anyText(12, 10, 11, kAny60, 0x0A09)},
    {"jpegTesterRunTime", coded(13, 11, 38, "<BOEN>", 0, 0x0A06)},
    {"jpegTesterWindow", yesNo(14, 12, 38, 0x0A07)},
    {"jpegTesterErrorlevel", promptAt(digits(15, 11, 68, "###", 0x0A08), 11, 45)},
    // K - Description processing: the two formats on the line below their prompts
    {"stripLostDesc", yesNo(1, 0, 47, 0x0B01)},
    {"smartWrap", yesNo(2, 1, 47, 0x0B02)},
    {"stripHighAscii", yesNo(3, 2, 47, 0x0B03)},
    {"insertInternalDesc", yesNo(4, 3, 47, 0x0B04)},
    {"internalDescFirst", coded(5, 4, 47, "<IO>", 0, 0x0B05)},
    {"maxDescLines", digits(6, 5, 47, "##", 0x0B06)},
    {"insertErrorLine", yesNo(7, 6, 47, 0x0B07)},
    {"insertNoDescLine", yesNo(8, 7, 47, 0x0B08)},
    {"archiveInfoFormat", promptAt(anyText(9, 9, 1, kAny76, 0x0B09), 8, 1)},
    {"imageInfoFormat", promptAt(anyText(10, 11, 1, kAny76, 0x0B0A), 10, 1)},
    // L - Online testing
    {"onlineTestMode", coded(1, 0, 47, "<FNS>", 3, 0x0C01)},
    {"maxSlowModeSize", digits(2, 1, 47, "####", 0x0C02, FC::Kilo)},
    {"maxNormalModeSize", digits(3, 2, 47, "####", 0x0C03, FC::Kilo)},
    {"remoteDisplay", yesNo(4, 3, 47, 0x0C04)},
    {"highSpeedTemplate", path(5, 4, 30, 0x0C05, FE::Template)},
    {"lowSpeedTemplate", path(6, 5, 30, 0x0C06, FE::Template)},
    {"highSpeedLimit", digits(7, 6, 47, "#####", 0x0C07)},
    // M - Message processing
    {"localUploadMessage", yesNo(1, 0, 34, 0x0D01)},
    {"userMessageTemplate", path(2, 1, 34, 0x0D02, FE::File)},
    {"sysopMessageTemplate", path(3, 2, 34, 0x0D03, FE::File)},
    {"messageInsertCommand", anyText(4, 4, 10, kAny60, 0x0D04)},
    {"messageInsertWindow", yesNo(5, 5, 28, 0x0D05)},
    {"messageInsertErrorlevel", promptAt(digits(6, 5, 67, "###", 0x0D06), 5, 44)},
    // O - Advanced options
    {"passedSemaphore", path(1, 0, 31, 0x0F01)},
    {"failedSemaphore", path(2, 1, 31, 0x0F02)},
    {"dropFileFormat", coded(3, 2, 46, "<PD>", 2, 0x0F03)},
    {"maxDescLineLength", digits(4, 3, 46, "###", 0x0F04)},
    {"secondaryIndent", digits(5, 4, 46, "##", 0x0F05)},
    {"secondaryMarker", digits(6, 5, 46, "###", 0x0F06, FC::CharCode)},
    {"dateOrder", upperCased(placed(7, 6, 14, kAny8, FC::DateFormat, 0x0F07, true))},
    {"timeSeparator", upperCased(placed(8, 7, 14, kAny8, FC::TimeFormat, 0x0F08, true))},
};

// Each entry needs a table row that also has a form letter; form 0 is treated like an unknown
// name. Rows without an entry keep an empty place, and formFields() leaves them out. The search is
// repeated for each entry, but it runs only once, while the table is built.
void placeOnForms(std::vector<FieldDef>& table) {
    for (const NamedPlace& named : kFormPlaces) {
        FieldDef* row = nullptr;
        for (FieldDef& f : table)
            if (std::strcmp(f.name, named.name) == 0) row = &f;
        // A name here that the table lacks is a mistake in this file, found by any run.
        if (row == nullptr || row->form == 0) std::abort();
        // A copy, so the constant list stays as it is when the upper-case setting is adjusted
        // next. If a name were listed twice, the later entry would win.
        row->place = named.place;
        // A text is upper case on the form exactly where krvcfg upper-cases it.
        if (row->place.conversion == FC::Text) row->place.upper = row->upperCase;
    }
}

// Gives the address of the row's member if that member has type T, and null otherwise. The
// accessors below use it to try one type after another.
template <typename T>
T* memberOf(ConfigRecord& cfg, const FieldRef& ref) {
    // p points to the variant's content, itself a pointer to member: *p is that pointer, and
    // cfg.*(*p) is the member in this record.
    if (auto p = std::get_if<T ConfigRecord::*>(&ref)) return &(cfg.**p);
    return nullptr;
}

}  // namespace

// The table is built on the first call and kept until the program ends, so the pointers that
// findField() and formFields() hand out stay valid. buildTable() must not call this function,
// since that would re-enter the initialisation; placeOnForms() therefore gets the table as a
// parameter.
const std::vector<FieldDef>& configFields() {
    static const std::vector<FieldDef> table = buildTable();
    return table;
}

// Compares names exactly, including case, and returns null for an unknown one. Callers that
// dereference the result at once, like fillDefaultValues(), rely on the name being in the table.
const FieldDef* findField(const std::string& name) {
    for (const FieldDef& f : configFields())
        if (name == f.name) return &f;
    return nullptr;
}

// Returns pointers into the shared table, not copies. A form letter without placed rows gives an
// empty list.
std::vector<const FieldDef*> formFields(char form) {
    std::vector<const FieldDef*> rows;
    for (const FieldDef& f : configFields())
        if (f.form == form && f.place.tab != 0) rows.push_back(&f);
    // Table order follows the record, so the rows have to be sorted for the form. The tab numbers
    // within a form are distinct, so it doesn't matter that std::sort may reorder equal elements.
    std::sort(rows.begin(), rows.end(),
              [](const FieldDef* a, const FieldDef* b) { return a->place.tab < b->place.tab; });
    return rows;
}

// Finds the value by trying the member types in turn. For a scalar the slot is ignored; a text or
// reserved row, or a slot outside 0 to 9, gives 0.
std::int64_t fieldNumber(const ConfigRecord& cfg, const FieldDef& field, int slot) {
    // memberOf() works on a mutable record so that the setters can share it; here the member is
    // only read.
    auto& c = const_cast<ConfigRecord&>(cfg);
    if (auto p = memberOf<std::uint8_t>(c, field.ref)) return *p;
    // Goes through unsigned char because plain char may be signed: code 200 would otherwise read
    // as -56 and fall outside a range such as 32 to 255.
    if (auto p = memberOf<char>(c, field.ref)) return static_cast<unsigned char>(*p);
    if (auto p = memberOf<std::int16_t>(c, field.ref)) return *p;
    if (auto p = memberOf<std::uint16_t>(c, field.ref)) return *p;
    if (auto p = memberOf<std::int32_t>(c, field.ref)) return *p;
    // Tested only after the scalar types, which have no use for a slot, and before the arrays are
    // indexed.
    if (slot < 0 || slot >= 10) return 0;
    if (auto p = memberOf<SlotBytes>(c, field.ref)) return (*p)[slot];
    if (auto p = memberOf<SlotWords>(c, field.ref)) return (*p)[slot];
    return 0;
}

// A row refers to one member, so at most one of these assignments takes effect. The value is cut
// to the member's type without regard to the row's range: 300 written to a byte becomes 44.
// Callers have to check lo and hi first.
void setFieldNumber(ConfigRecord& cfg, const FieldDef& field, int slot, std::int64_t value) {
    if (auto p = memberOf<std::uint8_t>(cfg, field.ref)) *p = static_cast<std::uint8_t>(value);
    if (auto p = memberOf<char>(cfg, field.ref)) *p = static_cast<char>(value);
    if (auto p = memberOf<std::int16_t>(cfg, field.ref)) *p = static_cast<std::int16_t>(value);
    if (auto p = memberOf<std::uint16_t>(cfg, field.ref)) *p = static_cast<std::uint16_t>(value);
    if (auto p = memberOf<std::int32_t>(cfg, field.ref)) *p = static_cast<std::int32_t>(value);
    // A slot outside 0 to 9 is ignored without a report. Scalars have been written by then,
    // whatever the slot was.
    if (slot < 0 || slot >= 10) return;
    if (auto p = memberOf<SlotBytes>(cfg, field.ref)) (*p)[slot] = static_cast<std::uint8_t>(value);
    if (auto p = memberOf<SlotWords>(cfg, field.ref)) (*p)[slot] = static_cast<std::int16_t>(value);
}

// Returns a reference into the record and not a copy, so it shows later changes to that field and
// must not outlive the record.
const std::string& fieldText(const ConfigRecord& cfg, const FieldDef& field, int slot) {
    // Static, so that the reference returned for a row without text or a slot out of range stays
    // valid after the call.
    static const std::string kEmpty;
    auto& c = const_cast<ConfigRecord&>(cfg);
    if (auto p = memberOf<std::string>(c, field.ref)) return *p;
    if (auto p = memberOf<SlotStrings>(c, field.ref); p && slot >= 0 && slot < 10)
        return (*p)[slot];
    return kEmpty;
}

// The length is not checked against the width. setDefaultText() tests it beforehand and
// configFits() afterwards; a text that is still too long would be stored empty by encodeConfig().
// Rows that hold no text are left alone.
void setFieldText(ConfigRecord& cfg, const FieldDef& field, int slot, const std::string& value) {
    if (auto p = memberOf<std::string>(cfg, field.ref)) *p = value;
    if (auto p = memberOf<SlotStrings>(cfg, field.ref); p && slot >= 0 && slot < 10)
        (*p)[slot] = value;
}

// Reserved byte ranges are reached through the record directly by the codec.
std::uint8_t* reservedBytes(ConfigRecord& cfg, const FieldDef& field) {
    // The length is part of an array's type, so each size of reserved range needs its own test.
    // The codec copies f.width bytes through this pointer without checking it, so a Reserved row
    // must refer to an array of 4 or 255 bytes and have that same width.
    if (auto p = memberOf<std::array<std::uint8_t, 4>>(cfg, field.ref)) return p->data();
    if (auto p = memberOf<std::array<std::uint8_t, 255>>(cfg, field.ref)) return p->data();
    return nullptr;
}

}  // namespace krv
