/* Engine runtime: start-up, handle slots, shutdown through the registered
 * close operations, the error log, memory and the version text. */
#include "dbf.h"
#include "dbf_writer.h"
#include "mdx/dbase_index_fixture.h"
#include "engine.h"
#include "mdx.h"
#include "mdx_writer.h"
#include "memo.h"
#include "memo_writer.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "support.h"
#include "syscalls.h"

#include <string.h>

#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

// Supplies a record size for slots taken without a real file; nothing reads its value.
struct Dummy {
    int value;
};

// Handles seen by the two closers below, in call order. They append to it, so a case that compares
// it has to clear it first.
std::vector<int32_t> g_closed;
int32_t CloseOk(int32_t h) {
    g_closed.push_back(h);
    EngineFreeHandle(h);
    return 0;
}
// Records the handle but leaves its slot taken, so shutdown has to get past both the error and the
// occupied slot.
int32_t CloseFails(int32_t h) {
    g_closed.push_back(h);
    return EngineSetStatus(kErrCloseFailure);
}

// Drops the engine's result and hands back the handle. Starting from -5 keeps a call that wrote
// nothing apart from a refusal, which writes -1.
int32_t Take(int32_t kind) {
    int32_t h = -5;
    void *rec = nullptr;
    EngineAllocHandle(&h, kind, &rec, sizeof(Dummy));
    return h;
}

/* The log is a text file: lines end in CR LF on Windows. */
std::string LogText(const std::string &path) {
    std::string text;
    for (uint8_t b : ReadBytes(path))
        if (b != '\r') text += (char)b;
    return text;
}

class EngineRuntime : public ::testing::Test {
protected:
    // A failed ASSERT here makes googletest skip the test body, so no test runs against a missing
    // handle table.
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }
};

}  // namespace

TEST_F(EngineRuntime, GivesTwoHundredFiftySlotsAndRefusesTheNext) {
    // Five of the 255 handles asked for are held back: 255 - 5 = 250, just as 10 gives 5 in the
    // options test below.
    EXPECT_EQ(250, EngineSlotCount());
    for (int i = 0; i < 250; ++i) ASSERT_EQ(i, Take(kSlotDbf));
    // Any value but -1 will do: it shows that the refused call itself overwrites the handle.
    int32_t h = 7;
    void *rec = nullptr;
    EXPECT_EQ(kErrNoHandles, EngineAllocHandle(&h, kSlotDbf, &rec, 8));
    EXPECT_EQ(-1, h);
    EXPECT_EQ(250, EngineOpenCount());
}

TEST_F(EngineRuntime, ReusesTheLowestFreeSlot) {
    EXPECT_EQ(0, Take(kSlotDbf));
    EXPECT_EQ(1, Take(kSlotDbf));
    EXPECT_EQ(2, Take(kSlotDbf));
    // With 0, 1 and 2 taken, freeing the middle one makes 1 the lowest gap. The next handle must
    // be 1 and not 3, and the slot must take on the new kind.
    EngineFreeHandle(1);
    EXPECT_EQ(1, Take(kSlotMdx));
    EXPECT_EQ(kSlotMdx, EngineSlotKindOf(1));
}

TEST_F(EngineRuntime, RefusesBadKindsAndNullArguments) {
    int32_t h = 3;
    void *rec = nullptr;
    EXPECT_EQ(kErrUnknownSwitch, EngineAllocHandle(&h, 0, &rec, 8));
    EXPECT_EQ(kErrUnknownSwitch, EngineAllocHandle(&h, 9, &rec, 8));
    // A refused kind must not use up a slot.
    EXPECT_EQ(0, EngineOpenCount());
    EXPECT_EQ(kErrNullParameter, EngineAllocHandle(nullptr, 1, &rec, 8));
    EXPECT_EQ(kErrNullParameter, EngineAllocHandle(&h, 1, nullptr, 8));
}

