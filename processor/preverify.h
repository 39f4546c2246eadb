// Pre-verification: a caller uploads "VERIFY.KRV", an archiver's listing of an archive,
// to learn whether that archive would pass. The listing is a stranger's text, so every
// field is read with a bound and the first line that is not an entry ends it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "processor/dupdata.h"

namespace krv {

inline constexpr const char* kVerifyListingName = "VERIFY.KRV";
inline constexpr std::size_t kVerifyLineMax = 254;

// The kinds of listing, as the entry's format holds them while the check runs.
enum VerifyKind : int { kVerifyUnknown = 0, kVerifyArj = 1, kVerifyPkzip = 2 };

// A DOS date from two-digit year, month and day: 80-99 are 1980-1999, 00-79 2000-2079.
// -1 when a value is out of its range.
int verifyDosDate(int year, int month, int day);

// Reads a listing line by line (each without its line end, at most kVerifyLineMax
// characters).
class VerifyListing {
  public:
    enum class Step {
        More,    // nothing to count; feed the next line
        Member,  // member() holds a listed file to count
        End,     // the listing has ended; lines fed after this are ignored
    };
    Step feed(std::string_view line);
    int kind() const { return kind_; }
    const DupDataRecord& member() const { return member_; }
    // true when the listing ended at a line that was not an entry.
    bool endedOnMalformedLine() const { return malformed_; }

  private:
    bool parseArj(std::string_view line);
    bool parsePkzip(std::string_view line);

    int lineNumber_ = 0;
    int kind_ = kVerifyUnknown;
    bool inEntries_ = false;
    bool ended_ = false;
    bool malformed_ = false;
    DupDataRecord member_;
};

}  // namespace krv
