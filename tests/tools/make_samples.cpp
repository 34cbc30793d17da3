/* Writes the bundled sample database byte by byte with the test-side
 * writers: a few tables of a small trading firm (customers, orders,
 * products with memo texts in the three memo layouts). Texts are stored in
 * the OEM character set (code page 437), as xBase programs store them.
 *
 * Each table has indexes of its own kind beside it: customers.mdx (the
 * production index, tags CUSTNO, NAME, CITY), orders.ntx (CUSTNO, found by
 * the table's name), amounts.ndx (AMOUNT), orders.cdx (tags ORDERED and
 * CUSTNO) and products.idx (PRODNO).
 *
 *   make_samples DIR     writes every sample file into DIR
 */
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <algorithm>

#include "cdx_writer.h"
#include "dbf_writer.h"
#include "mdx_writer.h"
#include "memo_writer.h"
#include "ntx_writer.h"

using namespace xbtest;

namespace {

/* Code page 437 bytes for the few accented letters the samples use. */
std::string Oem(const std::string &utf8) {
    static const struct {
        const char *utf8;
        char oem;
    } map[] = {{"ü", '\x81'}, {"é", '\x82'}, {"ä", '\x84'}, {"å", '\x86'}, {"ç", '\x87'}, {"ö", '\x94'},
               {"Ö", '\x99'}, {"Ü", '\x9A'}, {"ñ", '\xA4'}, {"ß", '\xE1'}, {"è", '\x8A'}, {"Å", '\x8F'},
               {"á", '\xA0'}, {"í", '\xA1'}, {"ó", '\xA2'}, {"ú", '\xA3'}};
    std::string out;
    // Tries each map entry at the current position and copies a byte unchanged when none fits.
    // "München" goes in as 8 bytes and comes out as 7. An accented letter without an entry would
    // keep its UTF-8 bytes, so a new one in the sample texts needs a line in the map.
    for (size_t i = 0; i < utf8.size();) {
        bool done = false;
        for (auto &m : map) {
            std::string u = m.utf8;
            if (utf8.compare(i, u.size(), u) == 0) {
                out += m.oem;
                i += u.size();
                done = true;
                break;
            }
        }
        if (!done) out += utf8[i++];
    }
    return out;
}

bool Save(const std::string &path, const Bytes &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the condition so that the file is closed after a short write too; it
    // also reports errors that show up only when buffered bytes are flushed.
    return fclose(f) == 0 && ok;
}

// Values are in the text form a table record holds: dates as yyyymmdd, empty for no date, and a
// question mark for a logical value not yet set. Names and cities stay UTF-8 until Customers
// converts them.
struct Customer {
    const char *no, *name, *city, *country, *since, *credit, *active;
};

const Customer kCustomers[] = {
    {"C00001", "Hartmann Bürobedarf GmbH", "München", "Germany", "19940312", "25000.00", "T"},
    {"C00002", "Nordlicht Handels AG", "Hamburg", "Germany", "19961105", "12500.50", "T"},
    {"C00003", "Café Olé S.L.", "Sevilla", "Spain", "20010220", "3000.00", "T"},
    {"C00004", "Åkesson Kontor AB", "Göteborg", "Sweden", "19990817", "8000.00", "F"},
    {"C00005", "Smith & Sons Ltd", "Leeds", "United Kingdom", "19871201", "40000.00", "T"},
    {"C00006", "Société Générale de Papier", "Lyon", "France", "20030509", "15000.00", "T"},
    {"C00007", "Müller, Schulz & Co", "Köln", "Germany", "", "0.00", "F"},
    {"C00008", "Smythe Office Supply", "Boston", "USA", "19920630", "22000.00", "T"},
    {"C00009", "Añejo Distribuciones", "Málaga", "Spain", "20050114", "5500.75", "?"},
    {"C00010", "Zürcher Papeterie", "Zürich", "Switzerland", "19980401", "18000.00", "T"},
    {"C00011", "Bäckerei Groß", "Würzburg", "Germany", "20070923", "1200.00", "T"},
    {"C00012", "Old Account (closed)", "Leeds", "United Kingdom", "19850101", "0.00", "F"},
};

void Customers(const std::string &dir) {
    DbfWriter w;
    w.Field("CUSTNO", 'C', 6).Field("NAME", 'C', 30).Field("CITY", 'C', 20).Field("COUNTRY", 'C', 15);
    w.Field("SINCE", 'D', 8).Field("CREDIT", 'N', 10, 2).Field("ACTIVE", 'L', 1);
    for (const Customer &c : kCustomers)
        w.Record({c.no, Oem(c.name), Oem(c.city), c.country, c.since, c.credit, c.active},
                 std::string(c.no) == "C00012");
    // The year counts from 1900, so 124 is 2024.
    w.year = 124, w.month = 11, w.day = 30;
    // The end-of-file mark that xBase programs put after the last record.
    w.trailer = {0x1A};
    w.production_index = 1;
    w.Write(dir + "/customers.dbf");

    MdxContents mdx;
    // field is the position in the Field calls above, counted from 0, and length repeats that
    // field's width; a change to the table's columns must be made here as well.
    struct {
        const char *tag;
        int field;
        uint16_t length;
    } tags[] = {{"CUSTNO", 0, 6}, {"NAME", 1, 30}, {"CITY", 2, 20}};
    for (auto &t : tags) {
        MdxTagContents tag;
        tag.name = t.tag;
        tag.expression = t.tag;
        tag.key_length = t.length;
        tag.fill = 4;  // a few levels even for a small table
        std::vector<std::pair<std::string, uint32_t>> keys;
        for (size_t i = 0; i < w.records.size(); ++i)
            keys.push_back({w.records[i].values[(size_t)t.field], (uint32_t)i + 1});
        // Strings compare as unsigned bytes, so accented OEM letters sort after all ASCII ones and
        // the customer "Åkesson Kontor AB" comes last under NAME. The stable sort leaves equal
        // keys in record order: both customers in Leeds stay as records 5 and 12.
        std::stable_sort(keys.begin(), keys.end(), [](auto &a, auto &b) { return a.first < b.first; });
        for (auto &k : keys) tag.entries.push_back({DbaseCharKey(k.first, t.length), k.second});
        mdx.tags.push_back(tag);
    }
    mdx.year = 124, mdx.month = 11, mdx.day = 30;
    Save(dir + "/customers.mdx", BuildMdx(mdx).bytes);
}

// Cuts or fills a value with spaces to exactly n bytes, as fixed-width character keys need:
// "P-1001" at width 8 gets two spaces.
std::string Padded(const std::string &s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

void Orders(const std::string &dir) {
    DbfWriter w;
    w.Field("ORDERNO", 'N', 6).Field("CUSTNO", 'C', 6).Field("ORDERED", 'D', 8).Field("SHIPPED", 'D', 8);
    w.Field("AMOUNT", 'N', 10, 2).Field("QTY", 'N', 5).Field("PAID", 'L', 1);
    const char *custs[] = {"C00001", "C00005", "C00002", "C00008", "C00003", "C00001", "C00010",
                           "C00006", "C00005", "C00011", "C00004", "C00008", "C00001", "C00009"};
    // A fixed seed and unsigned arithmetic that wraps make the same orders on every run. With a
    // 32-bit unsigned, i = 0 gives seed 3429651764, hence day 2, quantity 68 and unit price 11.00:
    // order 10001 is dated 20240102 and amounts to 748.00.
    unsigned seed = 7;
    for (int i = 0; i < 30; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Days stop at 28 so that every month has them. Shipping three days later is capped at 28
        // too, so day 24 ships on 27 and day 26 on 28, never before the order and never in the
        // next month.
        int month = 1 + i % 12, day = 1 + (int)((seed >> 8) % 28);
        char ordered[9], shipped[9], amount[16], qty[8], no[8];
        snprintf(no, sizeof no, "%d", 10001 + i);
        snprintf(ordered, sizeof ordered, "2024%02d%02d", month, day);
        if (i % 7 == 6) shipped[0] = '\0';  // not shipped yet
        else
            snprintf(shipped, sizeof shipped, "2024%02d%02d", month, day < 25 ? day + 3 : 28);
        int q = 1 + (int)((seed >> 12) % 250);
        // Order 10018 is negative in both quantity and amount, which gives the AMOUNT index a key
        // below zero.
        snprintf(qty, sizeof qty, "%d", i == 17 ? -q : q);  // a return
        snprintf(amount, sizeof amount, "%.2f", (i == 17 ? -q : q) * (3.5 + (seed >> 20) % 90 / 4.0));
        w.Record({no, custs[i % 14], ordered, shipped, amount, qty, i % 5 == 4 ? "F" : "T"});
    }
    w.year = 124, w.month = 12, w.day = 15;
    w.trailer = {0x1A};
    w.Write(dir + "/orders.dbf");

    // orders.ntx on CUSTNO: found by the table's name.
    std::vector<NtxKey> ntx;
    for (size_t i = 0; i < w.records.size(); ++i)
        ntx.push_back({Padded(w.records[i].values[1], 6), (uint32_t)i + 1});
    std::stable_sort(ntx.begin(), ntx.end(), [](auto &a, auto &b) { return a.key < b.key; });
    NtxHeaderFields h;
    // Must equal the width given to Padded above and that of the CUSTNO field.
    h.key_size = 6;
    h.expression = "CUSTNO";
    Save(dir + "/orders.ntx", NtxWriteKeys(h, ntx, 4));

    // amounts.ndx on AMOUNT: numeric keys.
    std::vector<std::pair<double, uint32_t>> amounts;
    // Keys are read back from the stored text, so they carry the same two-decimal rounding as the
    // records. They are sorted as numbers, because as text 1000.00 would come before 748.00.
    for (size_t i = 0; i < w.records.size(); ++i)
        amounts.push_back({atof(w.records[i].values[4].c_str()), (uint32_t)i + 1});
    std::stable_sort(amounts.begin(), amounts.end(), [](auto &a, auto &b) { return a.first < b.first; });
    NdxContents ndx;
    // An NDX numeric key is an eight-byte double, whatever the width of the field.
    ndx.key_length = 8;
    ndx.key_type = 1;
    ndx.expression = "AMOUNT";
    ndx.fill = 5;
    for (auto &a : amounts) ndx.entries.push_back({DbaseDoubleKey(a.first), a.second});
    Save(dir + "/amounts.ndx", BuildNdx(ndx).bytes);

    // orders.cdx: ORDERED (dates as Julian Day Numbers) and CUSTNO.
    CdxWriterTag ordered, custno;
    ordered.name = ordered.expression = "ORDERED";
    ordered.key_length = 8;
    // Date keys are binary numbers and fill up with zero bytes, whereas the CUSTNO keys fill up
    // with spaces.
    ordered.pad = '\0';
    custno.name = custno.expression = "CUSTNO";
    custno.key_length = 6;
    for (size_t i = 0; i < w.records.size(); ++i) {
        const std::string &d = w.records[i].values[2];
        int y = atoi(d.substr(0, 4).c_str()), m = atoi(d.substr(4, 2).c_str()), day = atoi(d.substr(6, 2).c_str());
        // Counts years from March, so a leap day falls at the end of the year; a is 1 for January
        // and February only. The integer divisions must truncate. For 20240102, a = 1, yy = 6823
        // and mm = 10, which gives day number 2460312.
        int a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
        int jdn = day + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
        ordered.keys.push_back({FoxNumberKey(jdn), (uint32_t)i + 1});
        custno.keys.push_back({Padded(w.records[i].values[1], 6), (uint32_t)i + 1});
    }
    Save(dir + "/orders.cdx", WriteCdx({ordered, custno}).bytes);
}

struct Product {
    const char *no, *title, *price, *notes;
};

const Product kProducts[] = {
    {"P-1001", "Ring binder A4, blue", "3.95", "Sturdy cardboard binder.\r\nTwo rings, 30 mm."},
    {"P-1002", "Copy paper 80 g, 500 sheets", "4.50", "Für Laser- und Tintenstrahldrucker.\r\nWeiß, säurefrei."},
    {"P-1003", "Fountain pen, steel nib", "24.90", ""},
    {"P-1004", "Desk lamp", "39.00",
     "Adjustable arm.\r\nBulb not included.\r\nSee the catalogue, page 12, for the matching shades."},
    {"P-1005", "Stapler, 25 sheets", "11.25", "Café-tested: survives the morning rush."},
};

// version and dbase4 must agree, since the version byte tells a reader which memo layout to
// expect: 0x83 goes with the dBASE III file and 0x8B with the dBASE IV one.
void Products(const std::string &dir, const std::string &name, uint8_t version, bool dbase4) {
    DbfWriter w;
    w.version = version;
    w.Field("PRODNO", 'C', 8).Field("TITLE", 'C', 30).Field("PRICE", 'N', 8, 2).Field("NOTES", 'M', 10);
    Dbt3Writer d3;
    Dbt4Writer d4(512);
    for (const Product &p : kProducts) {
        std::string text = Oem(p.notes);
        std::string block;
        // The memo field holds the block number as text, so the memo is added before its record is
        // written. Empty notes, as for P-1003, add no memo and leave the field blank.
        if (!text.empty()) block = std::to_string(dbase4 ? d4.Add(BytesOf(text)) : d3.Add(BytesOf(text)));
        w.Record({p.no, Oem(p.title), p.price, block});
    }
    w.year = 124, w.month = 10, w.day = 1;
    w.trailer = {0x1A};
    w.Write(dir + "/" + name + ".dbf");
    Save(dir + "/" + name + ".dbt", dbase4 ? d4.Build() : d3.Build());
    // The index has a fixed file name and belongs to the products table alone.
    if (dbase4) return;
    CdxWriterTag prodno;
    prodno.expression = "PRODNO";
    prodno.key_length = 8;
    for (size_t i = 0; i < w.records.size(); ++i)
        prodno.keys.push_back({Padded(w.records[i].values[0], 8), (uint32_t)i + 1});
    Save(dir + "/products.idx", WriteCompactIdx(prodno).bytes);
}

/* A FoxPro table with a text memo and a binary memo (a tiny picture). */
void Parts(const std::string &dir) {
    DbfWriter w;
    w.version = 0xF5;
    w.Field("PARTNO", 'C', 8).Field("DESCR", 'M', 10).Field("PHOTO", 'B', 10);
    FptWriter f(64);
    // A binary memo: word 256 at offset 2, total length at offset 4, data from offset 22.
    auto binary = [](const Bytes &data) {
        // The length at offset 4 leaves out the first eight bytes of the memo. The 35-byte picture
        // below makes a memo of 22 + 35 = 57 bytes with 35 + 14 = 49 stored there.
        Bytes b(22 + data.size(), 0);
        PutLE16(b, 2, 256);
        PutLE32(b, 4, (uint32_t)data.size() + 14);
        for (size_t i = 0; i < data.size(); ++i) b[22 + i] = data[i];
        return b;
    };
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0,  0,
                 0,   ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 'D',  1,    0,    ';'};
    struct {
        const char *no, *descr;
        bool photo;
    } parts[] = {{"H-200", "Hinge, brass, 40 mm.\r\nSold in pairs.", true},
                 {"H-210", "Hinge, steel, 60 mm.", false},
                 {"S-015", "Screw M4 x 15, zinc plated.", true},
                 {"W-001", "", false}};
    for (auto &p : parts) {
        // Both memo fields draw their block numbers from the one writer, so texts and pictures
        // share parts.fpt without overlapping. The parts cover both memos, text only and, with
        // W-001, neither.
        std::string d = p.descr[0] ? std::to_string(f.Add(BytesOf(Oem(p.descr)), FptWriter::kText)) : "";
        std::string ph = p.photo ? std::to_string(f.Add(binary(gif), FptWriter::kPicture)) : "";
        w.Record({p.no, d, ph});
    }
    w.year = 124, w.month = 9, w.day = 12;
    w.trailer = {0x1A};
    w.Write(dir + "/parts.dbf");
    // Build comes after the loop, when the last memo has been added.
    Save(dir + "/parts.fpt", f.Build());
}

}  // namespace

// DIR should exist already: main does not create it, and fopen in Save makes no folders.
int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_samples DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    Customers(dir);
    Orders(dir);
    Products(dir, "products", 0x83, false);
    Products(dir, "catalog4", 0x8B, true);
    Parts(dir);
    return 0;
}
