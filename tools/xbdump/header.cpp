/* What a table's header says of its code page, the pair xbdump reads it
 * with, paths, dates and column names. The texts between the pages in
 * force and UTF-8 are text.cpp's. */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "../../driver/codepage.h"
#include "xbdump.h"

namespace xbdump {

// Stops at the first terminator of either string, so the final test accepts only names that end
// together: "ID" and "IDX" agree for two letters, then fail on the terminator against 'X'. The
// casts keep bytes above 0x7F from reaching toupper as negative values, which it does not accept.
bool SameName(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (toupper((unsigned char)*a) != toupper((unsigned char)*b)) return false;
    return *a == *b;
}

/* ---- the page a table names ----------------------------------------------------- */

NamedPage TablePage(const std::string &path) {
    // Returned as constructed when the file cannot be opened or holds fewer than 32 bytes.
    NamedPage p;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return p;
    unsigned char header[64];
    size_t n = fread(header, 1, sizeof header, f);
    fclose(f);
    if (n < 32) return p;
    p.byte = header[29];
    // A dBASE level 7 table names its language driver (bytes 32-63); byte
    // 29 serves when the name gives no page.
    if (n == sizeof header && (header[0] & 0x07) == 0x04 && !(header[0] >= 0x30 && header[0] <= 0x32)) {
        // A name may fill all 32 bytes without a terminator, so strnlen bounds the copy.
        p.name.assign((const char *)header + 32, strnlen((const char *)header + 32, 32));
        bool ansi = false;
        // A name that gives a page wins over byte 29, and it stays in p: StoredAsOem and
        // PrintCodePage take a name that is not empty as the sign that the page came from it.
        if (unsigned page = LanguageNameCodePage(p.name.c_str(), p.name.size(), &ansi)) {
            p.page = page;
            p.ansi = ansi;
            p.known = true;
            return p;
        }
    }
    // known and page are set apart, because a driver byte can be listed with code page 0. That
    // case leaves known true and page unset, which PrintCodePage reports as the system's ANSI
    // page.
    const LanguageDriver *d = p.byte <= 0 ? nullptr : LanguageDriverOf((uint8_t)p.byte);
    p.known = d != nullptr;
    if (d && d->code_page) {
        p.page = d->code_page;
        p.ansi = d->ansi;
    }
    // The name gave no page, so it must not reach callers who would credit it with one.
    p.name.clear();
    return p;
}

// Decides by the same source as TablePage: the ansi flag if a name gave the page, else byte 29. A
// negative byte counts as OEM.
bool StoredAsOem(const std::string &path) {
    NamedPage p = TablePage(path);
    if (!p.name.empty()) return !p.ansi;
    return p.byte < 0 || LanguageDriverTextsAreOem((uint8_t)p.byte);
}

// The first row that matches wins, so row order decides where a page occurs twice: ANSI 1252 gives
// 437 and 1252, ANSI 1251 gives 866 rather than 855. The outputs are written on a match and left
// alone otherwise.
bool PairOf(unsigned page, bool ansi, unsigned *oem_page, unsigned *ansi_page) {
    // The pairs of Windows' locales: each OEM page with the ANSI page of
    // its script, each ANSI page with the OEM page of its main locale.
    static const struct {
        unsigned oem, ansi;
    } kPairs[] = {{437, 1252}, {850, 1252}, {852, 1250}, {857, 1254}, {861, 1252}, {865, 1252},
                  {866, 1251}, {737, 1253}, {869, 1253}, {775, 1257}, {855, 1251}, {860, 1252},
                  {863, 1252}, {862, 1255}, {864, 1256}, {720, 1256}, {874, 874},  {932, 932},
                  {936, 936},  {949, 949},  {950, 950},  {1258, 1258}};
    for (const auto &p : kPairs)
        if (ansi ? p.ansi == page : p.oem == page) {
            *oem_page = p.oem;
            *ansi_page = p.ansi;
            return true;
        }
    return false;
}

#ifndef _WIN32
namespace {

/* Whether the stand-in has tables for a page. */
bool PageKnown(unsigned page) {
    // Probes with one byte above ASCII: a result of 1 means one character was converted, and
    // anything else counts the page as not there.
    char b = (char)0x80;
    WCHAR w = 0;
    return MultiByteToWideChar(page, 0, &b, 1, &w, 1) == 1;
}

}  // namespace
#endif

// The order of preference is --codepage, then XBDRV_CODEPAGES from the environment, then the page
// the table names. It has to run before the first text conversion, as the pair is not read again
// after that. False comes back only for a --codepage pair that did not take effect.
bool ChooseCodePages(const Options &o) {
#ifdef _WIN32
    (void)o;
    return true;  // the system's pair is in force
#else
    if (!o.codepages.empty()) {
        // The stand-in (here and in the driver) reads the pair at its first use.
        setenv("XBDRV_CODEPAGES", o.codepages.c_str(), 1);
        unsigned oem = 0, ansi = 0;
        // The pair is checked by its effect: with "852,1250" set, GetOEMCP must answer 852 and
        // GetACP 1250, or the pair was not taken.
        if (sscanf(o.codepages.c_str(), "%u,%u", &oem, &ansi) != 2 || GetOEMCP() != oem || GetACP() != ansi) {
            Say("--codepage %s: not a supported pair (%s)", o.codepages.c_str(), kCodePagePairs);
            return false;
        }
        return true;
    }
    const char *given = getenv("XBDRV_CODEPAGES");
    // An empty variable counts as not set. A pair from the environment is left as it is, whatever
    // the table names.
    if ((given && *given) || o.table.empty()) return true;
    const NamedPage named = TablePage(o.table);
    unsigned oem = 0, ansi = 0;
    // A table without a page, a page outside the pairs or a pair without tables is no error: the
    // read goes on with the pair in force.
    if (!named.page || !PairOf(named.page, named.ansi, &oem, &ansi) || !PageKnown(oem) || !PageKnown(ansi))
        return true;
    if (oem == 437 && ansi == 1252) return true;  // the default pair
    const std::string pair = std::to_string(oem) + "," + std::to_string(ansi);
    setenv("XBDRV_CODEPAGES", pair.c_str(), 1);
    Say("note: %s names code page %u: reading with the code page pair %s (--codepage chooses another)",
        o.table.c_str(), named.page, pair.c_str());
    return true;
#endif
}

// Compares the named page with its own half of the pair in force, ANSI against GetACP and OEM
// against GetOEMCP. A page Windows lacks is reported first and ends the note, since no page in
// force could serve it.
void CodePageNote(const Options &o) {
    const NamedPage named = TablePage(o.table);
    if (!named.page) return;
    if (const char *foreign = ForeignCodePageName(named.page)) {
        Say("note: %s names code page %u (%s), which the driver cannot convert: texts are delivered as stored",
            o.table.c_str(), named.page, foreign);
        return;
    }
    unsigned in_force = named.ansi ? GetACP() : GetOEMCP();
    if (named.page != in_force)
        Say("note: %s names code page %u; the %s page in force is %u", o.table.c_str(), named.page,
            named.ansi ? "ANSI" : "OEM", in_force);
}

namespace {

/* What kind of page the table names: OEM, ANSI, or one Windows lacks. */
std::string PageKind(unsigned page, bool ansi) {
    if (const char *foreign = ForeignCodePageName(page)) return std::string(foreign) + ", not a Windows page";
    return ansi ? "ANSI" : "OEM";
}

}  // namespace

// The order of the tests matters. A name comes first, because the page then did not come from the
// byte. Next come no byte or 0x00, a byte not listed, and a listed byte without a page of its own.
// The description goes to out, while CodePageNote speaks through Say on the error stream.
void PrintCodePage(const Options &o, FILE *out) {
    const NamedPage named = TablePage(o.table);
    if (!named.name.empty()) {
        fprintf(out, "code page: %u, %s (language driver %s)\n", named.page,
                PageKind(named.page, named.ansi).c_str(), named.name.c_str());
        CodePageNote(o);
        return;
    }
    if (named.byte <= 0) {
        fprintf(out, "code page: none named (language driver 0x00)\n");
        return;
    }
    if (!named.known) {
        fprintf(out, "code page: unknown (language driver 0x%02X)\n", named.byte);
        return;
    }
    if (named.page == 0) {
        fprintf(out, "code page: the system's ANSI page (language driver 0x%02X)\n", named.byte);
        return;
    }
    fprintf(out, "code page: %u, %s (language driver 0x%02X)\n", named.page,
            PageKind(named.page, named.ansi).c_str(), named.byte);
    CodePageNote(o);
}

/* ---- paths ------------------------------------------------------------------ */

std::string FileNameOf(const std::string &path) {
    // Either separator counts, whatever the system: "data/ORDERS.DBF" gives "ORDERS.DBF", and a
    // path that ends in a separator gives an empty name.
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderOf(const std::string &path) {
    // The separator stays on the result, so a file name can be appended directly, and an empty
    // result stands for the current folder.
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string StemOf(const std::string &path) {
    std::string name = FileNameOf(path);
    // Cuts at the first dot, so "a.b.dbf" gives "a". Without a dot, find returns npos and substr
    // keeps the whole name.
    return name.substr(0, name.find('.'));
}

std::string Beside(const std::string &table, const std::string &ext) {
    // The search starts behind the folder, so dots in folder names do not count: for
    // "v1.2/cust.dbf" it starts at 5 and finds the dot at 9, and ".dbt" gives "v1.2/cust.dbt". A
    // table name without a dot gives an empty string.
    size_t dot = table.find('.', FolderOf(table).size());
    if (dot == std::string::npos) return "";
    return table.substr(0, dot) + ext;
}

// Finds a file whose name differs in case, for file systems that tell case apart. The exact name
// is tried first, so it wins over a variant in the same folder. If the folder cannot be opened or
// nothing matches, the name comes back as given.
std::string ActualName(const std::string &folder, const std::string &name) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(folder) / name, ec)) return name;
    for (const auto &e : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec))
        if (SameName(e.path().filename().string().c_str(), name.c_str())) return e.path().filename().string();
    return name;
}

