/* Faults and load: every file kind read in full from files that may not be
 * written (nothing changes, nothing appears), the handle table filled to
 * its last slot, long runs of open/read/close, and every export called with
 * null pointers and with host records that lie about counts, handles and
 * entry numbers: each ends in a result, never a crash. */
#include "cdx_writer.h"
#include "dbf_writer.h"
#include "driver.h"
#include "engine.h"
#include "exports.h"
#include "fuzz_harness.h"
#include "mdx_writer.h"
#include "memo_writer.h"
#include "ntx_writer.h"
#include "steps.h"
#include "support.h"

#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <malloc.h>
#endif

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace xbtest;
using namespace xbfuzz;

namespace {

namespace fs = std::filesystem;

void *const kNone = nullptr;

/* One file of every kind, with two tables that use a memo file. */
struct KindFile {
    FuzzKind kind;
    std::string name;
};

std::vector<KindFile> WriteEveryKind(const ScratchDir &dir) {
    DbfWriter dbt_table;
    dbt_table.version = 0x83;
    dbt_table.Field("NAME", 'C', 10).Field("QTY", 'N', 5, 1).Field("DAY", 'D', 8).Field("NOTE", 'M', 10);
    Dbt3Writer dbt;
    const uint32_t b1 = dbt.Add(BytesOf("first note")), b2 = dbt.Add(Bytes(700, 'n'));
    dbt_table.Record({"ALPHA", "1.5", "20240101", std::to_string(b1)});
    dbt_table.Record({"BETA", "-2", "19991231", std::to_string(b2)}, true);
    dbt_table.Record({"GAMMA", "", "        ", ""});
    dbt_table.Write(dir.File("ORDERS.DBF"));
    WriteBytes(dir.File("ORDERS.DBT"), dbt.Build());

    DbfWriter fpt_table;
    fpt_table.version = 0xF5;
    fpt_table.Field("ID", 'N', 4).Field("TEXT", 'M', 10).Field("OK", 'L', 1);
    FptWriter fpt(64);
    const uint32_t f1 = fpt.Add(BytesOf("FoxPro memo")), f2 = fpt.Add(Bytes(300, 'f'));
    fpt_table.Record({"1", std::to_string(f1), "T"}).Record({"2", std::to_string(f2), "F"});
    fpt_table.Write(dir.File("PEOPLE.DBF"));
    WriteBytes(dir.File("PEOPLE.FPT"), fpt.Build());

    Dbt4Writer dbt4(512);
    dbt4.Add(BytesOf("dBASE IV memo"));
    WriteBytes(dir.File("NOTES4.DBT"), dbt4.Build());

    std::vector<DbaseIndexEntry> entries;
    std::vector<NtxKey> ntx_keys;
    CdxWriterTag tag;
    tag.name = "NAME";
    tag.expression = "NAME";
    uint32_t rec = 1;
    for (const char *k : {"ALPHA", "BETA", "DELTA", "GAMMA", "KAPPA", "OMEGA", "SIGMA"}) {
        entries.push_back({DbaseCharKey(k, 10), rec});
        ntx_keys.push_back({k, rec});
        tag.keys.push_back({k, rec});
        ++rec;
    }
    NdxContents ndx;
    ndx.entries = entries;
    ndx.fill = 2;
    WriteBytes(dir.File("ORDERS.NDX"), BuildNdx(ndx).bytes);
    MdxContents mdx;
    MdxTagContents t;
    t.name = "NAME";
    t.entries = entries;
    t.fill = 2;
    mdx.tags = {t};
    WriteBytes(dir.File("ORDERS.MDX"), BuildMdx(mdx).bytes);
    WriteBytes(dir.File("ORDERS.NTX"), NtxWriteKeys(NtxHeaderFields(), ntx_keys, 2));
    tag.keys_per_leaf = 2;
    tag.keys_per_inner = 2;
    WriteBytes(dir.File("ORDERS.IDX"), WriteCompactIdx(tag).bytes);
    WriteBytes(dir.File("PEOPLE.CDX"), WriteCdx({tag}).bytes);
    return {{kFuzzDbf, "ORDERS.DBF"}, {kFuzzDbf, "PEOPLE.DBF"}, {kFuzzDbt, "ORDERS.DBT"}, {kFuzzDbt, "NOTES4.DBT"},
            {kFuzzFpt, "PEOPLE.FPT"}, {kFuzzNdx, "ORDERS.NDX"}, {kFuzzMdx, "ORDERS.MDX"}, {kFuzzNtx, "ORDERS.NTX"},
            {kFuzzIdx, "ORDERS.IDX"}, {kFuzzCdx, "PEOPLE.CDX"}};
}

struct FileState {
    Bytes bytes;
    fs::file_time_type mtime;
};

std::map<std::string, FileState> Snapshot(const std::string &dir) {
    std::map<std::string, FileState> out;
    for (const auto &e : fs::directory_iterator(dir))
        out[e.path().filename().string()] = FileState{ReadBytes(e.path().string()), fs::last_write_time(e.path())};
    return out;
}

/* Bytes of the C library's heap in use by this process, in kilobytes: the
 * blocks of every heap of the process on Windows, the allocator's own count
 * on Linux. */
long HeapInUseKb() {
#ifdef _WIN32
    HANDLE heaps[256];
    const DWORD n = GetProcessHeaps(256, heaps);
    uint64_t total = 0;
    for (DWORD i = 0; i < n && i < 256; ++i) {
        PROCESS_HEAP_ENTRY e = {};
        while (HeapWalk(heaps[i], &e))
            if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += e.cbData;
    }
    return (long)(total / 1024);
#else
    return (long)(mallinfo2().uordblks / 1024);
#endif
}

/* Resident memory of this process in kilobytes, or -1 where the system
 * does not say. */
long ResidentKb() {
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long size = 0, resident = -1;
    if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
    fclose(f);
    return resident < 0 ? -1 : resident * 4;
}

class DriverFaults : public ::testing::Test {
protected:
    DriverHost host;
    char msg[kHostMessageSize];
    ScratchDir dir;

    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << DriverHost::DefaultPath();
        memset(msg, 0, sizeof msg);
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
    }
    void TearDown() override { host.Call("TermSession", kNone); }

