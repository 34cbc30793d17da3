/* dBASE memo files (DBT): opening with layout codes and header checks,
 * dBASE III texts ended by 0x1A in 512-byte chunks, dBASE IV length-prefixed
 * blocks, block number checks, shared files that grow. */
#include "engine.h"
#include "memo.h"
#include "memo_writer.h"
#include "support.h"
#include "syscalls.h"

#include <string.h>

#include <fstream>
#include <string>

using namespace xbtest;

namespace {

// Each test writes its own file into dir_, opens it, and reads it through Read or ExpectReadFails.
// The fixture starts the engine before the test body and shuts it down afterwards, so no handle or
// status passes from one test to the next.
class Dbt : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override {
        // The table of system calls is a global that outlives the test, so it is put back to its
        // default before the shutdown runs and before the next test starts.
        g_file_syscalls = FileSyscallsDefault();
        EngineShutdown();
    }
    std::string Write(const std::string &name, const Bytes &bytes) {
        std::string path = dir_.File(name);
        WriteBytes(path, bytes);
        return path;
    }
    // The low byte of access is the layout code; the bits above it carry the share mode, 0x501
    // being shared and 0x101 not. A failed open is only recorded as a test failure, and the caller
    // still gets h back.
    int32_t Open(const std::string &path, uint32_t access = 0x501) {
        int32_t h = -1;
        EXPECT_EQ(0, DbtOpen(&h, path.c_str(), access)) << path << " " << access;
        return h;
    }
    /* Reads a memo expecting success; the text as delivered. */
    std::string Read(int32_t h, int32_t block) {
        char *text = nullptr;
        // Preset to a value no memo here has, so a read that forgets to set the length cannot pass
        // unnoticed.
        uint32_t length = 0xFFFFFFFF;
        EXPECT_EQ(0, DbtRead(h, block, &text, &length)) << "block " << block;
        // A null text gets its own marker, because an empty memo must come back as a real, empty
        // string.
        if (!text) return "<null>";
        EXPECT_EQ(0, text[length]) << "terminator after the delivered bytes";
        std::string s(text, length);
        // The delivered buffer belongs to the caller and goes back through EngineFree; the copy in
        // s is made first.
        EngineFree(text);
        return s;
    }
    /* Reads a memo expecting a failure: status, null text, length 0. */
    void ExpectReadFails(int32_t h, int32_t block, int32_t status) {
        // Both results start with values that are neither null nor 0, so the checks below prove
        // that the failing read reset them itself.
        char *text = (char *)"x";
        uint32_t length = 77;
        EXPECT_EQ(status, DbtRead(h, block, &text, &length)) << "block " << block;
        EXPECT_EQ(nullptr, text);
        EXPECT_EQ(0u, length);
        EXPECT_EQ(status, EngineGetStatus());
        // Clears the expected failure, so that a later status check cannot see it.
        EngineSetStatus(0);
    }
    ScratchDir dir_;
};

// Builds exactly count bytes from whole units and cuts the last one: "no end " with count 10 gives
// "no end no ". The unit must not be empty, or the loop would not advance.
Bytes Repeat(const std::string &unit, size_t count) {
    Bytes b;
    while (b.size() < count) b.insert(b.end(), unit.begin(), unit.end());
    b.resize(count);
    return b;
}

}  // namespace