bool IsFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long FileSize(const std::string &path) {
    struct stat st;
    // -1 marks a failed stat and keeps it apart from an empty file, whose size is 0.
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

std::string OpenFailure(const std::string &path) {
    // Folders are sorted out first, because CreateFileA on Windows refuses them with
    // ERROR_ACCESS_DENIED, which would read as a lack of permission.
    if (IsFolder(path)) return "a folder, not a file";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        // An empty string is the answer for a file that opens.
        return "";
    }
    DWORD e = GetLastError();
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file";
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_SHARING_VIOLATION: return "in use by another program";
    default: return "cannot be opened (system error " + std::to_string((unsigned long)e) + ")";
    }
}

/* ---- dates and names ------------------------------------------------------------ */

bool DayNumberDate(int32_t n, int *year_out, int *month_out, int *day_out) {
    // The calendar's steps in whole numbers: each quotient of the usual
    // decimal constants (36524.25, 365.25, 30.6001) as a quotient of
    // integers, which for day numbers from 0 on never falls on a whole
    // number and so truncates the same. Up to the year 10,000 in 32-bit
    // arithmetic (divisions by constants, which the compiler multiplies);
    // later days in 64 bits.
    if (n < 0) return false;
    // Near this bound 100 * b and 36525 * c are about 550 million, well within 32 unsigned bits.
    // Beyond 20000000, around the year 50,000, a number is refused as no date.
    if (n > 5500000) {
        if (n > 20000000) return false;
        const long long z = (long long)n + 1;
        const long long alpha = (4 * z - 7468865) / 146097;
        const long long a = z + 1 + alpha - alpha / 4;
        const long long b = a + 1524;
        const long long c = (100 * b - 12210) / 36525;
        const long long d = 36525 * c / 100;
        const long long e = (b - d) * 10000 / 306001;
        *day_out = (int)(b - d - 306001 * e / 10000);
        *month_out = (int)(e < 14 ? e - 1 : e - 13);
        *year_out = (int)(*month_out > 2 ? c - 4716 : c - 4715);
        return true;
    }
    // Day 2451544 is 2000-01-01: z is 2451545, alpha 15, a 2451558, b 2453082, c 6715 and d
    // 2452653. That leaves 429 days, so e is 14, the day 429 - 428 = 1, the month 14 - 13 = 1 and
    // the year 6715 - 4715 = 2000.
    const uint32_t z = (uint32_t)n + 1;
    uint32_t a = z;
    // From 1582-10-15 (n = 2299160) on, the Gregorian calendar applies, and alpha corrects for the
    // century years without a leap day. Earlier numbers are Julian dates.
    if (z >= 2299161) {
        const uint32_t alpha = (4 * z - 7468865) / 146097;
        a = z + 1 + alpha - alpha / 4;
    }
    const uint32_t b = a + 1524;
    const uint32_t c = (100 * b - 12210) / 36525;
    const uint32_t d = 36525 * c / 100;
    // Months count from March, which is 4, so January and February come out as 14 and 15 and
    // belong to the next calendar year.
    const uint32_t e = (b - d) * 10000 / 306001;
    *day_out = (int)(b - d - 306001 * e / 10000);
    *month_out = (int)(e < 14 ? e - 1 : e - 13);
    *year_out = (int)(*month_out > 2 ? c - 4716 : c - 4715);
    return true;
}

