/* Shared by the FoxPro index tests: engine start and stop around each test,
 * writing an image into the test's directory, opening it and walking a tag. */
#ifndef XB_TEST_CDX_FIXTURE_H
#define XB_TEST_CDX_FIXTURE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "cdx.h"
#include "cdx_writer.h"
#include "engine.h"
#include "support.h"

namespace xbtest {

typedef std::pair<std::string, int32_t> KeyRec;

class CdxTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }

    std::string Put(const CdxImage &img, const std::string &name = "t.cdx") {
        std::string path = dir_.File(name);
        WriteBytes(path, img.bytes);
        return path;
    }
    /* Opens read-only and shared, as the driver does; -1 on failure. */
    int32_t Open(const std::string &path, int32_t expect = 0) {
        int32_t h = -1;
        EXPECT_EQ(expect, CdxOpen(&h, path.c_str(), 0x500)) << path;
        return h;
    }
    int32_t OpenTag(int32_t file, const char *name) {
        int32_t t = -1;
        EXPECT_EQ(0, CdxTagOpen(&t, file, name)) << name;
        return t;
    }
    /* Every key from first to the end, in the tag's order. */
    static std::vector<KeyRec> Walk(int32_t tag, int32_t key_length, int32_t *last_status = nullptr) {
        std::vector<KeyRec> out;
        char key[128];
        int32_t rec = 0;
        int32_t st = CdxKeyFirst(tag, key, &rec);
        for (int guard = 0; st == 0 && guard < 100000; ++guard) {
            out.emplace_back(std::string(key, (size_t)key_length), rec);
            st = CdxKeyNext(tag, key, &rec);
        }
        if (last_status) *last_status = st;
        return out;
    }
    static std::vector<KeyRec> Expected(const CdxWriterTag &def) {
        std::vector<KeyRec> out;
        for (const CdxKey &k : CdxSortedKeys(def)) out.emplace_back(k.key, (int32_t)k.record);
        return out;
    }
    ScratchDir dir_;
};

}  // namespace xbtest

#endif
