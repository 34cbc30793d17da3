/* Opening NTX files: the header checks in their order, the file-length
 * warning, the stored expression, the description record, the page buffers
 * and closing. */
#include "ntx_test_util.h"
#include "syscalls.h"

#include <string.h>

using namespace xbtest;

namespace {

class NtxOpenTest : public NtxFixture {
protected:
    void TearDown() override {
        g_file_syscalls = FileSyscallsDefault();
        NtxFixture::TearDown();
    }
};

Bytes Letters() {
    std::vector<NtxKey> keys;
    for (char c = 'A'; c <= 'Z'; ++c) keys.push_back({std::string(1, c), (uint32_t)(c - 'A' + 1)});
    return NtxWriteKeys(NtxHeaderFields(), keys, 4);
}

Bytes Set16(Bytes b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
    return b;
}

Bytes Set32(Bytes b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
    return b;
}

Bytes LongExpression(Bytes b) {
    memset(&b[22], 'X', 256);
    return b;
}

}  // namespace

TEST_F(NtxOpenTest, HeaderChecksRefuseInTheirOrder) {
    const Bytes good = Letters();
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t status;
    } cases[] = {
        {"key size 0", Set16(good, 14, 0), kErrKeyLength},
        {"key size 251", Set16(Set16(good, 14, 251), 12, 259), kErrKeyLength},
        {"key size negative", Set16(good, 14, 0xFFFF), kErrKeyLength},
        {"item size not key size + 8", Set16(good, 12, 19), kErrItemLength},
        {"key size checked before item size", Set16(Set16(good, 14, 0), 12, 3), kErrKeyLength},
        {"root at 0", Set32(good, 4, 0), kErrRootPage},
        {"root at 1000", Set32(good, 4, 1000), kErrRootPage},
        {"root at the file size", Set32(good, 4, (uint32_t)good.size()), kErrRootPage},
        {"root beyond the file", Set32(good, 4, 0x7FFFFC00), kErrRootPage},
        // Key size 10: a page holds 51 items with their offsets (1022
        // bytes), not 52; a tree needs at least 4 keys a page.
        {"maximum keys 52, more than a page holds", Set16(good, 18, 52), kErrMaxKeys},
        {"maximum keys 3", Set16(Set16(good, 18, 3), 20, 1), kErrMaxKeys},
        {"half 24 where 25 is required", Set16(good, 20, 24), kErrMinKeys},
        {"half 26 where 25 is required", Set16(good, 20, 26), kErrMinKeys},
        {"expression of 256 characters", LongExpression(good), kErrBadExpression},
        {"item size checked before the root", Set32(Set16(good, 12, 10), 4, 0), kErrItemLength},
        {"half checked before the expression", LongExpression(Set16(good, 20, 0)), kErrMinKeys},
        {"header shorter than 284 bytes", Bytes(good.begin(), good.begin() + 200), kErrFileRead},
    };
    for (const Case &c : cases) {
        int32_t status = 0;
        int32_t h = OpenBytes(c.bytes, &status);
        EXPECT_EQ(c.status, status) << c.name;
        EXPECT_EQ(c.status, EngineGetStatus()) << c.name;
        EXPECT_EQ(-1, h) << c.name;
        EXPECT_EQ(0, EngineOpenCount()) << c.name;
        EngineSetStatus(0);
    }
}