TEST_F(EngineRuntime, RecordsAreZeroFilledAndCheckedByKind) {
    int32_t h = -1;
    void *rec = nullptr;
    ASSERT_EQ(0, EngineAllocHandle(&h, kSlotNtx, &rec, 64));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(0, ((uint8_t *)rec)[i]);
    EXPECT_EQ(rec, EngineSlotRecord(h, kSlotNtx));
    // A handle of the wrong kind gives null instead of another kind's record.
    EXPECT_EQ(nullptr, EngineSlotRecord(h, kSlotDbf));
    EXPECT_EQ(nullptr, EngineSlotRecord(-1, kSlotNtx));
    // Slots run from 0 to 249, so 250 is the first handle past the end.
    EXPECT_EQ(nullptr, EngineSlotRecord(250, kSlotNtx));
}

namespace {

int g_system_closes = 0;

BOOL WINAPI CountingClose(HANDLE h) {
    ++g_system_closes;
    // Goes to the default table, not g_file_syscalls: while the hook is installed that entry is
    // this very function, and the call would never end.
    return FileSyscallsDefault().close_handle(h);
}

}  // namespace

/* EngineShutdown closes every file still open, each through the close
 * operation of its kind (so each system handle once), gives 0 even when a
 * close fails, and leaves no handle table. */
