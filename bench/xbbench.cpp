/* Benchmark of record delivery through the driver's exports.
 *
 * Generates a table of N records of 100 bytes (C, N, D and L fields) with
 * the project's DBF writer, then reads it in full through the exports as a
 * host does (every field delivered), and reports records per second and MB/s
 * beside the time of a plain sequential read of the same file (cat to
 * /dev/null, page cache warm) in the same run. Prints figures only; nothing
 * here is a test. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "context.h"
#include "dbf_writer.h"
#include "support.h"

using namespace xbtest;
using Clock = std::chrono::steady_clock;

namespace {

struct Args {
    long records = 1000000;
    std::string dir = "/tmp/xbbench";
    std::string driver;
    int repeat = 3;
};

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

long long FileSizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

/* The bench table: 100-byte records of mixed types, values varying by record. */
std::string MakeTable(const Args &a) {
    std::string path = a.dir + "/bench" + std::to_string(a.records) + ".dbf";
    DbfWriter w;
    w.Field("CUSTNO", 'C', 8).Field("NAME", 'C', 30).Field("CITY", 'C', 20).Field("AMOUNT", 'N', 12, 2);
    w.Field("QTY", 'N', 6).Field("ORDERED", 'D', 8).Field("SHIPPED", 'D', 8).Field("PAID", 'L', 1);
    w.Field("REGION", 'C', 6);
    w.record_count = a.records;
    w.trailer = {0x1A};
    long long want = w.ComputedHeaderLength() + (long long)a.records * w.ComputedRecordLength() + 1;
    if (FileSizeOf(path) == want) return path;  // made by an earlier run

    static const char *cities[] = {"Hamburg", "Leeds", "Sevilla", "Boston", "Lyon", "Bergen", "Zurich"};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> header = w.Header();
    out.write((const char *)header.data(), (std::streamsize)header.size());
    unsigned seed = 12345;
    char buf[64];
    for (long i = 0; i < a.records; ++i) {
        seed = seed * 1103515245u + 12345u;
        DbfWriterRecord r;
        snprintf(buf, sizeof buf, "C%07ld", (long)(seed >> 8) % 100000);
        r.values.push_back(buf);
        snprintf(buf, sizeof buf, "Customer %ld of the bench", i);
        r.values.push_back(buf);
        r.values.push_back(cities[(seed >> 4) % 7]);
        snprintf(buf, sizeof buf, "%.2f", ((seed >> 6) % 10000000) / 100.0);
        r.values.push_back(buf);
        snprintf(buf, sizeof buf, "%d", (int)((seed >> 10) % 1000));
        r.values.push_back(buf);
        snprintf(buf, sizeof buf, "%04d%02d%02d", 1990 + (int)(i % 35), 1 + (int)(i % 12), 1 + (int)(i % 28));
        r.values.push_back(buf);
        r.values.push_back(i % 9 == 0 ? "" : buf);
        r.values.push_back(i % 3 ? "T" : "F");
        r.values.push_back("EU");
        r.deleted = i % 1000 == 999;
        std::vector<uint8_t> bytes = w.RecordBytes(r);
        out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }
    out.put(0x1A);
    return path;
}

/* The floor: a plain sequential read of the whole file. */
double CatSeconds(const std::string &path) {
    std::string cmd = "cat '" + path + "' > /dev/null";
    if (system(cmd.c_str()) != 0) return -1;  // warm the page cache
    auto t0 = Clock::now();
    if (system(cmd.c_str()) != 0) return -1;
    return Seconds(t0, Clock::now());
}

struct ReadFigures {
    long delivered = 0;
    double seconds = 0;
};

