// krvcfg dirset: list, add, edit and remove upload directory sets, keeping what the
// system manager's editor keeps true of them.
#include <charconv>

#include "common/dirsets.h"
#include "platform/path.h"
#include "tools/krvcfg.h"

namespace krv::tools {
namespace {

// The member pointers let describe and applyKeys share one table, so a key is listed under the
// name by which it is set, and a new path needs only a new row. `directory` marks the paths that
// get a trailing '/'.
struct PathKey {
    const char* name;
    std::string DirectorySet::*field;
    bool directory;
};
const PathKey kPathKeys[] = {
    {"sourceDir", &DirectorySet::sourceDir, true}, {"sourceList", &DirectorySet::sourceList, false},
    {"destDir", &DirectorySet::destDir, true},     {"destList", &DirectorySet::destList, false},
    {"failDir", &DirectorySet::failDir, true},     {"failList", &DirectorySet::failList, false},
};

// maxValue is inclusive and the lower bound is 0 for each limit. It must stay within 16 bits,
// because applyKeys narrows the number to int16_t after checking it against maxValue.
struct LimitKey {
    const char* name;
    std::int16_t DirectorySet::*field;
    int maxValue;
};
const LimitKey kLimitKeys[] = {
    {"totalDupLimit", &DirectorySet::totalDupLimit, 100},
    {"execDupLimit", &DirectorySet::execDupLimit, 100},
    {"ageLimit", &DirectorySet::ageLimit, 99},
};

// Accepts only text that is a number from end to end: "12x" stops before the x and fails the
// pointer test, and a leading space or '+' fails at once. A minus sign is parsed, so callers check
// the lower bound themselves.
bool parseNumber(const std::string& text, long& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

std::string describe(const DirectorySet& set, std::size_t number) {
    std::string line = std::to_string(number);
    for (const PathKey& key : kPathKeys) line += std::string(" ") + key.name + "=" + set.*key.field;
    for (const LimitKey& key : kLimitKeys)
        line += std::string(" ") + key.name + "=" + std::to_string(set.*key.field);
    // The marker value is printed as "none", a word applyKeys takes back for the same field.
    line += " conference=" + (set.conference == kNoConference ? std::string("none")
                                                              : std::to_string(set.conference));
    return line;
}

// Applies KEY=VALUE pairs to one set as the editor's form stores them.
bool applyKeys(DirectorySet& set, const std::vector<std::string>& pairs, std::string& error) {
    // Pairs are applied in order, so a key given twice keeps its last value. A refused pair leaves
    // the earlier ones in `set`; the caller must then drop the set, as runDirsetCommand does by
    // returning before it writes.
    for (const std::string& pair : pairs) {
        // Splitting at the first '=' lets the value contain further ones.
        std::size_t eq = pair.find('=');
        if (eq == std::string::npos) {
            error = "'" + pair + "' is not KEY=VALUE";
            return false;
        }
        const std::string key = pair.substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        bool known = false;
        for (const PathKey& k : kPathKeys) {
            if (key != k.name) continue;
            known = true;
            std::string stored = platform::upperCase(value);
            if (k.directory) stored = withTrailingSlash(stored);
            // The length is taken after the slash is added, so a directory of 30 characters typed
            // without its '/' comes to 31 and is refused.
            if (stored.size() > 30) {
                error = key + ": '" + stored + "' has " + std::to_string(stored.size()) +
                        " characters, at most 30 fit";
                return false;
            }
            set.*k.field = stored;
        }
        for (const LimitKey& k : kLimitKeys) {
            if (key != k.name) continue;
            known = true;
            long n = 0;
            if (!parseNumber(value, n) || n < 0 || n > k.maxValue) {
                error = key + ": '" + value + "' is not a number from 0 to " +
                        std::to_string(k.maxValue);
                return false;
            }
            set.*k.field = static_cast<std::int16_t>(n);
        }
        if (key == "conference") {
            known = true;
            long n = 0;
            std::string upper = platform::upperCase(value);
            // The word is compared in upper case, so "none" and "n" work too. Numbers must stay
            // below kNoConference, otherwise a typed number would be stored as the marker for no
            // conference.
            if (upper == "NONE" || upper == "N") {
                set.conference = kNoConference;
            } else if (parseNumber(value, n) && n >= 0 && n < kNoConference) {
                set.conference = static_cast<std::uint16_t>(n);
            } else {
                error = "conference: '" + value + "' is not a number from 0 to 65534 or none";
                return false;
            }
        }
        if (!known) {
            error = "a directory set has no field '" + key + "'";
            return false;
        }
    }
    return true;
}

// Turns the 1-based number the user sees into an index: with three sets "3" gives 2, while "0" and
// "4" are refused. Testing n < 1 first keeps a negative number from becoming a huge size_t in the
// comparison with count.
bool setNumber(const std::string& text, std::size_t count, std::size_t& index, std::string& error) {
    long n = 0;
    if (!parseNumber(text, n) || n < 1 || static_cast<std::size_t>(n) > count) {
        error =
            "there is no directory set " + text + " (the file holds " + std::to_string(count) + ")";
        return false;
    }
    index = static_cast<std::size_t>(n - 1);
    return true;
}

}  // namespace

int runDirsetCommand(const std::string& path, const std::vector<std::string>& args,
                     std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << "krvcfg: dirset needs list, add, set or remove\n";
        return kExitUsage;
    }
    const std::string& command = args[0];
    ConfigFile file;
    std::string error;
    // Everything but list takes the file for a change before reading it and holds it until `file`
    // goes out of scope, so no other change can come between the read and the write. An unknown
    // command gets this far as well, so a file that cannot be read is reported before the usage
    // error.
    if (!readConfigFile(path, file, error, command == "list" ? Access::Read : Access::Change)) {
        err << "krvcfg: " << error << "\n";
        return kExitFile;
    }
    if (!file.warning.empty()) err << "krvcfg: warning: " << file.warning << "\n";
    std::vector<std::string> rest(args.begin() + 1, args.end());
    std::vector<DirectorySet>& sets = file.sets;
    if (command == "list" && rest.empty()) {
        for (std::size_t i = 0; i < sets.size(); ++i) out << describe(sets[i], i + 1) << "\n";
        return kExitOk;
    }
    std::size_t index = 0;
    if (command == "add") {
        // The limit is tested before the new set is appended. The set then starts from
        // DirectorySet's defaults, and keys not given keep them.
        if (sets.size() >= static_cast<std::size_t>(kMaxDirectorySets)) {
            err << "krvcfg: the file already holds " << kMaxDirectorySets << " directory sets\n";
            return kExitRefused;
        }
        sets.emplace_back();
        index = sets.size() - 1;
        if (!applyKeys(sets[index], rest, error)) {
            err << "krvcfg: " << error << "; nothing changed\n";
            return kExitRefused;
        }
    } else if (command == "set" && !rest.empty()) {
        // The || stops at a bad set number, so applyKeys runs only with an index inside `sets`. A
        // number without any pairs is accepted and leaves the set's values as they were.
        if (!setNumber(rest[0], sets.size(), index, error) ||
            !applyKeys(sets[index], std::vector<std::string>(rest.begin() + 1, rest.end()),
                       error)) {
            err << "krvcfg: " << error << "; nothing changed\n";
            return kExitRefused;
        }
    } else if (command == "remove" && rest.size() == 1) {
        if (!setNumber(rest[0], sets.size(), index, error)) {
            err << "krvcfg: " << error << "\n";
            return kExitRefused;
        }
        // An empty sourceDir marks the set as unused, and compactDirectorySets closes the gap.
        // Removing set 2 of 4 makes the old sets 3 and 4 into 2 and 3, hence the warning about
        // numbers stored elsewhere.
        sets[index].sourceDir.clear();
        if (compactDirectorySets(sets) != 0)
            err << "krvcfg: warning: the sets behind set " << index + 1
                << " moved up by one; set numbers stored in process data files no longer "
                   "match\n";
    } else {
        err << "krvcfg: dirset needs list, add KEY=VALUE..., set N KEY=VALUE... or remove N\n";
        return kExitUsage;
    }
    // After a removal `index` may name the set that moved up or lie past the end, so only add and
    // set are checked here. The check sees the finished set, so the order of the pairs does not
    // matter to it.
    if (command != "remove" && !directorySetValid(sets[index], &error)) {
        err << "krvcfg: directory set " << index + 1 << ": " << error << "; nothing changed\n";
        return kExitRefused;
    }
    // The record bytes go back just as they were read; only the directory sets differ.
    int rc = writeConfigBack(path, file, file.recordBytes, err);
    if (rc == kExitOk && command == "add") out << "Directory set " << index + 1 << " added\n";
    return rc;
}

}  // namespace krv::tools
