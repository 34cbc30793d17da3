/* Damaged memo files are normal input: memo files with bytes overwritten at
 * random (headers, block headers, lengths, markers) and cut short open and
 * read with statuses only, every delivered buffer terminated after the
 * length it reports. */
#include "engine.h"
#include "memo.h"
#include "memo_writer.h"
#include "support.h"

#include <algorithm>
#include <set>
#include <string>

using namespace xbtest;

namespace {

/* A small deterministic generator, so that a failure names its seed. */
struct Random {
    uint32_t state;
    // Linear congruential step: the unsigned product wraps at 2^32, and the low 8 bits are dropped
    // because they repeat after short periods. Results therefore have 24 bits.
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // Gives 0 to n - 1; the test for zero keeps an empty range from dividing by zero.
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }
};

// The bytes come by value, so the caller's intact source serves later seeds, while the generator
// comes by reference and advances with each draw.
Bytes Damage(Bytes b, Random &r) {
    uint32_t changes = 1 + r.Below(12);
    for (uint32_t i = 0; i < changes && !b.empty(); ++i) {
        // Mostly the header and the first memo blocks, where the numbers are.
        size_t at = r.Below(4) ? r.Below((uint32_t)std::min<size_t>(b.size(), 1200)) : r.Below((uint32_t)b.size());
        uint32_t kind = r.Below(4);
        if (kind == 0) b[at] = 0xFF;
        else if (kind == 1)
            b[at] = 0x80;
        else if (kind == 2)
            b[at] = 0x1A;
        else
            b[at] = (uint8_t)r.Next();
    }
    // About one file in four is also cut. The + 1 lets the new length be anything from 0, an empty
    // file, to the full size.
    if (r.Below(4) == 0) b.resize(r.Below((uint32_t)b.size() + 1));
    return b;
}

}  // namespace

TEST(MemoDamage, DamagedFilesGiveStatusesAndTerminatedBuffers) {
    ASSERT_EQ(0, EngineInit(255, 256));
    ScratchDir dir;
    Dbt3Writer d3;
    Dbt4Writer d4(64);
    FptWriter fp(64);
    for (int i = 0; i < 6; ++i) {
        // Lengths run from 40 to 1540 bytes, so in a DBT with 512-byte blocks the short memos fit
        // one block and the longest needs several.
        Bytes text(40 + 300 * i, (uint8_t)('a' + i));
        d3.Add(text);
        d4.Add(text);
        fp.Add(text, (uint32_t)i % 2);
    }
    struct Source {
        Bytes bytes;
        bool fpt;
        uint32_t access;
    } sources[] = {
        {d3.Build(), false, 0x501},
        {d4.Build(), false, 0x502},
        {fp.Build(), true, 0x500},
    };
    const std::set<int32_t> open_statuses = {0, kErrNotDbt, kErrPageSize};
    const std::set<int32_t> read_statuses = {0, kErrReposition, kErrCorrupted, kErrFileRead};
    std::string path = dir.File("damaged.mem");
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        Random r{seed};
        // Consecutive seeds rotate through the three formats: seed 1 takes the second source, seed
        // 2 the FPT and seed 3 the first.
        const Source &s = sources[seed % 3];
        WriteBytes(path, Damage(s.bytes, r));
        int32_t h = -1;
        int32_t status = s.fpt ? FptOpen(&h, path.c_str(), s.access) : DbtOpen(&h, path.c_str(), s.access);
        ASSERT_TRUE(open_statuses.count(status)) << "seed " << seed << " open " << status;
        EngineSetStatus(0);
        if (status != 0) {
            // A refused open must not hand out a handle; there is nothing to close, so the loop
            // goes on.
            EXPECT_EQ(-1, h) << "seed " << seed;
            continue;
        }
        // The range takes in -1 and the header block 0, and runs past the last memo, so block
        // numbers that name no memo are tried too.
        for (int32_t block = -1; block <= 60; ++block) {
            char *data = nullptr;
            uint32_t length = 0;
            status = s.fpt ? FptRead(h, block, &data, 65535, &length) : DbtRead(h, block, &data, &length);
            ASSERT_TRUE(read_statuses.count(status))
                << "seed " << seed << " block " << block << " status " << status;
            EngineSetStatus(0);
            if (status == 0) {
                ASSERT_NE(nullptr, data);
                EXPECT_LE(length, 65536u);
                // The terminator sits at index length, outside the reported length, so a buffer
                // holds at least length + 1 bytes.
                EXPECT_EQ(0, data[length]) << "seed " << seed << " block " << block;
                EngineFree(data);
            } else {
                EXPECT_EQ(nullptr, data);
            }
        }
        EXPECT_EQ(0, s.fpt ? FptClose(h) : DbtClose(h));
    }
    // Refused opens and closed files alike must have left no handle in use after the 400 seeds.
    EXPECT_EQ(0, EngineOpenCount());
    EngineShutdown();
}
