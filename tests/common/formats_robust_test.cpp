// Hostile and truncated archives: every operation ends with a defined status, never a
// crash, a hang or a read outside the file.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>

#include "common/bytereader.h"
#include "common/formats.h"
#include "common/formats_internal.h"
#include "formats_fixtures.h"

namespace krv {
namespace {

using test::TempDir;

struct Fixture {
    // CutInsideTheFirstMemberIsDamage picks the layout by this exact name and passes over names it
    // doesn't know, so renaming an archive quietly drops it from that test.
    std::string name;
    std::string bytes;
    std::string format;
};

// Small archives by the real archivers, plus hand-made ones no tool writes.
std::vector<Fixture> fixtures() {
    TempDir dir;
    test::writeFile(dir / "a.txt", "alpha alpha alpha alpha alpha\n");
    // b.exe carries zip, ARJ and ARC marks in its data, so a reader that loses its place can run
    // into a false header.
    test::writeFile(dir / "b.exe", std::string(150, 'b') + "PK\x03\x04\x60\xEA\x1A\x02");
    std::vector<Fixture> out;
    auto add = [&](std::vector<std::string> argv, const std::string& file,
                   const std::string& format) {
        EXPECT_TRUE(test::runTool(argv, dir.path())) << file;
        out.push_back({file, test::readFile(dir / file), format});
    };
    add({"zip", "-q", "T.ZIP", "a.txt", "b.exe"}, "T.ZIP", "ZIP");
    add({"zip", "-q", "-P", "pw", "E.ZIP", "a.txt"}, "E.ZIP", "ZIP");
    // zip can't seek back on a pipe, so the sizes and CRC follow the data instead of standing in
    // the local header.
    add({"sh", "-c", "zip -q - a.txt b.exe | cat > D.ZIP"}, "D.ZIP", "ZIP");
    add({"zip", "-q", "-fz", "Z.ZIP", "a.txt", "b.exe"}, "Z.ZIP", "ZIP");
    add({"arj", "a", "T.ARJ", "a.txt", "b.exe"}, "T.ARJ", "ARJ");
    add({"arc", "a", "T.ARC", "a.txt", "b.exe"}, "T.ARC", "ARC");
    add({"lha", "a", "T.LZH", "a.txt"}, "T.LZH", "LZH");
    out.push_back(
        {"S.ZIP",
         test::buildZip({{"A.TXT", "stamped", 20, 0, 20, 6}, {"B/C.EXE", "exe", 20, 0, 20, 6}}),
         "ZIP"});
    test::Bytes pak;
    // Mark and type take 2 bytes, the name 13 and the sizes, date, time and CRC 14: a 29-byte
    // header with the packed size, 3, at offset 15. With abc, the end mark and two bytes behind it
    // the file has 36 bytes.
    pak.u8(0x1A).u8(10).text(std::string("X.TXT\0\0\0\0\0\0\0\0", 13)).u32(3).u16(0x1B21);
    pak.u16(0).u16(0).u32(9).text("abc").u8(0x1A).u8(0).u8(0xFE).u8(0);
    out.push_back({"P.PAK", pak.data, "PAK"});
    return out;
}

// These sets hold plain numbers, so a status that is new or changes its value fails the tests
// until it is added here.
const std::set<int> kIdentify = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 87, 89, 99};
const std::set<int> kPrescreen = {0, 100, -3, -8, -2};
const std::set<int> kMember = {1, 0, 200, -8, -2, 202};

// Runs every operation on the bytes and checks that each result is a defined one.
void exerciseAll(const std::string& bytes, const std::string& label) {
    const FormatSettings slots = test::archiveSlots();
    for (const char* path : {"UP.ZIP", "SETUP.EXE", "NOEXT"}) {
        EXPECT_TRUE(kIdentify.count(test::identifyBytes(bytes, path, slots))) << label;
    }
    // The four formats are tried whatever the bytes really are, so the ARJ reader also gets zip
    // files; the LZH sample serves only as foreign input to them.
    for (const char* format : {"ZIP", "ARJ", "ARC", "PAK"}) {
        EXPECT_TRUE(kPrescreen.count(test::prescreenBytes(bytes, format, format))) << label;
        for (MemberReader kind : {MemberReader::Full, MemberReader::Reduced}) {
            const auto listed = test::listBytes(bytes, format, format, kind);
            ASSERT_FALSE(listed.empty());
            // The inputs are at most about 10000 bytes, so this many members could come only from
            // a reader that no longer moves forward.
            EXPECT_LT(listed.size(), 100000u) << label << " did not stop";
            EXPECT_TRUE(kMember.count(listed.back().result)) << label;
            for (const auto& member : listed) {
                EXPECT_LE(member.name.size(), kMemberNameMax) << label;
            }
        }
    }
}

TEST(Robustness, EveryFixtureCutAtEveryLength) {
    for (const Fixture& f : fixtures()) {
        for (std::size_t length = 0; length <= f.bytes.size(); ++length) {
            exerciseAll(f.bytes.substr(0, length), f.name + " cut at " + std::to_string(length));
        }
    }
}

// The end of the first member's data: a cut anywhere inside that member is damage.
TEST(Robustness, CutInsideTheFirstMemberIsDamage) {
    for (const Fixture& f : fixtures()) {
        // Cuts from "from" up to but not including "to" must be damage; a shorter one leaves an
        // incomplete mark. P.PAK gives 2 and 29 + 3 = 32, so 2 to 31 bytes are damage and 32 are
        // not.
        std::size_t from = 0, to = 0;
        if (f.name == "T.ZIP" || f.name == "S.ZIP") {
            const ByteReader r(reinterpret_cast<const std::uint8_t*>(f.bytes.data()),
                               f.bytes.size());
            from = 4;
            // This works only where the local header holds the packed size, so the piped D.ZIP is
            // not among the names.
            to = 30 + r.u16(26) + r.u16(28) + r.u32(18);
        } else if (f.name == "T.ARJ") {
            const ByteReader r(reinterpret_cast<const std::uint8_t*>(f.bytes.data()),
                               f.bytes.size());
            const std::size_t first = 4 + r.u16(2) + 6;  // the main header ends here
            from = first + 2;
            // Mark and size take 4 bytes, then come the basic header, 6 bytes of CRC and
            // extended-header size, and the packed data, whose length is at offset 12 of the basic
            // header.
            to = first + 4 + r.u16(first + 2) + 6 + r.u32(first + 4 + 12);
        } else if (f.name == "T.ARC" || f.name == "P.PAK") {
            const ByteReader r(reinterpret_cast<const std::uint8_t*>(f.bytes.data()),
                               f.bytes.size());
            from = 2;
            to = 29 + r.u32(15);
        } else {
            continue;
        }
        ASSERT_LT(to, f.bytes.size()) << f.name;
        for (std::size_t length = from; length < to; ++length) {
            EXPECT_EQ(test::prescreenBytes(f.bytes.substr(0, length), f.format, f.format),
                      kPrescreenDamaged)
                << f.name << " cut at " << length;
        }
        // The first length that is not damage pins the limit to the exact byte, although the rest
        // of the archive is still gone.
        EXPECT_NE(test::prescreenBytes(f.bytes.substr(0, to), f.format, f.format),
                  kPrescreenDamaged)
            << f.name;
    }
}

TEST(Robustness, RandomCorruption) {
    // The seed is fixed, so the pokes repeat from run to run as long as the order and sizes of the
    // fixtures stay the same.
    std::mt19937 random(20240517);
    for (const Fixture& f : fixtures()) {
        for (int round = 0; round < 400; ++round) {
            std::string bytes = f.bytes;
            const int pokes = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < pokes; ++i) {
                // Headers sit near the start and the end; poke there more often.
                std::size_t at = random() % bytes.size();
                // Remainder 0 aims at the first 64 bytes, 1 at the last 64, and 2 keeps the draw
                // from the whole file. min keeps a short file in range: for the 36 bytes of P.PAK
                // the last-bytes index is 35 minus 0 to 35.
                if (round % 3 == 0) at = random() % std::min<std::size_t>(bytes.size(), 64);
                if (round % 3 == 1)
                    at = bytes.size() - 1 - random() % std::min<std::size_t>(bytes.size(), 64);
                bytes[at] = static_cast<char>(random() % 4 == 0 ? 0xFF : random());
            }
            exerciseAll(bytes, f.name + " round " + std::to_string(round));
        }
    }
}