TEST_F(Dbt, OpenAcceptsTheLayoutCodesAndRefusesShortFiles) {
    Dbt4Writer w4(64);
    w4.Add(BytesOf("x"));
    Bytes small = w4.Build();
    small.resize(300);  // long enough for dBASE IV, too short for dBASE III
    std::string path300 = Write("small.dbt", small);
    Dbt3Writer w3;
    w3.Add(BytesOf("abc"));
    std::string path3 = Write("three.dbt", w3.Build());
    // The 300-byte file tells the layouts apart: code 1 refuses it, while code 2 takes it and
    // reads block size 64 from its header. Codes 0, 1, 3, 5, 6 and 7 open the other file with
    // 512-byte blocks. Codes 4 and 8 are refused, as are 0xFF and 0x80, which are negative as
    // signed bytes.
    struct Case {
        const std::string *path;
        uint32_t access;
        int32_t status;
        int32_t block_size;
    } cases[] = {
        {&path300, 0x501, kErrNotDbt, 0},
        {&path300, 0x502, 0, 64},
        {&path3, 0x500, 0, 512},
        {&path3, 0x501, 0, 512},
        {&path3, 0x503, 0, 512},
        {&path3, 0x505, 0, 512},
        {&path3, 0x506, 0, 512},
        {&path3, 0x507, 0, 512},
        {&path3, 0x504, kErrInvalidVersion, 0},
        {&path3, 0x508, kErrInvalidVersion, 0},
        {&path3, 0x5FF, kErrInvalidVersion, 0},
        {&path3, 0x580, kErrInvalidVersion, 0},
    };
    for (const Case &c : cases) {
        // 99 is not a result the open may leave behind: a failure has to overwrite it with -1.
        int32_t h = 99;
        EXPECT_EQ(c.status, DbtOpen(&h, c.path->c_str(), c.access)) << std::hex << c.access;
        EXPECT_EQ(c.status, EngineGetStatus());
        if (c.status == 0) {
            DbtFile *dbt = (DbtFile *)EngineSlotRecord(h, kSlotDbt);
            ASSERT_NE(nullptr, dbt);
            EXPECT_EQ(c.block_size, dbt->block_size) << std::hex << c.access;
            // Layout code 0 is stored as 1, so 0x500 and 0x501 give the same record; the other
            // accepted codes are kept as passed.
            int8_t want_code = (c.access & 0xFF) == 0 ? 1 : (int8_t)(c.access & 0xFF);
            EXPECT_EQ(want_code, dbt->layout_code);
            EXPECT_EQ(0, DbtClose(h));
        } else {
            EXPECT_EQ(-1, h);
        }
        EXPECT_EQ(0, EngineOpenCount()) << "a failed open leaves no slot taken";
        EngineSetStatus(0);
    }
}

TEST_F(Dbt, Dbase4BlockSizeMustBePositiveAndAtMost16384) {
    // The size is a signed 16-bit value, so 0x8000 and 0xFFFF count as negative. 16384 and 16385
    // stand on either side of the upper limit, 1 and 0 on either side of the lower one.
    struct Case {
        uint16_t raw;
        int32_t status;
    } cases[] = {
        {16384, 0},
        {1, 0},
        {512, 0},
        {16385, kErrPageSize},
        {0, kErrPageSize},
        {0xFE00 /* -512 */, kErrPageSize},
        {0x8000, kErrPageSize},
        {0xFFFF, kErrPageSize},
    };
    for (const Case &c : cases) {
        Bytes b(1024, 0);
        // The block size lies in bytes 20 and 21, low byte first: 16384 (0x4000) is stored as 00
        // 40.
        b[20] = (uint8_t)c.raw;
        b[21] = (uint8_t)(c.raw >> 8);
        std::string path = Write("bs.dbt", b);
        int32_t h = 99;
        EXPECT_EQ(c.status, DbtOpen(&h, path.c_str(), 0x502)) << c.raw;
        if (c.status == 0) {
            DbtFile *dbt = (DbtFile *)EngineSlotRecord(h, kSlotDbt);
            ASSERT_NE(nullptr, dbt);
            EXPECT_EQ((int32_t)c.raw, dbt->block_size);
            // 1024 / 16384 is raised to one block.
            EXPECT_EQ(c.raw > 1024 ? 1 : 1024 / c.raw, dbt->block_count);
            EXPECT_EQ(0, DbtClose(h));
        } else {
            EXPECT_EQ(-1, h);
        }
        EngineSetStatus(0);
    }
    EXPECT_EQ(0, EngineOpenCount());
}

TEST_F(Dbt, Dbase3LayoutAlwaysUses512ByteBlocks) {
    Dbt3Writer w;
    w.Add(BytesOf("first"));
    uint32_t second = w.Add(BytesOf("second"));
    Bytes b = w.Build();
    // If this value were used, block 2 would be looked for at byte 128 instead of byte 1024, and
    // the read below would not find "second".
    b[20] = 64;  // a dBASE IV block size in the header is not read
    int32_t h = Open(Write("m.dbt", b), 0x501);
    EXPECT_EQ("second", Read(h, (int32_t)second));
    // One block for the header and one for each of the two short texts.
    EXPECT_EQ(3, ((DbtFile *)EngineSlotRecord(h, kSlotDbt))->block_count);
    DbtClose(h);
}

