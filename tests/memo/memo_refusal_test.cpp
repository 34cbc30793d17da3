/* Both memo kinds refuse the same way: missing pointers before anything
 * else, a file that does not exist, handles of no file or of the other
 * memo kind, and a second close. */
#include "engine.h"
#include "memo.h"
#include "memo_writer.h"
#include "support.h"

using namespace xbtest;

namespace {

struct MemoKind {
    const char *name, *extension;
    uint32_t access;
    Bytes (*build)(uint32_t *block);  // a file with one memo, and its block
    int32_t (*open)(int32_t *, const char *, uint32_t);
    int32_t (*read)(int32_t handle, int32_t block, char **text, uint32_t *length);
    int32_t (*close)(int32_t);
};

Bytes BuildDbt(uint32_t *block) {
    Dbt3Writer w;
    *block = w.Add(BytesOf("x"));
    return w.Build();
}

Bytes BuildFpt(uint32_t *block) {
    FptWriter w;
    *block = w.Add(BytesOf("x"));
    return w.Build();
}

int32_t ReadFpt(int32_t handle, int32_t block, char **text, uint32_t *length) {
    return FptRead(handle, block, text, 65535, length);
}

const MemoKind kDbt = {"DBT", "dbt", 0x501, BuildDbt, DbtOpen, DbtRead, DbtClose};
const MemoKind kFpt = {"FPT", "fpt", 0x500, BuildFpt, FptOpen, ReadFpt, FptClose};

/* A read that fails: the status in the result and the word, no text, length 0. */
void ExpectReadFails(const MemoKind &k, int32_t h, int32_t block, int32_t status) {
    char *text = (char *)"x";
    uint32_t length = 77;
    EXPECT_EQ(status, k.read(h, block, &text, &length)) << k.name << " handle " << h;
    EXPECT_EQ(nullptr, text) << k.name;
    EXPECT_EQ(0u, length) << k.name;
    EXPECT_EQ(status, EngineGetStatus()) << k.name;
    EngineSetStatus(0);
}

}  // namespace

TEST(MemoRefusals, NullPointersMissingFilesAndForeignHandles) {
    struct Case {
        const MemoKind &kind, &other;
    } cases[] = {{kDbt, kFpt}, {kFpt, kDbt}};
    for (const Case &c : cases) {
        const MemoKind &k = c.kind;
        ASSERT_EQ(0, EngineInit(255, 256));
        ScratchDir dir;
        uint32_t block = 0, other_block = 0;
        const std::string path = dir.File(std::string("m.") + k.extension);
        WriteBytes(path, k.build(&block));
        const std::string other_path = dir.File(std::string("o.") + c.other.extension);
        WriteBytes(other_path, c.other.build(&other_block));

        int32_t h = 55;
        EXPECT_EQ(kErrNullParameter, k.open(nullptr, path.c_str(), k.access)) << k.name;
        EXPECT_EQ(kErrNullParameter, k.open(&h, nullptr, k.access)) << k.name;
        EXPECT_EQ(55, h) << k.name << ": a missing pointer leaves the handle alone";
        EXPECT_EQ(kErrCannotOpen, k.open(&h, dir.File(std::string("none.") + k.extension).c_str(), k.access))
            << k.name;
        EXPECT_EQ(-1, h) << k.name;
        EXPECT_EQ(0, EngineOpenCount()) << k.name;

        ASSERT_EQ(0, k.open(&h, path.c_str(), k.access)) << k.name;
        EXPECT_EQ(kErrNullParameter, k.read(h, (int32_t)block, nullptr, nullptr)) << k.name;
        EngineSetStatus(0);
        ExpectReadFails(k, h + 1, (int32_t)block, kErrInvalidHandle);
        ExpectReadFails(k, -1, (int32_t)block, kErrInvalidHandle);

        // A handle of the other memo kind is no handle of this one.
        int32_t other = -1;
        ASSERT_EQ(0, c.other.open(&other, other_path.c_str(), c.other.access)) << c.other.name;
        ExpectReadFails(k, other, (int32_t)other_block, kErrInvalidHandle);
        EXPECT_EQ(kErrInvalidHandle, k.close(other)) << k.name;
        EXPECT_EQ(0, c.other.close(other)) << c.other.name;
        EXPECT_EQ(0, k.close(h)) << k.name;
        EXPECT_EQ(kErrInvalidHandle, k.close(h)) << k.name;
        EngineSetStatus(0);
        EngineShutdown();
    }
}