TEST(Robustness, HostileHeaders) {
    // Headers that claim huge or wrapping sizes, loops of headers and endless names.
    test::Bytes zipHuge;
    // 0x7FFFFFFF overflows a signed 32-bit sum once the header's 30 bytes are added, and
    // 0xFFFFFFFF is -1 when read as signed. The name claims 32767 bytes, and one follows.
    zipHuge.text("PK\x03\x04").u16(20).u16(0).u16(0).u16(0).u16(0).u32(0);
    zipHuge.u32(0x7FFFFFFF).u32(0xFFFFFFFF).u16(0x7FFF).u16(0x7FFF).text("x");
    test::Bytes central;
    central.text("PK\x01\x02")
        .u16(20)
        .text(std::string(30, '\0'))
        .u16(6)
        .text(std::string(8, '\0'));
    // The first record above has version 20, attributes 6 and no name, so it resembles a stamped
    // one. In these 50 the name length reads 0x1414, or 5140 bytes, while the whole input has 51 *
    // 46 = 2346.
    for (int i = 0; i < 50; ++i) central.text("PK\x01\x02").text(std::string(42, '\x14'));
    test::Bytes arjLoop;
    arjLoop.u8(0x60)
        .u8(0xEA)
        .u16(2600)
        .u8(30)
        .text(std::string(29, '\x60'))
        .text(std::string(200, '\xEA'));
    std::string arjNoNul = "\x60\xEA";
    // No byte is NUL, so a name in here has no end. The last 0x60 of each run forms a mark with
    // 0xEA, and the size behind it, FF 0A, is 0x0AFF = 2815 in an input of 134 bytes.
    for (int i = 0; i < 3; ++i) arjNoNul += std::string(40, '\x60') + "\xEA\xFF\x0A\x1E";
    const std::string arcRun(5000, '\x1A');
    std::string arcTypes;
    // Each pair looks like a mark and a type. Read as a header, the packed size at offset 15 is 05
    // 1A 05 1A, or 0x1A051A05, far past the 4000 bytes, hence the damage expected below.
    for (int i = 0; i < 2000; ++i) arcTypes += "\x1A\x05";
    for (const std::string& bytes :
         {zipHuge.data, central.data, arjLoop.data, arjNoNul, arcRun, arcTypes,
          std::string(10000, 'P'), std::string(10000, '\x60'), std::string("PK\x01\x02", 4)}) {
        exerciseAll(bytes, "hostile " + std::to_string(bytes.size()));
    }
    EXPECT_EQ(test::prescreenBytes(zipHuge.data, "ZIP", "ZIP"), kPrescreenDamaged);
    EXPECT_EQ(test::prescreenBytes(arcTypes, "ARC", "ARC"), kPrescreenDamaged);
}

