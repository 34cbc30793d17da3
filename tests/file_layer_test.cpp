/* File access layer: opening existing files only, short reads and their
 * count, positioning, size and end-of-file tests, byte swaps, and failures
 * injected through the file-call table. */
#include "dbf.h"
#include "dbf_writer.h"
#include "engine.h"
#include "memo.h"
#include "memo_writer.h"
#include "pcache.h"
#include "support.h"
#include "syscalls.h"

#include <string.h>

using namespace xbtest;

namespace {

// Fixture for tests on one small file of known content. Each test gets a running engine and a
// fresh 140-byte file in which the byte at offset n has the value n, so the first byte of a read
// tells where the read began.
class FileLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, EngineInit(255, 256));
        path_ = dir_.File("data.bin");
        // At 140 bytes the values stay below 256 and never wrap, so no two offsets hold the same
        // byte. Tests below count on the exact length, for instance 40 bytes left after offset
        // 100.
        Bytes b(140);
        for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)i;
        WriteBytes(path_, b);
    }
    void TearDown() override {
        // The call table is global. Putting it back here covers a test that an ASSERT ended while
        // a replacement was still installed, which would otherwise reach into the next test.
        g_file_syscalls = FileSyscallsDefault();
        EngineShutdown();
    }
    // Uses EXPECT because ASSERT macros can only return from void functions. After a failed open
    // the caller gets whatever the handle variable then holds.
    FileHandle Open() {
        FileHandle f = XB_INVALID_FILE;
        uint32_t flags = 0;
        EXPECT_EQ(0, FileOpen(&f, path_.c_str(), 0x500, &flags));
        return f;
    }
    ScratchDir dir_;
    std::string path_;
};

}  // namespace

TEST_F(FileLayer, OpenSetsStateFlagsFromTheAccessCode) {
    // Bits 0x1 and 0x4 of the flags follow bits 0x100 and 0x400 of the access code, and other bits
    // are kept. So 0x500 turns 0x20 into 0x25, while 0x100 turns 0x4 into 0x1: the old 0x4 is
    // cleared, not merged.
    struct Case {
        uint32_t access, flags_before, flags_after;
    } cases[] = {
        {0x500, 0x20, 0x25},
        {0x501, 0x4, 0x5},
        {0x100, 0x4, 0x1},
        {0x400, 0x1, 0x4},
    };
    for (const Case &c : cases) {
        FileHandle f = XB_INVALID_FILE;
        uint32_t flags = c.flags_before;
        // Read-write opens are asked of the system too; the file is ours.
        ASSERT_EQ(0, FileOpen(&f, path_.c_str(), c.access, &flags)) << c.access;
        EXPECT_EQ(c.flags_after, flags) << c.access;
        EXPECT_EQ(0, FileClose(f));
    }
}

TEST_F(FileLayer, RefusesEmptyNamesNullsAndMissingFilesWithoutCreatingThem) {
    // Starts at 0 rather than XB_INVALID_FILE so that the comparison further down can show that a
    // failed open stored the invalid value.
    FileHandle f = 0;
    uint32_t flags = 0;
    EXPECT_EQ(kErrInvalidFilename, FileOpen(&f, "", 0x500, &flags));
    EXPECT_EQ(kErrNullParameter, FileOpen(nullptr, "x", 0x500, &flags));
    EXPECT_EQ(kErrNullParameter, FileOpen(&f, nullptr, 0x500, &flags));
    EXPECT_EQ(kErrNullParameter, FileOpen(&f, "x", 0x500, nullptr));
    std::string missing = dir_.File("missing.dbf");
    EXPECT_EQ(kErrCannotOpen, FileOpen(&f, missing.c_str(), 0x501, &flags));
    EXPECT_EQ(XB_INVALID_FILE, f);
    // A second access code for the same missing name. The existence check that follows covers both
    // attempts.
    EXPECT_EQ(kErrCannotOpen, FileOpen(&f, missing.c_str(), 0x001, &flags));
    EXPECT_FALSE(FileExists(missing));
    EXPECT_EQ(kErrCannotOpen, FileOpen(&f, dir_.path().c_str(), 0x500, &flags));  // a directory
    // A failure leaves its code in the engine's status word, so it is cleared before the test
    // ends.
    EngineSetStatus(0);
}

