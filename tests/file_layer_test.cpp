/* File access layer: opening existing files only, short reads and their
 * count, positioning, size and end-of-file tests, byte swaps, and failures
 * injected through the file-call table. */
#include "engine.h"
#include "support.h"
#include "syscalls.h"

#include <string.h>

using namespace xbtest;

namespace {

class FileLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, EngineInit(255, 256));
        path_ = dir_.File("data.bin");
        Bytes b(140);
        for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)i;
        WriteBytes(path_, b);
    }
    void TearDown() override {
        g_file_syscalls = FileSyscallsDefault();
        EngineShutdown();
    }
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
    struct Case {
        uint32_t access, flags_before, flags_after;
    } cases[] = {
        {0x500, 0x20, 0x25}, {0x501, 0x4, 0x5}, {0x100, 0x4, 0x1}, {0x400, 0x1, 0x4},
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
    FileHandle f = 0;
    uint32_t flags = 0;
    EXPECT_EQ(kErrInvalidFilename, FileOpen(&f, "", 0x500, &flags));
    EXPECT_EQ(kErrNullParameter, FileOpen(nullptr, "x", 0x500, &flags));
    EXPECT_EQ(kErrNullParameter, FileOpen(&f, nullptr, 0x500, &flags));
    EXPECT_EQ(kErrNullParameter, FileOpen(&f, "x", 0x500, nullptr));
    std::string missing = dir_.File("missing.dbf");
    EXPECT_EQ(kErrCannotOpen, FileOpen(&f, missing.c_str(), 0x501, &flags));
    EXPECT_EQ(XB_INVALID_FILE, f);
    EXPECT_EQ(kErrCannotOpen, FileOpen(&f, missing.c_str(), 0x001, &flags));
    EXPECT_FALSE(FileExists(missing));
    EXPECT_EQ(kErrCannotOpen, FileOpen(&f, dir_.path().c_str(), 0x500, &flags));  // a directory
    EngineSetStatus(0);
}

TEST_F(FileLayer, ShortReadFailsWithTheCountThatArrived) {
    FileHandle f = Open();
    uint8_t buf[100];
    ASSERT_EQ(0, FileSeek(f, 100));
    EXPECT_EQ(kErrFileRead, FileRead(f, buf, 100));
    EXPECT_EQ(40, LastReadCount());
    EXPECT_EQ(100, buf[0]);
    EXPECT_EQ(139, buf[39]);
    EngineSetStatus(0);
    ASSERT_EQ(0, FileSeek(f, 0));
    EXPECT_EQ(0, FileReadLong(f, buf, 10));
    EXPECT_EQ(65535, LastReadCount());
    EXPECT_EQ(kErrNullParameter, FileRead(f, nullptr, 1));
    EngineSetStatus(0);
    FileClose(f);
}

TEST_F(FileLayer, SizeLeavesThePositionAndAtEndFollowsIt) {
    FileHandle f = Open();
    uint8_t buf[140];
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
    g_file_syscalls.set_file_pointer = [](HANDLE, LONG, PLONG, DWORD) WINAPI -> DWORD {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    };
    EXPECT_EQ(kErrFilePosition, FileSeek(f, 10));
    int32_t at_end = 0;
    EXPECT_LT(FileAtEnd(f, &at_end), 0);
    g_file_syscalls = FileSyscallsDefault();
    g_file_syscalls.get_file_size = [](HANDLE, LPDWORD) WINAPI -> DWORD {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    };
    int64_t size = -5;
    EXPECT_EQ(kErrReposition, FileSize(f, &size));
    EXPECT_EQ(-5, size);
    EXPECT_LT(FileAtEnd(f, &at_end), 0);
    // All ones in the low half is a size like any other when the system
    // reports no error.
    EngineSetStatus(0);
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
    EXPECT_EQ(kErrFileRead, FileReadAt(f, 130, buf, 20));  // cut short by the end
    EXPECT_EQ(10, LastReadCount());
    EXPECT_EQ(139, buf[9]);
    EngineSetStatus(0);
    EXPECT_EQ(kErrFileRead, FileReadAt(f, 140, buf, 1));  // at the end
    EXPECT_EQ(0, LastReadCount());
    EngineSetStatus(0);
    EXPECT_EQ(kErrFileRead, FileReadAt(f, 1LL << 33, buf, 1));  // far beyond it
    EngineSetStatus(0);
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
    EXPECT_EQ(kErrFileRead, FileReadAt(f, 136, buf, 8));
    EXPECT_EQ(4, LastReadCount());
    g_file_syscalls = FileSyscallsDefault();
    EngineSetStatus(0);
    FileClose(f);
}

TEST_F(FileLayer, InjectedReadFailureKeepsWhatArrived) {
    FileHandle f = Open();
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

TEST_F(FileLayer, CloseOfAClosedHandleIsInvalidHandle) {
    FileHandle f = Open();
    EXPECT_EQ(0, FileClose(f));
    EXPECT_EQ(kErrInvalidHandle, FileClose(f));
    EngineSetStatus(0);
}

TEST(ByteOrder, SwapsFourAndEightBytes) {
    uint8_t in[4] = {1, 2, 3, 4};
    uint32_t v;
    memcpy(&v, in, 4);
    uint32_t s = SwapBytes32(v);
    uint8_t out[4];
    memcpy(out, &s, 4);
    EXPECT_EQ(0, memcmp(out, "\x04\x03\x02\x01", 4));
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8];
    SwapBytes64(dst, src);
    EXPECT_EQ(0, memcmp(dst, "\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    SwapBytes64(src, src);  // in place
    EXPECT_EQ(0, memcmp(src, dst, 8));
}
