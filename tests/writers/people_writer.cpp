/*
 * Holds ten fixed personnel records and writes them as a dBASE table and, for a chosen kind, as
 * index files. Sorted puts a copy of People in key order; WritePeopleIndexes then turns each
 * sorted record into a key of the format's own form and hands the list to that format's builder.
 * Table and indexes meet in the id: WritePeople writes the records in list order, and the index
 * entries give the id as the record number.
 */
#include "people_writer.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "cdx_writer.h"
#include "dbf_writer.h"
#include "mdx_writer.h"
#include "ntx_writer.h"
#include "support.h"

namespace xbtest {

namespace {

enum class On { kName, kQty, kHired };

// Zero-padded to eight digits, so comparing the texts compares the dates: 1985-07-04 gives
// "19850704". Sorted relies on this, and the same text serves as field value and NTX key.
std::string DateText(const Person &p) {
    char t[16];
    snprintf(t, sizeof t, "%04d%02d%02d", p.y, p.m, p.d);
    return t;
}

/* The people in index order: by key, ties by record number; descending
 * turns the key order round and keeps ties in record order. */
std::vector<Person> Sorted(On on, bool descending) {
    std::vector<Person> v = People();
    auto less = [on](const Person &a, const Person &b) {
        switch (on) {
        case On::kName: return a.name < b.name;
        case On::kQty: return a.qty < b.qty;
        default: return DateText(a) < DateText(b);
        }
    };
    // Descending swaps the arguments instead of reversing the result, so the stable sort still
    // leaves equal keys in record order: the SMITH records come as 1, 5, 9 both ways.
    std::stable_sort(v.begin(), v.end(),
                     [&](const Person &a, const Person &b) { return descending ? less(b, a) : less(a, b); });
    return v;
}

std::string Padded(const std::string &s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

}  // namespace

int32_t JulianDay(int y, int m, int d) {
    // a is 1 for January and February, which then count as months 10 and 11 of the year before, so
    // a leap day falls at the end of the counted year. For 2000-01-01: a = 1, yy = 6799, mm = 10,
    // and the sum is 1 + 306 + 2481635 + 1699 - 67 + 16 - 32045 = 2451545.
    int a = (14 - m) / 12;
    int yy = y + 4800 - a;
    int mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

const std::vector<Person> &People() {
    // The ids must run from 1 in list order, because they double as record numbers. Names,
    // quantities and dates repeat on purpose of the tie rule: quantity 12 is in records 2, 6 and
    // 9. Record 1 is marked deleted, yet the indexes list it too.
    static const std::vector<Person> people = {
        {1, "SMITH", 5, 2000, 1, 1, true, true},    {2, "JONES", 12, 1999, 12, 31, false, false},
        {3, "SMYTHE", 5, 2000, 3, 15, true, false}, {4, "ADAMS", -3, 1985, 7, 4, false, false},
        {5, "SMITH", 40, 2001, 1, 1, true, false},  {6, "BROWN", 12, 2000, 1, 1, false, false},
        {7, "SNOW", 100, 2020, 2, 29, true, false}, {8, "SMALL", 7, 1999, 12, 31, false, false},
        {9, "SMITH", 12, 2000, 1, 1, true, false},  {10, "ZUSE", 3, 1910, 6, 22, true, false},
    };
    return people;
}

void WritePeople(const std::string &path) {
    DbfWriter w;
    w.Field("ID", 'N', 3).Field("NAME", 'C', 10).Field("QTY", 'N', 5).Field("HIRED", 'D', 8);
    w.Field("ACTIVE", 'L', 1);
    for (const Person &p : People())
        w.Record({std::to_string(p.id), p.name, std::to_string(p.qty), DateText(p), p.active ? "T" : "F"},
                 p.deleted);
    w.Write(path);
}

void WritePeopleIndexes(const std::string &dir, uint32_t kind, int per_page) {
    struct Key {
        const char *name;
        On on;
        bool descending;
        const char *expression;
    } keys[] = {{"NAME", On::kName, false, "NAME"},
                {"QTY", On::kQty, false, "QTY"},
                {"HIRED", On::kHired, false, "HIRED"},
                {"NAMED", On::kName, true, "NAME"}};
    const std::string sep = dir.find('\\') != std::string::npos ? "\\" : "/";

    if (kind == kPeopleNdx) {
        for (const Key &k : keys) {
            if (k.descending) continue;
            NdxContents c;
            c.expression = k.expression;
            c.fill = per_page;
            // Quantities and dates both become 8-byte doubles, dates by way of JulianDay, so one
            // numeric key type covers them.
            c.key_length = k.on == On::kName ? 10 : 8;
            c.key_type = k.on == On::kName ? 0 : 1;
            for (const Person &p : Sorted(k.on, false)) {
                Bytes key = k.on == On::kName  ? DbaseCharKey(p.name, 10)
                            : k.on == On::kQty ? DbaseDoubleKey(p.qty)
                                               : DbaseDoubleKey(JulianDay(p.y, p.m, p.d));
                c.entries.push_back({key, (uint32_t)p.id});
            }
            WriteBytes(dir + sep + k.name + ".NDX", BuildNdx(c).bytes);
        }
    } else if (kind == kPeopleMdx) {
        MdxContents c;
        for (const Key &k : keys) {
            MdxTagContents t;
            t.name = k.name;
            t.expression = k.expression;
            t.fill = per_page;
            t.type = k.on == On::kName ? 'C' : k.on == On::kQty ? 'N' : 'D';
            // The length has to match the key built below: 10 bytes of text, 12 for a packed
            // number, 8 for a date held as a double.
            t.key_length = k.on == On::kName ? 10 : k.on == On::kQty ? 12 : 8;
            t.switches = k.descending ? 0x08 : 0x00;
            for (const Person &p : Sorted(k.on, k.descending)) {
                Bytes key = k.on == On::kName  ? DbaseCharKey(p.name, 10)
                            : k.on == On::kQty ? DbasePackedKey(p.qty)
                                               : DbaseDoubleKey(JulianDay(p.y, p.m, p.d));
                t.entries.push_back({key, (uint32_t)p.id});
            }
            c.tags.push_back(t);
        }
        WriteBytes(dir + sep + "PEOPLE.MDX", BuildMdx(c).bytes);
    } else if (kind == kPeopleNtx) {
        for (const Key &k : keys) {
            NtxHeaderFields h;
            h.expression = k.expression;
            h.descending = k.descending;
            h.key_size = k.on == On::kName ? 10 : k.on == On::kQty ? 5 : 8;
            std::vector<NtxKey> list;
            for (const Person &p : Sorted(k.on, k.descending)) {
                // A quantity key is as wide as the QTY field. NtxNumberKey turns -3 into ",,,,)",
                // which sorts before "00003" because a comma is below the digits.
                std::string key = k.on == On::kName  ? Padded(p.name, 10)
                                  : k.on == On::kQty ? NtxNumberKey(p.qty, 5)
                                                     : DateText(p);
                list.push_back({key, (uint32_t)p.id});
            }
            WriteBytes(dir + sep + k.name + ".NTX", NtxWriteKeys(h, list, per_page));
        }
    } else {
        // IDX writes a file for each key inside the loop, while CDX gathers the tags and writes
        // them together at the end. Any other kind value also lands here and writes no file.
        std::vector<CdxWriterTag> tags;
        for (const Key &k : keys) {
            CdxWriterTag t;
            t.name = k.name;
            t.expression = k.expression;
            t.descending = k.descending;
            t.key_length = k.on == On::kName ? 10 : 8;
            t.pad = k.on == On::kName ? ' ' : '\0';
            t.keys_per_leaf = per_page;
            t.keys_per_inner = per_page;
            // Ascending even for NAMED, unlike the MDX and NTX branches: here the descending flag
            // alone carries the direction.
            for (const Person &p : Sorted(k.on, false)) {
                std::string key = k.on == On::kName  ? Padded(p.name, 10)
                                  : k.on == On::kQty ? FoxNumberKey(p.qty)
                                                     : FoxNumberKey(JulianDay(p.y, p.m, p.d));
                t.keys.push_back({key, (uint32_t)p.id});
            }
            if (kind == kPeopleIdx) WriteBytes(dir + sep + k.name + ".IDX", WriteCompactIdx(t).bytes);
            tags.push_back(t);
        }
        // A CDX also keeps a tag on the logical field, named like it.
        CdxWriterTag active;
        active.name = "ACTIVE";
        active.expression = "ACTIVE";
        active.key_length = 1;
        active.keys_per_leaf = per_page;
        active.keys_per_inner = per_page;
        // These keys go over in record order, T and F mixed; the writer puts a tag's keys in order
        // itself.
        for (const Person &p : People()) active.keys.push_back({p.active ? "T" : "F", (uint32_t)p.id});
        tags.push_back(active);
        if (kind == kPeopleCdx) WriteBytes(dir + sep + "PEOPLE.CDX", WriteCdx(tags).bytes);
    }
}

}  // namespace xbtest
