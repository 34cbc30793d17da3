/* The searches and steps of every index family refuse alike: missing
 * pointers, handles of no file or of no tag, unknown search modes; a good
 * call after a refusal succeeds and clears the status word, and a closed
 * file's handle is no handle. Each family is one row, on an index holding
 * the one key "A". */
#include "cdx.h"
#include "cdx_writer.h"
#include "engine.h"
#include "mdx.h"
#include "mdx/dbase_index_fixture.h"
#include "mdx_writer.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "support.h"

#include <functional>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

typedef int32_t (*SeekFn)(int32_t, char *, int32_t *, int32_t);
typedef int32_t (*StepFn)(int32_t, char *, int32_t *);

struct Family {
    const char *name;
    /* Writes the index into dir and opens it; the handle searches take,
     * and in *file the handle its file is closed by. */
    std::function<int32_t(ScratchDir &dir, int32_t *file)> open;
    SeekFn seek;
    StepFn first, next, prev;
    int32_t (*close)(int32_t file);
    int32_t (*set_key_type)(int32_t, int32_t);  // null where the family has none
    /* Handles beside the good one and their statuses (other than plain
     * numbers of no file, which every family refuses with -213). */
    std::vector<std::pair<int32_t, int32_t>> (*other_handles)(int32_t handle);
    /* The dBASE and Clipper searches look at the pointers before the
     * handle and refuse modes other than 1 and 3; the FoxPro ones check the
     * tag handle first and give an unknown mode no meaning of its own. */
    bool pointers_before_handle, refuses_unknown_modes;
};

std::vector<std::pair<int32_t, int32_t>> NoOtherHandles(int32_t) { return {}; }

/* Tag slots beyond those of the file: slot 1 of a file without tags, and
 * a slot past every one a file can have. */
std::vector<std::pair<int32_t, int32_t>> TagSlots(int32_t h) {
    return {{h + 65536, kErrTagHandle}, {h + 48 * 65536, kErrTagHandle}};
}

int32_t OpenNdx(ScratchDir &dir, int32_t *file) {
    NdxContents s;
    s.entries = CharEntries({"A"}, 10);
    const std::string path = dir.File("T.NDX");
    WriteBytes(path, BuildNdx(s).bytes);
    EXPECT_EQ(0, NdxOpen(file, path.c_str(), 0x500));
    return *file;
}

int32_t OpenMdxTag(ScratchDir &dir, int32_t *file) {
    MdxContents contents;
    MdxTagContents tag;
    tag.name = "NAME";
    tag.entries = CharEntries({"A"}, 10);
    contents.tags.push_back(tag);
    const std::string path = dir.File("T.MDX");
    WriteBytes(path, BuildMdx(contents).bytes);
    EXPECT_EQ(0, MdxOpen(file, path.c_str(), 0x500));
    int32_t t = -1;
    EXPECT_EQ(0, MdxTagOpenByNumber(&t, *file, 1));
    return t;
}

int32_t OpenNtx(ScratchDir &dir, int32_t *file) {
    const std::string path = dir.File("T.NTX");
    WriteBytes(path, NtxWriteKeys(NtxHeaderFields(), {{"A", 1}}));
    EXPECT_EQ(0, NtxOpen(file, path.c_str(), 0x500));
    return *file;
}

/* A compact IDX: its one tree is the file's own handle (tag slot 0). */
int32_t OpenIdx(ScratchDir &dir, int32_t *file) {
    CdxWriterTag t;
    t.expression = "name";
    t.keys.push_back(CdxKey{"A", 1});
    const std::string path = dir.File("T.IDX");
    WriteBytes(path, WriteCompactIdx(t).bytes);
    EXPECT_EQ(0, CdxOpen(file, path.c_str(), 0x500));
    return *file;
}

int32_t ClosePlainCdx(int32_t h) { return CdxClose(h); }

}  // namespace