    uint32_t Open(const std::string &p, DataFileContext **ctx, uint16_t *recognized) {
        return host.Call("OpenDataFileIfRecognizedVer113", p.c_str(), (uint16_t)0, recognized, ctx, kNone, kNone,
                         kNone, kNone, kNone, kNone, kNone, msg);
    }
    uint32_t Close(DataFileContext **ctx) { return host.Call("CloseDataFile", ctx, msg); }

    std::string SmallTable(const char *name = "T.DBF") {
        DbfWriter w;
        w.Field("ID", 'N', 4).Field("NAME", 'C', 20).Field("DAY", 'D', 8).Field("OK", 'L', 1);
        for (int i = 1; i <= 5; ++i) w.Record({std::to_string(i), "NAME " + std::to_string(i), "20240101", "T"});
        std::string path = dir.File(name);
        w.Write(path);
        return path;
    }

    /* Describes, prepares a read of every field and reads to the end; the
     * number of records delivered, or -1 on a failure. */
    int ReadAll(DataFileContext *ctx) {
        HostFileInfo *info = nullptr;
        if (host.Call("FetchDataFileInfo", ctx, kNone, &info, msg) != 0) return -1;
        size_t size = 0;
        for (uint16_t i = 0; i < info->field_count; ++i) {
            info->fields[i].read_mark = 1;
            info->fields[i].host_position = (uint16_t)size;
            size += info->fields[i].host_length;
        }
        info->read_count = info->field_count;
        uint16_t used = 0;
        int n = -1;
        if (host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                      (void *const *)nullptr, (uint16_t)0, &used, msg) == 0) {
            std::vector<uint8_t> record(size + 1);
            std::vector<uint16_t> nulls(info->field_count + 1);
            n = 0;
            for (;;) {
                uint16_t got = 0;
                int32_t skipped = 0;
                if (host.Call("ReadNextRecurringRecordVer15", ctx, record.data(), nulls.data(), (uint8_t *)nullptr,
                              (uint16_t *)nullptr, &got, &skipped, msg) != 0) {
                    n = -1;
                    break;
                }
                if (!got) break;
                ++n;
            }
            host.Call("TermDataFileForReading", ctx, msg);
        }
        host.Call("FreeDataFileInfo", &info, msg);
        return n;
    }
};

}  // namespace