TEST_F(FileLayer, ShortReadFailsWithTheCountThatArrived) {
    FileHandle f = Open();
    uint8_t buf[100];
    ASSERT_EQ(0, FileSeek(f, 100));
    // From offset 100 only 40 of the 100 bytes exist. The call fails, yet bytes 100 to 139 are in
    // the buffer and the count tells how many of them are valid.
    EXPECT_EQ(kErrFileRead, FileRead(f, buf, 100));
    EXPECT_EQ(40, LastReadCount());
    EXPECT_EQ(100, buf[0]);
    EXPECT_EQ(139, buf[39]);
    EngineSetStatus(0);
    ASSERT_EQ(0, FileSeek(f, 0));
    EXPECT_EQ(0, FileReadLong(f, buf, 10));
    // After a long read the count is not the length: 10 bytes were read and 65535 is reported.
    // Callers must go by the return value here.
    EXPECT_EQ(65535, LastReadCount());
    EXPECT_EQ(kErrNullParameter, FileRead(f, nullptr, 1));
    EngineSetStatus(0);
    FileClose(f);
}

TEST_F(FileLayer, SizeLeavesThePositionAndAtEndFollowsIt) {
    FileHandle f = Open();
    uint8_t buf[140];
    // Moves the position to 30, away from both ends, so that a size query that shifted it and
    // failed to put it back would show in FileTell.
    ASSERT_EQ(0, FileRead(f, buf, 30));
    int64_t size = 0, pos = 0;
    ASSERT_EQ(0, FileSize(f, &size));
    EXPECT_EQ(140, size);
    ASSERT_EQ(0, FileTell(f, &pos));
    EXPECT_EQ(30, pos);
    ASSERT_EQ(0, FileRead(f, buf, 1));
    EXPECT_EQ(30, buf[0]);  // the read continued where the previous one stopped
    int32_t at_end = -1;
    ASSERT_EQ(0, FileAtEnd(f, &at_end));
    EXPECT_EQ(0, at_end);
    // 30 + 1 + 109 = 140, so this read ends exactly at the end of the file without being short.
    ASSERT_EQ(0, FileRead(f, buf, 109));
    ASSERT_EQ(0, FileAtEnd(f, &at_end));
    EXPECT_EQ(1, at_end);
    EXPECT_EQ(kErrNullParameter, FileAtEnd(f, nullptr));
    EXPECT_EQ(kErrNullParameter, FileSize(f, nullptr));
    EXPECT_EQ(kErrNullParameter, FileTell(f, nullptr));
    EngineSetStatus(0);
    FileClose(f);
}

TEST_F(FileLayer, SeekFailuresAreStatuses) {
    FileHandle f = Open();
    EXPECT_EQ(kErrFilePosition, FileSeek(f, -1));
    EngineSetStatus(0);
    // A lambda without captures converts to the plain function pointer the table holds. It sets
    // the last error because INVALID_SET_FILE_POINTER alone can also be a valid low half of a
    // position.
    g_file_syscalls.set_file_pointer = [](HANDLE, LONG, PLONG, DWORD) WINAPI -> DWORD {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    };
    EXPECT_EQ(kErrFilePosition, FileSeek(f, 10));
    int32_t at_end = 0;
    // The answers are 0 and 1, so a negative result is what tells a failure from "not at the end".
    EXPECT_LT(FileAtEnd(f, &at_end), 0);
    // Positioning works again before the size call is replaced, so the failures below come from
    // the size call alone.
    g_file_syscalls = FileSyscallsDefault();
    g_file_syscalls.get_file_size = [](HANDLE, LPDWORD) WINAPI -> DWORD {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    };
    // A value no size can have, which shows that a failed FileSize leaves the caller's variable
    // untouched.
    int64_t size = -5;
    EXPECT_EQ(kErrReposition, FileSize(f, &size));
    EXPECT_EQ(-5, size);
    EXPECT_LT(FileAtEnd(f, &at_end), 0);
    // All ones in the low half is a size like any other when the system
    // reports no error.
    EngineSetStatus(0);
    // NO_ERROR has to be set explicitly, since the previous stub left ERROR_INVALID_HANDLE behind.
    // With a high half of 0 the size is 4294967295; a sign-extended low half would give -1
    // instead.
    g_file_syscalls.get_file_size = [](HANDLE, LPDWORD high) WINAPI -> DWORD {
        *high = 0;
        SetLastError(NO_ERROR);
        return INVALID_FILE_SIZE;
    };
    EXPECT_EQ(0, FileSize(f, &size));
    EXPECT_EQ(0xFFFFFFFFLL, size);
    g_file_syscalls = FileSyscallsDefault();
    EngineSetStatus(0);
    FileClose(f);
}