TEST(IndexSearchRefusals, MissingPointersBadHandlesAndModesInEveryFamily) {
    const Family families[] = {
        {"NDX through the MDX-named operations", OpenNdx, MdxKeySeek, MdxKeyFirst, MdxKeyNext, MdxKeyPrev, MdxClose,
         nullptr, NoOtherHandles, true, true},
        {"NDX", OpenNdx, NdxKeySeek, NdxKeyFirst, NdxKeyNext, NdxKeyPrev, NdxClose, nullptr, NoOtherHandles, true,
         true},
        {"MDX tag", OpenMdxTag, MdxKeySeek, MdxKeyFirst, MdxKeyNext, MdxKeyPrev, MdxClose, nullptr, NoOtherHandles,
         true, true},
        {"NTX", OpenNtx, NtxKeySeek, NtxKeyFirst, NtxKeyNext, NtxKeyPrev, NtxClose, nullptr, NoOtherHandles, true,
         true},
        {"compact IDX through the CDX-named operations", OpenIdx, CdxKeySeek, CdxKeyFirst, CdxKeyNext, CdxKeyPrev,
         ClosePlainCdx, CdxSetKeyType, TagSlots, false, false},
        {"compact IDX", OpenIdx, IdxKeySeek, IdxKeyFirst, IdxKeyNext, IdxKeyPrev, IdxClose, IdxSetKeyType, TagSlots,
         false, false},
    };
    for (const Family &f : families) {
        SCOPED_TRACE(f.name);
        ASSERT_EQ(0, EngineInit(255, 256));
        ScratchDir dir;
        int32_t file = -1;
        const int32_t h = f.open(dir, &file);
        ASSERT_GE(h, 0);
        if (f.set_key_type) {
            EXPECT_EQ(0, f.set_key_type(h, 'C'));
        }
        char key[16] = "A";
        int32_t rec = 0;

        EXPECT_EQ(kErrNullParameter, f.seek(h, nullptr, &rec, 1));
        EXPECT_EQ(kErrNullParameter, f.seek(h, key, nullptr, 1));
        EXPECT_EQ(kErrNullParameter, f.first(h, nullptr, &rec));
        EXPECT_EQ(kErrNullParameter, f.first(h, key, nullptr));
        EXPECT_EQ(kErrNullParameter, f.next(h, nullptr, &rec));
        EXPECT_EQ(kErrNullParameter, f.next(h, key, nullptr));
        EXPECT_EQ(kErrNullParameter, f.prev(h, nullptr, &rec));
        EXPECT_EQ(kErrNullParameter, f.prev(h, key, nullptr));
        if (f.pointers_before_handle) {
            EXPECT_EQ(kErrNullParameter, f.seek(-1, nullptr, &rec, 1));
            EXPECT_EQ(kErrNullParameter, f.first(-1, key, nullptr));
        }

        std::vector<std::pair<int32_t, int32_t>> bad = {{-1, kErrInvalidHandle},
                                                        {249, kErrInvalidHandle},
                                                        {250, kErrInvalidHandle},
                                                        {file + 1, kErrInvalidHandle}};
        for (const auto &b : f.other_handles(h)) bad.push_back(b);
        for (const auto &b : bad) {
            EXPECT_EQ(b.second, f.seek(b.first, key, &rec, 1)) << "handle " << b.first;
            EXPECT_EQ(b.second, f.first(b.first, key, &rec)) << "handle " << b.first;
            EXPECT_EQ(b.second, f.next(b.first, key, &rec)) << "handle " << b.first;
            EXPECT_EQ(b.second, f.prev(b.first, key, &rec)) << "handle " << b.first;
            if (f.set_key_type) {
                EXPECT_EQ(b.second, f.set_key_type(b.first, 'C')) << "handle " << b.first;
            }
        }
        if (f.refuses_unknown_modes) {
            for (int32_t mode : {0, 2, 4, -1}) EXPECT_EQ(kErrInvalidCommand, f.seek(h, key, &rec, mode)) << mode;
        }

        // A good call after the refusals succeeds and clears the status.
        EXPECT_EQ(0, f.seek(h, key, &rec, 1));
        EXPECT_EQ(0, EngineGetStatus());
        EXPECT_EQ(1, rec);
        EXPECT_EQ(0, f.first(h, key, &rec));
        EXPECT_EQ(kWarnNoMoreKeys, f.next(h, key, &rec));
        EXPECT_EQ(kWarnNoMoreKeys, f.prev(h, key, &rec));

        EXPECT_EQ(0, f.close(file));
        EXPECT_EQ(kErrInvalidHandle, f.first(h, key, &rec));
        EngineSetStatus(0);
        EngineShutdown();
    }
}

/* The operations a walk uses besides the searches check their argument
 * pointers before the handle too: a missing pointer is named as such
 * whatever the handle. */
TEST(IndexSearchRefusals, TheWalksOwnOperationsNameAMissingPointerWhateverTheHandle) {
    struct Ops {
        const char *name;
        int32_t (*refresh)(int32_t, int32_t, int32_t *);
        int32_t (*compare)(int32_t, const char *, const char *, int32_t, int32_t *);
        int32_t (*next_counted)(int32_t, char *, int32_t *, uint32_t *);
        int32_t (*keys_in_order)(int32_t, int32_t, int32_t, int32_t, int32_t *);
    } families[] = {
        {"dBASE", MdxKeyRefresh, MdxKeyCompare, MdxKeyNextCounted, MdxKeysInOrder},
        {"Clipper", NtxKeyRefresh, NtxKeyCompare, NtxKeyNextCounted, NtxKeysInOrder},
        {"FoxPro", CdxKeyRefresh, CdxKeyCompare, CdxKeyNextCounted, CdxKeysInOrder},
    };
    ASSERT_EQ(0, EngineInit(255, 256));
    char key[16] = "A";
    int32_t record = 0;
    for (const Ops &f : families) {
        SCOPED_TRACE(f.name);
        for (int32_t handle : {-1, 0, 249}) {
            EXPECT_EQ(kErrNullParameter, f.refresh(handle, 0, nullptr)) << handle;
            EXPECT_EQ(kErrNullParameter, f.compare(handle, "A", "A", 1, nullptr)) << handle;
            EXPECT_EQ(kErrNullParameter, f.next_counted(handle, key, &record, nullptr)) << handle;
            EXPECT_EQ(kErrNullParameter, f.keys_in_order(handle, 1, 0, 0, nullptr)) << handle;
        }
    }
    EngineSetStatus(0);
    EngineShutdown();
}
