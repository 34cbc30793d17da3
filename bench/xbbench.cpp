/* Benchmark of record delivery through the driver's exports, beside
 * independent readers.
 *
 * Generates, with the project's writers, a table of N records of about 100
 * bytes (C, N, D, L and M fields) twice: with a DBT and with an FPT memo
 * file, and indexes of every kind on a text field (CUSTNO) and a numeric
 * field (ORDERNO), both unique. Then runs every job as a process of its own
 * (so that its peak memory is its own): record order through the exports,
 * index order through each index kind, a text range over 10 % of the table,
 * lookups of random existing keys, memo delivery, and the same jobs done by
 * the independent readers that are installed. The Windows build of this
 * program runs single jobs only (--job): the Linux one runs it under Wine
 * on the same files, so that the DLL a host loads is measured beside the
 * Linux build. Prints figures and ratios only; nothing here is a test. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <spawn.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cdx_writer.h"
#include "context.h"
#include "dbf_writer.h"
#include "mdx_writer.h"
#include "memo_writer.h"
#include "ntx_writer.h"
#include "peak_memory.h"
#include "support.h"

#ifndef _WIN32
extern char **environ;
#endif

using namespace xbtest;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

/* The text of a CUSTNO key: C and seven digits. */
std::string CustNo(long key) {
    char buf[16];
    snprintf(buf, sizeof buf, "C%07ld", key);
    return buf;
}

#ifndef _WIN32
const char kPython[] = "/usr/bin/python3";  // Debian's, where python3-dbf and python3-dbfread live

long long FileSizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

bool Exists(const std::string &path) { return FileSizeOf(path) >= 0; }