TEST(ReadOnlyFiles, EveryKindReadInFullChangesNothingAndCreatesNothing) {
    ScratchDir dir;
    const std::vector<KindFile> files = WriteEveryKind(dir);
    for (const auto &e : fs::directory_iterator(dir.path()))
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The folder too (where the system has such rights; they do not bind
    // the super-user, so the snapshot below is what proves it).
    const fs::perms folder = fs::status(dir.path()).permissions();
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto before = Snapshot(dir.path());

    for (const KindFile &f : files) {
        FuzzResult r = FuzzReadFile(f.kind, dir.File(f.name).c_str());
        EXPECT_FALSE(r.fault) << f.name << ": " << r.what;
        EXPECT_EQ(0, r.open_status) << f.name;
    }
    for (const char *table : {"ORDERS.DBF", "PEOPLE.DBF"}) {
        FuzzResult r = FuzzReadTableThroughDriver(dir.File(table).c_str());
        EXPECT_FALSE(r.fault) << table << ": " << r.what;
        EXPECT_EQ(0, r.open_status) << table;
    }

    const auto after = Snapshot(dir.path());
    fs::permissions(dir.path(), folder);
    for (const auto &e : fs::directory_iterator(dir.path()))
        fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(before.size(), after.size()) << "a file was created or removed";
    for (const auto &b : before) {
        auto a = after.find(b.first);
        ASSERT_NE(after.end(), a) << b.first;
        EXPECT_TRUE(b.second.bytes == a->second.bytes) << b.first << " changed";
        EXPECT_TRUE(b.second.mtime == a->second.mtime) << b.first << ": modification time changed";
    }
}

TEST_F(DriverFaults, TwoHundredFiftyTablesOpenTheNextFailsWithTheHandleMessage) {
    const std::string path = SmallTable();
    std::vector<DataFileContext *> open;
    for (int i = 0; i < 250; ++i) {
        DataFileContext *ctx = nullptr;
        uint16_t recognized = 0;
        ASSERT_EQ(0u, Open(path, &ctx, &recognized)) << "open " << i + 1 << ": " << msg;
        ASSERT_EQ(1, recognized);
        open.push_back(ctx);
    }
    DataFileContext *extra = nullptr;
    uint16_t recognized = 9;
    memset(msg, 0, sizeof msg);
    EXPECT_EQ(1u, Open(path, &extra, &recognized));
    EXPECT_STREQ("xBase error: No handles available.", msg);
    EXPECT_EQ(nullptr, extra);

    // Every open table still reads.
    EXPECT_EQ(5, ReadAll(open[0]));
    EXPECT_EQ(5, ReadAll(open[249]));

    ASSERT_EQ(0u, Close(&open[100])) << msg;
    ASSERT_EQ(0u, Open(path, &extra, &recognized)) << msg;
    EXPECT_EQ(5, ReadAll(extra));
    open[100] = extra;
    for (DataFileContext *&ctx : open) ASSERT_EQ(0u, Close(&ctx)) << msg;
    // All slots are free again.
    for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(0u, Open(path, &open[(size_t)i], &recognized)) << "reopen " << i + 1 << ": " << msg;
    }
    for (DataFileContext *&ctx : open) ASSERT_EQ(0u, Close(&ctx)) << msg;
}

TEST_F(DriverFaults, TenThousandOpenReadCloseCyclesLeaveNoHandleOrMemoryBehind) {
    const std::string path = SmallTable();
    long baseline = -1;
    for (int i = 0; i < 10000; ++i) {
        DataFileContext *ctx = nullptr;
        uint16_t recognized = 0;
        ASSERT_EQ(0u, Open(path, &ctx, &recognized)) << "cycle " << i << ": " << msg;
        ASSERT_EQ(5, ReadAll(ctx)) << "cycle " << i;
        ASSERT_EQ(0u, Close(&ctx)) << msg;
        if (i == 499) baseline = ResidentKb();
    }
    const long end = ResidentKb();
    if (baseline >= 0 && end >= 0) {
        // 9,500 cycles after the warm-up: a leak of even 100 bytes a cycle
        // would show as about a megabyte.
        EXPECT_LT(end - baseline, 768) << "resident memory grew from " << baseline << " kB to " << end << " kB";
    }
    // No slot was lost: the whole handle table is still there.
    std::vector<DataFileContext *> open(250, nullptr);
    uint16_t recognized = 0;
    for (DataFileContext *&ctx : open) ASSERT_EQ(0u, Open(path, &ctx, &recognized)) << msg;
    for (DataFileContext *&ctx : open) ASSERT_EQ(0u, Close(&ctx)) << msg;
}