TEST_F(NtxOpenTest, KeySizesOpenWhileAPageHoldsFourKeys) {
    // Keys longer than 100 bytes (a real file has 102) up to the longest of
    // which a page holds 4; 195 bytes leave room for 2.
    struct Case {
        int key_size, max_keys;
        int32_t status;
    } cases[] = {{1, 90, 0},  {10, 50, 0}, {78, 10, 0},          {100, 8, 0},
                 {102, 8, 0}, {194, 4, 0}, {195, 2, kErrMaxKeys}};
    for (const Case &c : cases) {
        EXPECT_EQ(c.max_keys, NtxMaxKeys(c.key_size));
        NtxHeaderFields fields;
        fields.key_size = c.key_size;
        std::vector<NtxKey> keys;
        for (int i = 0; i < 20; ++i)
            keys.push_back({std::string(c.key_size - 1, 'K') + (char)('A' + i), (uint32_t)i + 1});
        int32_t status = 0;
        int32_t h = OpenBytes(NtxWriteKeys(fields, keys), &status);
        EXPECT_EQ(c.status, status) << c.key_size;
        if (status != 0) continue;
        NtxInfoRecord info = {};
        EXPECT_EQ(0, NtxInfo(h, &info));
        EXPECT_EQ(c.key_size, info.key_length);
        EXPECT_EQ(Expected(keys, c.key_size), WalkForward(h)) << c.key_size;
        EXPECT_EQ(Expected(keys, c.key_size), WalkBackward(path_)) << c.key_size;
        char key[kNtxMaxKeySize + 1];
        memcpy(key, keys[13].key.data(), keys[13].key.size() + 1);
        int32_t rec = 0;
        EXPECT_EQ(0, NtxKeySeek(h, key, &rec, kNtxSeekExact)) << c.key_size;
        EXPECT_EQ(14, rec) << c.key_size;
        EXPECT_EQ(0, NtxClose(h));
    }
}

TEST_F(NtxOpenTest, TheHeadersItemsPerPageHoldWhereSuchAPageFits) {
    // Key size 4: the formula gives 70 items a page; another writer fills
    // the page with 72 (2 + 73 offsets of 2 bytes + 73 items of 12 bytes
    // make 1024), and any writer may use fewer.
    struct Case {
        int max_keys;
        int32_t status;
    } cases[] = {{72, 0}, {70, 0}, {40, 0}, {73, kErrMaxKeys}};
    for (const Case &c : cases) {
        NtxHeaderFields fields;
        fields.key_size = 4;
        fields.max_keys = c.max_keys;
        // 42 full leaves below a root of 41 keys.
        std::vector<NtxKey> keys;
        const int count = 42 * (c.max_keys > 0 ? c.max_keys : 1) + 41;
        for (int i = 0; i < count; ++i) {
            char text[8];
            snprintf(text, sizeof text, "%04d", i);
            keys.push_back({text, (uint32_t)i + 1});
        }
        int32_t status = 0;
        int32_t h = OpenBytes(NtxWriteKeys(fields, keys), &status);
        EXPECT_EQ(c.status, status) << c.max_keys;
        if (status != 0) continue;
        const Bytes file = ReadBytes(path_);
        int fullest = 0;
        for (size_t page = 1024; page + 1024 <= file.size(); page += 1024)
            fullest = std::max(fullest, (int)GetLE16(file.data() + page));
        EXPECT_EQ(c.max_keys, fullest);
        EXPECT_EQ(Expected(keys, 4), WalkForward(h)) << c.max_keys;
        EXPECT_EQ(Expected(keys, 4), WalkBackward(path_)) << c.max_keys;
        for (int i : {0, c.max_keys - 1, c.max_keys, count / 2, count - 1}) {
            char key[8];
            memcpy(key, keys[(size_t)i].key.c_str(), 5);
            int32_t rec = 0;
            EXPECT_EQ(0, NtxKeySeek(h, key, &rec, kNtxSeekExact)) << c.max_keys << " " << i;
            EXPECT_EQ(i + 1, rec) << c.max_keys << " " << i;
        }
        EXPECT_EQ(0, NtxClose(h));
    }
}