void Save(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

/* ------------------------------------------------------------------ */
/* The generated files. */

const long kMemoEvery = 10;  // every tenth record has a memo
const size_t kMemoBytes = 200;

/* Unique keys in an order unrelated to the record order: a permutation of
 * 0 .. n-1 (the multipliers share no factor with powers of ten). */
long CustKey(long i, long n) { return (long)((i * 7919LL + 13) % n); }
long OrderNo(long i, long n) { return (long)((i * 3307LL + 101) % n) + 1; }

struct Files {
    std::string dir, dbt_table, fpt_table;
    long records = 0;
};

std::string Stem(const Files &f, const char *what) { return f.dir + "/" + what + std::to_string(f.records); }

void MakeTables(Files *f) {
    f->dbt_table = Stem(*f, "bench") + ".dbf";
    f->fpt_table = Stem(*f, "benchfp") + ".dbf";
    const std::string done = Stem(*f, "bench") + ".done";
    if (Exists(done)) return;  // made by an earlier run
    const long n = f->records;
    fprintf(stderr, "xbbench: writing the %ld-record tables, memo files and indexes in %s\n", n, f->dir.c_str());

    DbfWriter w;
    w.Field("CUSTNO", 'C', 8).Field("NAME", 'C', 30).Field("CITY", 'C', 20).Field("AMOUNT", 'N', 12, 2);
    w.Field("ORDERNO", 'N', 8).Field("ORDERED", 'D', 8).Field("SHIPPED", 'D', 8).Field("PAID", 'L', 1);
    w.Field("NOTES", 'M', 10);
    w.record_count = n;
    w.trailer = {0x1A};
    Dbt3Writer dbt;
    FptWriter fpt(64);
    w.version = 0x83;
    std::vector<uint8_t> header_dbt = w.Header();
    w.version = 0xF5;
    std::vector<uint8_t> header_fpt = w.Header();
    std::ofstream out_dbt(f->dbt_table, std::ios::binary | std::ios::trunc);
    std::ofstream out_fpt(f->fpt_table, std::ios::binary | std::ios::trunc);
    out_dbt.write((const char *)header_dbt.data(), (std::streamsize)header_dbt.size());
    out_fpt.write((const char *)header_fpt.data(), (std::streamsize)header_fpt.size());

    static const char *cities[] = {"Hamburg", "Leeds", "Sevilla", "Boston", "Lyon", "Bergen", "Zurich"};
    unsigned seed = 12345;
    char buf[64];
    for (long i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        DbfWriterRecord r;
        r.values.push_back(CustNo(CustKey(i, n)));
        snprintf(buf, sizeof buf, "Customer %ld of the bench", i);
        r.values.push_back(buf);
        r.values.push_back(cities[(seed >> 4) % 7]);
        snprintf(buf, sizeof buf, "%.2f", ((seed >> 6) % 10000000) / 100.0);
        r.values.push_back(buf);
        r.values.push_back(std::to_string(OrderNo(i, n)));
        snprintf(buf, sizeof buf, "%04d%02d%02d", 1990 + (int)(i % 35), 1 + (int)(i % 12), 1 + (int)(i % 28));
        r.values.push_back(buf);
        r.values.push_back(i % 9 == 0 ? "" : buf);
        r.values.push_back(i % 3 ? "T" : "F");
        std::string memo_dbt, memo_fpt;
        if (i % kMemoEvery == 0) {
            std::string text = "Notes on order " + std::to_string(i) + ": ";
            while (text.size() < kMemoBytes) text += "delivered to the loading bay, signed for. ";
            text.resize(kMemoBytes);
            memo_dbt = std::to_string(dbt.Add(BytesOf(text)));
            memo_fpt = std::to_string(fpt.Add(BytesOf(text)));
        }
        r.values.push_back(memo_dbt);
        r.deleted = i % 1000 == 999;
        std::vector<uint8_t> bytes = w.RecordBytes(r);
        out_dbt.write((const char *)bytes.data(), (std::streamsize)bytes.size());
        r.values.back() = memo_fpt;
        bytes = w.RecordBytes(r);
        out_fpt.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
    out_dbt.put(0x1A);
    out_fpt.put(0x1A);
    out_dbt.close();
    out_fpt.close();
    Save(Stem(*f, "bench") + ".dbt", dbt.Build());
    Save(Stem(*f, "benchfp") + ".fpt", fpt.Build());

    // Keys in index order.
    std::vector<std::pair<std::string, uint32_t>> text(n);
    std::vector<std::pair<long, uint32_t>> number(n);
    for (long i = 0; i < n; ++i) {
        text[i] = {CustNo(CustKey(i, n)), (uint32_t)i + 1};
        number[i] = {OrderNo(i, n), (uint32_t)i + 1};
    }
    std::sort(text.begin(), text.end());
    std::sort(number.begin(), number.end());

    // Each index in a block of its own, so that the largest size fits in
    // the memory of a 32-bit process.
    {
        NdxContents ndx_c;
        ndx_c.key_length = 8;
        ndx_c.expression = "CUSTNO";
        for (auto &k : text) ndx_c.entries.push_back({DbaseCharKey(k.first, 8), k.second});
        Save(Stem(*f, "custno") + ".ndx", BuildNdx(ndx_c).bytes);
    }
    {
        NdxContents ndx_n;
        ndx_n.key_length = 8;
        ndx_n.key_type = 1;
        ndx_n.expression = "ORDERNO";
        for (auto &k : number) ndx_n.entries.push_back({DbaseDoubleKey((double)k.first), k.second});
        Save(Stem(*f, "orderno") + ".ndx", BuildNdx(ndx_n).bytes);
    }
    {
        MdxContents mdx;
        mdx.tags.resize(2);
        MdxTagContents &tag_c = mdx.tags[0], &tag_n = mdx.tags[1];
        tag_c.name = tag_c.expression = "CUSTNO";
        tag_c.key_length = 8;
        for (auto &k : text) tag_c.entries.push_back({DbaseCharKey(k.first, 8), k.second});
        tag_n.name = tag_n.expression = "ORDERNO";
        tag_n.type = 'N';
        tag_n.key_length = 12;
        for (auto &k : number) tag_n.entries.push_back({DbasePackedKey((double)k.first), k.second});
        Save(Stem(*f, "bench") + ".mdx", BuildMdx(mdx).bytes);
    }
    {
        NtxHeaderFields h;
        h.key_size = 8;
        h.expression = "CUSTNO";
        std::vector<NtxKey> ntx_c;
        for (auto &k : text) ntx_c.push_back({k.first, k.second});
        Save(Stem(*f, "custno") + ".ntx", NtxWriteKeys(h, ntx_c));
    }
    {
        NtxHeaderFields h;
        h.key_size = 8;
        h.expression = "ORDERNO";
        std::vector<NtxKey> ntx_n;
        for (auto &k : number) ntx_n.push_back({NtxNumberKey((double)k.first, 8), k.second});
        Save(Stem(*f, "orderno") + ".ntx", NtxWriteKeys(h, ntx_n));
    }
    {
        CdxWriterTag cdx_c, cdx_n;
        cdx_c.name = cdx_c.expression = "CUSTNO";
        cdx_c.key_length = 8;
        for (auto &k : text) cdx_c.keys.push_back({k.first, k.second});
        cdx_n.name = cdx_n.expression = "ORDERNO";
        cdx_n.key_length = 8;
        cdx_n.pad = '\0';
        for (auto &k : number) cdx_n.keys.push_back({FoxNumberKey((double)k.first), k.second});
        // The sorted keys are not needed any more: their memory goes to the
        // last and largest writer.
        std::vector<std::pair<std::string, uint32_t>>().swap(text);
        std::vector<std::pair<long, uint32_t>>().swap(number);
        Save(Stem(*f, "custno") + ".idx", WriteCompactIdx(cdx_c).bytes);
        Save(Stem(*f, "orderno") + ".idx", WriteCompactIdx(cdx_n).bytes);
        std::vector<CdxWriterTag> tags(2);
        tags[0] = std::move(cdx_c);
        tags[1] = std::move(cdx_n);
        Save(Stem(*f, "benchfp") + ".cdx", WriteCdx(tags).bytes);
    }
    Save(done, BytesOf("done\n"));
}

/* CUSTNO indexes whose writer did not keep byte order: the keys of the
 * others with the last two swapped, so that one pass over every key finds
 * the order broken only at its end and a range reads every key. */
void MakeScanIndexes(Files *f) {
    const std::string done = Stem(*f, "scan") + ".done";
    if (Exists(done)) return;
    const long n = f->records;
    std::vector<std::pair<std::string, uint32_t>> text(n);
    for (long i = 0; i < n; ++i) text[i] = {CustNo(CustKey(i, n)), (uint32_t)i + 1};
    std::sort(text.begin(), text.end());
    if (n >= 2) std::swap(text[n - 1], text[n - 2]);
    {
        NtxHeaderFields h;
        h.key_size = 8;
        h.expression = "CUSTNO";
        std::vector<NtxKey> keys;
        for (auto &k : text) keys.push_back({k.first, k.second});
        Save(Stem(*f, "custnoscan") + ".ntx", NtxWriteKeys(h, keys));
    }
    CdxWriterTag tag;
    tag.name = tag.expression = "CUSTNO";
    tag.key_length = 8;
    tag.in_given_order = true;
    for (auto &k : text) tag.keys.push_back({k.first, k.second});
    std::vector<std::pair<std::string, uint32_t>>().swap(text);
    Save(Stem(*f, "custnoscan") + ".idx", WriteCompactIdx(tag).bytes);
    std::vector<CdxWriterTag> tags(1);
    tags[0] = std::move(tag);
    Save(Stem(*f, "benchfpscan") + ".cdx", WriteCdx(tags).bytes);
    Save(done, BytesOf("done\n"));
}

/* A table whose CUSTNO keys are in no relation to the record order (a
 * shuffled permutation of 0 .. n-1, the bench's fields without the memo)
 * and a standard IDX on CUSTNO: index order then jumps anywhere in the
 * table at every record. */
void MakeRandomTable(Files *f) {
    const std::string done = Stem(*f, "random") + ".done";
    if (Exists(done)) return;
    const long n = f->records;
    std::vector<uint32_t> key((size_t)n);
    for (long i = 0; i < n; ++i) key[(size_t)i] = (uint32_t)i;
    uint64_t seed = 0x9E3779B97F4A7C15ULL;
    for (long i = n - 1; i > 0; --i) {  // Fisher-Yates with a fixed xorshift
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        std::swap(key[(size_t)i], key[(size_t)(seed % (uint64_t)(i + 1))]);
    }
    DbfWriter w;
    w.Field("CUSTNO", 'C', 8).Field("NAME", 'C', 30).Field("CITY", 'C', 20).Field("AMOUNT", 'N', 12, 2);
    w.Field("ORDERNO", 'N', 8).Field("ORDERED", 'D', 8).Field("SHIPPED", 'D', 8).Field("PAID", 'L', 1);
    w.record_count = n;
    w.trailer = {0x1A};
    std::vector<uint8_t> header = w.Header();
    std::ofstream out(Stem(*f, "random") + ".dbf", std::ios::binary | std::ios::trunc);
    out.write((const char *)header.data(), (std::streamsize)header.size());
    static const char *cities[] = {"Hamburg", "Leeds", "Sevilla", "Boston", "Lyon", "Bergen", "Zurich"};
    char buf[64];
    for (long i = 0; i < n; ++i) {
        DbfWriterRecord r;
        r.values.push_back(CustNo(key[(size_t)i]));
        snprintf(buf, sizeof buf, "Customer %ld of the bench", i);
        r.values.push_back(buf);
        r.values.push_back(cities[i % 7]);
        snprintf(buf, sizeof buf, "%.2f", (double)((i * 7777) % 10000000) / 100.0);
        r.values.push_back(buf);
        r.values.push_back(std::to_string(OrderNo(i, n)));
        snprintf(buf, sizeof buf, "%04d%02d%02d", 1990 + (int)(i % 35), 1 + (int)(i % 12), 1 + (int)(i % 28));
        r.values.push_back(buf);
        r.values.push_back(i % 9 == 0 ? "" : buf);
        r.values.push_back(i % 3 ? "T" : "F");
        r.deleted = i % 1000 == 999;
        std::vector<uint8_t> bytes = w.RecordBytes(r);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
    out.put(0x1A);
    out.close();
    CdxWriterTag tag;
    tag.expression = "CUSTNO";
    tag.key_length = 8;
    tag.keys.reserve((size_t)n);
    for (long i = 0; i < n; ++i) tag.keys.push_back({CustNo(key[(size_t)i]), (uint32_t)i + 1});
    std::vector<uint32_t>().swap(key);
    Save(Stem(*f, "random") + ".idx", WriteStandardIdx(tag).bytes);
    Save(done, BytesOf("done\n"));
}

#endif  // !_WIN32

/* ------------------------------------------------------------------ */
/* The jobs through the exports, each run in a process of its own. */

struct Exports {
    const DriverHost *host;
    FARPROC read_next, lookup, fetch_memo, free_memo;
};

typedef uint32_t(WINAPI *ReadNextFn)(void *, uint8_t *, uint16_t *, uint8_t *, uint16_t *, uint16_t *, int32_t *,
                                     char *);
typedef uint32_t(WINAPI *LookupFn)(void *, char *, void *, uint16_t, uint16_t, uint8_t *, uint16_t *, uint8_t *,
                                   uint16_t *, uint16_t *, char *);
typedef uint32_t(WINAPI *FetchMemoFn)(void *, const uint8_t *, uintptr_t *, char *);
typedef uint32_t(WINAPI *FreeMemoFn)(void *, uintptr_t *, char *);

struct JobArgs {
    std::string job, table, index, tag;
    long records = 0;
};

struct Opened {
    uintptr_t context = 0;
    HostFileInfo *info = nullptr;
    HostIndexInfo *indexes = nullptr;
    std::vector<uint8_t> record, link;
    std::vector<uint16_t> nulls, link_nulls;
    int memo_field = -1, key_field = -1;
};

bool Open(const DriverHost &host, const JobArgs &a, Opened *o) {
    char msg[512] = "";
    uint16_t recognized = 0;
    uint32_t r;
    if (a.index.empty())
        r = host.Call("OpenDataFileIfRecognizedVer113", a.table.c_str(), (uint16_t)0, &recognized,
                      (void **)&o->context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, msg);
    else
        r = host.Call("OpenDataAndIndexFileIfRecogV113", a.table.c_str(), a.index.c_str(), &recognized,
                      (void **)&o->context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, msg);
    if (r != 0 || !recognized) return fprintf(stderr, "xbbench: cannot open %s: %s\n", a.table.c_str(), msg), false;
    if (host.Call("FetchDataFileInfo", (void *)o->context, nullptr, &o->info, msg) != 0) return false;
    if (!a.index.empty()) {
        if (host.Call("FetchDataFileIndexInfo", (void *)o->context, o->info, &o->indexes, msg) != 0 || !o->indexes)
            return fprintf(stderr, "xbbench: index description: %s\n", msg), false;
        int chosen = -1;
        for (int i = 0; i < o->indexes->count; ++i) {
            const HostIndexEntry &e = o->indexes->entries[i];
            if (a.tag.empty() ? o->indexes->count == 1 : (e.tag_name && !strcasecmp(e.tag_name, a.tag.c_str())))
                chosen = i;
        }
        if (chosen < 0) return fprintf(stderr, "xbbench: no index entry %s\n", a.tag.c_str()), false;
        o->indexes->chosen = (uint16_t)chosen;
        const HostIndexEntry &e = o->indexes->entries[chosen];
        if (e.key_field_count > 0 && e.key_fields) o->key_field = e.key_fields[0];
        // Reopened with the chosen entry, as a host does.
        host.Call("FreeDataFileInfo", &o->info, msg);
        host.Call("CloseDataFile", (void **)&o->context, msg);
        o->context = 0;
        if (host.Call("OpenDataFileAndIndexChoiceVer113", a.table.c_str(), nullptr, o->indexes,
                      (void **)&o->context, nullptr, nullptr, nullptr, nullptr, nullptr, msg) != 0)
            return fprintf(stderr, "xbbench: cannot open %s with its index: %s\n", a.table.c_str(), msg), false;
        if (host.Call("FetchDataFileInfo", (void *)o->context, nullptr, &o->info, msg) != 0) return false;
    }
    size_t size = 0;
    for (int i = 0; i < o->info->field_count; ++i) {
        HostFieldInfo &f = o->info->fields[i];
        f.read_mark = 1;
        f.link_mark = 0;
        f.host_position = (uint16_t)size;
        size += f.host_length;
        if (f.host_type == kHostTextMemo) o->memo_field = i;
    }
    o->info->read_count = o->info->field_count;
    o->info->link_count = 0;
    o->record.assign(size + 8, 0);
    o->link.assign(8, 0);
    o->nulls.assign(o->info->field_count + 1, 0);
    o->link_nulls.assign(1, 0);
    return true;
}

void Close(const DriverHost &host, Opened *o) {
    char msg[512];
    host.Call("TermDataFileForReading", (void *)o->context, msg);
    if (o->indexes) host.Call("FreeDataFileIndexInfo", &o->indexes, msg);
    host.Call("FreeDataFileInfo", &o->info, msg);
    host.Call("CloseDataFile", (void **)&o->context, msg);
}

/* Reads the whole read through; with memos, every memo text is fetched and
 * given back. The number of records delivered, or -1. */
long ReadThrough(const Exports &x, Opened *o, bool memos) {
    char msg[512];
    ReadNextFn read_next = (ReadNextFn)(void *)x.read_next;
    FetchMemoFn fetch = (FetchMemoFn)(void *)x.fetch_memo;
    FreeMemoFn release = (FreeMemoFn)(void *)x.free_memo;
    uint16_t got = 1;
    int32_t skipped = 0;
    long delivered = 0;
    const uint8_t *memo = memos && o->memo_field >= 0
                              ? o->record.data() + o->info->fields[o->memo_field].host_position
                              : nullptr;
    while (got) {
        if (memo) std::fill(o->nulls.begin(), o->nulls.end(), (uint16_t)0);  // the driver sets only null flags
        if (read_next((void *)o->context, o->record.data(), o->nulls.data(), o->link.data(), o->link_nulls.data(),
                      &got, &skipped, msg) != 0)
            return fprintf(stderr, "xbbench: read failed: %s\n", msg), -1;
        if (got && memo && !o->nulls[o->memo_field]) {
            uintptr_t value = 0;
            if (fetch((void *)o->context, memo, &value, msg) != 0)
                return fprintf(stderr, "xbbench: memo: %s\n", msg), -1;
            release(nullptr, &value, msg);
        }
        delivered += got;
    }
    return delivered;
}

/* One job; prints "records seconds peak-KiB" on stdout. */
int RunJob(const JobArgs &a) {
    DriverHost host(DriverHost::DefaultPath());
    if (!host.loaded()) return fprintf(stderr, "xbbench: cannot load the driver\n"), 1;
    Exports x = {&host, host.Export("ReadNextRecurringRecordVer15"), host.Export("LookupMatchingRecurringRecVer15"),
                 host.Export("FetchPersistentMemoField"), host.Export("FreePersistentMemoField")};
    char msg[512];
    host.Call("InitPhysicalDatabase", (void *)nullptr);
    host.Call("OpenSession", msg);
    // The keys to look up are drawn before the clock starts.
    const long lookups = 100000;
    std::vector<uint32_t> keys;
    if (a.job == "lookup") {
        unsigned seed = 99;
        keys.resize((size_t)lookups);
        for (uint32_t &k : keys) {
            seed = seed * 1103515245u + 12345u;
            k = (seed >> 4) % (unsigned)a.records;
        }
    }
    auto t0 = Clock::now();
    Opened o;
    if (!Open(host, a, &o)) return 1;
    long delivered = 0;
    uint16_t used = 0;
    if (a.job == "record" || a.job == "memo") {
        host.Call("InitDataFileForReadingVer17", (void *)o.context, o.info, nullptr, nullptr, (uint16_t)0, &used,
                  msg);
        delivered = ReadThrough(x, &o, a.job == "memo");
    } else if (a.job == "index") {
        if (host.Call("InitDataFileForReadingVer17", (void *)o.context, o.info, (void *)o.indexes, nullptr,
                      (uint16_t)0, &used, msg) != 0)
            return fprintf(stderr, "xbbench: %s\n", msg), 1;
        delivered = ReadThrough(x, &o, false);
    } else if (a.job == "range" || a.job == "onekey") {
        // CUSTNO from the lowest key over a tenth of the keys, or over the
        // lowest key alone (the read is then little more than the search
        // and the first search's pass over the keys).
        std::string low = CustNo(0), high = CustNo(a.job == "onekey" ? 0 : a.records / 10 - 1);
        HostValuePair pair = {(void *)low.c_str(), 1, (void *)high.c_str(), 1};
        HostRangeRequest request = {};
        request.has_condition = 1;
        request.condition_kind = kRangeBetween;
        request.values = &pair;
        void *requests[1] = {&request};
        if (host.Call("InitDataFileForReadingVer17", (void *)o.context, o.info, (void *)o.indexes, requests,
                      (uint16_t)1, &used, msg) != 0 ||
            !used)
            return fprintf(stderr, "xbbench: range not used: %s\n", msg), 1;
        delivered = ReadThrough(x, &o, false);
    } else if (a.job == "lookup") {
        uint16_t link_request[2] = {1, 0}, link_description[2] = {0, 0};
        if (host.Call("InitDataFileAndIndexForReadV115", (void *)o.context, o.info, link_request, link_description,
                      msg) != 0)
            return fprintf(stderr, "xbbench: %s\n", msg), 1;
        LookupFn lookup = (LookupFn)(void *)x.lookup;
        char value[300];
        for (long i = 0; i < lookups; ++i) {
            memset(value, 0, sizeof value);
            value[0] = 'C';  // CustNo's text: C and seven digits
            for (uint32_t k = keys[(size_t)i], d = 7; d >= 1; --d, k /= 10) value[d] = (char)('0' + k % 10);
            uint16_t got = 0;
            if (lookup((void *)o.context, value, nullptr, (uint16_t)'C', (uint16_t)1, o.record.data(),
                       o.nulls.data(), o.link.data(), o.link_nulls.data(), &got, msg) != 0)
                return fprintf(stderr, "xbbench: lookup: %s\n", msg), 1;
            delivered += got;
        }
    } else {
        return fprintf(stderr, "xbbench: no job %s\n", a.job.c_str()), 2;
    }
    if (delivered < 0) return 1;
    Close(host, &o);
    double seconds = Seconds(t0, Clock::now());
    host.Call("TermSession", (void *)nullptr);
    printf("%ld %.6f %ld\n", delivered, seconds, PeakKiB());
    return 0;
}

#ifndef _WIN32
/* ------------------------------------------------------------------ */
/* The driver of the run: every job as a child process. */

struct Figures {
    bool ok = false;
    long records = 0;  // delivered, -1 when the child does not say
    double seconds = 0;
    long peak_kib = 0;
};

/* Runs argv with stdout captured; the child's own figures when it prints
 * "records seconds", else the wall time around it. */
Figures Spawn(const std::vector<std::string> &args) {
    Figures f;
    std::vector<char *> argv;
    for (const std::string &s : args) argv.push_back((char *)s.c_str());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return f;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    auto t0 = Clock::now();
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return f;
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    f.seconds = Seconds(t0, Clock::now());
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    f.records = -1;
    long records = 0;
    double seconds = 0;
    long peak = -1;
    const int given = sscanf(out.c_str(), "%ld %lf %ld", &records, &seconds, &peak);
    if (given >= 1) f.records = records;
    if (given >= 2 && seconds > 0) f.seconds = seconds;
    f.peak_kib = peak;
    return f;
}

/* Runs argv with its standard output to /dev/null: the wall time and the
 * child's peak resident memory (from wait4). The best of runs tries. */
Figures SpawnToNull(const std::vector<std::string> &args, int runs = 3) {
    Figures best;
    for (int k = 0; k < runs; ++k) {
        Figures f;
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        auto t0 = Clock::now();
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return best;
        int status = 0;
        struct rusage usage = {};
        wait4(pid, &status, 0, &usage);
        f.seconds = Seconds(t0, Clock::now());
        f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        f.records = -1;
        f.peak_kib = usage.ru_maxrss;
        if (f.ok && (!best.ok || f.seconds < best.seconds)) best = f;
    }
    return best;
}

std::string SelfPath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, (size_t)n) : "xbbench";
}

/* The floor: a plain sequential read of the whole file to /dev/null (not
 * into the pipe that takes a job's figures), page cache warm. */
double CatSeconds(const std::string &path) {
    const std::string command = "/bin/cat '" + path + "' > /dev/null";
    Spawn({"/bin/sh", "-c", command});
    return Spawn({"/bin/sh", "-c", command}).seconds;
}

const char kDbfreadScript[] =
    "import sys\nfrom dbfread import DBF\nn=0\n"
    "for r in DBF(sys.argv[1], encoding='cp437', char_decode_errors='replace'):\n  n+=1\n"
    "import re\nhwm=re.search(r'VmHWM:\\s*(\\d+)', open('/proc/self/status').read()).group(1)\nprint(n, 0, hwm)\n";
const char kDbfScript[] =
    "import sys, dbf\nt=dbf.Table(sys.argv[1], codepage='cp437')\nt.open(dbf.READ_ONLY)\nn=0\n"
    "for r in t:\n  if not dbf.is_deleted(r):\n    tuple(r); n+=1\nt.close()\n"
    "import re\nhwm=re.search(r'VmHWM:\\s*(\\d+)', open('/proc/self/status').read()).group(1)\nprint(n, 0, hwm)\n";

bool Installed(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

bool PythonHas(const char *module) {
    std::string cmd = std::string(kPython) + " -c 'import " + module + "' 2>/dev/null";
    return system(cmd.c_str()) == 0;
}

/* The Windows build of this program beside this one (build/win32/bin), and
 * the script that runs it under Wine in the project's prefix. */
std::string WindowsProgram(const std::string &self) {
    std::string dir = self.substr(0, self.rfind('/'));  // .../linux-x86/bin
    dir = dir.substr(0, dir.rfind('/'));                // .../linux-x86
    return dir.substr(0, dir.rfind('/') + 1) + "win32/bin/xbbench.exe";
}
std::string WineRun() {
    const char *given = getenv("XB_WINE_RUN");
    return given && *given ? given : std::string(XB_SOURCE_DIR) + "/scripts/wine-run";
}
/* A Linux path as Wine's drive Z: names it. */
std::string WindowsPath(const std::string &path) {
    std::string p = "Z:" + path;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

const char kWine[] = "DLL under Wine";
const char kXbdumpCsv[] = "xbdump CSV, all fields";
const char kXbdumpCheckNdx[] = "xbdump --check, NDX CUSTNO";
const char kXbdumpCheckCdx[] = "xbdump --check, CDX CUSTNO";
const char kFloor[] = "minimal C (floor)";
const char kRandomRecord[] = "record order, random-key table";
const char kRandomIndex[] = "index order IDX CUSTNO, random keys";

struct Row {
    std::string job, reader;
    std::map<long, Figures> at;  // by table size
};

#endif  // !_WIN32

}  // namespace

int main(int argc, char **argv) {
    std::vector<long> sizes = {100000, 1000000};
    std::string dir = "/tmp/xbbench";
    JobArgs job;
    bool peers = true, wine = true;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "--records" && i + 1 < argc) {
            sizes.clear();
            for (const char *p = argv[++i]; *p;) {
                sizes.push_back(strtol(p, (char **)&p, 10));
                if (*p == ',') ++p;
            }
        } else if (s == "--large")
            sizes.push_back(10000000);
        else if (s == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (s == "--no-peers")
            peers = false;
        else if (s == "--no-wine")
            wine = false;
        else if (s == "--job" && i + 1 < argc)
            job.job = argv[++i];
        else if (s == "--table" && i + 1 < argc)
            job.table = argv[++i];
        else if (s == "--index" && i + 1 < argc)
            job.index = argv[++i];
        else if (s == "--tag" && i + 1 < argc)
            job.tag = argv[++i];
        else if (s == "--count" && i + 1 < argc)
            job.records = atol(argv[++i]);
        else {
            fprintf(stderr, "usage: xbbench [--records N[,N...]] [--large] [--dir DIR] [--no-peers] [--no-wine]\n");
            return 2;
        }
    }
#ifdef _WIN32
    // The Windows build runs the jobs the Linux build gives it.
    (void)peers;
    (void)wine;
    if (job.job.empty() || job.job == "make") return fprintf(stderr, "xbbench.exe: single jobs only (--job)\n"), 2;
    return RunJob(job);
#else
    if (job.job == "make") {
        // Writing the files takes memory that a job's figures must not
        // inherit, so it runs in a process of its own.
        Files files;
        files.dir = dir;
        files.records = job.records;
        MakeTables(&files);
        MakeScanIndexes(&files);
        MakeRandomTable(&files);
        return 0;
    }
    if (!job.job.empty()) return RunJob(job);

    std::string mk = "mkdir -p '" + dir + "'";
    if (system(mk.c_str()) != 0) return 1;
    const std::string self = SelfPath();
    const bool has_dbfread = peers && PythonHas("dbfread"), has_dbf = peers && PythonHas("dbf");
    const bool has_dbview = peers && Installed("/usr/bin/dbview");
    const std::string xbase64 = self.substr(0, self.rfind('/') + 1) + "xbase64read";
    const bool has_xbase64 = peers && Installed(xbase64);
    const bool has_pgdbf = peers && Installed("/usr/bin/pgdbf");
    const bool has_dbfdump = peers && Installed("/usr/bin/dbfdump");
    const std::string floor_program = self.substr(0, self.rfind('/') + 1) + "xbfloor";
    const std::string windows_program = WindowsProgram(self), wine_run = WineRun();
    const std::string xbdump = self.substr(0, self.rfind('/') + 1) + "xbdump";
    const std::string windows_xbdump = windows_program.substr(0, windows_program.rfind('/') + 1) + "xbdump.exe";
    const bool has_wine = wine && Exists(windows_program) && Installed(wine_run);
    if (wine && !has_wine)
        fprintf(stderr, "xbbench: no %s: the DLL is not measured under Wine\n", windows_program.c_str());

    std::vector<Row> rows;
    auto add = [&](const std::string &name, const std::string &reader, long n, const Figures &f) {
        for (Row &r : rows)
            if (r.job == name && r.reader == reader) return (void)(r.at[n] = f);
        Row r;
        r.job = name;
        r.reader = reader;
        r.at[n] = f;
        rows.push_back(r);
    };
    std::map<long, double> floor;
    std::map<long, double> mb;
    for (long n : sizes) {
        Files files;
        files.dir = dir;
        files.records = n;
        files.dbt_table = Stem(files, "bench") + ".dbf";
        files.fpt_table = Stem(files, "benchfp") + ".dbf";
        if (!Spawn({self, "--job", "make", "--dir", dir, "--count", std::to_string(n)}).ok)
            return fprintf(stderr, "xbbench: cannot write the files\n"), 1;
        mb[n] = FileSizeOf(files.dbt_table) / 1e6;
        floor[n] = CatSeconds(files.dbt_table);
        const std::string count = std::to_string(n);
        auto ours = [&](const std::string &name, const std::string &kind, const std::string &table,
                        const std::string &index, const std::string &tag) {
            std::vector<std::string> args = {self, "--job", kind, "--table", table, "--count", count};
            if (!index.empty()) args.insert(args.end(), {"--index", index});
            if (!tag.empty()) args.insert(args.end(), {"--tag", tag});
            fprintf(stderr, "xbbench: %ld records: %s\n", n, name.c_str());
            add(name, "driver", n, Spawn(args));
        };
        const std::string s = std::to_string(n);
        struct Kind {
            const char *name, *text_index, *text_tag, *number_index, *number_tag;
        } kinds[] = {
            {"NDX", "custno%.ndx", "", "orderno%.ndx", ""},
            {"MDX", "bench%.mdx", "CUSTNO", "bench%.mdx", "ORDERNO"},
            {"NTX", "custno%.ntx", "", "orderno%.ntx", ""},
            {"IDX", "custno%.idx", "", "orderno%.idx", ""},
            {"CDX", "benchfp%.cdx", "CUSTNO", "benchfp%.cdx", "ORDERNO"},
        };
        auto path = [&](const char *pattern) {
            std::string p = pattern;
            p.replace(p.find('%'), 1, s);
            return dir + "/" + p;
        };
        auto table_of = [&](const Kind &k) {
            return std::string(k.name) == "CDX" ? files.fpt_table : files.dbt_table;
        };
        ours("record order, all fields", "record", files.dbt_table, "", "");
        for (const Kind &k : kinds)
            ours(std::string("index order ") + k.name + " CUSTNO", "index", table_of(k), path(k.text_index),
                 k.text_tag);
        for (const Kind &k : kinds)
            ours(std::string("index order ") + k.name + " ORDERNO", "index", table_of(k), path(k.number_index),
                 k.number_tag);
        for (const Kind &k : kinds)
            ours(std::string("10 % text range ") + k.name, "range", table_of(k), path(k.text_index), k.text_tag);
        for (const Kind &k : kinds)
            ours(std::string("100,000 lookups ") + k.name, "lookup", table_of(k), path(k.text_index), k.text_tag);
        // A first search passes once over the keys to find whether they
        // are in byte order; keys that are not are searched by reading
        // every key.
        for (const Kind &k : kinds)
            ours(std::string("one-key range (order check) ") + k.name, "onekey", table_of(k), path(k.text_index),
                 k.text_tag);
        ours("one-key range, keys out of order NTX", "onekey", files.dbt_table, path("custnoscan%.ntx"), "");
        ours("10 % text range, keys out of order NTX", "range", files.dbt_table, path("custnoscan%.ntx"), "");
        ours("10 % text range, keys out of order IDX", "range", files.dbt_table, path("custnoscan%.idx"), "");
        ours("10 % text range, keys out of order CDX", "range", files.fpt_table, path("benchfpscan%.cdx"),
             "CUSTNO");
        // Keys in no relation to the record order: the random-key table in
        // record order and through its standard IDX.
        const std::string random_table = path("random%.dbf");
        ours(kRandomRecord, "record", random_table, "", "");
        ours(kRandomIndex, "index", random_table, path("random%.idx"), "");
        ours("memo delivery DBT", "memo", files.dbt_table, "", "");
        ours("memo delivery FPT", "memo", files.fpt_table, "", "");

        // The floors: a minimal C program on the same files (bench/floor.c).
        if (Installed(floor_program)) {
            fprintf(stderr, "xbbench: %ld records: the floor programs\n", n);
            add("record order, all fields", kFloor, n, Spawn({floor_program, "record", files.dbt_table}));
            add("index order CUSTNO", kFloor, n,
                Spawn({floor_program, "index", files.dbt_table, path(kinds[0].text_index)}));
            add("index order ORDERNO", kFloor, n,
                Spawn({floor_program, "index", files.dbt_table, path(kinds[0].number_index)}));
        }

        if (has_wine) {
            // The shipped DLL, loaded by the Windows build of this program
            // under Wine, on the same files; the job's own time excludes
            // Wine's start.
            auto windows = [&](const std::string &name, const std::string &kind, const std::string &table,
                               const std::string &index, const std::string &tag) {
                std::vector<std::string> args = {wine_run,  windows_program,    "--job",   kind,
                                                 "--table", WindowsPath(table), "--count", count};
                if (!index.empty()) args.insert(args.end(), {"--index", WindowsPath(index)});
                if (!tag.empty()) args.insert(args.end(), {"--tag", tag});
                fprintf(stderr, "xbbench: %ld records: %s under Wine\n", n, name.c_str());
                add(name, kWine, n, Spawn(args));
            };
            windows("record order, all fields", "record", files.dbt_table, "", "");
            windows("index order NDX CUSTNO", "index", files.dbt_table, path(kinds[0].text_index), "");
            windows("index order CDX CUSTNO", "index", files.fpt_table, path(kinds[4].text_index),
                    kinds[4].text_tag);
            windows("100,000 lookups NDX", "lookup", files.dbt_table, path(kinds[0].text_index), "");
            windows("100,000 lookups CDX", "lookup", files.fpt_table, path(kinds[4].text_index), kinds[4].text_tag);
            windows("memo delivery DBT", "memo", files.dbt_table, "", "");
            windows("memo delivery FPT", "memo", files.fpt_table, "", "");
        }

        if (has_dbfread) {
            fprintf(stderr, "xbbench: %ld records: python3-dbfread\n", n);
            Figures f = Spawn({kPython, "-c", kDbfreadScript, files.dbt_table});  // memo texts read too
            add("record order, all fields", "python3-dbfread", n, f);
            add("memo delivery DBT", "python3-dbfread", n, f);
            add("memo delivery FPT", "python3-dbfread", n, Spawn({kPython, "-c", kDbfreadScript, files.fpt_table}));
        }
        if (has_dbf) {
            fprintf(stderr, "xbbench: %ld records: python3-dbf\n", n);
            Figures f = Spawn({kPython, "-c", kDbfScript, files.dbt_table});  // memo texts read too
            add("record order, all fields", "python3-dbf", n, f);
            add("memo delivery DBT", "python3-dbf", n, f);
            add("memo delivery FPT", "python3-dbf", n, Spawn({kPython, "-c", kDbfScript, files.fpt_table}));
        }
        if (has_xbase64) {
            fprintf(stderr, "xbbench: %ld records: Xbase64\n", n);
            Figures f = Spawn({xbase64, "record", files.dbt_table});  // memo texts read too
            add("record order, all fields", "Xbase64", n, f);
            add("memo delivery DBT", "Xbase64", n, f);
            add("index order NDX CUSTNO", "Xbase64", n,
                Spawn({xbase64, "ndx", files.dbt_table, path(kinds[0].text_index)}));
            add("index order NDX ORDERNO", "Xbase64", n,
                Spawn({xbase64, "ndx", files.dbt_table, path(kinds[0].number_index)}));
        }
        if (has_dbview) {
            fprintf(stderr, "xbbench: %ld records: dbview\n", n);
            Figures f = Spawn({"/bin/sh", "-c", "/usr/bin/dbview -b -t '" + files.dbt_table + "' > /dev/null"});
            add("record order, all fields", "dbview (raw text)", n, f);
        }
        if (has_pgdbf) {
            // PostgreSQL statements with every field and memo text.
            fprintf(stderr, "xbbench: %ld records: pgdbf\n", n);
            const std::string dbt = Stem(files, "bench") + ".dbt", fpt = Stem(files, "benchfp") + ".fpt";
            Figures f = Spawn(
                {"/bin/sh", "-c", "/usr/bin/pgdbf -P -m '" + dbt + "' '" + files.dbt_table + "' > /dev/null"});
            add("record order, all fields", "pgdbf (SQL, memos)", n, f);
            add("memo delivery DBT", "pgdbf (SQL, memos)", n, f);
            add("memo delivery FPT", "pgdbf (SQL, memos)", n,
                Spawn(
                    {"/bin/sh", "-c", "/usr/bin/pgdbf -P -m '" + fpt + "' '" + files.fpt_table + "' > /dev/null"}));
        }
        if (has_dbfdump) {
            // shapelib's dump: every field as text, memo fields as stored.
            fprintf(stderr, "xbbench: %ld records: dbfdump\n", n);
            Figures f = Spawn({"/bin/sh", "-c", "/usr/bin/dbfdump '" + files.dbt_table + "' > /dev/null"});
            add("record order, all fields", "dbfdump (text)", n, f);
        }

        // xbdump, as a user runs it: the DBT table as csv, json and the
        // table format to /dev/null, best of three, and xbdump --check of
        // the table with one index; pgdbf (SQL with every memo) and dbview
        // (raw text) beside it on the same file, best of three too. Under
        // Wine the time of xbdump.exe --version (Wine's start and the
        // process's) is taken off.
        if (Installed(xbdump)) {
            const std::string memo = Stem(files, "bench") + ".dbt";
            Figures csv_run;
            for (const char *format : {"csv", "json", "table"}) {
                fprintf(stderr, "xbbench: %ld records: xbdump --format %s\n", n, format);
                const Figures f = SpawnToNull({xbdump, "--format", format, files.dbt_table});
                if (std::string(format) == "csv") csv_run = f;
                add(std::string("xbdump ") + format, "xbdump", n, f);
            }
            add(kXbdumpCsv, "xbdump", n, csv_run);  // the same run, under the name the check's goal had
            fprintf(stderr, "xbbench: %ld records: xbdump --check\n", n);
            add(kXbdumpCheckNdx, "xbdump", n,
                SpawnToNull({xbdump, "--check", "--index", path(kinds[0].text_index), files.dbt_table}));
            add(kXbdumpCheckCdx, "xbdump", n,
                SpawnToNull(
                    {xbdump, "--check", "--index", path(kinds[4].text_index), "--tag", "CUSTNO", files.fpt_table}));
            Figures pgdbf_sql;
            if (has_pgdbf) {
                fprintf(stderr, "xbbench: %ld records: pgdbf -P -m\n", n);
                pgdbf_sql = SpawnToNull({"/usr/bin/pgdbf", "-P", "-m", memo, files.dbt_table});
                add("xbdump csv", "pgdbf (SQL, memos)", n, pgdbf_sql);
            }
            if (has_dbview)
                add("xbdump csv", "dbview (raw text)", n,
                    SpawnToNull({"/usr/bin/dbview", "-b", "-t", files.dbt_table}));
            for (const Row &r : rows)
                if (r.job == "xbdump csv" && r.reader != "xbdump" && r.at.count(n))
                    add("xbdump json", r.reader, n, r.at.at(n));
            // Conversions: into SQLite beside the sqlite3 shell's .import of
            // the same rows as csv (written once, before), ogr2ogr into
            // SQLite, and pgdbf; --format postgres beside pgdbf.
            const std::string db = dir + "/bench-convert.db",
                              csv = dir + "/bench-rows" + std::to_string(n) + ".csv";
            if (!Exists(csv))
                Spawn({"/bin/sh", "-c", "'" + xbdump + "' '" + files.dbt_table + "' > '" + csv + "'"});
            fprintf(stderr, "xbbench: %ld records: xbdump --sqlite, --format postgres\n", n);
            add("into SQLite", "xbdump", n, SpawnToNull({xbdump, "--sqlite", db, "--force", files.dbt_table}));
            add("into SQL for psql", "xbdump", n, SpawnToNull({xbdump, "--format", "postgres", files.dbt_table}));
            if (Installed("/usr/bin/sqlite3"))
                add("into SQLite", "sqlite3 .import (csv)", n,
                    SpawnToNull({"/bin/sh", "-c",
                                 "rm -f '" + db + "' && /usr/bin/sqlite3 '" + db + "' '.mode csv' '.import " + csv +
                                     " bench'"}));
            if (Installed("/usr/bin/ogr2ogr"))
                add("into SQLite", "ogr2ogr (GDAL)", n,
                    SpawnToNull({"/bin/sh", "-c",
                                 "rm -f '" + db + "' && /usr/bin/ogr2ogr -f SQLite '" + db + "' '" +
                                     files.dbt_table + "'"}));
            if (has_pgdbf) {  // the run of pgdbf above
                add("into SQLite", "pgdbf (SQL, memos)", n, pgdbf_sql);
                add("into SQL for psql", "pgdbf (SQL, memos)", n, pgdbf_sql);
            }
            remove(db.c_str());
            if (has_wine && Exists(windows_xbdump)) {
                Figures start = SpawnToNull({wine_run, windows_xbdump, "--version"});
                auto windows_tool = [&](const std::string &name, std::vector<std::string> args) {
                    fprintf(stderr, "xbbench: %ld records: %s under Wine\n", n, name.c_str());
                    args.insert(args.begin(), {wine_run, windows_xbdump});
                    Figures f = SpawnToNull(args);
                    f.seconds = std::max(0.001, f.seconds - start.seconds);
                    f.peak_kib = -1;
                    add(name, kWine, n, f);
                    return f;
                };
                add(kXbdumpCsv, kWine, n,
                    windows_tool("xbdump csv", {"--format", "csv", WindowsPath(files.dbt_table)}));
                windows_tool("xbdump json", {"--format", "json", WindowsPath(files.dbt_table)});
                windows_tool(kXbdumpCheckNdx, {"--check", "--index", WindowsPath(path(kinds[0].text_index)),
                                               WindowsPath(files.dbt_table)});
                windows_tool(kXbdumpCheckCdx, {"--check", "--index", WindowsPath(path(kinds[4].text_index)),
                                               "--tag", "CUSTNO", WindowsPath(files.fpt_table)});
            }
        }
    }

    // The table: figures per size, then ratios at the largest size.
    const long big = sizes.back();
    const Row *record = nullptr;
    for (const Row &r : rows)
        if (r.job == "record order, all fields" && r.reader == "driver") record = &r;
    printf("\nTable: %ld records, %.1f MB (DBT table); cat > /dev/null: %.3f s (floor)\n", big, mb[big],
           floor[big]);
    printf("%-30s %-18s %10s %9s %8s %11s", "job", "reader", "records", "seconds", "MB/s", "records/s");
    for (long n : sizes) printf(" %9s", ("peak@" + std::to_string(n / 1000) + "k").c_str());
    printf("  (KiB)\n");
    for (const Row &r : rows) {
        auto it = r.at.find(big);
        if (it == r.at.end()) continue;
        const Figures &f = it->second;
        long records = f.records;
        if (records < 0 && record && record->at.count(big)) records = record->at.at(big).records;
        if (records < 0) records = 0;
        if (!f.ok) {
            printf("%-30s %-18s %10s\n", r.job.c_str(), r.reader.c_str(), "failed");
            continue;
        }
        const bool whole = r.job.find("record order") == 0 || r.job.find("index order") == 0 ||
                           r.job.find("memo") == 0;
        printf("%-30s %-18s %10ld %9.3f %8s %11.0f", r.job.c_str(), r.reader.c_str(), records, f.seconds,
               whole ? std::to_string((int)(mb[big] / f.seconds)).c_str() : "-",
               records ? records / f.seconds : 0.0);
        for (long n : sizes) {
            auto g = r.at.find(n);
            if (g == r.at.end() || g->second.peak_kib < 0) printf(" %9s", "-");
            else
                printf(" %9ld", g->second.peak_kib);
        }
        printf("\n");
    }

    printf("\nRatios at %ld records (time; below 1 means the driver is faster)\n", big);
    for (const Row &r : rows) {
        if (r.reader != "driver") continue;
        const Figures &ours = r.at.at(big);
        if (!ours.ok) continue;
        if (r.job == "record order, all fields")
            printf("  %-34s ours / floor: %6.1fx\n", r.job.c_str(), ours.seconds / floor[big]);
        if (r.job.find("index order") == 0 && record)
            printf("  %-34s ours / record order: %6.2fx\n", r.job.c_str(),
                   ours.seconds / record->at.at(big).seconds);
        for (const Row &p : rows) {
            if (p.job != r.job || p.reader == "driver") continue;
            const Figures &theirs = p.at.at(big);
            if (!theirs.ok) continue;
            if (p.reader == kWine)
                printf("  %-34s DLL under Wine / Linux build: %.2fx\n", r.job.c_str(),
                       theirs.seconds / ours.seconds);
            else
                printf("  %-34s ours / %s: %.3fx\n", r.job.c_str(), p.reader.c_str(),
                       ours.seconds / theirs.seconds);
        }
    }

    // The goals' ratios, each from this run.
    auto find = [&](const std::string &job, const std::string &reader) -> const Figures * {
        for (const Row &r : rows)
            if (r.job == job && r.reader == reader && r.at.count(big) && r.at.at(big).ok) return &r.at.at(big);
        return nullptr;
    };
    printf("\nGoals at %ld records (ratios of times)\n", big);
    const Figures *rec = find("record order, all fields", "driver");
    const Figures *rec_floor = find("record order, all fields", kFloor);
    if (rec && rec_floor)
        printf("  record order / minimal C decoder (floor %.3f s): %.2fx (goal at most 1.2x)\n", rec_floor->seconds,
               rec->seconds / rec_floor->seconds);
    const Figures *pgdbf = find("record order, all fields", "pgdbf (SQL, memos)");
    const Figures *dbview = find("record order, all fields", "dbview (raw text)");
    const Figures *faster = pgdbf && dbview ? (pgdbf->seconds < dbview->seconds ? pgdbf : dbview)
                            : pgdbf         ? pgdbf
                                            : dbview;
    if (rec && faster)
        printf("  record order: the faster of pgdbf and dbview (%.3f s) / ours: %.2fx (goal at least 2.5x)\n",
               faster->seconds, faster->seconds / rec->seconds);
    for (const char *field : {"CUSTNO", "ORDERNO"}) {
        const Figures *floor_index = find(std::string("index order ") + field, kFloor);
        for (const char *kind : {"NDX", "MDX", "NTX", "IDX", "CDX"}) {
            const Figures *f = find(std::string("index order ") + kind + " " + field, "driver");
            if (!f) continue;
            printf(
                "  index order %s %-7s / floor (%.3f s): %5.2fx (goal at most 1.5x); / record order: %5.2fx (goal "
                "at most 2.5x)\n",
                kind, field, floor_index ? floor_index->seconds : 0.0,
                floor_index ? f->seconds / floor_index->seconds : 0.0, rec ? f->seconds / rec->seconds : 0.0);
        }
    }
    const Figures *random_record = find(kRandomRecord, "driver"), *random_index = find(kRandomIndex, "driver");
    if (random_record && random_index)
        printf(
            "  index order, keys unrelated to record order (standard IDX, random keys) / record order of its "
            "table (%.3f s): %.2fx (goal at most 2.5x)\n",
            random_record->seconds, random_index->seconds / random_record->seconds);
    for (const char *format : {"csv", "json"}) {
        const std::string job = std::string("xbdump ") + format;
        const Figures *pg = find(job, "pgdbf (SQL, memos)"), *dv = find(job, "dbview (raw text)");
        const Figures *peer = pg && dv ? (pg->seconds < dv->seconds ? pg : dv) : pg ? pg : dv;
        for (const char *reader : {"xbdump", kWine}) {
            const Figures *f = find(job, reader);
            if (f && peer)
                printf(
                    "  %s%s: the faster of pgdbf and dbview (%.3f s) / xbdump (%.3f s): %.2fx (goal at least 2x)\n",
                    job.c_str(), reader == kWine ? " under Wine" : "", peer->seconds, f->seconds,
                    peer->seconds / f->seconds);
        }
    }
    for (const char *job : {"into SQLite", "into SQL for psql"}) {
        const Figures *ours = find(job, "xbdump");
        if (!ours) continue;
        for (const char *peer : {"sqlite3 .import (csv)", "ogr2ogr (GDAL)", "pgdbf (SQL, memos)"})
            if (const Figures *f = find(job, peer))
                printf("  %s: xbdump %.3f s (peak %ld KiB), %s %.3f s: xbdump / it %.2fx%s\n", job, ours->seconds,
                       ours->peak_kib, peer, f->seconds, ours->seconds / f->seconds,
                       std::string(peer).find("sqlite3") == 0 || std::string(job) == "into SQL for psql"
                           ? " (goal at most 1x)"
                           : "");
    }
    if (const Figures *csv = find("xbdump csv", "xbdump"))
        for (const char *format : {"json", "table"})
            if (const Figures *f = find(std::string("xbdump ") + format, "xbdump"))
                printf("  xbdump %s peak memory %ld KiB, csv %ld KiB (goal within 32 MiB of csv)\n", format,
                       f->peak_kib, csv->peak_kib);
    for (const char *kind : {"NDX", "MDX", "NTX", "IDX", "CDX"}) {
        const Figures *f = find(std::string("100,000 lookups ") + kind, "driver");
        if (f) printf("  lookups %s: %.0f a second (goal at least 300,000)\n", kind, f->records / f->seconds);
    }
    // The check of a table with one index against the same table written
    // as CSV, on both builds.
    for (const char *reader : {"xbdump", kWine}) {
        const Figures *csv = find("xbdump csv", reader);
        for (const char *job : {kXbdumpCheckNdx, kXbdumpCheckCdx}) {
            const Figures *check = find(job, reader);
            if (csv && check)
                printf("  %s (%s, %.3f s) / xbdump CSV (%.3f s): %.2fx (goal at most 2x)\n", job,
                       std::string(reader) == "xbdump" ? "Linux build" : kWine, check->seconds, csv->seconds,
                       check->seconds / csv->seconds);
        }
    }
    // The caches' bound: the largest peak of the driver's jobs at each size.
    for (long n : sizes) {
        long peak = 0;
        std::string at;
        for (const Row &r : rows) {
            auto g = r.at.find(n);
            if (r.reader != "driver" || g == r.at.end() || !g->second.ok || g->second.peak_kib <= peak) continue;
            peak = g->second.peak_kib;
            at = r.job;
        }
        if (peak > 0)
            printf("  largest peak memory at %ld records: %.1f MiB (%s; goal at most 64 MiB, flat with the size)\n",
                   n, peak / 1024.0, at.c_str());
    }
    for (const char *job : {"record order, all fields", "index order NDX CUSTNO", "index order CDX CUSTNO",
                            "100,000 lookups NDX", "100,000 lookups CDX"}) {
        const Figures *linux_build = find(job, "driver"), *wine_build = find(job, kWine);
        if (linux_build && wine_build)
            printf("  %-28s DLL under Wine / Linux build: %.2fx (goal at most 1.2x)\n", job,
                   wine_build->seconds / linux_build->seconds);
    }
    return 0;
#endif
}
