/* Shared pieces of the NTX tests: a scratch file per index, opening it, and
 * walking it in both directions. */
#ifndef XB_TEST_NTX_TEST_UTIL_H
#define XB_TEST_NTX_TEST_UTIL_H

#include "engine.h"
#include "ntx.h"
#include "ntx_writer.h"
#include "support.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace xbtest {

typedef std::vector<std::pair<std::string, int32_t>> KeyList;

class NtxFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }

    /* Writes the bytes to a new file and opens it shared and read-only;
     * gives the handle, or -1 with the status in `status`. */
    int32_t OpenBytes(const Bytes &bytes, int32_t *status = nullptr) {
        path_ = dir_.File("t" + std::to_string(++files_) + ".ntx");
        const std::string &path = path_;
        WriteBytes(path, bytes);
        int32_t h = -1;
        int32_t s = NtxOpen(&h, path.c_str(), 1280);
        if (status) *status = s;
        else
            EXPECT_EQ(0, s) << path;
        return h;
    }

    /* Every key from the first on, by next, up to the 203 at the end. */
    static KeyList WalkForward(int32_t h, int32_t *end_status = nullptr) {
        KeyList out;
        char key[kNtxMaxKeySize + 1];
        int32_t rec = 0;
        int32_t s = NtxKeyFirst(h, key, &rec);
        for (int guard = 0; s == 0 && guard < 100000; ++guard) {
            out.push_back({key, rec});
            s = NtxKeyNext(h, key, &rec);
        }
        if (end_status) *end_status = s;
        return out;
    }

    /* Every key from the last back, by previous on a file opened afresh
     * (no position: the first previous gives the last key). */
    static KeyList WalkBackward(const std::string &path, int32_t *end_status = nullptr) {
        KeyList out;
        char key[kNtxMaxKeySize + 1];
        int32_t rec = 0;
        int32_t h = -1;
        EXPECT_LE(0, NtxOpen(&h, path.c_str(), 1280)) << path;
        int32_t s = NtxKeyPrev(h, key, &rec);
        for (int guard = 0; s == 0 && guard < 100000; ++guard) {
            out.push_back({key, rec});
            s = NtxKeyPrev(h, key, &rec);
        }
        if (end_status) *end_status = s;
        NtxClose(h);
        std::reverse(out.begin(), out.end());
        return out;
    }

    static KeyList Expected(const std::vector<NtxKey> &keys, int key_size) {
        KeyList out;
        for (const NtxKey &k : keys) {
            std::string padded = k.key;
            padded.resize((size_t)key_size, ' ');
            out.push_back({padded, (int32_t)k.record});
        }
        return out;
    }

    ScratchDir dir_;
    std::string path_;  // the file OpenBytes wrote last
    int files_ = 0;
};

}  // namespace xbtest

#endif