TEST_F(NtxOpenTest, AccessCodesAndMissingFiles) {
    std::string path = dir_.File("a.ntx");
    WriteBytes(path, Letters());
    struct Case {
        uint32_t access;
        int32_t status;
    } cases[] = {{1280, 0},
                 {1285, 0},
                 {1286, 0},
                 {0x100, 0},
                 {1281, kErrInvalidVersion},
                 {1287, kErrInvalidVersion},
                 {0x4FF, kErrInvalidVersion},
                 {0x580, kErrInvalidVersion}};
    for (const Case &c : cases) {
        int32_t h = -5;
        EXPECT_EQ(c.status, NtxOpen(&h, path.c_str(), c.access)) << c.access;
        if (c.status == 0) EXPECT_EQ(0, NtxClose(h));
        else
            EXPECT_EQ(-1, h);
        EXPECT_EQ(0, EngineOpenCount());
        EngineSetStatus(0);
    }
    int32_t h = -5;
    EXPECT_EQ(kErrCannotOpen, NtxOpen(&h, dir_.File("missing.ntx").c_str(), 1280));
    EXPECT_EQ(-1, h);
    EXPECT_EQ(kErrNullParameter, NtxOpen(nullptr, path.c_str(), 1280));
    EXPECT_EQ(kErrNullParameter, NtxOpen(&h, nullptr, 1280));
}

TEST_F(NtxOpenTest, FileLengthOffAPageGivesAWarningAndStaysOpen) {
    // Root at 2048 in a file cut to 3000 bytes.
    NtxPageLayout root;
    root.entries.push_back({0, 1, "A"});
    Bytes b = NtxWritePages(NtxHeaderFields(), {NtxPageLayout(), root}, 2);
    b.resize(3000);
    int32_t status = 0;
    int32_t h = OpenBytes(b, &status);
    EXPECT_EQ(kWarnFileLength, status);
    ASSERT_GE(h, 0);
    // The root page itself is cut short: reading it fails.
    char key[16];
    int32_t rec = 0;
    EXPECT_EQ(kErrFileRead, NtxKeyFirst(h, key, &rec));
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxOpenTest, DescribesTheFileAndItsStoredExpression) {
    struct Case {
        const char *written;
        bool unique, descending;
        const char *stored;
        uint32_t flags;
    } cases[] = {
        {"lastname + firstname", false, false, "LASTNAME+FIRSTNAME", 0},
        {" descend( name ) ", false, false, "DESCEND(NAME)", kNtxDescending},
        {"name", true, true, "NAME", kNtxUnique | kNtxDescending},
        {"name+\"a b\"", true, false, "NAME+\"AB\"", kNtxUnique},
        {"ntx_char->v1", false, false, "NTX_CHAR->V1", 0},
    };
    for (const Case &c : cases) {
        NtxHeaderFields fields;
        fields.key_size = 12;
        fields.decimals = 3;
        fields.expression = c.written;
        fields.unique = c.unique;
        fields.descending = c.descending;
        int32_t h = OpenBytes(NtxWriteKeys(fields, {{"A", 1}}));
        NtxInfoRecord info;
        memset(&info, 0x55, sizeof info);
        info.access = 0xF0 | 4;
        ASSERT_EQ(0, NtxInfo(h, &info));
        EXPECT_EQ(path_, info.file_name);
        EXPECT_EQ(0xF3u, info.access);
        EXPECT_EQ(12, info.key_length);
        EXPECT_EQ('?', info.key_type);
        EXPECT_EQ(c.flags, info.flags) << c.written;
        EXPECT_EQ(3, info.decimals);
        EXPECT_EQ(0, info.header_lock);
        EXPECT_EQ((int32_t)strlen(c.stored), info.expression_length);
        EXPECT_STREQ(c.stored, info.expression);
        char expression[300];
        memset(expression, 'x', sizeof expression);
        EXPECT_EQ(0, NtxKeyExpression(h, expression));
        EXPECT_STREQ(c.stored, expression);
        EXPECT_EQ(0, NtxClose(h));
    }
}