/* A full read in record order through the exports, every field delivered. */
bool ReadAll(const DriverHost &host, const std::string &path, ReadFigures *f) {
    char msg[256] = "";
    uint16_t recognized = 0;
    uintptr_t context = 0;
    auto t0 = Clock::now();
    if (host.Call("OpenDataFileIfRecognizedVer113", path.c_str(), (uint16_t)0, &recognized, (void **)&context,
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, msg) != 0 ||
        !recognized) {
        fprintf(stderr, "xbbench: cannot open %s: %s\n", path.c_str(), msg);
        return false;
    }
    HostFileInfo *info = nullptr;
    host.Call("FetchDataFileInfo", (void *)context, nullptr, &info, msg);
    size_t size = 0;
    for (int i = 0; i < info->field_count; ++i) {
        info->fields[i].read_mark = 1;
        info->fields[i].host_position = (uint16_t)size;
        size += info->fields[i].host_length;
    }
    info->read_count = info->field_count;
    info->link_count = 0;
    std::vector<uint8_t> record(size + 8), link(8);
    std::vector<uint16_t> nulls(info->field_count), link_nulls(1);
    uint16_t range_used = 0;
    host.Call("InitDataFileForReadingVer17", (void *)context, info, nullptr, nullptr, (uint16_t)0, &range_used, msg);
    uint16_t got = 1;
    int32_t skipped = 0;
    long delivered = 0;
    while (got) {
        if (host.Call("ReadNextRecurringRecordVer15", (void *)context, record.data(), nulls.data(), link.data(),
                      link_nulls.data(), &got, &skipped, msg) != 0) {
            fprintf(stderr, "xbbench: read failed: %s\n", msg);
            return false;
        }
        delivered += got;
    }
    host.Call("TermDataFileForReading", (void *)context, msg);
    host.Call("FreeDataFileInfo", &info, msg);
    host.Call("CloseDataFile", (void **)&context, msg);
    f->seconds = Seconds(t0, Clock::now());
    f->delivered = delivered;
    return true;
}

long PeakKiB() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

int main(int argc, char **argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string s = argv[i];
        if (s == "--records" && i + 1 < argc) a.records = atol(argv[++i]);
        else if (s == "--dir" && i + 1 < argc) a.dir = argv[++i];
        else if (s == "--driver" && i + 1 < argc) a.driver = argv[++i];
        else if (s == "--repeat" && i + 1 < argc) a.repeat = atoi(argv[++i]);
        else {
            fprintf(stderr, "usage: xbbench [--records N] [--dir DIR] [--driver LIB] [--repeat K]\n");
            return 2;
        }
    }
    std::string mk = "mkdir -p '" + a.dir + "'";
    if (system(mk.c_str()) != 0) return 1;
    std::string table = MakeTable(a);
    long long bytes = FileSizeOf(table);

    DriverHost host(a.driver.empty() ? DriverHost::DefaultPath() : a.driver);
    if (!host.loaded()) {
        fprintf(stderr, "xbbench: cannot load the driver\n");
        return 1;
    }
    char msg[256];
    host.Call("InitPhysicalDatabase", (void *)nullptr);
    host.Call("OpenSession", msg);

    double floor = CatSeconds(table);
    ReadFigures best;
    for (int k = 0; k < a.repeat; ++k) {
        ReadFigures f;
        if (!ReadAll(host, table, &f)) return 1;
        if (k == 0 || f.seconds < best.seconds) best = f;
    }
    host.Call("TermSession", (void *)nullptr);

    double mb = bytes / 1e6;
    printf("table: %s, %ld records, %.1f MB\n", table.c_str(), a.records, mb);
    printf("%-34s %12s %10s %10s %12s\n", "job", "records", "seconds", "MB/s", "records/s");
    printf("%-34s %12s %10.3f %10.1f %12s\n", "cat > /dev/null (floor)", "-", floor, mb / floor, "-");
    printf("%-34s %12ld %10.3f %10.1f %12.0f\n", "record order, all fields (exports)", best.delivered,
           best.seconds, mb / best.seconds, best.delivered / best.seconds);
    printf("ratio record order / floor: %.1fx the time\n", best.seconds / floor);
    printf("peak memory of this process: %ld KiB\n", PeakKiB());
    return 0;
}