TEST_F(DriverFaults, PreparingAgainWithoutEndingTheReadLeavesNothingBehind) {
    // A host that prepares a read again and again without ending the one
    // before: each prepare replaces the reading state and its lists.
    const std::string path = SmallTable();
    DataFileContext *ctx = nullptr;
    uint16_t recognized = 0;
    ASSERT_EQ(0u, Open(path, &ctx, &recognized)) << msg;
    HostFileInfo *info = nullptr;
    ASSERT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
    for (uint16_t i = 0; i < info->field_count; ++i) {
        info->fields[i].read_mark = 1;
        info->fields[i].link_mark = 1;
    }
    info->read_count = info->link_count = info->field_count;
    uint16_t used = 0;
    auto prepare = [&]() {
        return host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                         (void *const *)nullptr, (uint16_t)0, &used, msg);
    };
    ASSERT_EQ(0u, prepare()) << msg;
    const long before = HeapInUseKb();
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(0u, prepare()) << "prepare " << i << ": " << msg;
    const long after = HeapInUseKb();
    // A leaked state of 570 bytes and its two lists would come to about
    // 13 MB.
    EXPECT_LT(after - before, 1024) << "heap in use grew from " << before << " kB to " << after << " kB";
    EXPECT_EQ(0u, host.Call("TermDataFileForReading", ctx, msg));
    EXPECT_EQ(0u, host.Call("FreeDataFileInfo", &info, msg));
    EXPECT_EQ(0u, Close(&ctx)) << msg;
}

