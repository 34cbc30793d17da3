/* Prints a hash of every byte a host receives from a driver library, so
 * that two builds of the driver can be compared on the same files:
 *
 *   xbhostbytes DRIVER TABLE [INDEX [TAG]]     (TAG #k: the k-th index entry)
 *
 * Every field is marked for reading at the host type the driver describes;
 * each delivered record's host bytes, null flags, got and skipped words are
 * hashed, in record order (no index given) or in index order, and every
 * memo text is fetched and hashed. With an index, every key value the read
 * delivered in its first key field is also looked up again (and one value
 * past it), and each lookup's records are hashed too. Prints
 * "records hash" on one line. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "context.h"
#include "support.h"

using namespace xbtest;

namespace {

// Runs one driver session from start to end and folds every result into a single running hash. The
// file is opened once to get its index description, then again with the chosen entry; after that
// the fields are laid out in one host buffer and the read loop and the lookup loop both pass their
// records to one shared lambda. The record, null flag and message buffers are reused by each call,
// so they are refilled before a read and hashed right after it. The order of hashing is part of
// the result: moving a step changes the printed value.
typedef uint32_t(WINAPI *ReadNextFn)(void *, uint8_t *, uint16_t *, uint8_t *, uint16_t *, uint16_t *, int32_t *,
                                     char *);
typedef uint32_t(WINAPI *LookupFn)(void *, char *, void *, uint16_t, uint16_t, uint8_t *, uint16_t *, uint8_t *,
                                   uint16_t *, uint16_t *, char *);
typedef uint32_t(WINAPI *FetchMemoFn)(void *, const uint8_t *, uintptr_t *, char *);
typedef uint32_t(WINAPI *FreeMemoFn)(void *, uintptr_t *, char *);

// A running 64-bit hash: each byte is xored in and the sum multiplied, wrapping modulo 2^64. The
// same bytes in another order give another value.
struct Hash {
    uint64_t h = 1469598103934665603ULL;
    void Add(const void *p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ ((const uint8_t *)p)[i]) * 1099511628211ULL;
    }
    template <typename T>
    void Add(T v) {
        // Hashes the bytes of the value as stored, so its type counts: a uint16_t adds two bytes,
        // a uint32_t four. Changing the type of a hashed variable changes the result for the same
        // file.
        Add(&v, sizeof v);
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return fprintf(stderr, "usage: xbhostbytes DRIVER TABLE [INDEX [TAG]]\n"), 2;
    DriverHost host(argv[1]);
    if (!host.loaded()) return fprintf(stderr, "xbhostbytes: cannot load %s\n", argv[1]), 1;
    const std::string table = argv[2], index = argc > 3 ? argv[3] : "", tag = argc > 4 ? argv[4] : "";
    char msg[512] = "";
    host.Call("InitPhysicalDatabase", (void *)nullptr);
    host.Call("OpenSession", msg);
    uintptr_t context = 0;
    uint16_t recognized = 0;
    HostFileInfo *info = nullptr;
    HostIndexInfo *indexes = nullptr;
    uint32_t r;
    if (index.empty())
        r = host.Call("OpenDataFileIfRecognizedVer113", table.c_str(), (uint16_t)0, &recognized, (void **)&context,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, msg);
    else
        r = host.Call("OpenDataAndIndexFileIfRecogV113", table.c_str(), index.c_str(), &recognized,
                      (void **)&context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, msg);
    // A file that does not open prints its message on stdout and exits with 0, so a refusal can be
    // compared between two builds like any hash.
    if (r != 0 || !recognized) return printf("open %u: %s\n", r, msg), 0;
    // Stays -1 without an index or a key field; then no keys are collected and the lookup part is
    // passed over.
    int key_field = -1;
    if (host.Call("FetchDataFileInfo", (void *)context, nullptr, &info, msg) != 0)
        return printf("info: %s\n", msg), 0;
    if (!index.empty()) {
        if (host.Call("FetchDataFileIndexInfo", (void *)context, info, &indexes, msg) != 0 || !indexes)
            return printf("index info: %s\n", msg), 0;
        int chosen = -1;
        for (int i = 0; i < indexes->count; ++i) {
            const HostIndexEntry &e = indexes->entries[i];
            // Without a tag only the first entry is taken, as chosen is below 0 just once. "#2"
            // takes the entry at position 2, counted from 0. A name is compared without regard to
            // case, and the last entry that matches wins.
            if (tag.empty()     ? chosen < 0
                : tag[0] == '#' ? i == atoi(tag.c_str() + 1)
                                : (e.tag_name && !strcasecmp(e.tag_name, tag.c_str())))
                chosen = i;
        }
        if (chosen < 0) return printf("no entry %s\n", tag.c_str()), 0;
        indexes->chosen = (uint16_t)chosen;
        const HostIndexEntry &e = indexes->entries[chosen];
        if (e.key_field_count > 0 && e.key_fields) key_field = e.key_fields[0];
        // The first description and context are given back before the reopening, so info has to be
        // fetched again below. The index description is kept: the reopening and the start of the
        // read both need its chosen entry.
        host.Call("FreeDataFileInfo", &info, msg);
        host.Call("CloseDataFile", (void **)&context, msg);
        context = 0;
        if (host.Call("OpenDataFileAndIndexChoiceVer113", table.c_str(), nullptr, indexes, (void **)&context,
                      nullptr, nullptr, nullptr, nullptr, nullptr, msg) != 0)
            return printf("open with index: %s\n", msg), 0;
        if (host.Call("FetchDataFileInfo", (void *)context, nullptr, &info, msg) != 0)
            return printf("info: %s\n", msg), 0;
    }
    size_t size = 0;
    std::vector<int> memos;
    for (int i = 0; i < info->field_count; ++i) {
        HostFieldInfo &f = info->fields[i];
        f.read_mark = 1;
        f.link_mark = 0;
        // Fields are packed without gaps: host lengths of 9 and 31 give positions 0 and 9 and a
        // size of 40. Positions are 16 bits wide, which bounds the total.
        f.host_position = (uint16_t)size;
        size += f.host_length;
        if (f.host_type == kHostTextMemo) memos.push_back(i);
    }
    info->read_count = info->field_count;
    info->link_count = 0;
    // The 8 bytes past the last field are filled and hashed with the record, so a write just
    // beyond the fields shows in the hash.
    std::vector<uint8_t> record(size + 8), link(8);
    std::vector<uint16_t> nulls(info->field_count + 1), link_nulls(1);
    ReadNextFn read_next = (ReadNextFn)(void *)host.Export("ReadNextRecurringRecordVer15");
    LookupFn lookup = (LookupFn)(void *)host.Export("LookupMatchingRecurringRecVer15");
    FetchMemoFn fetch = (FetchMemoFn)(void *)host.Export("FetchPersistentMemoField");
    FreeMemoFn release = (FreeMemoFn)(void *)host.Export("FreePersistentMemoField");
    Hash hash;
    long records = 0;
    uint16_t used = 0;
    r = host.Call("InitDataFileForReadingVer17", (void *)context, info, (void *)indexes, nullptr, (uint16_t)0,
                  &used, msg);
    hash.Add(r);
    std::set<std::string> keys;
    // Hashes one delivered record and its memo texts; got of 0 adds nothing. Memos whose null flag
    // is set are not fetched. The release call follows each fetch, a failed one too, and a text
    // counts up to its terminating NUL.
    auto deliver = [&](uint16_t got) {
        if (!got) return;
        ++records;
        hash.Add(record.data(), record.size());
        hash.Add(nulls.data(), nulls.size() * sizeof(uint16_t));
        for (int m : memos) {
            if (nulls[m]) continue;
            uintptr_t value = 0;
            uint32_t fr = fetch((void *)context, record.data() + info->fields[m].host_position, &value, msg);
            hash.Add(fr);
            if (fr == 0 && value) {
                const char *text = (const char *)value;
                hash.Add(text, strlen(text));
            }
            release(nullptr, &value, msg);
        }
    };
    for (uint16_t got = 1; r == 0 && got;) {
        // The fixed fill makes bytes the driver leaves unwritten hash alike in every run, instead
        // of showing what the previous record left there.
        std::fill(record.begin(), record.end(), (uint8_t)0xA5);
        std::fill(nulls.begin(), nulls.end(), (uint16_t)0);
        int32_t skipped = 0;
        r = read_next((void *)context, record.data(), nulls.data(), link.data(), link_nulls.data(), &got, &skipped,
                      msg);
        hash.Add(r);
        hash.Add(got);
        hash.Add(skipped);
        // The message is hashed only after a failure; after a success the buffer may still hold
        // older text.
        if (r != 0) hash.Add(msg, strlen(msg));
        deliver(got);
        // The set sorts the keys and drops duplicates; it takes at most the first 3000 distinct
        // values the read delivered.
        if (got && key_field >= 0 && info->fields[key_field].host_type == kHostText && keys.size() < 3000)
            keys.insert((const char *)record.data() + info->fields[key_field].host_position);
    }
    host.Call("TermDataFileForReading", (void *)context, msg);
    if (!keys.empty()) {
        uint16_t link_request[2] = {1, 0}, link_description[2] = {0, 0};
        r = host.Call("InitDataFileAndIndexForReadV115", (void *)context, info, link_request, link_description,
                      msg);
        hash.Add(r);
        std::vector<std::string> values(keys.begin(), keys.end());
        // With "C0000099" as the highest collected key this looks up "C0000099~", which sorts just
        // after it. The empty value is tried as well.
        values.push_back(values.back() + "~");
        values.push_back("");
        for (const std::string &v : values) {
            char value[300] = {};
            // At most 299 bytes are copied, so the zeroed buffer keeps a terminating NUL.
            memcpy(value, v.data(), v.size() < 299 ? v.size() : 299);
            uint16_t first = 1, found = 0;
            // The first call for a value passes first as 1, the following ones 0, until nothing is
            // found. A key with two records thus takes three calls, and the last, empty answer is
            // hashed too. The limit on n ends a lookup that would go on finding records.
            for (int n = 0, got = 1; got && n < 100000; ++n, first = 0) {
                std::fill(record.begin(), record.end(), (uint8_t)0xA5);
                std::fill(nulls.begin(), nulls.end(), (uint16_t)0);
                r = lookup((void *)context, value, nullptr, (uint16_t)'C', first, record.data(), nulls.data(),
                           link.data(), link_nulls.data(), &found, msg);
                got = found;
                hash.Add(r);
                hash.Add(found);
                if (r != 0) break;
                deliver(found);
            }
        }
        host.Call("TermDataFileForReading", (void *)context, msg);
    }
    if (indexes) host.Call("FreeDataFileIndexInfo", &indexes, msg);
    host.Call("FreeDataFileInfo", &info, msg);
    host.Call("CloseDataFile", (void **)&context, msg);
    host.Call("TermSession", (void *)nullptr);
    printf("%ld %016llx\n", records, (unsigned long long)hash.h);
    return 0;
}
