/* Test support: scratch directories, file bytes, the real fixtures shared
 * with other projects, profile settings, and the test host that loads the
 * driver library the way the report engine does. */
#ifndef XB_TEST_SUPPORT_H
#define XB_TEST_SUPPORT_H

#include <windows.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace xbtest {

typedef std::vector<uint8_t> Bytes;

/* A fresh directory for one test, removed with everything in it afterwards. */
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const { return path_; }
    /* path() joined with a file name. */
    std::string File(const std::string &name) const;

private:
    std::string path_;
};

/* Makes dir the current directory until the end of the scope. */
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string &dir);
    ~ScopedChdir();

private:
    std::string old_;
};

/* Little- and big-endian numbers into file bytes, growing them as needed. */
inline void PutLE16(Bytes &b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
inline void PutLE32(Bytes &b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}
inline void PutBE32(Bytes &b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (24 - 8 * i));
}

void WriteBytes(const std::string &path, const Bytes &bytes);
void WriteText(const std::string &path, const std::string &text);
Bytes ReadBytes(const std::string &path);
bool FileExists(const std::string &path);

/* The directory of the running test program, with a trailing separator. */
std::string ProgramDir();

/* A new folder that this program and a peer program run by the system's
 * Python both reach (under Wine, Z: is the Linux root): its name here and
 * its name for the peer. */
struct PeerDir {
    std::string here, peer;
};
PeerDir MakePeerDir(const std::string &prefix);

/* The folder of real files written by other programs, or "" when absent. */
std::string RealFixtureDir();
/* Skips the test with a clear message when the real fixtures are absent;
 * otherwise gives the path of a file below that folder. */
#define XB_REAL_FIXTURE(var, relative)                                    \
    std::string var = ::xbtest::RealFixtureDir();                         \
    if (var.empty())                                                      \
        GTEST_SKIP() << "real fixtures folder (../shared/fixtures/real) " \
                        "is absent; skipping";                            \
    var += relative

/* Sets or removes (value null) a value of the Windows profile (win.ini) or
 * of a private profile file in the Windows directory. */
void SetProfileValue(const std::string &file, const std::string &section, const std::string &key,
                     const char *value);

/* The process locale set to one that writes a decimal comma (de_DE, German
 * or fr_FR, whichever is installed) until the end of the scope; ok() is
 * false when none is. */
class CommaLocale {
public:
    CommaLocale();
    ~CommaLocale();
    CommaLocale(const CommaLocale &) = delete;
    CommaLocale &operator=(const CommaLocale &) = delete;
    bool ok() const { return !name_.empty(); }

private:
    std::string old_, name_;
};

/* The driver library under test, loaded with LoadLibraryA. Each export is
 * taken with GetProcAddress and called through a standard-calling-convention
 * pointer with its argument list, as the report engine calls it. */
class DriverHost {
public:
    /* Loads the driver from the test program's directory, or from another
     * path (a copy in a scratch directory has state of its own). */
    explicit DriverHost(const std::string &path = DefaultPath());
    ~DriverHost();
    DriverHost(const DriverHost &) = delete;
    DriverHost &operator=(const DriverHost &) = delete;

    bool loaded() const { return module_ != nullptr; }
    HMODULE module() const { return module_; }
    FARPROC Export(const char *name) const;

    template <typename... A>
    uint32_t Call(const char *name, A... args) const {
        typedef uint32_t(WINAPI * Fn)(A...);
        FARPROC f = Export(name);
        if (!f) {
            ADD_FAILURE() << "export missing: " << name;
            return 0xFFFFFFFFu;
        }
        return ((Fn)(void *)f)(args...);
    }

    static std::string DefaultPath();
    /* The file names of the driver and its language libraries on this target. */
    static std::string DriverFileName();
    static std::string LanguageFileName(const std::string &lang);

private:
    HMODULE module_ = nullptr;
};

/* Copies the driver, and the language libraries named, into dir. */
void CopyDriverTo(const std::string &dir, const std::vector<std::string> &languages);

}  // namespace xbtest

#endif