TEST_F(FileLayer, PositionedReadsGiveTheStatusesOfASeekAndARead) {
    FileHandle f = Open();
    uint8_t buf[100] = {};
    ASSERT_EQ(0, FileReadAt(f, 120, buf, 10));
    EXPECT_EQ(120, buf[0]);
    EXPECT_EQ(10, LastReadCount());
    // 130 + 20 passes the end at 140, so 10 bytes arrive and the last of them, buf[9], is 139.
    EXPECT_EQ(kErrFileRead, FileReadAt(f, 130, buf, 20));  // cut short by the end
    EXPECT_EQ(10, LastReadCount());
    EXPECT_EQ(139, buf[9]);
    EngineSetStatus(0);
    EXPECT_EQ(kErrFileRead, FileReadAt(f, 140, buf, 1));  // at the end
    EXPECT_EQ(0, LastReadCount());
    EngineSetStatus(0);
    // The low 32 bits of this offset are all zero. An offset cut to 32 bits would read byte 0 and
    // succeed, so the failure shows that the high half is used.
    EXPECT_EQ(kErrFileRead, FileReadAt(f, 1LL << 33, buf, 1));  // far beyond it
    EngineSetStatus(0);
    // A negative offset gives the status of a failed seek, not that of a failed read.
    EXPECT_EQ(kErrFilePosition, FileReadAt(f, -1, buf, 1));
    EXPECT_EQ(kErrNullParameter, FileReadAt(f, 0, nullptr, 1));
    EngineSetStatus(0);
    // A sequential read after a positioned one starts where it is put.
    ASSERT_EQ(0, FileSeek(f, 7));
    ASSERT_EQ(0, FileRead(f, buf, 1));
    EXPECT_EQ(7, buf[0]);
    FileClose(f);
}

TEST_F(FileLayer, ASystemThatTakesNoReadOffsetIsReadAfterPositioning) {
    FileHandle f = Open();
    // Refuses any read that carries its offset in an OVERLAPPED and passes plain reads to the
    // system. FileReadAt can then succeed only by setting the position first and reading without
    // one.
    g_file_syscalls.read_file = [](HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov) WINAPI -> BOOL {
        if (ov) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return ReadFile(h, buf, n, got, nullptr);
    };
    uint8_t buf[8] = {};
    ASSERT_EQ(0, FileReadAt(f, 50, buf, 8));
    EXPECT_EQ(50, buf[0]);
    EXPECT_EQ(57, buf[7]);
    // The short-read rule holds on this path too: 136 + 8 passes the end by 4, so 4 bytes arrive.
    EXPECT_EQ(kErrFileRead, FileReadAt(f, 136, buf, 8));
    EXPECT_EQ(4, LastReadCount());
    g_file_syscalls = FileSyscallsDefault();
    EngineSetStatus(0);
    FileClose(f);
}

TEST_F(FileLayer, InjectedReadFailureKeepsWhatArrived) {
    FileHandle f = Open();
    // Delivers three bytes and still reports failure, unlike the end of the file, where the system
    // call succeeds with fewer bytes. The count and the bytes must both survive the error.
    g_file_syscalls.read_file = [](HANDLE, LPVOID buf, DWORD, LPDWORD got, LPOVERLAPPED) WINAPI -> BOOL {
        memset(buf, 0xAB, 3);
        *got = 3;
        return FALSE;
    };
    uint8_t buf[8] = {};
    EXPECT_EQ(kErrFileRead, FileRead(f, buf, 8));
    EXPECT_EQ(3, LastReadCount());
    EXPECT_EQ(0xAB, buf[2]);
    g_file_syscalls = FileSyscallsDefault();
    EngineSetStatus(0);
    FileClose(f);
}

