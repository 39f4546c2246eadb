// Member lookups against main files built here: the fast road must give the answers of
// the plain group scan on every database, with and without pending appended records.
#include "processor/dupcheck_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_index.h"
#include "support/test_support.h"

namespace krv {
namespace {

// Reads four bytes, lowest first, on a host of any byte order: 78 56 34 12 gives 0x12345678. Each
// byte is widened to 32 unsigned bits before its shift, because a plain int would overflow for a
// top byte of 0x80 or more.
std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The scan exactly as the database's readers describe it, over the file's bytes: the
// answers outside the online modes ([0]) and in them ([1]). The bytes are read through a
// plain pointer, and the group scan, the same for both, is made once: this code is built
// unoptimised and walks millions of records of the crowded databases.
std::array<std::vector<char>, 2> oracleBoth(const std::string& file,
                                            const std::vector<std::uint32_t>& groupStart,
                                            std::int64_t compiledLength, bool highPerf,
                                            const std::vector<DupKey>& keys) {
    // A record takes 10 bytes: the crc at 0, the size at 4 and the stamp at 8, all low byte first.
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(file.data());
    const std::int64_t end = std::int64_t(file.size());
    std::array<std::vector<char>, 2> found;
    for (const DupKey& k : keys) {
        bool inGroup = false;
        // The walk ends at the first larger crc or at the end of the file, not at compiledLength,
        // so it can run on into the appended records. A match there counts in both modes, even for
        // a pending record, since this pass does not look at the stamp. The bound at + 10 <= end
        // leaves out a part record.
        for (std::int64_t at = groupStart[groupOf(k.crc, highPerf)]; at >= 0 && at + 10 <= end;
             at += 10) {
            const std::uint32_t crc = le32(bytes + at);
            if (crc == k.crc && std::int32_t(le32(bytes + at + 4)) == k.size) {
                inGroup = true;
                break;
            }
            // Equal crcs do not end the walk, because records of one crc lie side by side with
            // different sizes.
            if (crc > k.crc) break;
        }
        for (const bool online : {false, true}) {
            bool hit = inGroup;
            // Appended records are in no order, so this pass cannot stop early at a larger crc: it
            // goes on to a hit or the end of the file. The modes differ only here, where a pending
            // record counts as a hit online and is passed over otherwise.
            for (std::int64_t at = compiledLength; !hit && at >= 0 && at + 10 <= end; at += 10) {
                DupRecord r;
                r.stamp = std::uint16_t(bytes[at + 8] | bytes[at + 9] << 8);
                hit = le32(bytes + at) == k.crc && std::int32_t(le32(bytes + at + 4)) == k.size &&
                      (online || !r.pending());
            }
            found[online ? 1 : 0].push_back(hit ? 1 : 0);
        }
    }
    return found;
}

// The answers for one mode, for callers that test a single one; both are still worked out
// underneath.
std::vector<char> oracle(const std::string& file, const std::vector<std::uint32_t>& groupStart,
                         std::int64_t compiledLength, bool highPerf, bool online,
                         const std::vector<DupKey>& keys) {
    return oracleBoth(file, groupStart, compiledLength, highPerf, keys)[online ? 1 : 0];
}

// A main file in two forms: `bytes` is the file image, a 4-byte signature followed by the compiled
// and then the appended records, and the two vectors list the same records for drawing keys. A
// test that changes one form has to keep the other in step where it matters.
struct Database {
    std::string bytes;  // the main file
    DupIndex index;
    std::vector<DupRecord> compiled;
    std::vector<DupRecord> appended;
};

// A compiled area of `count` records (crcs drawn by `crcOf`), then `extra` appended
// records, some of them repeats of compiled ones, some pending.
template <typename CrcOf>
Database makeDatabase(std::mt19937& rng, int count, int extra, bool highPerf, CrcOf crcOf) {
    Database db;
    // A quarter of the sizes come from -3 to 3, which gives negative sizes and repeats. The others
    // range over all 32 bits, so even with only 40 different crcs there are enough distinct
    // fingerprints for the loop to end.
    std::uniform_int_distribution<int> smallSize(-3, 3);
    // Drawn in rounds, each sorted with its repeats dropped, until `count` distinct
    // fingerprints are there.
    while (int(db.compiled.size()) < count) {
        for (int i = int(db.compiled.size()); i < count; ++i) {
            db.compiled.push_back(
                {crcOf(rng), std::int32_t(rng() % 4 == 0 ? smallSize(rng) : std::int32_t(rng())),
                 0});
        }
        std::sort(db.compiled.begin(), db.compiled.end(), dupRecordLess);
        db.compiled.erase(std::unique(db.compiled.begin(), db.compiled.end(), sameFingerprint),
                          db.compiled.end());
    }
    db.bytes = "DB02";
    DupIndexBuilder builder(highPerf);
    for (const DupRecord& r : db.compiled) {
        // The offset is taken before the record is encoded, because encodeDupRecord lengthens the
        // bytes: the first record is at 4, the second at 14.
        builder.addRecord(r.crc, std::int64_t(db.bytes.size()));
        encodeDupRecord(r, db.bytes);
    }
    // The index is finished before anything is appended, so the compiled length covers the
    // signature and the compiled records only: 50 records give 504.
    db.index = builder.finish(std::int32_t(db.bytes.size()));
    for (int i = 0; i < extra; ++i) {
        DupRecord r;
        if (!db.compiled.empty() && rng() % 3 == 0) {
            r = db.compiled[rng() % db.compiled.size()];
        } else if (!db.appended.empty() && rng() % 4 == 0) {
            r = db.appended[rng() % db.appended.size()];
        } else {
            r = {crcOf(rng), std::int32_t(rng() % 7), 0};
        }
        // The stamp is drawn anew for copies too, so one fingerprint can be in the file both
        // pending and not pending.
        r.stamp = std::uint16_t((rng() % 2) ? kStampPending : 0);
        db.appended.push_back(r);
        encodeDupRecord(r, db.bytes);
    }
    return db;
}

// Members: compiled records, appended ones, near misses (same crc, other size) and
// strangers, including crcs above every compiled record.
template <typename CrcOf>
std::vector<DupKey> makeKeys(std::mt19937& rng, const Database& db, int n, CrcOf crcOf) {
    std::vector<DupKey> keys;
    for (int i = 0; i < n; ++i) {
        // The kinds only steer what is drawn and promise no answer: a near miss may happen to be a
        // real record, and the oracle decides. A kind whose source list is empty falls through to
        // a drawn crc, so n keys come back in any case.
        const int kind = int(rng() % 5);
        if (kind == 0 && !db.compiled.empty()) {
            const DupRecord& r = db.compiled[rng() % db.compiled.size()];
            keys.push_back({r.crc, r.size});
        } else if (kind == 1 && !db.appended.empty()) {
            const DupRecord& r = db.appended[rng() % db.appended.size()];
            keys.push_back({r.crc, r.size});
        } else if (kind == 2 && !db.compiled.empty()) {
            const DupRecord& r = db.compiled[rng() % db.compiled.size()];
            keys.push_back({r.crc, r.size + 1});
        } else if (kind == 3) {
            // At most 15 is added, so the sum reaches 0xFFFFFFFF without wrapping. For such keys
            // the group scan seldom meets a larger crc and usually runs on into the appended
            // records.
            keys.push_back({0xFFFFFFF0u + std::uint32_t(rng() % 16), std::int32_t(rng() % 7)});
        } else {
            keys.push_back({crcOf(rng), std::int32_t(rng() % 7)});
        }
    }
    return keys;
}

// Puts the bytes in a file of their own and opens it for reading and writing. A failed open leaves
// `stream` null. The destructor body closes the stream before the member `dir` is destroyed.
struct OpenDb {
    test::TempDir dir;
    FILE* stream = nullptr;
    explicit OpenDb(const std::string& bytes) {
        test::writeFile(dir / "DB.DB", bytes);
        stream = std::fopen((dir / "DB.DB").c_str(), "rb+");
    }
    ~OpenDb() {
        if (stream) std::fclose(stream);
    }
};

// Compares three answers for each key in both modes: the fast lookup, the library's own scan and
// the oracle. A failed ASSERT leaves only this function, not the calling test, so `what` has to
// say which database was in use.
void expectSameAnswers(const Database& db, const std::vector<DupKey>& keys, bool highPerf,
                       const std::string& what) {
    OpenDb file(db.bytes);
    ASSERT_NE(file.stream, nullptr);
    const std::array<std::vector<char>, 2> answers =
        oracleBoth(db.bytes, db.index.groupStart, db.index.compiledLength, highPerf, keys);
    for (const bool online : {false, true}) {
        // No appended index is passed, so nothing is kept from one lookup to the next; the test of
        // the kept index covers that.
        DupLookupDb lookup{
            file.stream, &db.index.groupStart, db.index.compiledLength, highPerf, online, 512};
        const std::vector<char>& expected = answers[online ? 1 : 0];
        std::vector<char> fast, scanned;
        ASSERT_EQ(lookupMembers(lookup, keys, fast), 0);
        ASSERT_EQ(lookupMembersByScan(lookup, keys, scanned), 0);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ASSERT_EQ(fast[i], expected[i])
                << what << " online " << online << " key " << i << " crc " << std::hex
                << keys[i].crc << std::dec << " size " << keys[i].size;
            ASSERT_EQ(scanned[i], expected[i]) << what << " (scan) key " << i;
        }
    }
}

TEST(DupLookup, RandomDatabasesGiveTheScansAnswers) {
    // The seed is fixed, so a failure can be repeated. One generator feeds the whole run, so a
    // change to the sizes or the order of the loops changes the databases that follow.
    std::mt19937 rng(20261222);
    const auto uniform = [](std::mt19937& r) { return std::uint32_t(r()); };
    // Crowded: few distinct top bits, so most groups are empty and a few are huge.
    const auto crowded = [](std::mt19937& r) {
        // The top twelve bits are 0x000, 0x300 or 0x600, with 20 random bits below them.
        return (std::uint32_t(r() % 3) * 0x30000000u) | (std::uint32_t(r()) & 0x000FFFFFu);
    };
    // Crcs from 0 to 39 only: 200 records make about five sizes for each crc, so the size has to
    // settle most matches.
    const auto tiny = [](std::mt19937& r) { return std::uint32_t(r() % 40); };
    // From a file with the signature alone, through one with appended records only, to 202000
    // records in 2020004 bytes.
    const struct {
        int compiled, appended;
    } sizes[] = {{0, 0},    {0, 30},     {1, 5},       {50, 0},
                 {300, 40}, {2000, 300}, {20000, 500}, {200000, 2000}};
    for (const bool highPerf : {false, true}) {
        for (const auto& s : sizes) {
            for (int shape = 0; shape < 3; ++shape) {
                Database db;
                std::vector<DupKey> keys;
                if (shape == 0) {
                    db = makeDatabase(rng, s.compiled, s.appended, highPerf, uniform);
                    keys = makeKeys(rng, db, 400, uniform);
                } else if (shape == 1) {
                    db = makeDatabase(rng, s.compiled, s.appended, highPerf, crowded);
                    keys = makeKeys(rng, db, 400, crowded);
                } else {
                    db = makeDatabase(rng, std::min(s.compiled, 200), s.appended, highPerf, tiny);
                    keys = makeKeys(rng, db, 200, tiny);
                }
                expectSameAnswers(db, keys, highPerf,
                                  "compiled " + std::to_string(s.compiled) + " shape " +
                                      std::to_string(shape) + " hp " + std::to_string(highPerf));
            }
        }
    }
}

// The expected answers are written out by hand and the oracle is not used, so this test also holds
// when the oracle and the lookups share a mistake.
TEST(DupLookup, HandPickedCases) {
    // Compiled: two records of one crc (sizes signed, the large one first), one high crc.
    Database db;
    db.bytes = "DB02";
    db.compiled = {
        {0x10000000u, std::int32_t(0x80000000u), 0}, {0x10000000u, 5, 0}, {0x80000001u, 9, 0}};
    // This flag has to agree with the one in the DupLookupDb below, because it decides which group
    // a crc belongs to.
    DupIndexBuilder builder(false);
    for (const DupRecord& r : db.compiled) {
        builder.addRecord(r.crc, std::int64_t(db.bytes.size()));
        encodeDupRecord(r, db.bytes);
    }
    // Three compiled records make the length 34, so the appended ones lie at 34, 44, 54 and 64.
    // The scan for 0x90000000 passes 0x80000001 at 24 and 0x00000005 at 34 and matches at 44. The
    // scan for 0x95000000 goes on past 44 and stops at 0xA0000000 at 54, before its own record at
    // 64.
    db.index = builder.finish(std::int32_t(db.bytes.size()));
    // Appended: a smaller crc, then a pending record above everything compiled, then a
    // larger crc that ends a run-on scan, then a pending record behind it.
    db.appended = {{0x00000005u, 1, 0},
                   {0x90000000u, 3, kStampPending},
                   {0xA0000000u, 1, 0},
                   {0x95000000u, 4, kStampPending}};
    for (const DupRecord& r : db.appended) encodeDupRecord(r, db.bytes);

    OpenDb file(db.bytes);
    const struct {
        DupKey key;
        bool batch, online;
        const char* why;
    } cases[] = {
        {{0x10000000u, 5}, true, true, "second of two equal crcs"},
        {{0x10000000u, std::int32_t(0x80000000u)}, true, true, "negative size sorts first"},
        {{0x10000000u, 6}, false, false, "same crc, other size"},
        {{0x20000000u, 1}, false, false, "empty group starts at the lower one"},
        {{0x00000005u, 1}, true, true, "appended, not pending"},
        {{0x90000000u, 3}, true, true, "pending met by the run-on scan counts in Batch"},
        {{0x95000000u, 4}, false, true, "pending behind a larger crc: online only"},
        {{0xA0000000u, 2}, false, false, "nowhere"},
    };
    for (const auto& c : cases) {
        for (const bool online : {false, true}) {
            DupLookupDb lookup{
                file.stream, &db.index.groupStart, db.index.compiledLength, false, online, 512};
            std::vector<char> fast, scanned;
            ASSERT_EQ(lookupMembers(lookup, {c.key}, fast), 0);
            ASSERT_EQ(lookupMembersByScan(lookup, {c.key}, scanned), 0);
            // Outside the online modes a pending record is a hit only if the group scan comes upon
            // it, so the two columns differ for 0x95000000 alone.
            const bool want = online ? c.online : c.batch;
            EXPECT_EQ(bool(fast[0]), want) << c.why << " online " << online;
            EXPECT_EQ(bool(scanned[0]), want) << c.why << " online " << online << " (scan)";
        }
    }
}

TEST(DupLookup, SignatureOnlyDatabaseKnowsNothing) {
    Database db;
    db.bytes = "DB02";
    // All 256 groups start at 4, which is also the end of the file, so there is no room for a
    // record. The key {0, 0} would show a lookup that took zeroed memory for one.
    db.index = DupIndexBuilder(false).finish(4);
    EXPECT_EQ(db.index.groupStart, std::vector<std::uint32_t>(256, 4));
    expectSameAnswers(db, {{0, 0}, {0xFFFFFFFFu, 1}, {0x12345678u, 10}}, false, "empty");
}

TEST(DupLookup, IndexThatNoCompileWouldWriteStillGetsTheScansAnswers) {
    std::mt19937 rng(7);
    const auto uniform = [](std::mt19937& r) { return std::uint32_t(r()); };
    // The compiled area ends at 4 + 3000 * 10 = 30004 and the file at 32004; the cases below move
    // away from these numbers.
    Database base = makeDatabase(rng, 3000, 200, false, uniform);
    const std::vector<DupKey> keys = makeKeys(rng, base, 300, uniform);
    const struct {
        const char* what;
        std::uint32_t groupEntry;  // changed entry: 0x80 -> value
        std::int32_t compiledLength;
        std::size_t cutBytes;  // bytes cut off the end of the file
    } cases[] = {
        {"group start inside a record", 4 + 10 * 1500 + 3, base.index.compiledLength, 0},
        {"group start in the appended area", std::uint32_t(base.index.compiledLength + 50),
         base.index.compiledLength, 0},
        {"compiled length inside a record", base.index.groupStart[0x80],
         base.index.compiledLength - 7, 0},
        {"compiled length past the end", base.index.groupStart[0x80], base.index.compiledLength,
         std::size_t(200 * 10 + 100)},
        {"torn last record", base.index.groupStart[0x80], base.index.compiledLength, 4},
    };
    for (const auto& c : cases) {
        // Each case changes a fresh copy, so the faults do not add up. The right answer is what
        // the scan gives for these bytes, not what the intact file would give.
        Database db = base;
        db.index.groupStart[0x80] = c.groupEntry;
        db.index.compiledLength = c.compiledLength;
        db.bytes.resize(db.bytes.size() - c.cutBytes);
        expectSameAnswers(db, keys, false, c.what);
    }
}

TEST(DupLookup, CompiledRecordsOutOfOrderGetTheScansAnswers) {
    std::mt19937 rng(99);
    const auto uniform = [](std::mt19937& r) { return std::uint32_t(r()); };
    const Database base = makeDatabase(rng, 5000, 50, false, uniform);
    // Records lying across a page boundary of the main file, and ones inside a page.
    std::vector<std::size_t> at = {0, 1, 2, 1000, 2500, 4997, 4998};
    // Collects records that cross a multiple of 4096. Record 409 is the first, with bytes 4094 to
    // 4103. Its predecessor is added too, so that a swap with the next record also moves the
    // crossing one as the second of the pair.
    for (std::size_t r = 0; r + 1 < base.compiled.size() && at.size() < 30; ++r) {
        const std::size_t from = 4 + r * 10, to = from + 10;
        if (from / 4096 != (to - 1) / 4096) at.push_back(r == 0 ? 0 : r - 1), at.push_back(r);
    }
    for (const std::size_t apart : {1, 2, 5}) {
        for (const std::size_t r : at) {
            // Near the end the partner may not exist: 4998 can be swapped with 4999, but not with
            // a record 2 or 5 further on.
            if (r + apart >= base.compiled.size()) continue;
            Database db = base;
            // Two records swapped in place: the index stays as the compile wrote it.
            const std::size_t x = 4 + r * 10, y = 4 + (r + apart) * 10;
            // The first record is copied out before its place is overwritten. Only the bytes are
            // swapped; the record list and the index still describe the sorted order.
            const std::string first = db.bytes.substr(x, 10);
            db.bytes.replace(x, 10, db.bytes.substr(y, 10));
            db.bytes.replace(y, 10, first);
            std::vector<DupKey> keys;
            // Asks for each record from one swapped place to the other, and for a crc just above
            // each. With a larger crc moved forward, the group scan stops before it reaches a
            // smaller one behind it, and the fast lookup has to miss that record as well, unless
            // the appended area holds it.
            for (std::size_t i = r; i <= r + apart; ++i) {
                keys.push_back({base.compiled[i].crc, base.compiled[i].size});
                keys.push_back({base.compiled[i].crc + 1, base.compiled[i].size});
            }
            const std::vector<DupKey> more = makeKeys(rng, db, 20, uniform);
            keys.insert(keys.end(), more.begin(), more.end());
            expectSameAnswers(db, keys, false,
                              "swapped " + std::to_string(r) + " and " + std::to_string(r + apart));
        }
    }
}

// The appended index kept from lookup to lookup while records are appended, by this
// stream as by others, gives the scan's answers at every step; a file that no longer
// ends as the index knew it, or another compiled length, is read afresh.
TEST(DupLookup, AppendedIndexKeptAcrossAppendsGivesTheScansAnswers) {
    std::mt19937 rng(20261223);
    const auto uniform = [](std::mt19937& r) { return std::uint32_t(r()); };
    for (const bool online : {false, true}) {
        Database db = makeDatabase(rng, 3000, 0, false, uniform);
        OpenDb file(db.bytes);
        ASSERT_NE(file.stream, nullptr);
        // Declared outside `check`, so one index lives through all the steps of a mode and takes
        // up each change to the file.
        DupAppendedIndex index;
        // The oracle reads db.bytes while the lookup reads the file, so each change below has to
        // be made to both before this is called.
        const auto check = [&](const std::string& what) {
            const std::vector<DupKey> keys = makeKeys(rng, db, 300, uniform);
            DupLookupDb lookup{
                file.stream, &db.index.groupStart, db.index.compiledLength, false, online, 512,
                &index};
            const std::vector<char> expected =
                oracle(db.bytes, db.index.groupStart, db.index.compiledLength, false, online, keys);
            std::vector<char> found;
            ASSERT_EQ(lookupMembers(lookup, keys, found), 0) << what;
            for (std::size_t i = 0; i < keys.size(); ++i)
                ASSERT_EQ(found[i], expected[i]) << what << " online " << online << " key " << i;
        };
        // Repeats of compiled and appended records, new ones, pending ones, crcs above
        // every compiled record.
        const auto someRecords = [&](int n) {
            // Adds the new records to db.appended but only returns their bytes; the caller puts
            // them into db.bytes and the file. A repeat can copy a record made earlier in the same
            // call.
            std::string bytes;
            for (int i = 0; i < n; ++i) {
                DupRecord r;
                const int kind = int(rng() % 4);
                if (kind == 0) {
                    r = db.compiled[rng() % db.compiled.size()];
                } else if (kind == 1 && !db.appended.empty()) {
                    r = db.appended[rng() % db.appended.size()];
                } else if (kind == 2) {
                    r = {0xFFFFFF00u + std::uint32_t(rng() % 256), std::int32_t(rng() % 7), 0};
                } else {
                    r = {uniform(rng), std::int32_t(rng() % 7), 0};
                }
                r.stamp = std::uint16_t((rng() % 2) ? kStampPending : 0);
                db.appended.push_back(r);
                encodeDupRecord(r, bytes);
            }
            return bytes;
        };
        check("no appended records");
        for (int step = 0; step < 5; ++step) {
            const std::string bytes = someRecords(1 + step * 37);
            db.bytes += bytes;
            // The lookup has used this stream, so its position is set to the end before writing.
            // The flush below passes the bytes on to the file before the next lookup reads it.
            ASSERT_EQ(std::fseek(file.stream, 0, SEEK_END), 0);
            ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.stream), bytes.size());
            ASSERT_EQ(std::fflush(file.stream), 0);
            check("step " + std::to_string(step));
        }
        // The steps add 1, 38, 75, 112 and 149 records, 375 in all. The index counts repeats as
        // well, so a record read twice or skipped would show here.
        EXPECT_EQ(index.records(), long(db.appended.size()));

