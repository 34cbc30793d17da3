/* xbdump's texts between the code pages in force and UTF-8 (text.h). Each
 * page's bytes are looked up in a table made at first use from the
 * system's MultiByteToWideChar; the two-byte characters of a double-byte
 * page one lead byte's row at a time, when a text first holds that lead
 * byte. */
#include "text.h"

#include <windows.h>
#ifdef _WIN32
#include <shellapi.h>
#endif

#include <string.h>

#include <memory>

const char kCodePagePairs[] =
    "OEM,ANSI: an OEM page (437, 720, 737, 775, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865, 866, 869) "
    "or an ANSI page with an ANSI page (874, 1250-1258), or a double-byte page as both (932, 936, 949, 950)";

namespace {

/* A character as UTF-8: its bytes, then their number (0: no character). */
struct Utf8 {
    char bytes[3];
    uint8_t size;
};

Utf8 Encode(unsigned u) {
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // half a character
    Utf8 e = {{0, 0, 0}, 0};
    if (u < 0x80) {
        e.bytes[0] = (char)u;
        e.size = 1;
    } else if (u < 0x800) {
        e.bytes[0] = (char)(0xC0 | (u >> 6));
        e.bytes[1] = (char)(0x80 | (u & 0x3F));
        e.size = 2;
    } else {
        e.bytes[0] = (char)(0xE0 | (u >> 12));
        e.bytes[1] = (char)(0x80 | ((u >> 6) & 0x3F));
        e.bytes[2] = (char)(0x80 | (u & 0x3F));
        e.size = 3;
    }
    return e;
}

const Utf8 kReplacement = Encode(0xFFFD);

class Page {
public:
    explicit Page(UINT page) : page_(page) {
        for (unsigned b = 0; b < 256; ++b) {
            char in = (char)b;
            WCHAR w = 0xFFFD;
            if (MultiByteToWideChar(page, 0, &in, 1, &w, 1) != 1) w = 0xFFFD;
            single_[b] = Encode(w);
            lead_[b] = IsDBCSLeadByteEx(page, (BYTE)b) != 0;
        }
        // Every lead byte's row now: the worker threads that format read
        // them at the same time, so none is built while in use.
        for (unsigned b = 0; b < 256; ++b)
            if (lead_[b]) BuildRow((unsigned char)b);
    }

    size_t Into(char *out, const unsigned char *text, size_t n) {
        char *o = out;
        for (size_t i = 0; i < n && text[i]; ++i) {
            const unsigned char b = text[i];
            const Utf8 *e = &single_[b];
            if (lead_[b]) {
                e = &kReplacement;
                if (i + 1 < n && text[i + 1]) {
                    const Utf8 &pair = Row(b)[text[i + 1]];
                    if (pair.size) {
                        e = &pair;
                        ++i;
                    }
                }
            }
            memcpy(o, e->bytes, 3);
            o += e->size;
        }
        return (size_t)(o - out);
    }

private:
    /* The two-byte characters of a lead byte, by trail byte. */
    const Utf8 *Row(unsigned char lead) const { return rows_[lead].get(); }

    void BuildRow(unsigned char lead) {
        std::unique_ptr<Utf8[]> &row = rows_[lead];
        row.reset(new Utf8[256]);
        for (unsigned t = 0; t < 256; ++t) {
            char in[2] = {(char)lead, (char)t};
            WCHAR w[2] = {0, 0};
            row[t] = MultiByteToWideChar(page_, MB_ERR_INVALID_CHARS, in, 2, w, 2) == 1 ? Encode(w[0])
                                                                                        : Utf8{{0, 0, 0}, 0};
        }
    }

    UINT page_;
    Utf8 single_[256];
    bool lead_[256];
    std::unique_ptr<Utf8[]> rows_[256];
};

Page &PageOf(bool oem) {
    static Page ansi(CP_ACP), oem_page(CP_OEMCP);
    return oem ? oem_page : ansi;
}

}  // namespace

size_t Utf8Into(char *out, const char *text, size_t n, bool oem) {
    return PageOf(oem).Into(out, (const unsigned char *)text, n);
}

void AppendUtf8(std::string *out, const char *text, size_t n, bool oem) {
    // The bytes before the first above 127 (or a zero) are the same in
    // UTF-8, in every page: copied as they are, four at a time while they
    // can be.
    size_t i = 0;
    while (i + 4 <= n) {
        uint32_t w;
        memcpy(&w, text + i, 4);
        if ((w & 0x80808080u) || ((w - 0x01010101u) & ~w & 0x80808080u)) break;
        i += 4;
    }
    while (i < n && (unsigned char)text[i] - 1u < 0x7Fu) ++i;
    out->append(text, i);
    if (i == n || text[i] == 0) return;
    text += i;
    n -= i;
    const size_t at = out->size();
    out->resize(at + 3 * n);
    out->resize(at + Utf8Into(&(*out)[at], text, n, oem));
}

std::string ToUtf8(const char *text, size_t n, bool oem) {
    std::string out;
    AppendUtf8(&out, text, n, oem);
    return out;
}

std::string ToUtf8(const char *text, bool oem) { return ToUtf8(text, strlen(text), oem); }

Utf8Arguments::Utf8Arguments(int argc, char **argv) {
#ifdef _WIN32
    int n = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i) {
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
            std::string text(size > 0 ? (size_t)size : 1, '\0');
            if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &text[0], size, nullptr, nullptr);
            text.resize(strlen(text.c_str()));
            texts_.push_back(text);
        }
        LocalFree(wide);
    }
    if (texts_.empty())
#endif
        texts_.assign(argv, argv + argc);
    for (std::string &t : texts_) pointers_.push_back(&t[0]);
    pointers_.push_back(nullptr);
}

std::vector<uint8_t> FromUtf8(const std::string &text, bool oem) {
    std::vector<WCHAR> wide;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        unsigned cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | ((unsigned char)text[i + k] & 0x3F);
        i += 1 + extra;
        wide.push_back(cp > 0xFFFF || (c >= 0x80 && c < 0xC0) ? (WCHAR)'?' : (WCHAR)cp);
    }
    std::vector<uint8_t> out(2 * wide.size() + 1, 0);
    const UINT page = oem ? CP_OEMCP : CP_ACP;
    int n = wide.empty() ? 0
                         : WideCharToMultiByte(page, 0, wide.data(), (int)wide.size(), (char *)out.data(),
                                               (int)out.size() - 1, nullptr, nullptr);
    out.resize((size_t)(n > 0 ? n : 0) + 1);
    out.back() = 0;
    return out;
}
