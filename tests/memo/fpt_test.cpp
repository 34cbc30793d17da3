/* FoxPro memo files (FPT): header checks at open, memos of any bytes with
 * their big-endian lengths, the maximum length, block numbers checked
 * against the next free block (re-read on shared files), damaged lengths. */
#include "engine.h"
#include "memo.h"
#include "memo_writer.h"
#include "support.h"

#include <string.h>

#include <fstream>
#include <string>

using namespace xbtest;

namespace {

// The helpers here compare bytes rather than strings, because these memos may hold any value, zero
// included. The engine is started and shut down around each test.
class Fpt : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }
    std::string Write(const Bytes &bytes, const std::string &name = "m.fpt") {
        std::string path = dir_.File(name);
        WriteBytes(path, bytes);
        return path;
    }
    int32_t Open(const std::string &path, uint32_t access = 0x500) {
        int32_t h = -1;
        EXPECT_EQ(0, FptOpen(&h, path.c_str(), access)) << path;
        return h;
    }
    // A memo longer than max_length is cut to it, not refused, so tests with larger memos must
    // pass a higher limit to see them whole.
    Bytes Read(int32_t h, int32_t block, int32_t max_length = 65535) {
        char *data = nullptr;
        uint32_t length = 0xFFFFFFFF;
        EXPECT_EQ(0, FptRead(h, block, &data, max_length, &length)) << "block " << block;
        if (!data) return BytesOf("<null>");
        // The zero byte comes in addition to the length, so the buffer has room for length + 1
        // bytes.
        EXPECT_EQ(0, data[length]) << "zero byte after the delivered bytes";
        Bytes b(data, data + length);
        EngineFree(data);
        return b;
    }
    void ExpectReadFails(int32_t h, int32_t block, int32_t status) {
        // Starts as a non-null pointer so that the null check below proves the read cleared it.
        char *data = (char *)"x";
        uint32_t length = 77;
        EXPECT_EQ(status, FptRead(h, block, &data, 65535, &length)) << "block " << block;
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(0u, length);
        EXPECT_EQ(status, EngineGetStatus());
        EngineSetStatus(0);
    }
    ScratchDir dir_;
};

// Every full run of 256 bytes contains each byte value once, because 7 is odd. The i / 256 term
// shifts each run by one: byte 0 is 0, but byte 256 is 1. Data taken from the wrong run therefore
// does not match. A shorter pattern is a prefix of a longer one.
Bytes Pattern(size_t count) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) b[i] = (uint8_t)(i * 7 + i / 256);
    return b;
}

}  // namespace

TEST_F(Fpt, OpenChecksAccessCodeSizeAndBlockSize) {
    FptWriter w(64);
    w.Add(BytesOf("x"));
    Bytes good = w.Build();
    // Copies the valid file and replaces only bytes 4 to 7, high byte first: 32768 becomes 00 00
    // 80 00.
    auto with_block_size = [&](uint32_t size) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[4 + i] = (uint8_t)(size >> (24 - 8 * i));
        return b;
    };
    Bytes short_file = good;
    // One byte less than the 512-byte header, the longest file that is still too short.
    short_file.resize(511);
    // Only codes 0, 4 and 8 are accepted here. In 0x00010040 the low half is 64, a valid size, so
    // a check of bytes 6 and 7 alone would let it through.
    struct Case {
        Bytes file;
        uint32_t access;
        int32_t status;
    } cases[] = {
        {good, 0x500, 0},
        {good, 0x504, 0},
        {good, 0x508, 0},
        {good, 0x501, kErrInvalidVersion},
        {good, 0x502, kErrInvalidVersion},
        {good, 0x5FC, kErrInvalidVersion},  // -4 as a signed byte
        {good, 0x588, kErrInvalidVersion},
        {short_file, 0x500, kErrNotDbt},
        {with_block_size(1), 0x500, 0},
        {with_block_size(32), 0x500, 0},
        {with_block_size(32768), 0x500, 0},
        {with_block_size(32769), 0x500, kErrPageSize},
        {with_block_size(0x00010040), 0x500, kErrPageSize},  // bytes 4-5 not zero
        {with_block_size(0), 0x500, kErrPageSize},
        {with_block_size(0xFFFFFFC0), 0x500, kErrPageSize},  // negative
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own file name; n is already incremented when the messages print the
        // case, hence n - 1.
        std::string path = Write(c.file, "f" + std::to_string(n++) + ".fpt");
        int32_t h = 99;
        EXPECT_EQ(c.status, FptOpen(&h, path.c_str(), c.access)) << "case " << n - 1;
        EXPECT_EQ(c.status, EngineGetStatus());
        if (c.status == 0) {
            FptFile *fpt = (FptFile *)EngineSlotRecord(h, kSlotFpt);
            ASSERT_NE(nullptr, fpt);
            // Both record fields are compared with the big-endian values in the file itself: the
            // next free block in bytes 0 to 3 and the block size in bytes 4 to 7.
            EXPECT_EQ((int32_t)GetBE32(&c.file[4]), fpt->block_size);
            EXPECT_EQ((int32_t)GetBE32(&c.file[0]), fpt->next_free_block);
            EXPECT_EQ(0, FptClose(h));
        } else {
            EXPECT_EQ(-1, h) << "case " << n - 1;
        }
        EXPECT_EQ(0, EngineOpenCount());
        EngineSetStatus(0);
    }
}