TEST_F(EngineRuntime, ShutdownClosesWhatIsLeftOpenThroughEachKindsCloser) {
    ScratchDir dir;
    // Returns the path so that a file can be written and opened in one expression. The temporary
    // string lives until that full expression ends, which keeps the c_str() pointer valid during
    // the open.
    auto write = [&dir](const char *name, const Bytes &bytes) {
        WriteBytes(dir.File(name), bytes);
        return dir.File(name);
    };
    Dbt3Writer dbt;
    dbt.Add(BytesOf("a"));
    FptWriter fpt;
    fpt.Add(BytesOf("a"));
    std::vector<NtxKey> letters;
    // Twenty-six keys with their record numbers, A as 1, C as 3, Z as 26.
    for (char c = 'A'; c <= 'Z'; ++c) letters.push_back({std::string(1, c), (uint32_t)(c - 'A' + 1)});
    NdxContents ndx;
    ndx.entries = CharEntries({"A", "B"}, 10);
    MdxContents mdx;
    MdxTagContents tag;
    tag.name = "NAME";
    tag.entries = CharEntries({"A", "B", "C"}, 10);
    mdx.tags.push_back(tag);
    DbfWriter table;
    table.Field("NAME", 'C', 10).Record({"A"});

    struct Case {
        const char *what;
        std::function<void()> open;
        // A negative count skips this check.
        int32_t open_count;           // what EngineOpenCount gives before the shutdown
        int system_closes;            // file handles the shutdown gives back to the system
        // An empty list means that g_closed is not compared.
        std::vector<int32_t> closed;  // handles the test's own closers see, in order
    } cases[] = {
        {"two DBT files and an FPT file",
         [&] {
             // Each open overwrites h, so the test itself could no longer close the earlier files;
             // shutdown has to find them through the slots.
             int32_t h = -1;
             EXPECT_EQ(0, DbtOpen(&h, write("a.dbt", dbt.Build()).c_str(), 0x501));
             EXPECT_EQ(0, DbtOpen(&h, write("b.dbt", dbt.Build()).c_str(), 0x501));
             EXPECT_EQ(0, FptOpen(&h, write("c.fpt", fpt.Build()).c_str(), 0x500));
         },
         3,
         3,
         {}},
        {"two NTX files",
         [&] {
             int32_t h = -1;
             EXPECT_EQ(0, NtxOpen(&h, write("a.ntx", NtxWriteKeys(NtxHeaderFields(), letters, 4)).c_str(), 0x500));
             EXPECT_EQ(0, NtxOpen(&h, write("b.ntx", NtxWriteKeys(NtxHeaderFields(), letters, 4)).c_str(), 0x500));
         },
         2,
         2,
         {}},
        {"an NDX file and an MDX file with a tag open",
         [&] {
             int32_t h = -1, t = -1;
             EXPECT_EQ(0, NdxOpen(&h, write("T.NDX", BuildNdx(ndx).bytes).c_str(), 0x500));
             EXPECT_EQ(0, MdxOpen(&h, write("T.MDX", BuildMdx(mdx).bytes).c_str(), 0x500));
             // The open tag adds neither to the open count nor to the system closes: both stay at
             // 2, one for each file.
             EXPECT_EQ(0, MdxTagOpenByNumber(&t, h, 1));
         },
         2,
         2,
         {}},
        {"a table, its memo file and an index",
         [&] {
             int32_t h = -1;
             uint8_t memo = 0;
             EXPECT_EQ(0, DbfOpen(&h, write("t.dbf", table.Build()).c_str(), 0x501, &memo));
             EXPECT_EQ(0, DbtOpen(&h, write("t.dbt", dbt.Build()).c_str(), 0x501));
             EXPECT_EQ(0, NtxOpen(&h, write("t.ntx", NtxWriteKeys(NtxHeaderFields(), letters, 4)).c_str(), 0x500));
         },
         3,
         3,
         {}},
        // Last: the closers it registers stand in for the real ones until
        // the next open of each kind registers its own again.
        {"handles of three kinds, one whose close fails",
         [] {
             // The engine was just started, so the three handles are 0, 1 and 2. Finding 2 in the
             // list after the failure at 1 shows that shutdown goes on past a failed close.
             g_closed.clear();
             EngineRegisterClose(kSlotDbf, CloseOk);
             EngineRegisterClose(kSlotDbt, CloseFails);
             EngineRegisterClose(kSlotMdx, CloseOk);
             Take(kSlotDbf);
             Take(kSlotDbt);
             Take(kSlotMdx);
         },
         -1,
         0,
         {0, 1, 2}},
    };
    // The fixture has already started the engine; each case needs a start of its own.
    EngineShutdown();
    for (const Case &c : cases) {
        ASSERT_EQ(0, EngineInit(255, 256)) << c.what;
        c.open();
        if (c.open_count >= 0) {
            EXPECT_EQ(c.open_count, EngineOpenCount()) << c.what;
        }
        // Counter and hook are set after the opens, so that closes made while opening are not
        // counted. The real table comes back right after the shutdown, before the next case opens
        // files.
        g_system_closes = 0;
        g_file_syscalls.close_handle = CountingClose;
        EXPECT_EQ(0, EngineShutdown()) << c.what;
        g_file_syscalls = FileSyscallsDefault();
        EXPECT_EQ(c.system_closes, g_system_closes) << c.what;
        if (!c.closed.empty()) {
            EXPECT_EQ(c.closed, g_closed) << c.what;
        }
        // The kErrCloseFailure set by CloseFails must not outlast the shutdown either.
        EXPECT_EQ(0, EngineGetStatus()) << c.what;
        EXPECT_EQ(0, EngineSlotCount()) << c.what;
        // Without a handle table every open fails.
        int32_t h = 0;
        void *rec = nullptr;
        EXPECT_EQ(kErrNoHandles, EngineAllocHandle(&h, kSlotDbf, &rec, 8)) << c.what;
    }
    // Starts the engine once more after the last shutdown, so that TearDown finds it running as
    // after the other tests.
    ASSERT_EQ(0, EngineInit(255, 256));
}

TEST(EngineInit, OptionsChooseTheDateFormatAndSmallCountsFail) {
    struct Case {
        int32_t options;
        int32_t format;
    } cases[] = {{0x103, 3}, {0x100, 2}, {0x106, 2}, {0x105, 5}, {0x001, 2}};
    // Formats 3 and 5 come through from the low digit; 0, 6 and the value without 0x100 all end at
    // 2. The engine is started again each time without a shutdown between.
    for (const Case &c : cases) {
        ASSERT_EQ(0, EngineInit(255, c.options));
        EXPECT_EQ(c.format, EngineCurrentDateFormat()) << c.options;
    }
    EXPECT_EQ(kErrInvalidHandle, EngineInit(4, 256));
    // The table of the preceding successful start does not survive the failed one.
    EXPECT_EQ(0, EngineSlotCount());
    ASSERT_EQ(0, EngineInit(10, 0));
    EXPECT_EQ(5, EngineSlotCount());
    EngineShutdown();
}