// An in-memory stream that counts the bytes its reads hand out, so that a scan's cost
// shows as the bytes it read, independent of the machine's speed.
struct CountingStream {
    std::string bytes;
    // Never beyond bytes.size(), as seek clamps it; otherwise the subtraction in read would wrap
    // to a huge count.
    std::size_t position = 0;
    std::uint64_t delivered = 0;

    static ssize_t read(void* cookie, char* out, std::size_t size) {
        auto* self = static_cast<CountingStream*>(cookie);
        const std::size_t n = std::min(size, self->bytes.size() - self->position);
        std::memcpy(out, self->bytes.data() + self->position, n);
        self->position += n;
        self->delivered += n;
        return static_cast<ssize_t>(n);
    }
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto* self = static_cast<CountingStream*>(cookie);
        const off64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<off64_t>(self->position)
                                                  : static_cast<off64_t>(self->bytes.size());
        const off64_t target = base + *offset;
        if (target < 0) return -1;
        self->position =
            std::min<std::size_t>(static_cast<std::size_t>(target), self->bytes.size());
        *offset = target;
        return 0;
    }
    FILE* open() {
        cookie_io_functions_t io{};
        io.read = &CountingStream::read;
        io.seek = &CountingStream::seek;
        // The cookie is this object, which must stay in place until fclose. With no close callback
        // set, the count can still be read afterwards.
        return fopencookie(this, "rb", io);
    }
};

// The unit must not be empty, or the loop would never end. The last copy is cut to fit: PK to 5
// bytes gives PKPKP.
std::string repeated(const std::string& unit, std::size_t size) {
    std::string out;
    while (out.size() < size) out += unit;
    out.resize(size);
    return out;
}

// Files made of nothing but candidate bytes: the scans read each byte about once.
TEST(Robustness, HostileScansReadTheFileAboutOnce) {
    constexpr std::size_t kSize = 256 * 1024;
    struct Case {
        const char* what;
        std::string unit;
    } cases[] = {
        {"P", "P"},
        {"PK", "PK"},
        {"PK 1", "PK\x01"},
        {"PK 3", "PK\x03"},
        {"60", "\x60"},
        {"1A", "\x1A"},
        {"1A 1A 01", "\x1A\x1A\x01"},
        {"60 EA 00 01", std::string("\x60\xEA\x00\x01", 4)},
    };
    for (const Case& c : cases) {
        for (const char* format : {"ZIP", "ARJ", "ARC", "PAK"}) {
            CountingStream stream{repeated(c.unit, kSize)};
            FILE* f = stream.open();
            ASSERT_NE(f, nullptr);
            MemberRecord member;
            std::int64_t total = 0;
            const int result = prescreenStream(f, kSize, format, format, total, member);
            fclose(f);
            EXPECT_TRUE(kPrescreen.count(result)) << c.what << " " << format;
            // A file of 262144 bytes may cost 589824 bytes of reading, 2.25 times its size.
            // Reading the rest again at each candidate would go far beyond that.
            EXPECT_LE(stream.delivered, 2 * kSize + 65536) << c.what << " as " << format;
        }
    }
}