        // The appended area written anew, the same length: nothing of it is trusted.
        const std::size_t appendedBytes = db.bytes.size() - std::size_t(db.index.compiledLength);
        db.bytes.resize(std::size_t(db.index.compiledLength));
        db.appended.clear();
        // Again 375 records, so the file keeps its length and the length alone cannot tell the
        // index that its entries are out of date. The list was cleared first, so repeats copy only
        // compiled or new records.
        const std::string fresh = someRecords(int(appendedBytes / kDupRecordSize));
        db.bytes += fresh;
        ASSERT_EQ(std::fseek(file.stream, db.index.compiledLength, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(fresh.data(), 1, fresh.size(), file.stream), fresh.size());
        ASSERT_EQ(std::fflush(file.stream), 0);
        check("rewritten");

        // A part record at the end is left for later, then read once whole.
        const std::string more = someRecords(3);
        // Of the 30 bytes, 25 go in now: two whole records and half of the third.
        db.bytes += more.substr(0, 25);
        ASSERT_EQ(std::fseek(file.stream, 0, SEEK_END), 0);
        ASSERT_EQ(std::fwrite(more.data(), 1, 25, file.stream), 25u);
        ASSERT_EQ(std::fflush(file.stream), 0);
        // Taken off the list so that no key is drawn from it as an appended record; the oracle
        // leaves it out by itself, as fewer than 10 bytes remain there.
        db.appended.pop_back();  // not whole yet
        check("part record");
        // The last five bytes complete the third record. The index has to go on from the end of
        // the last whole record, not from where the file ended before, or it would read this one
        // from its middle.
        db.bytes += more.substr(25);
        ASSERT_EQ(std::fwrite(more.data() + 25, 1, more.size() - 25, file.stream),
                  more.size() - 25);
        ASSERT_EQ(std::fflush(file.stream), 0);
        check("part record completed");
    }
}

}  // namespace
}  // namespace krv