TEST_F(FileLayer, EveryCallSucceedsAndLeavesAPendingWarningAlone) {
    // Warning 212 as a field read leaves it, before the next file call.
    struct Case {
        const char *call;
        // Results of the position, size and end queries stay in locals of the lambdas. Only the
        // status is checked in the loop; the values are checked after it.
        int32_t (*run)(FileHandle f, uint8_t *buf);
        int first_byte;  // the first byte read, or -1 for calls that read nothing
    } cases[] = {
        {"FileSeek", [](FileHandle f, uint8_t *) { return FileSeek(f, 20); }, -1},
        {"FileTell",
         [](FileHandle f, uint8_t *) {
             int64_t p = -1;
             return FileTell(f, &p);
         },
         -1},
        {"FileSize",
         [](FileHandle f, uint8_t *) {
             int64_t s = -1;
             return FileSize(f, &s);
         },
         -1},
        {"FileAtEnd",
         [](FileHandle f, uint8_t *) {
             int32_t e = -1;
             return FileAtEnd(f, &e);
         },
         -1},
        {"FileRead", [](FileHandle f, uint8_t *b) { return FileRead(f, b, 8); }, 0},
        {"FileReadLong", [](FileHandle f, uint8_t *b) { return FileReadLong(f, b, 8); }, 0},
        {"FileReadAt", [](FileHandle f, uint8_t *b) { return FileReadAt(f, 60, b, 8); }, 60},
        {"FileReadLongAt", [](FileHandle f, uint8_t *b) { return FileReadLongAt(f, 70, b, 8); }, 70},
    };
    for (const Case &c : cases) {
        // Each case opens its own handle, so the sequential reads start at offset 0, as their
        // expected first byte requires.
        FileHandle f = XB_INVALID_FILE;
        uint32_t flags = 0;
        EngineSetStatus(kWarnFieldEmpty);
        ASSERT_EQ(0, FileOpen(&f, path_.c_str(), 0x500, &flags)) << c.call;
        EXPECT_EQ(kWarnFieldEmpty, EngineGetStatus()) << c.call;
        uint8_t buf[8];
        // 0xEE is 238, a value the file does not contain, so an untouched buffer cannot pass for
        // data read.
        memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(0, c.run(f, buf)) << c.call;
        EXPECT_EQ(kWarnFieldEmpty, EngineGetStatus()) << c.call;
        if (c.first_byte >= 0) {
            EXPECT_EQ(c.first_byte, buf[0]) << c.call;
            // Checks the far end of the eight bytes as well: a read at 60 must end with 67.
            EXPECT_EQ(c.first_byte + 7, buf[7]) << c.call;
        }
        EXPECT_EQ(0, FileClose(f)) << c.call;
        EXPECT_EQ(kWarnFieldEmpty, EngineGetStatus()) << c.call;
    }
    // The values come as they do with a clear word.
    FileHandle f = Open();
    EngineSetStatus(kWarnFieldEmpty);
    // One byte before the end, the last position at which FileAtEnd must still answer 0.
    ASSERT_EQ(0, FileSeek(f, 139));
    int64_t pos = 0, size = 0;
    int32_t at_end = -1;
    EXPECT_EQ(0, FileTell(f, &pos));
    EXPECT_EQ(139, pos);
    EXPECT_EQ(0, FileSize(f, &size));
    EXPECT_EQ(140, size);
    EXPECT_EQ(0, FileAtEnd(f, &at_end));
    EXPECT_EQ(0, at_end);
    // A failure still gives its own status, in the word as well.
    uint8_t buf[8];
    // Four of the eight bytes are missing, and the failure code replaces the pending warning in
    // the word.
    EXPECT_EQ(kErrFileRead, FileReadAt(f, 136, buf, 8));
    EXPECT_EQ(kErrFileRead, EngineGetStatus());
    EngineSetStatus(0);
    FileClose(f);
}

/* A warning left in the word by the previous step (a null field gives 212)
 * never stops the next read of a table, a memo file or an index. */