std::string DayNumberText(int32_t n) {
    int year = 0, month = 0, day = 0;
    if (!DayNumberDate(n, &year, &month, &day)) return "";
    char out[48];
    snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
    return out;
}

// The inverse of DayNumberDate, with -1 for text that is no date. The %c catches trailing
// characters: "2000-01-01x" converts four items instead of three and is refused. month and day are
// written whenever year is given, so a caller passes all three addresses or none.
int32_t DayNumberOf(const std::string &text, int *year, int *month, int *day) {
    int y, m, d;
    char tail;
    if (sscanf(text.c_str(), "%d-%d-%d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 || d < 1 || d > 31) return -1;
    if (year) *year = y, *month = m, *day = d;
    int yy = y, mm = m;
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end of the counted year.
    if (mm < 3) {
        yy -= 1;
        mm += 12;
    }
    long b = 0;
    if (d + 100L * mm + 10000L * yy >= 15821015L) {
        long a = yy / 100;
        b = 2 - a + a / 4;
    }
    // For 2000-01-01, yy is 1999, mm 13 and b -13: 730134 + 428 + 1 + 1720994 - 13 = 2451544.
    return (int32_t)((long)(365.25 * yy) + (long)(30.6001 * (mm + 1)) + d + 1720994L + b);
}

const char *HostTypeName(uint16_t t) {
    switch (t) {
    case kHostInteger: return "integer";
    case kHostDouble: return "double";
    case kHostBoolean: return "boolean";
    case kHostDate: return "date";
    case kHostText: return "text";
    case kHostTextMemo: return "text memo";
    case kHostBinaryMemo: return "binary memo";
    default: return "other";
    }
}

// The first field of a name keeps it, and later ones get _2, _3 and so on, compared without regard
// to case. {"A", "a", "A_2"} becomes {"A", "a_3", "A_2"}: "a_2" is passed over because the third
// field owns it.
std::vector<std::string> UniqueNames(const std::vector<std::string> &names) {
    std::vector<std::string> out;
    auto taken = [&](const std::string &n) {
        for (const std::string &t : out)
            if (SameName(t.c_str(), n.c_str())) return true;
        // Each turn of the loop below adds one name, so out.size() is the index of the field being
        // named, and the address test limits the match to that field and those after it.
        for (const std::string &t : names)  // a later field's own name stays its own
            if (SameName(t.c_str(), n.c_str()) && &t >= &names[out.size()]) return true;
        return false;
    };
    for (size_t i = 0; i < names.size(); ++i) {
        bool earlier = false;
        for (const std::string &t : out) earlier = earlier || SameName(t.c_str(), names[i].c_str());
        if (!earlier) {
            out.push_back(names[i]);
            continue;
        }
        for (int k = 2;; ++k) {
            std::string candidate = names[i] + "_" + std::to_string(k);
            if (!taken(candidate)) {
                out.push_back(candidate);
                break;
            }
        }
    }
    return out;
}

/* The driver beside the program: xbdrv.dll, or libxbdrv.so on Linux. */
std::string DefaultDriverPath() {
    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    // n is the length of the program's path. If the call fails it is 0, the folder is empty and
    // the bare library name is returned.
    const std::string dir = FolderOf(std::string(path, n));
#ifdef _WIN32
    return dir + "xbdrv.dll";
#else
    return dir + "libxbdrv.so";
#endif
}

}  // namespace xbdump
