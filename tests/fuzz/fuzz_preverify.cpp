// A VERIFY.KRV listing is a stranger's text: whatever it holds, the listing reader gives
// members with a plain name, a size that is not negative and a real DOS date, and once
// it has ended it stays ended.
#include <cstdint>
#include <string>
#include <string_view>

#include "processor/preverify.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkMember(const krv::DupDataRecord& m) {
    check(!m.name.empty() && m.name.size() <= krv::kVerifyLineMax);
    check(m.name.find_first_of("/\\") == std::string::npos);
    for (char c : m.name) {
        const auto u = static_cast<unsigned char>(c);
        check(u >= 0x20 && u != 0x7F && !(c >= 'a' && c <= 'z'));
    }
    check(m.size >= 0);
    const int month = (m.date >> 5) & 0x0F;
    const int day = m.date & 0x1F;
    check(month >= 1 && month <= 12 && day >= 1);
    check((m.date >> 9) <= 99);  // 1980..2079
    check(m.name != "FILE_ID.DIZ" && m.name != "DESC.SDI" && m.name != "VENDINFO.DIZ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    krv::VerifyListing listing;
    bool ended = false;
    std::size_t pos = 0;
    while (pos <= input.size()) {
        std::size_t end = input.find('\n', pos);
        if (end == std::string_view::npos) end = input.size();
        const krv::VerifyListing::Step step = listing.feed(input.substr(pos, end - pos));
        pos = end + 1;
        if (ended) check(step == krv::VerifyListing::Step::End);
        if (step == krv::VerifyListing::Step::End) ended = true;
        if (step == krv::VerifyListing::Step::Member) checkMember(listing.member());
        check(listing.kind() >= 0 && listing.kind() <= 2);
    }
    for (int year = -1; year <= 100; year += 7) {
        const int date = krv::verifyDosDate(year, 6, 15);
        check(date == -1 || (date >= 0 && (date >> 9) <= 99));
    }
    return 0;
}
