/* xbdump's texts: between the code pages in force (the system's; on Linux
 * the stand-in's pair) and UTF-8, by the pages' own rules as the system's
 * MultiByteToWideChar and WideCharToMultiByte give them.
 *
 * A single-byte page is one table lookup per byte. In a double-byte page
 * (932, 936, 949, 950) a lead byte and the byte after it are one character;
 * a lead byte whose pair is no character of the page gives U+FFFD and the
 * byte after it is read again on its own, and so does a lead byte that ends
 * the text (a field cut inside a character): the output is always whole
 * UTF-8. */
#ifndef XB_XBDUMP_TEXT_H
#define XB_XBDUMP_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* The text of the ANSI (oem: OEM) page in force as UTF-8: n bytes, or up to
 * the first zero byte before them. */
std::string ToUtf8(const char *text, size_t n, bool oem);
std::string ToUtf8(const char *text, bool oem);
/* The same, appended to out. */
void AppendUtf8(std::string *out, const char *text, size_t n, bool oem);
/* The same into a buffer of at least 3 * n bytes; the length written. */
size_t Utf8Into(char *out, const char *text, size_t n, bool oem);

/* UTF-8 text as zero-terminated bytes of the ANSI (oem: OEM) page in force,
 * as WideCharToMultiByte gives them: characters the page lacks fitted or
 * '?'. */
std::vector<uint8_t> FromUtf8(const std::string &text, bool oem);

/* The program's arguments as UTF-8: under Windows from the UTF-16 command
 * line (the ANSI arguments hold only what the ANSI page has), elsewhere as
 * they are. */
class Utf8Arguments {
public:
    Utf8Arguments(int argc, char **argv);
    int argc() const { return (int)pointers_.size() - 1; }
    char **argv() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char *> pointers_;
};

/* The code page pairs the Linux build takes (--codepage, XBDRV_CODEPAGES),
 * for messages and help. */
extern const char kCodePagePairs[];

#endif