TEST_F(NtxOpenTest, LongExpressionFillsTheDescriptionWithoutTerminator) {
    NtxHeaderFields fields;
    fields.expression = std::string(150, 'a');
    int32_t h = OpenBytes(NtxWriteKeys(fields, {{"A", 1}}));
    NtxInfoRecord info;
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(0, NtxInfo(h, &info));
    EXPECT_EQ(150, info.expression_length);
    EXPECT_EQ(std::string(100, 'A'), std::string(info.expression, 100));
    char expression[300];
    EXPECT_EQ(0, NtxKeyExpression(h, expression));
    EXPECT_EQ(std::string(150, 'A'), expression);
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxOpenTest, PageBuffersGrowAndShrinkWhileSearchesGoOn) {
    std::vector<NtxKey> keys;
    for (int i = 0; i < 200; ++i) keys.push_back({std::to_string(1000 + i), (uint32_t)i + 1});
    int32_t h = OpenBytes(NtxWriteKeys(NtxHeaderFields(), keys, 4));
    KeyList expected = Expected(keys, 10);
    uint16_t count = 0;
    EXPECT_EQ(0, NtxSetBuffers(h, &count, 1));
    EXPECT_EQ(10, count);
    EXPECT_EQ(expected, WalkForward(h));
    struct Case {
        uint16_t count;
        int32_t mode, status;
        uint16_t after;
    } cases[] = {{4, 0, 0, 4},  {4, 0, 0, 4},   {2, 0, kErrInvalidCommand, 4},
                 {3, 0, 0, 3},  {25, 0, 0, 25}, {0, 2, kErrInvalidCommand, 25},
                 {10, 0, 0, 10}};
    for (const Case &c : cases) {
        count = c.count;
        EXPECT_EQ(c.status, NtxSetBuffers(h, &count, c.mode)) << c.count;
        EngineSetStatus(0);
        uint16_t now = 0;
        EXPECT_EQ(0, NtxSetBuffers(h, &now, 1));
        EXPECT_EQ(c.after, now) << c.count;
        EXPECT_EQ(expected, WalkForward(h)) << c.count;
    }
    EXPECT_EQ(kErrNullParameter, NtxSetBuffers(h, nullptr, 1));
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxOpenTest, AFailedPageReadLeavesNoPageBehind) {
    int32_t h = OpenBytes(Letters());
    char key[16];
    int32_t rec = 0;
    // The read fails after filling the buffer with rubbish.
    g_file_syscalls.read_file = [](HANDLE, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED) WINAPI -> BOOL {
        memset(buf, 0x01, n);
        *got = 0;
        return FALSE;
    };
    EXPECT_EQ(kErrFileRead, NtxKeyFirst(h, key, &rec));
    g_file_syscalls = FileSyscallsDefault();
    EngineSetStatus(0);
    EXPECT_EQ(0, NtxKeyFirst(h, key, &rec));
    EXPECT_EQ(1, rec);
    EXPECT_EQ(Expected({{"A", 1}}, 10)[0].first, key);
    EXPECT_EQ(0, NtxClose(h));
}

TEST_F(NtxOpenTest, HandlesOfOtherKindsAndClosedFilesAreRefused) {
    int32_t other = -1;
    void *record = nullptr;
    ASSERT_EQ(0, EngineAllocHandle(&other, kSlotDbf, &record, 16));
    int32_t h = OpenBytes(Letters());
    ASSERT_EQ(0, NtxClose(h));
    NtxInfoRecord info;
    char buffer[300];
    uint16_t count = 4;
    for (int32_t bad : {other, h, -1, 250}) {
        EXPECT_EQ(kErrInvalidHandle, NtxInfo(bad, &info)) << bad;
        EXPECT_EQ(kErrInvalidHandle, NtxKeyExpression(bad, buffer)) << bad;
        EXPECT_EQ(kErrInvalidHandle, NtxSetBuffers(bad, &count, 0)) << bad;
        EXPECT_EQ(kErrInvalidHandle, NtxClose(bad)) << bad;
    }
    EXPECT_EQ(kErrNullParameter, NtxInfo(h, nullptr));
    EXPECT_EQ(kErrNullParameter, NtxKeyExpression(h, nullptr));
    EngineFreeHandle(other);
}