TEST_F(FileLayer, ReadsOfEveryKindSucceedWithAWarningPending) {
    DbfWriter table;
    table.Field("NAME", 'C', 6).Record({"ANNA"});
    const std::string dbf = dir_.File("t.dbf");
    table.Write(dbf);
    int32_t h = -1;
    uint8_t memo_flag = 0;
    ASSERT_EQ(0, DbfOpen(&h, dbf.c_str(), 0x501, &memo_flag));
    // The record count read again after another program appended.
    table.Record({"BERT"});
    // The file gains a second record while the handle is still open, so the count taken at opening
    // is out of date until it is refreshed.
    table.Write(dbf);
    // DbfRefreshCount and DbfSelected take no handle and work on the selected table, so the
    // selection has to come first.
    ASSERT_EQ(0, DbfSelect(h));
    EngineSetStatus(kWarnFieldEmpty);
    EXPECT_GE(DbfRefreshCount(), 0);
    EXPECT_EQ(2, DbfSelected()->record_count);
    EngineSetStatus(kWarnFieldEmpty);
    EXPECT_EQ(0, DbfReadRecord(h, 2));
    char name[8] = {};
    EXPECT_EQ(0, DbfGetField(h, 0, name));
    // The field is six wide, so the four letters come back with two trailing spaces.
    EXPECT_STREQ("BERT  ", name);
    EXPECT_EQ(0, DbfClose(h));

    Dbt3Writer dbt;
    const uint32_t block3 = dbt.Add(BytesOf("a dBASE III memo"));
    Dbt4Writer dbt4;
    // 70000 bytes do not fit a 16-bit count.
    const uint32_t block4 = dbt4.Add(Bytes(70000, 'L'));  // a long read
    FptWriter fpt;
    const uint32_t block_fpt = fpt.Add(BytesOf("a FoxPro memo"));
    WriteBytes(dir_.File("m3.dbt"), dbt.Build());
    WriteBytes(dir_.File("m4.dbt"), dbt4.Build());
    WriteBytes(dir_.File("m.fpt"), fpt.Build());
    struct Memo {
        const char *file;
        uint32_t access, block;
        std::string text;
    } memos[] = {
        {"m3.dbt", 0x501, block3, "a dBASE III memo"},
        {"m4.dbt", 0x502, block4, std::string(70000, 'L')},
        {"m.fpt", 0x500, block_fpt, "a FoxPro memo"},
    };
    for (const Memo &m : memos) {
        // The access code also picks the family of calls: 0x500 goes to the Fpt functions, the
        // other two to the Dbt functions.
        const bool is_fpt = m.access == 0x500;
        const std::string path = dir_.File(m.file);
        int32_t mh = -1;
        EngineSetStatus(kWarnFieldEmpty);
        ASSERT_EQ(0, is_fpt ? FptOpen(&mh, path.c_str(), m.access) : DbtOpen(&mh, path.c_str(), m.access))
            << m.file;
        // Set again so that the read meets a pending warning whatever the open did to the word.
        EngineSetStatus(kWarnFieldEmpty);
        char *text = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(0, is_fpt ? FptRead(mh, (int32_t)m.block, &text, 1 << 20, &length)
                            : DbtRead(mh, (int32_t)m.block, &text, &length))
            << m.file;
        // Builds the string from the reported length, not from a terminator, and turns a null
        // result into a readable mismatch instead of a crash.
        EXPECT_EQ(m.text, text ? std::string(text, length) : std::string("<null>")) << m.file;
        EngineFree(text);
        EXPECT_EQ(0, is_fpt ? FptClose(mh) : DbtClose(mh)) << m.file;
    }

    // An index page, through the page cache every index family reads by.
    FileHandle f = Open();
    PageCache cache = {};
    ASSERT_EQ(0, PageCacheInit(&cache, 20, 20, 2, 1));
    PageCacheSetBounds(&cache, 0, 140);
    EngineSetStatus(kWarnFieldEmpty);
    PageRef page = {};
    EXPECT_EQ(0, PageCacheFetch(&cache, f, 40, 0, &page));
    // Stops here if no page came back, since the next lines read through the pointer. Bytes 40 to
    // 59 show that a 20-byte page was taken from the requested offset.
    ASSERT_NE(nullptr, page.bytes);
    EXPECT_EQ(40, page.bytes[0]);
    EXPECT_EQ(59, page.bytes[19]);
    EXPECT_EQ(kWarnFieldEmpty, EngineGetStatus());
    PageCacheFree(&cache);
    EngineSetStatus(0);
    FileClose(f);
}

TEST_F(FileLayer, CloseOfAClosedHandleIsInvalidHandle) {
    FileHandle f = Open();
    EXPECT_EQ(0, FileClose(f));
    // No open may come between the two closes: Windows can hand out a closed handle's value again,
    // and this call would then close the new file.
    EXPECT_EQ(kErrInvalidHandle, FileClose(f));
    EngineSetStatus(0);
}

TEST(ByteOrder, SwapsFourAndEightBytes) {
    uint8_t in[4] = {1, 2, 3, 4};
    uint32_t v;
    // Copying through memcpy keeps the test independent of the machine's byte order: what is
    // checked is the order of the bytes in memory, not a number.
    memcpy(&v, in, 4);
    uint32_t s = SwapBytes32(v);
    uint8_t out[4];
    memcpy(out, &s, 4);
    EXPECT_EQ(0, memcmp(out, "\x04\x03\x02\x01", 4));
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8];
    SwapBytes64(dst, src);
    EXPECT_EQ(0, memcmp(dst, "\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    // With source and target the same, a plain forward copy would overwrite bytes 0 to 3 before
    // they were read. The result must equal that of the separate buffers above.
    SwapBytes64(src, src);  // in place
    EXPECT_EQ(0, memcmp(src, dst, 8));
}