TEST_F(EngineRuntime, ErrorLogWritesOneLinePerReportOnlyWhenOn) {
    ScratchDir dir;
    // The log names below are relative, so the working directory decides where the files land.
    ScopedChdir here(dir.path());
    EngineReportError("C_ALL/DOPEN", 12, -246);  // off: nothing
    EngineSetErrorLog(1, "xb_err.log");
    EngineReportError("C_WIN32/INITW32", 200, -246);
    EngineReportError("C_ALL/DOPEN", 12, -246);
    EngineSetErrorLog(0, nullptr);
    EngineReportError("C_ALL/DOPEN", 13, -246);
    // The exact comparison also proves that the reports made while the log was off, before and
    // after, left no line.
    EXPECT_EQ("C_WIN32/INITW32\t200\t-246\nC_ALL/DOPEN\t12\t-246\n", LogText(dir.File("xb_err.log")));
    // An unopenable log is skipped silently and leaves the status alone.
    EngineSetErrorLog(1, "no/such/dir/x.log");
    // Set before the report, so that a status changed by the failed log open would show.
    EngineSetStatus(-202);
    EngineReportError("C_ALL/DOPEN", 1, -202);
    EXPECT_EQ(-202, EngineGetStatus());
    EngineSetErrorLog(0, nullptr);
    EngineSetStatus(0);
}

TEST_F(EngineRuntime, FailedOpenOfMissingFileIsLoggedByTheFileLayer) {
    ScratchDir dir;
    ScopedChdir here(dir.path());
    EngineSetErrorLog(1, "xb_open.log");
    FileHandle f = 0;
    uint32_t flags = 0;
    EXPECT_EQ(kErrCannotOpen, FileOpen(&f, "missing.dbf", 0x501, &flags));
    EngineSetErrorLog(0, nullptr);
    std::string text = LogText(dir.File("xb_open.log"));
    EXPECT_EQ(0u, text.find("C_WIN32/INITW32\t"));
    // The tail is six characters: a tab, four for -246 and the newline. Its first occurrence being
    // at the very end means that a single report was written. The source line number before it is
    // left unchecked.
    EXPECT_EQ(text.size() - 6, text.find("\t-246\n"));
    // A failed open must not leave an empty file behind.
    EXPECT_FALSE(FileExists(dir.File("missing.dbf")));
    EngineSetStatus(0);
}

TEST(EngineMemory, AllocResizeAndFree) {
    char *p = nullptr;
    ASSERT_EQ(0, EngineAlloc(&p, 16));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(0, p[i]);
    memset(p, 'x', 16);
    ASSERT_EQ(0, EngineRealloc(&p, 4096));
    // Byte 15 is the last of the old block; from 16 on the grown part must be zero, as in a new
    // block.
    EXPECT_EQ('x', p[15]);
    for (int i = 16; i < 4096; ++i) ASSERT_EQ(0, p[i]);
    // Kept because the failing EngineAlloc below also gets p and may overwrite it; the block is
    // then freed through this copy.
    char *before = p;
    EXPECT_EQ(kErrMemory, EngineRealloc(&p, (size_t)-1));
    EXPECT_EQ(before, p);  // the old block stays
    EXPECT_EQ(kErrMemory, EngineAlloc(&p, (size_t)-1));
    EXPECT_EQ(0, EngineFree(before));
    EXPECT_EQ(0, EngineFree(nullptr));
    EngineSetStatus(0);
}

TEST(EngineVersion, CopiesTheVersionText) {
    // The function takes no buffer size, so the caller must bring enough room: this text needs 16
    // bytes, 15 characters and the terminator.
    char text[32];
    EXPECT_EQ(0, EngineGetVersion(text));
    EXPECT_STREQ("4.00 Revision F", text);
    EXPECT_EQ(kErrNullParameter, EngineGetVersion(nullptr));
    EngineSetStatus(0);
}