TEST_F(DriverFaults, EveryExportGivenNullPointersGivesAResult) {
    const std::string path = SmallTable();
    auto ok = [](uint32_t r) { return r <= kResultNotSupported; };
    // Answers the host asks for with nothing to put them in.
    EXPECT_EQ(0u, host.Call("CanBuildIndex", (uint32_t *)nullptr, msg));
    EXPECT_EQ(0u, host.Call("CanFetchDataFileIndexInfo", (uint32_t *)nullptr, msg));
    for (const char *name : {"CanFetchDataFileInfo", "CanFetchNRecurringRecords", "CanReadRangeOfValues",
                             "CanReadSortedOrder", "CanRecognizeDataFile"})
        EXPECT_EQ(0u, host.Call(name, (uint16_t *)nullptr, msg)) << name;
    EXPECT_EQ(0u, host.Call("CanUseFileLocking", (uint16_t *)nullptr, (uint16_t *)nullptr, msg));
    EXPECT_EQ(0u, host.Call("CanUseRecordLocking", (uint16_t *)nullptr, (uint16_t *)nullptr, msg));
    EXPECT_EQ(0u, host.Call("SQLCompatible", (uint16_t *)nullptr, (uint16_t *)nullptr, (uint16_t *)nullptr, msg));
    EXPECT_EQ(0u, host.Call("PhysDbVersionNumber", (uint16_t *)nullptr, (uint16_t *)nullptr, msg));
    EXPECT_EQ(1u, host.Call("FetchDatabaseName", (char **)nullptr, msg));
    EXPECT_EQ(0u, host.Call("FreeDatabaseName", (char **)nullptr, msg));
    char *no_name = nullptr;
    EXPECT_EQ(0u, host.Call("FreeDatabaseName", &no_name, msg));
    EXPECT_EQ(8u, host.Call("BuildAndExecSQLQuery", kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                            kNone));
    for (const char *name : {"LogOffServer", "UseFileLocking", "UseRecordLocking"})
        EXPECT_EQ(8u, host.Call(name, kNone, kNone)) << name;
    for (const char *name : {"LogOnServer", "ParseLogOnInfo", "RebuildConnectBuf"})
        EXPECT_EQ(8u, host.Call(name, kNone, kNone, kNone, kNone)) << name;

    // Opening without a path, an answer or a context pointer.
    DataFileContext *ctx = nullptr;
    uint16_t recognized = 0;
    const char *p = path.c_str();
    const char *none = nullptr;
    EXPECT_EQ(1u, host.Call("OpenDataFileIfRecognizedVer113", none, (uint16_t)0, &recognized, &ctx, kNone, kNone,
                            kNone, kNone, kNone, kNone, kNone, msg));
    EXPECT_EQ(1u, host.Call("OpenDataFileIfRecognizedVer113", p, (uint16_t)0, (uint16_t *)nullptr, &ctx, kNone,
                            kNone, kNone, kNone, kNone, kNone, kNone, msg));
    EXPECT_EQ(1u, host.Call("OpenDataFileIfRecognizedVer113", p, (uint16_t)0, &recognized,
                            (DataFileContext **)nullptr, kNone, kNone, kNone, kNone, kNone, kNone, kNone, msg));
    for (const char *index : {none, "T.NDX"}) {
        EXPECT_TRUE(ok(host.Call("OpenDataAndIndexFileIfRecogV113", none, index, &recognized, &ctx, kNone, kNone,
                                 kNone, kNone, kNone, kNone, msg)));
        EXPECT_TRUE(ok(host.Call("OpenDataAndIndexFileIfRecogV113", p, index, (uint16_t *)nullptr, &ctx, kNone,
                                 kNone, kNone, kNone, kNone, kNone, msg)));
        EXPECT_TRUE(ok(host.Call("OpenDataAndIndexFileIfRecogV113", p, index, &recognized,
                                 (DataFileContext **)nullptr, kNone, kNone, kNone, kNone, kNone, kNone, msg)));
    }
    EXPECT_EQ(nullptr, ctx);
    HostIndexInfo choice = {};
    EXPECT_EQ(1u, host.Call("OpenDataFileAndIndexChoiceVer113", none, kNone, &choice, &ctx, kNone, kNone, kNone,
                            kNone, kNone, msg));
    EXPECT_EQ(1u, host.Call("OpenDataFileAndIndexChoiceVer113", p, kNone, (const HostIndexInfo *)nullptr, &ctx,
                            kNone, kNone, kNone, kNone, kNone, msg));
    EXPECT_EQ(1u, host.Call("OpenDataFileAndIndexChoiceVer113", p, kNone, &choice, (DataFileContext **)nullptr,
                            kNone, kNone, kNone, kNone, kNone, msg));
    EXPECT_EQ(0, EngineGetStatus());

    // Without a context, or with one but no other argument.
    HostFileInfo *info = nullptr;
    int32_t count = 0;
    uint16_t got = 0, used = 0;
    DataFileContext *no_ctx = nullptr;
    EXPECT_EQ(1u, host.Call("CloseDataFile", (DataFileContext **)nullptr, msg));
    EXPECT_EQ(1u, host.Call("CloseDataFile", &no_ctx, msg));
    EXPECT_EQ(1u, host.Call("FetchDataFileInfo", no_ctx, kNone, &info, msg));
    EXPECT_EQ(0u, host.Call("FreeDataFileInfo", (HostFileInfo **)nullptr, msg));
    EXPECT_EQ(0u, host.Call("FreeDataFileInfo", &info, msg));
    EXPECT_EQ(1u, host.Call("InitDataFileForReadingVer17", no_ctx, info, (const HostIndexInfo *)nullptr,
                            (void *const *)nullptr, (uint16_t)0, &used, msg));
    EXPECT_EQ(0u, host.Call("TermDataFileForReading", no_ctx, msg));
    EXPECT_EQ(1u, host.Call("NRecurringRecordsToRead", no_ctx, &count, msg));
    EXPECT_EQ(1u, host.Call("ReadNextRecurringRecordVer15", no_ctx, (uint8_t *)nullptr, (uint16_t *)nullptr,
                            (uint8_t *)nullptr, (uint16_t *)nullptr, &got, (int32_t *)nullptr, msg));
    EXPECT_EQ(1u, host.Call("ReadFlatRecordVer15", no_ctx, (uint8_t *)nullptr, (uint16_t *)nullptr,
                            (uint8_t *)nullptr, (uint16_t *)nullptr, &got, msg));

    // Indexes, lookups and memo fields without their records.
    HostIndexInfo *indexes = nullptr;
    uintptr_t value = 0;
    EXPECT_EQ(1u, host.Call("FetchDataFileIndexInfo", no_ctx, (HostFileInfo *)nullptr, &indexes, msg));
    EXPECT_EQ(0u, host.Call("FreeDataFileIndexInfo", (HostIndexInfo **)nullptr, msg));
    EXPECT_EQ(0u, host.Call("FreeDataFileIndexInfo", &indexes, msg));
    EXPECT_EQ(1u, host.Call("InitDataFileAndIndexForReadV115", no_ctx, (HostFileInfo *)nullptr,
                            (const void *)nullptr, (const void *)nullptr, msg));
    EXPECT_EQ(1u, host.Call("LookupMatchingRecurringRecVer15", no_ctx, (char *)nullptr, kNone, (uint16_t)'C',
                            (uint16_t)1, (uint8_t *)nullptr, (uint16_t *)nullptr, (uint8_t *)nullptr,
                            (uint16_t *)nullptr, (uint16_t *)nullptr, msg));
    EXPECT_EQ(1u, host.Call("FetchMemoField", (const void *)nullptr, &value, msg));
    EXPECT_EQ(1u, host.Call("FetchMemoField", (const void *)&value, (uintptr_t *)nullptr, msg));
    EXPECT_EQ(0u, host.Call("FreeMemoField", (uintptr_t *)nullptr, msg));
    EXPECT_EQ(0u, host.Call("FreeMemoField", &value, msg));
    EXPECT_EQ(1u, host.Call("FetchPersistentMemoField", no_ctx, (const void *)nullptr, &value, msg));
    EXPECT_EQ(0u, host.Call("FreePersistentMemoField", kNone, (uintptr_t *)nullptr, msg));
    EXPECT_EQ(0u, host.Call("FreePersistentMemoField", kNone, &value, msg));

    ASSERT_EQ(0u, Open(path, &ctx, &recognized)) << msg;
    EXPECT_EQ(1u,
              host.Call("FetchDataFileIndexInfo", ctx, (HostFileInfo *)nullptr, (HostIndexInfo **)nullptr, msg));
    EXPECT_EQ(1u, host.Call("FetchPersistentMemoField", ctx, (const void *)nullptr, &value, msg));
    uint8_t ref[6] = {13, 0, 1, 0, 0, 0};
    EXPECT_EQ(1u, host.Call("FetchPersistentMemoField", ctx, (const void *)ref, (uintptr_t *)nullptr, msg));
    // A lookup before one is prepared, and on a table without an index.
    char text[] = "NAME 1";
    got = 9;
    EXPECT_EQ(
        1u, host.Call("LookupMatchingRecurringRecVer15", ctx, text, kNone, (uint16_t)'C', (uint16_t)1,
                      (uint8_t *)nullptr, (uint16_t *)nullptr, (uint8_t *)nullptr, (uint16_t *)nullptr, &got, msg));
    EXPECT_EQ(1u, host.Call("FetchDataFileInfo", ctx, kNone, (HostFileInfo **)nullptr, msg));
    EXPECT_EQ(1u, host.Call("NRecurringRecordsToRead", ctx, (int32_t *)nullptr, msg));
    EXPECT_EQ(1u, host.Call("InitDataFileForReadingVer17", ctx, (HostFileInfo *)nullptr,
                            (const HostIndexInfo *)nullptr, (void *const *)nullptr, (uint16_t)0, &used, msg));
    // Reading before a read is prepared.
    uint8_t record[64];
    EXPECT_EQ(1u, host.Call("ReadNextRecurringRecordVer15", ctx, record, (uint16_t *)nullptr, (uint8_t *)nullptr,
                            (uint16_t *)nullptr, &got, (int32_t *)nullptr, msg));
    ASSERT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
    info->fields[0].read_mark = 1;
    info->fields[0].host_position = 0;
    info->read_count = 1;
    ASSERT_EQ(0u, host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                            (void *const *)nullptr, (uint16_t)0, (uint16_t *)nullptr, msg))
        << msg;
    // A read without a record buffer, without the got flag; then with
    // only the optional ones left out.
    EXPECT_EQ(1u, host.Call("ReadNextRecurringRecordVer15", ctx, (uint8_t *)nullptr, (uint16_t *)nullptr,
                            (uint8_t *)nullptr, (uint16_t *)nullptr, &got, (int32_t *)nullptr, msg));
    EXPECT_EQ(1u, host.Call("ReadNextRecurringRecordVer15", ctx, record, (uint16_t *)nullptr, (uint8_t *)nullptr,
                            (uint16_t *)nullptr, (uint16_t *)nullptr, (int32_t *)nullptr, msg));
    EXPECT_EQ(1u, host.Call("ReadFlatRecordVer15", ctx, record, (uint16_t *)nullptr, (uint8_t *)nullptr,
                            (uint16_t *)nullptr, (uint16_t *)nullptr, msg));
    got = 0;
    EXPECT_EQ(0u, host.Call("ReadNextRecurringRecordVer15", ctx, record, (uint16_t *)nullptr, (uint8_t *)nullptr,
                            (uint16_t *)nullptr, &got, (int32_t *)nullptr, msg))
        << msg;
    EXPECT_EQ(1, got);
    EXPECT_EQ(0u, host.Call("TermDataFileForReading", ctx, msg));
    EXPECT_EQ(0u, host.Call("FreeDataFileInfo", &info, msg));
    EXPECT_EQ(0u, Close(&ctx)) << msg;
}