// Signatures that straddle the blocks the scan reads are found wherever they fall.
TEST(Robustness, SignaturesAcrossBlockEdges) {
    const std::string zip = test::buildZip({{"A.TXT", "hello"}, {"B.TXT", "world"}});
    test::Bytes arc;
    arc.u8(0x1A).u8(2).text(std::string("X.TXT\0\0\0\0\0\0\0\0", 13)).u32(3).u16(0x1B21);
    arc.u16(0).u16(0).u32(3).text("abc").u8(0x1A).u8(0);
    // The gaps between the edges are 4096, 16384, 65536 and 262144, each four times the last. They
    // have to match the scan's blocks; with other block sizes the test could pass without meeting
    // an edge.
    for (std::size_t edge : {1024u, 5120u, 21504u, 87040u, 349184u}) {
        for (std::size_t shift = 0; shift < 8; ++shift) {
            // For edge 1024 the stub runs from 1020 to 1027 bytes: at 1020 the 4-byte zip mark
            // ends on the edge, at 1021 to 1023 it straddles it, and from 1024 it lies behind. The
            // 2-byte ARC mark straddles only at 1023.
            const std::size_t stub = edge - 4 + shift;
            const std::string label = "stub of " + std::to_string(stub);
            const auto listed = test::listBytes(repeated("PK", stub) + zip, "ZIP", "EXE");
            ASSERT_EQ(listed.size(), 3u) << label;
            EXPECT_EQ(listed[0].name, "A.TXT") << label;
            EXPECT_EQ(listed[1].name, "B.TXT") << label;
            EXPECT_EQ(listed[1].crc, test::crcOf("world")) << label;
            EXPECT_EQ(listed[2].result, kMemberCentralDirectory) << label;
            const auto arcListed =
                test::listBytes(repeated("\x1A\x1A\x01", stub) + arc.data, "ARC", "ARC");
            ASSERT_EQ(arcListed.size(), 2u) << label;
            EXPECT_EQ(arcListed[0].name, "X.TXT") << label;
            EXPECT_EQ(arcListed[1].result, kMemberEnd) << label;
        }
    }
}

// The vector scans agree with a byte-by-byte look at every position of every length,
// among fillers made of near-misses.
TEST(Robustness, SignatureScanFindsTheFirstAtEveryPosition) {
    using formats_detail::findSignature;
    using formats_detail::Signature;
    struct Case {
        Signature signature;
        // The ARC scan accepts 00, 02 and 0B as second byte; the fillers use 01 and 0C, their
        // rejected neighbours.
        std::string mark;
        std::string filler;
    } cases[] = {
        {Signature::Zip, "PK\x03\x04", "PKPK\x03\x03PK\x01\x01PK\x04\x03P"},
        {Signature::Zip, "PK\x01\x02", std::string("PK\x02\x01PK\x03\x05PK\x00\x01", 12)},
        {Signature::Arj, "\x60\xEA", "\x60\x60\xEB\xEA\x61"},
        {Signature::Arc, std::string("\x1A\x00", 2), "\x1A\x01\x1A\x0C\x1A\x1A\xFF"},
        {Signature::Arc, "\x1A\x0B", "\x1A\x01\x1A\x0C\x1A\xFF"},
        {Signature::Arc, "\x1A\x02", "\x1A\x01\x1A\x0C\x1A\xFF"},
    };
    for (const Case& c : cases) {
        for (std::size_t size = 0; size <= 200; ++size) {
            const std::string filler = repeated(c.filler, size);
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(filler.data());
            // A result equal to size means nothing was found. This also proves that the filler
            // holds no signature of its own, even where two copies join.
            EXPECT_EQ(findSignature(bytes, size, 0, c.signature), size) << size;
            for (std::size_t at = 0; at + c.mark.size() <= size; ++at) {
                std::string data = filler;
                data.replace(at, c.mark.size(), c.mark);
                const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
                std::size_t first = at;  // the mark may complete an earlier one
                for (std::size_t q = 0; q < at; ++q) {
                    // The window is just as long as the mark, so 0 means that a signature starts
                    // at q itself.
                    if (findSignature(p + q, c.mark.size(), 0, c.signature) == 0) {
                        first = q;
                        break;
                    }
                }
                EXPECT_EQ(findSignature(p, size, 0, c.signature), first)
                    << "size " << size << " at " << at;
                // The result is counted from p, not from the start position, and a match right at
                // the start counts.
                EXPECT_EQ(findSignature(p, size, at, c.signature), at);
            }
        }
    }
}

}  // namespace
}  // namespace krv