/* Memos are found at block number times block size for every size Visual
 * FoxPro writes, down to 1 (SET BLOCKSIZE TO 0), where block numbers are
 * byte offsets. */
TEST_F(Fpt, MemosOfEveryBlockSizeAreRead) {
    for (uint32_t size : {1u, 10u, 32u, 33u, 512u, 32768u}) {
        SCOPED_TRACE(size);
        FptWriter w(size);
        const uint32_t first = w.Add(BytesOf("first memo"));
        // 100 bytes span several of the small blocks, so the third memo is found only if block
        // numbers are multiplied by the right size.
        const uint32_t second = w.Add(BytesOf(std::string(100, 'z')));
        const uint32_t third = w.Add(BytesOf("x"));
        // The header takes the first 512 bytes whatever the block size.
        EXPECT_EQ(size >= 512 ? 1u : (512 + size - 1) / size, first);
        const int32_t h = Open(Write(w.Build(), "b" + std::to_string(size) + ".fpt"));
        // Open only records a failure, so this stops the test before it reads through an invalid
        // handle.
        ASSERT_GE(h, 0);
        const std::pair<uint32_t, std::string> memos[] = {{first, "first memo"},
                                                          {second, std::string(100, 'z')},
                                                          {third, "x"}};
        for (const auto &m : memos) {
            char *data = nullptr;
            uint32_t length = 0;
            ASSERT_EQ(0, FptRead(h, (int32_t)m.first, &data, 65535, &length));
            EXPECT_EQ(m.second, std::string(data, length));
            EngineFree(data);
        }
        EXPECT_EQ(0, FptClose(h));
    }
}

// A plain TEST without the fixture, so it starts and shuts down the engine itself.
TEST(FptReal, VisualFoxProMemosOfBlockSizeOne) {
    XB_REAL_FIXTURE(dir, "/vfp9-bs1/");
    ASSERT_EQ(0, EngineInit(255, 256));
    int32_t h = -1;
    ASSERT_EQ(0, FptOpen(&h, (dir + "BS1.FPT").c_str(), 0x500));
    bool found = false;
    // The block number is taken from the table's memo field in record 1, not assumed here.
    for (const MemoFieldRef &r : ReadMemoRefs(dir + "BS1.DBF")) {
        if (r.record != 1) continue;
        char *data = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(0, FptRead(h, r.block, &data, 65535, &length));
        EXPECT_EQ("Some notes here\r\n", std::string(data, length));
        EngineFree(data);
        found = true;
    }
    // Without this check the test would pass when the table yields no reference for record 1.
    EXPECT_TRUE(found);
    EXPECT_EQ(0, FptClose(h));
    EngineShutdown();
}


TEST_F(Fpt, MemosComeBackByteForByteUpToTheMaximumLength) {
    FptWriter w(64);
    uint32_t empty = w.Add(Bytes());
    Bytes text = BytesOf("Caf\x82 \x8d\nline\t2\r\n");
    uint32_t text_block = w.Add(text);
    Bytes binary = Pattern(1000);  // zero bytes and 0x1A included; crosses 16 blocks
    // The memo is stored with the picture type instead of text, and its bytes must come back just
    // the same.
    uint32_t binary_block = w.Add(binary, FptWriter::kPicture);
    Bytes big = Pattern(100000);
    uint32_t big_block = w.Add(big);
    int32_t h = Open(Write(w.Build()));

    EXPECT_EQ(8u, empty);  // after the 512-byte header
    EXPECT_EQ(Bytes(), Read(h, (int32_t)empty));
    EXPECT_EQ(text, Read(h, (int32_t)text_block));
    EXPECT_EQ(binary, Read(h, (int32_t)binary_block));
    // The default maximum of 65,535 cuts the 100,000 bytes; the next read raises the limit and
    // gets them all.
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 65535), Read(h, (int32_t)big_block));
    EXPECT_EQ(big, Read(h, (int32_t)big_block, 200000));
    EXPECT_EQ(Bytes(text.begin(), text.begin() + 4), Read(h, (int32_t)text_block, 4));
    EXPECT_EQ(Bytes(), Read(h, (int32_t)text_block, 0));
    EXPECT_EQ(Bytes(), Read(h, (int32_t)text_block, -5)) << "a negative maximum takes nothing";
    FptClose(h);
}