TEST_F(DriverFaults, HostRecordsThatLieGiveAResult) {
    const std::string path = SmallTable();
    DataFileContext *ctx = nullptr;
    uint16_t recognized = 0;
    ASSERT_EQ(0u, Open(path, &ctx, &recognized)) << msg;

    // A context whose table handle is no open table.
    for (int32_t handle : {-1, 249, 250, 32767, INT32_MIN}) {
        DataFileContext fake = *ctx;
        fake.table = handle;
        fake.read_state = nullptr;
        HostFileInfo *info = nullptr;
        int32_t count = 0;
        EXPECT_EQ(1u, host.Call("FetchDataFileInfo", &fake, kNone, &info, msg)) << handle;
        EXPECT_EQ(nullptr, info);
        EXPECT_EQ(1u, host.Call("NRecurringRecordsToRead", &fake, &count, msg)) << handle;
        EXPECT_STREQ("xBase error: Invalid handle number.", msg) << handle;
        HostFileInfo empty = {};
        uint16_t used = 0;
        EXPECT_EQ(1u, host.Call("InitDataFileForReadingVer17", &fake, &empty, (const HostIndexInfo *)nullptr,
                                (void *const *)nullptr, (uint16_t)0, &used, msg))
            << handle;
        DataFileContext *fp = &fake;
        fake.memo_kind = kMemoNone;
        fake.index_kind = kIndexNone;
        EXPECT_EQ(1u, Close(&fp)) << handle;
    }

    HostFileInfo *info = nullptr;
    ASSERT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
    const uint16_t fields = info->field_count;
    uint16_t used = 0;
    auto prepare = [&](const HostIndexInfo *index) {
        return host.Call("InitDataFileForReadingVer17", ctx, info, index, (void *const *)nullptr, (uint16_t)0,
                         &used, msg);
    };
    // More fields than the table has: the host must describe it again.
    info->field_count = (uint16_t)(fields + 3);
    EXPECT_EQ(1u, prepare(nullptr));
    EXPECT_NE(nullptr, strstr(msg, PathFileName(path.c_str()))) << msg;
    info->field_count = 0xFFFF;
    EXPECT_EQ(1u, prepare(nullptr));
    info->field_count = fields;

    // Read and link counts beyond the fields marked: as many as are marked.
    size_t size = 0;
    for (uint16_t i = 0; i < fields; ++i) {
        info->fields[i].read_mark = 1;
        info->fields[i].host_position = (uint16_t)size;
        size += info->fields[i].host_length;
    }
    info->read_count = 0xFFFF;
    info->link_count = 0xFFFF;
    ASSERT_EQ(0u, prepare(nullptr)) << msg;
    std::vector<uint8_t> record(size);
    uint16_t got = 0;
    EXPECT_EQ(0u, host.Call("ReadNextRecurringRecordVer15", ctx, record.data(), (uint16_t *)nullptr,
                            (uint8_t *)nullptr, (uint16_t *)nullptr, &got, (int32_t *)nullptr, msg))
        << msg;
    EXPECT_EQ(1, got);
    EXPECT_EQ(0u, host.Call("TermDataFileForReading", ctx, msg));

    // An index description whose chosen entry lies outside it.
    HostIndexEntry entry = {};
    entry.index_kind = kIndexNdx;
    HostIndexInfo index = {};
    index.entries = &entry;
    for (uint16_t count : {0, 1}) {
        for (uint16_t chosen : {1, 2, 0xFFFF}) {
            index.count = count;
            index.chosen = chosen;
            info->read_count = fields;
            EXPECT_LE(prepare(&index), kResultNotSupported);
            host.Call("TermDataFileForReading", ctx, msg);
            DataFileContext *other = nullptr;
            EXPECT_EQ(7u, host.Call("OpenDataFileAndIndexChoiceVer113", path.c_str(), kNone, &index, &other, kNone,
                                    kNone, kNone, kNone, kNone, msg))
                << count << " " << chosen;
            EXPECT_EQ(nullptr, other);
        }
    }
    index.entries = nullptr;
    index.count = 3;
    index.chosen = 0;
    DataFileContext *other = nullptr;
    EXPECT_EQ(7u, host.Call("OpenDataFileAndIndexChoiceVer113", path.c_str(), kNone, &index, &other, kNone, kNone,
                            kNone, kNone, kNone, msg));
    // Entries of kinds the driver does not know.
    index.entries = &entry;
    index.count = 1;
    for (uint16_t kind : {0, 6, 0xFFFF}) {
        entry.index_kind = kind;
        EXPECT_EQ(7u, host.Call("OpenDataFileAndIndexChoiceVer113", path.c_str(), kNone, &index, &other, kNone,
                                kNone, kNone, kNone, kNone, msg))
            << kind;
    }

    EXPECT_EQ(0u, host.Call("FreeDataFileInfo", &info, msg));
    EXPECT_EQ(0u, Close(&ctx)) << msg;
}

