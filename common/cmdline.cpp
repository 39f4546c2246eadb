/*
 * Handles arguments that need work before a program reads its own switches. answerInfoRequest
 * finds the first information switch, writes its text and returns whether the program is done.
 * joinSeparatedValues is independent of it and returns a new list, leaving the caller's arguments
 * unchanged.
 */
#include "common/cmdline.h"

#include <cctype>

namespace krv {

InfoRequest findInfoRequest(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help") return InfoRequest::Help;
        if (arg == "--version") return InfoRequest::Version;
    }
    return InfoRequest::None;
}

std::string versionText(const ProgramInfo& info) {
    return std::string(info.name) + " " + info.version + "\n" + info.title + "\n";
}

bool answerInfoRequest(const std::vector<std::string>& args, const ProgramInfo& info, FILE* out) {
    const InfoRequest request = findInfoRequest(args);
    if (request == InfoRequest::None) return false;
    const std::string text = request == InfoRequest::Help ? info.help : versionText(info);
    std::fputs(text.c_str(), out);
    std::fflush(out);
    return true;
}

std::vector<std::string> joinSeparatedValues(const std::vector<std::string>& args,
                                             std::string_view letters) {
    std::vector<std::string> joined;
    joined.reserve(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The letter is upper-cased before the search, so `letters` must hold capitals: with "C",
        // both "-c" and "/C" match.
        const bool bare =
            arg.size() == 2 &&
            letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])))) !=
                std::string_view::npos;
        if (bare && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
            // The inner ++i consumes the value: "-C", "F", "-M" becomes "-CF", "-M".
            joined.push_back(arg + args[++i]);
        } else {
            joined.push_back(arg);
        }
    }
    return joined;
}

}  // namespace krv