TEST_F(Dbt, Dbase3TextsRunToTheFirst1AAcrossChunks) {
    Dbt3Writer w;
    uint32_t empty = w.Add(Bytes());
    Bytes six_hundred = Repeat("0123456789", 600);
    uint32_t two_chunks = w.Add(six_hundred);
    // Bytes above 0x7F, line ends and control characters must come back unchanged; the reader
    // translates neither code pages nor line breaks.
    Bytes oem = BytesOf("Line one\x8d\nline two\r\n\x81\x94\xe1\t\x01");
    uint32_t mixed = w.Add(oem);
    // With 512 bytes of text, the first chunk holds no marker at all, so the reader has to fetch
    // another chunk only to find that the text is over.
    Bytes exact = Repeat("abcdefgh", 512);  // fills the block: the marker starts the next
    uint32_t full_block = w.Add(exact);
    // The first 0x1A ends the text, so the second one and the junk before it are never delivered.
    Bytes early = BytesOf("stops here\x1a then junk\x1a");
    uint32_t early_end = w.AddRaw(early);
    int32_t h = Open(Write("m.dbt", w.Build()));

    EXPECT_EQ("", Read(h, (int32_t)empty));
    // 600 bytes take one full chunk and 88 bytes of the next. Starting one block later, as the
    // last read of this test does, gives just those 88.
    EXPECT_EQ(std::string(six_hundred.begin(), six_hundred.end()), Read(h, (int32_t)two_chunks));
    EXPECT_EQ(std::string(oem.begin(), oem.end()), Read(h, (int32_t)mixed));
    EXPECT_EQ(std::string(exact.begin(), exact.end()), Read(h, (int32_t)full_block));
    EXPECT_EQ("stops here", Read(h, (int32_t)early_end));
    // A block in the middle of a memo reads from there on.
    EXPECT_EQ(std::string(six_hundred.begin() + 512, six_hundred.end()), Read(h, (int32_t)two_chunks + 1));
    DbtClose(h);
}

TEST_F(Dbt, BlockNumbersOutsideTheFileAreRepositionFailures) {
    Dbt3Writer w;
    w.Add(BytesOf("one"));
    w.Add(BytesOf("two"));
    int32_t h = Open(Write("m.dbt", w.Build()));  // 3 blocks: header, one, two
    // 4 is the first number past the accepted range. The smallest int32_t is written as a
    // subtraction because 2147483648 does not fit an int as a literal.
    for (int32_t block : {0, -1, -2147483647 - 1, 4, 2147483647}) ExpectReadFails(h, block, kErrReposition);
    // Block 3 starts at the end of the file: no text, no marker.
    ExpectReadFails(h, 3, kErrCorrupted);
    // The refused reads must leave the handle usable.
    EXPECT_EQ("two", Read(h, 2));
    DbtClose(h);
}

TEST_F(Dbt, Dbase3MemoWithoutMarkerAtTheEndOfTheFileIsCorrupted) {
    // The sizes end the file in the first chunk, in the second, and exactly on a chunk boundary,
    // where the reader learns of the missing marker only when it asks for more. In the padded case
    // the filler holds no marker either.
    struct Case {
        size_t bytes;
        bool pad;
    } cases[] = {{10, false}, {700, false}, {512, false}, {100, true}};
    for (const Case &c : cases) {
        Dbt3Writer w;
        w.Add(BytesOf("fine"));
        uint32_t broken = w.AddRaw(Repeat("no end ", c.bytes), c.pad);
        int32_t h = Open(Write("m.dbt", w.Build()));
        ExpectReadFails(h, (int32_t)broken, kErrCorrupted);
        // The damage concerns one memo only; its intact neighbour still reads through the same
        // handle.
        EXPECT_EQ("fine", Read(h, 1));
        DbtClose(h);
    }
}