TEST_F(DriverFaults, AFieldMarkedWithAnotherTypeLetterIsRefusedBeforeAnyValueIsWritten) {
    const std::string path = SmallTable();
    DataFileContext *ctx = nullptr;
    uint16_t recognized = 0;
    ASSERT_EQ(0u, Open(path, &ctx, &recognized)) << msg;
    HostFileInfo *info = nullptr;
    ASSERT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
    // NAME is C(20): as a date, a logical or a number its 21 bytes would
    // land in a place of 11, 1 or 8 bytes.
    ASSERT_EQ('C', info->fields[1].xbase_type);
    for (uint16_t lie : {'D', 'L', 'N', 'M', 'X'}) {
        for (int link = 0; link < 2; ++link) {
            for (uint16_t i = 0; i < info->field_count; ++i) {
                info->fields[i].read_mark = 0;
                info->fields[i].link_mark = 0;
            }
            info->fields[1].xbase_type = lie;
            (link ? info->fields[1].link_mark : info->fields[1].read_mark) = 1;
            info->read_count = link ? 0 : 1;
            info->link_count = link ? 1 : 0;
            uint16_t used = 0;
            memset(msg, 0, sizeof msg);
            EXPECT_EQ(1u, host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                                    (void *const *)nullptr, (uint16_t)0, &used, msg))
                << (char)lie;
            EXPECT_EQ("xBase warning: File " + path + " needs to be verified.", std::string(msg)) << (char)lie;
            EXPECT_EQ(nullptr, ctx->read_state);
        }
    }
    // Unmarked fields may say anything; the true letter reads.
    info->fields[1].xbase_type = 'C';
    info->fields[1].link_mark = 0;
    info->fields[1].read_mark = 1;
    info->fields[2].xbase_type = 'Q';
    info->read_count = 1;
    info->link_count = 0;
    uint16_t used = 0;
    ASSERT_EQ(0u, host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                            (void *const *)nullptr, (uint16_t)0, &used, msg))
        << msg;
    std::vector<uint8_t> record(info->fields[1].host_length);
    uint16_t got = 0;
    EXPECT_EQ(0u, host.Call("ReadNextRecurringRecordVer15", ctx, record.data(), (uint16_t *)nullptr,
                            (uint8_t *)nullptr, (uint16_t *)nullptr, &got, (int32_t *)nullptr, msg));
    EXPECT_STREQ("NAME 1", (const char *)record.data());
    host.Call("TermDataFileForReading", ctx, msg);
    EXPECT_EQ(0u, host.Call("FreeDataFileInfo", &info, msg));
    EXPECT_EQ(0u, Close(&ctx)) << msg;
}