TEST_F(Fpt, BlockNumbersMustLieBelowTheNextFreeBlock) {
    FptWriter w(512);
    w.Add(BytesOf("one"));
    w.Add(BytesOf("two"));
    w.Add(BytesOf("three"));
    // The third memo is in the file, yet block 3 is refused: the header's next free block sets the
    // limit, not the file size.
    w.SetNextFree(3);  // the header admits blocks 1 and 2 only
    int32_t h = Open(Write(w.Build()));
    for (int32_t block : {0, -1, -2147483647 - 1, 3, 4, 2147483647}) ExpectReadFails(h, block, kErrReposition);
    EXPECT_EQ(BytesOf("two"), Read(h, 2));
    FptClose(h);
}

TEST_F(Fpt, DamagedLengthsAreRefused) {
    // The top-bit cases report corruption even with nothing stored, so the length is checked
    // before any data is read. 70,000 is cut to 65,535 first, and with 65,534 bytes stored the
    // read still lacks one.
    struct Case {
        uint32_t length_field;
        size_t stored;
        int32_t status;
    } cases[] = {
        {0x80000000u, 10, kErrCorrupted},  // top bit: no memo, and no negative count
        {0xFFFFFFFFu, 10, kErrCorrupted}, {0x80000001u, 0, kErrCorrupted},
        {100, 99, kErrFileRead},         // the file ends inside the data
        {0x7FFFFFFF, 10, kErrFileRead},  // cut to 65535, still beyond the end
        {70000, 65534, kErrFileRead},
    };
    for (const Case &c : cases) {
        FptWriter w(64);
        w.Add(BytesOf("good"));
        // Padding is off, since filler after the data could make up for the missing bytes.
        uint32_t block = w.AddRaw(c.length_field, Pattern(c.stored), FptWriter::kText, false);
        int32_t h = Open(Write(w.Build()));
        ExpectReadFails(h, (int32_t)block, c.status);
        EXPECT_EQ(BytesOf("good"), Read(h, 8));
        FptClose(h);
    }
    // Cut to the maximum, a memo whose data the file holds up to that point
    // reads although its length claims more.
    FptWriter w(64);
    // One byte more than in the last case above is enough, because only the 65,535 bytes after the
    // cut are needed.
    uint32_t block = w.AddRaw(70000, Pattern(65535), FptWriter::kText, false);
    int32_t h = Open(Write(w.Build()));
    EXPECT_EQ(Pattern(65535), Read(h, (int32_t)block));
    FptClose(h);
}

TEST_F(Fpt, SharedFilesRereadTheNextFreeBlockBeforeEachRead) {
    FptWriter w(64);
    w.Add(BytesOf("first"));
    Bytes before = w.Build();
    // The writer goes on after Build, so the second image holds the first memo at the same block
    // and a higher next free block.
    uint32_t second = w.Add(BytesOf("second, written later"));
    Bytes after = w.Build();
    std::string path = Write(before);
    int32_t shared = Open(path, 0x500);
    // This refusal comes first to show that the same handle, without a reopen, accepts the block
    // once the header has changed.
    ExpectReadFails(shared, (int32_t)second, kErrReposition);
    WriteBytes(path, after);  // the other program appends and updates the header
    EXPECT_EQ(BytesOf("second, written later"), Read(shared, (int32_t)second));

    // Opened without sharing, the header of the open stands. (Where the
    // system enforces the share mode, nothing else can change the file.)
    std::string own = Write(before, "own.fpt");
    int32_t exclusive = Open(own, 0x100);
    {
        // The inner scope closes the stream, which puts the new contents on disk before the reads
        // below.
        std::ofstream out(own, std::ios::binary | std::ios::trunc);
        if (out) out.write((const char *)after.data(), (std::streamsize)after.size());
    }
    // Holds whether or not the rewrite succeeded, as the limit remembered from the open still
    // excludes this block.
    ExpectReadFails(exclusive, (int32_t)second, kErrReposition);
    EXPECT_EQ(BytesOf("first"), Read(exclusive, 8));
    FptClose(shared);
    FptClose(exclusive);
}