TEST_F(Dbt, Dbase3TextsOfAnyLengthComeBackWholeUpToTheirMarker) {
    // Past the 128 blocks (65,536 bytes) older readers stopped at: 68,536
    // bytes before the marker, and 200,000 that cross many read pieces.
    Dbt3Writer w;
    // 68,536 bytes need 134 blocks and 200,000 need 391, so both texts pass the 128-block mark.
    const Bytes longer = Repeat("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 65536 + 3000);
    const Bytes huge = Repeat("0123456789", 200000);
    const uint32_t longer_block = w.Add(longer), huge_block = w.Add(huge);
    // A memo without a marker of its own runs on, block after block, into
    // the next memo and ends at that memo's marker.
    const Bytes unended = Repeat("z", 65536);
    const uint32_t unended_block = w.AddRaw(unended);
    w.Add(BytesOf("next"));
    int32_t h = Open(Write("m.dbt", w.Build()));
    EXPECT_EQ(std::string(longer.begin(), longer.end()), Read(h, (int32_t)longer_block));
    EXPECT_EQ(std::string(huge.begin(), huge.end()), Read(h, (int32_t)huge_block));
    EXPECT_EQ(std::string(unended.begin(), unended.end()) + "next", Read(h, (int32_t)unended_block));
    DbtClose(h);
}

TEST_F(Dbt, Dbase4BlocksCarryTheirLength) {
    Dbt4Writer w(64);
    // The stored length counts the 8 bytes of the block's own header, so 8 means an empty memo.
    // Smaller values, here 3 and the most negative one, also read as empty instead of giving a
    // negative count.
    uint32_t empty8 = w.AddRaw(8, Bytes());
    uint32_t below8 = w.AddRaw(3, BytesOf("abc"));
    uint32_t negative = w.AddRaw(-2147483647 - 1, BytesOf("abc"));
    Bytes with_markers = BytesOf("one\x1a two\x1f three\0four");
    // A zero byte at the very end shows that the length field decides how much is delivered, not a
    // terminator or a 0x1A.
    with_markers.push_back(0);
    uint32_t markers = w.Add(with_markers);
    // 300 bytes and the 8-byte header spread over five 64-byte blocks; only the first of them
    // carries a length.
    Bytes crossing = Repeat("block-crossing text ", 300);
    uint32_t cross = w.Add(crossing);
    // The field says 13, which leaves 5 bytes of text, so "exact" is delivered although more is
    // stored.
    uint32_t shorter = w.AddRaw(5 + 8, BytesOf("exactly five bytes are taken"));
    Bytes big = Repeat("seventy thousand ", 70000);
    uint32_t big_block = w.Add(big);
    int32_t h = Open(Write("m4.dbt", w.Build()), 0x502);

    EXPECT_EQ("", Read(h, (int32_t)empty8));
    EXPECT_EQ("", Read(h, (int32_t)below8));
    EXPECT_EQ("", Read(h, (int32_t)negative));
    EXPECT_EQ(std::string(with_markers.begin(), with_markers.end()), Read(h, (int32_t)markers));
    EXPECT_EQ(std::string(crossing.begin(), crossing.end()), Read(h, (int32_t)cross));
    EXPECT_EQ("exact", Read(h, (int32_t)shorter));
    EXPECT_EQ(std::string(big.begin(), big.end()), Read(h, (int32_t)big_block));
    DbtClose(h);
}

TEST_F(Dbt, Dbase4LengthBeyondTheFileIsAReadFailure) {
    // The first and last cases fall a single byte short: 108 - 8 = 100 bytes are claimed and 99
    // stored, or 70,000 claimed and 69,999 stored.
    struct Case {
        int32_t length_field;
        size_t stored;
    } cases[] = {{8 + 100, 99}, {8 + 1, 0}, {2147483647, 10}, {8 + 70000, 69999}};
    for (const Case &c : cases) {
        Dbt4Writer w(512);
        w.Add(BytesOf("good"));
        // The last argument turns padding off. Filler up to the block's end would supply the
        // missing bytes and the read would succeed.
        uint32_t block = w.AddRaw(c.length_field, Repeat("d", c.stored), false);
        int32_t h = Open(Write("m4.dbt", w.Build()), 0x502);
        ExpectReadFails(h, (int32_t)block, kErrFileRead);
        EXPECT_EQ("good", Read(h, 1));
        DbtClose(h);
    }
}

TEST_F(Dbt, SharedFileGrowthIsSeenFromTheReadAfterTheRefresh) {
    Dbt3Writer w;
    w.Add(BytesOf("old"));
    std::string path = Write("grow.dbt", w.Build());
    int32_t shared = Open(path, 0x501);
    // Opened without sharing, the count of the open stands. (Where the
    // system enforces the share mode, nothing else can change that file.)
    std::string own = Write("own.dbt", w.Build());
    int32_t exclusive = Open(own, 0x101);
    // A shared open marks its block count as stale from the start, which makes the first read
    // refresh it. An exclusive open leaves the flag clear.
    EXPECT_EQ(kStateStale, ((DbtFile *)EngineSlotRecord(shared, kSlotDbt))->state_flags & kStateStale);
    EXPECT_EQ(0u, ((DbtFile *)EngineSlotRecord(exclusive, kSlotDbt))->state_flags & kStateStale);

    // Blocks 1 ("old") and 2 (the end of the file) are within the count of
    // the open; another program appends blocks 2 and 3.
    Bytes more = BytesOf("filler\x1a");
    more.resize(512, 0);
    Bytes third = BytesOf("appended by another program\x1a");
    more.insert(more.end(), third.begin(), third.end());
    more.resize(1024, 0);
    for (const std::string *p : {&path, &own}) {
        std::ofstream out(*p, std::ios::binary | std::ios::app);
        // Where the share mode is enforced, the stream for own.dbt fails to open and the write is
        // skipped; the checks below hold either way.
        if (out) out.write((const char *)more.data(), (std::streamsize)more.size());
    }
    // The count is refreshed before the check: the new block reads at once.
    EXPECT_EQ("appended by another program", Read(shared, 3));
    EXPECT_EQ("filler", Read(shared, 2));
    // A file opened without sharing keeps the count of the open.
    EXPECT_EQ("old", Read(exclusive, 1));
    ExpectReadFails(exclusive, 3, kErrReposition);
    // Repeated to show that a refused read does not trigger a refresh for the next one.
    ExpectReadFails(exclusive, 3, kErrReposition);
    DbtClose(shared);
    DbtClose(exclusive);
}

TEST_F(Dbt, FailuresAreLoggedByTheMemoModules) {
    // The names below are relative, and so is memo.log, which is later read back from dir_. Both
    // need the scratch directory as the current one.
    ScopedChdir here(dir_.path());
    Dbt3Writer d;
    d.Add(BytesOf("x"));
    WriteBytes(dir_.File("m.dbt"), d.Build());
    FptWriter f;
    // A length with the top bit set, which the read further down must report as corrupted.
    f.AddRaw(0x80000000u, BytesOf("x"));
    Bytes fpt = f.Build();
    WriteBytes(dir_.File("m.fpt"), fpt);
    // The size is big-endian in bytes 4 to 7, so clearing the low two bytes of a small size makes
    // it 0.
    fpt[6] = fpt[7] = 0;  // block size 0
    WriteBytes(dir_.File("bad.fpt"), fpt);

    EngineSetErrorLog(1, "memo.log");
    int32_t h = -1;
    // One missing file leaves two log lines, from INITW32 and from TOPEN, both with -246. Each of
    // the other failures here leaves one.
    EXPECT_EQ(kErrCannotOpen, DbtOpen(&h, "none.dbt", 0x501));
    EXPECT_EQ(kErrPageSize, FptOpen(&h, "bad.fpt", 0x500));
    ASSERT_EQ(0, DbtOpen(&h, "m.dbt", 0x501));
    char *text = nullptr;
    EXPECT_EQ(kErrReposition, DbtRead(h, 9, &text, nullptr));
    DbtClose(h);
    ASSERT_EQ(0, FptOpen(&h, "m.fpt", 0x500));
    EXPECT_EQ(kErrCorrupted, FptRead(h, 8, &text, 65535, nullptr));
    FptClose(h);
    EngineSetErrorLog(0, nullptr);
    EngineSetStatus(0);

    // Module and status of each line; the line numbers are the source's.
    std::string log;
    Bytes b = ReadBytes(dir_.File("memo.log"));
    std::string all(b.begin(), b.end());
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        std::string line = all.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // text mode on Windows
        // The module stands before the first tab and the status after the last. Whatever lies
        // between is dropped, so the expected text does not change when the engine's source lines
        // move.
        size_t first = line.find('\t'), last = line.rfind('\t');
        log += line.substr(0, first) + " " + line.substr(last + 1) + "\n";
        at = end + 1;
    }
    EXPECT_EQ(
        "C_WIN32/INITW32 -246\nC_ALL/TOPEN -246\nC_ALL/WOPEN -249\nC_ALL/TRGET -204\n"
        "C_ALL/WRGET -206\n",
        log);
}