TEST_F(DriverFaults, AHeaderCountingMoreRecordsThanTheFileHoldsEndsWithTheFile) {
    // Two records in the file, a count of 2,147,483,647 in the header: the
    // read delivers the two and ends, in record order as in a range-less
    // read, without stepping through the records the count claims.
    DbfWriter w;
    w.Field("NAME", 'C', 5);
    w.Record({"ALPHA"}).Record({"BETA"}, true).Record({"GAMMA"});
    w.record_count = 0x7FFFFFFF;
    const std::string path = dir.File("LONG.DBF");
    w.Write(path);
    DataFileContext *ctx = nullptr;
    uint16_t recognized = 0;
    // The open says that the file is shorter than the count; the table is open.
    ASSERT_EQ(1u, Open(path, &ctx, &recognized)) << msg;
    EXPECT_STREQ("xBase warning: File length is incorrect.", msg);
    ASSERT_NE(nullptr, ctx);
    HostFileInfo *info = nullptr;
    ASSERT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
    info->fields[0].read_mark = 1;
    info->read_count = 1;
    uint16_t used = 0;
    ASSERT_EQ(0u, host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                            (void *const *)nullptr, (uint16_t)0, &used, msg))
        << msg;
    std::vector<std::string> names;
    std::vector<int32_t> skips;
    for (int call = 0; call < 5; ++call) {
        char record[6] = {};
        uint16_t got = 9;
        int32_t skipped = -1;
        ASSERT_EQ(0u, host.Call("ReadNextRecurringRecordVer15", ctx, (uint8_t *)record, (uint16_t *)nullptr,
                                (uint8_t *)nullptr, (uint16_t *)nullptr, &got, &skipped, msg))
            << msg;
        skips.push_back(skipped);
        if (!got) break;
        names.push_back(record);
    }
    EXPECT_EQ((std::vector<std::string>{"ALPHA", "GAMMA"}), names);
    EXPECT_EQ((std::vector<int32_t>{0, 1, 0}), skips);
    host.Call("TermDataFileForReading", ctx, msg);
    EXPECT_EQ(0u, host.Call("FreeDataFileInfo", &info, msg));
    EXPECT_EQ(0u, Close(&ctx)) << msg;
}
