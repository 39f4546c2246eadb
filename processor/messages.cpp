// Message insertion: the sysop's message template filled with the upload's values, the
// body in a work file of the node, and the insertion program started with the header's
// values. The values come from the template and from the caller (the addressee is the
// caller's name), so each reaches the program as one argument of a direct start and is
// never read as part of the command.
#include "processor/messages.h"

#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/report.h"
#include "common/runner.h"
#include "common/templates.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "processor/descriptions.h"
#include "processor/dropfile.h"
#include "processor/hooks.h"
#include "processor/remote.h"
#include "processor/runstate.h"

namespace krv {

namespace {

constexpr std::size_t kMessageLineMax = 254;

// A template line without its line end (at most kMessageLineMax characters, the rest of
// a longer one skipped; NULs dropped); false at the end of the file.
bool readMessageLine(FILE* in, std::string& line) {
    line.clear();
    int c = std::fgetc(in);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::fgetc(in)) {
        if (c == '\0' || line.size() >= kMessageLineMax) continue;
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool startsWith(const std::string& line, const char* word) {
    return line.compare(0, std::strlen(word), word) == 0;
}

// The value after a header keyword: past one blank or tab, without trailing blanks,
// at most `max` characters.
std::string headerValue(const std::string& line, std::size_t keyword, std::size_t max) {
    std::size_t from = keyword;
    if (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
    std::string value = from < line.size() ? line.substr(from) : std::string();
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() > max) value.resize(max);
    return value;
}

// A conference number in decimal; anything else (or one beyond 16 bits) is conference 0.
std::uint32_t conferenceOf(const std::string& text) {
    std::uint32_t value = 0;
    if (text.empty()) return 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return 0;
    }
    return value;
}

std::string workFilePath() {
    char node[8];
    std::snprintf(node, sizeof node, "%04hX", static_cast<unsigned short>(runState().workNode));
    return config().dataWorkDir + "$MSG" + node;
}

std::string cut(const std::string& text, std::size_t max) {
    return text.size() > max ? text.substr(0, max) : text;
}

}  // namespace

void readMessageHeaderLine(const std::string& line, MessageHeader& header) {
    if (startsWith(line, "MSG_CONF")) {
        header.conference = conferenceOf(headerValue(line, 8, kMessageLineMax));
    } else if (startsWith(line, "MSG_TO_NAME")) {
        // An empty name would leave the program without its argument and shift the
        // others into its place: the default stays.
        const std::string to = headerValue(line, 11, kMessageToMax);
        if (!to.empty()) header.to = to;
    } else if (startsWith(line, "MSG_FROM_NAME")) {
        const std::string from = headerValue(line, 13, kMessageFromMax);
        if (!from.empty()) header.from = from;
    } else if (startsWith(line, "MSG_OPT")) {
        header.option = headerValue(line, 7, kMessageOptionMax);
    }
}

int insertMessage(const std::string& templateBase, const std::string& toName,
                  const FileEntry& entry, const std::vector<std::string>& descLines) {
    if (templateBase.empty()) return 0;
    const ConfigRecord& cfg = config();
    const std::string path =
        completeTemplateName(templateBase, entry.result, onlineUser().language);
    FILE* in = platform::fileExists(path) ? openWithRetry(path, "rt", platform::Share::DenyWrite)
                                          : nullptr;
    if (in == nullptr) {
        reportMessage(kSeverityError, kMsgTemplateOpen, "ss", kMsgTemplateOpenText, "message",
                      path.c_str());
        return kMessageNoTemplate;
    }
    const std::string workFile = workFilePath();
    FILE* out = platform::openFile(workFile, "wt", platform::Share::Exclusive);
    if (out == nullptr) {
        std::fclose(in);
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "message");
        return kMessageNoWorkFile;
    }

    MessageHeader header;
    header.to = cut(toName, kMessageToMax);
    const bool failed = entry.result < 0;
    const char* begin = failed ? "BEGIN_FAIL_MSG" : "BEGIN_PASS_MSG";
    const char* end = failed ? "END_FAIL_MSG" : "END_PASS_MSG";
    std::string line;
    bool inBody = false;
    while (!inBody && readMessageLine(in, line)) {
        if (startsWith(line, begin))
            inBody = true;
        else
            readMessageHeaderLine(line, header);
    }
    int bodyLines = 0;
    bool written = true;
    while (inBody && readMessageLine(in, line) && !startsWith(line, end)) {
        if (line.find("@DESC@") != std::string::npos) {
            for (const std::string& desc : descLines)
                written = written && std::fputs(desc.c_str(), out) >= 0;
        } else {
            line += "\n";
            translateEntryTemplate(&entry, line, false);
            written = written && std::fputs(line.c_str(), out) >= 0;
        }
        ++bodyLines;
    }
    std::fclose(in);
    if (std::fclose(out) != 0) written = false;

    int result = 0;
    if (!written) {
        // A message cut short by a full disk is not sent.
        reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "message");
        result = kMessageNoWorkFile;
    } else if (bodyLines > 0 && header.to.empty()) {
        logPrintf("   Message not sent: it has no addressee\n");
    } else if (bodyLines > 0) {
        const CommandArgs command = cfg.messageInsertArgs.empty()
                                        ? tokenizeCommand(cfg.messageInsertCommand)
                                        : cfg.messageInsertArgs;
        if (command.empty()) {
            logPrintf("   Message to %s not sent: no message insertion command\n",
                      header.to.c_str());
        } else {
            const RunCommand filled =
                substituteTokens(command.words, {{"@CONF@", std::to_string(header.conference)},
                                                 {"@TO@", header.to},
                                                 {"@FROM@", header.from},
                                                 {"@MSG@", platform::resolvePath(workFile)},
                                                 {"@OPT@", header.option}});
            // A wrong errorlevel is the runner's to report; the message counts as sent.
            runProgram(filled, cfg.messageInsertErrorlevel, cfg.messageInsertWindow != 0, true,
                       " Inserting Message ");
            statusPrint(" Message sent to %s in conference %u\n", header.to.c_str(),
                        header.conference);
        }
    }
    platform::removeFile(workFile);
    return result;
}

void insertMessages(const std::vector<FileEntry>& table, const std::vector<std::string>& lines) {
    const ConfigRecord& cfg = config();
    if (table.empty()) return;
    // A local run (-L) is the sysop's own upload at the node, like a local call: the
    // message base hears of it only when local uploads are to be told.
    if (runState().localMode && !cfg.localUploadMessage) return;
    insertMessage(cfg.userMessageTemplate, onlineUser().userName, table.front(), lines);
    insertMessage(cfg.sysopMessageTemplate, kMessageSysop, table.front(), lines);
}

}  // namespace krv
