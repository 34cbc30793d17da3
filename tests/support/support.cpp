/*
 * Gives the tests their surroundings: directories of their own, file bytes, profile values, a
 * locale with a decimal comma and the loaded driver. The scoped classes take or change something
 * in the constructor and undo it in the destructor. The current directory and the locale belong to
 * the whole process, so scopes that change them must end in reverse order, and a ScopedChdir into
 * a ScratchDir must end before that directory is removed.
 */
#include "support.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <strings.h>
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace xbtest {

namespace {
// Keeps the names apart when one test makes several scratch directories.
std::atomic<int> g_scratch_counter{0};

#ifdef _WIN32
const char kSep = '\\';
#else
const char kSep = '/';
#endif

std::string WindowsDirectory() {
#ifdef _WIN32
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, sizeof dir);
    std::string d(dir, n);
    return d + "\\";
#else
    // The stand-in's Windows directory belongs to the tests: one per run.
    static std::string d = [] {
        std::string p = (fs::temp_directory_path() / ("xbtests-windir-" + std::to_string(getpid()))).string();
        fs::create_directories(p);
        // Set on the first call only, so the variable has this value once a profile value has been
        // set or removed, not from the start of the program.
        setenv("XBDRV_WINDOWS_DIR", p.c_str(), 1);
        return p + "/";
    }();
    return d;
#endif
}
}  // namespace

ScratchDir::ScratchDir() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    // Names of parameterized tests hold slashes, which would make subdirectories: All/Walk.Steps/3
    // becomes All_Walk.Steps_3. Outside a running test there is no test info, and the name is
    // "scratch".
    for (char &c : name)
        if (!isalnum((unsigned char)c) && c != '.') c = '_';
#ifdef _WIN32
    int pid = (int)GetCurrentProcessId();
#else
    int pid = (int)getpid();
#endif
    fs::path p = fs::temp_directory_path() /
                 ("xbt-" + std::to_string(pid) + "-" + std::to_string(g_scratch_counter++) + "-" + name);
    fs::create_directories(p);
    path_ = p.string();
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Read-only test files and directories must not stop the clean-up.
    for (auto &e : fs::recursive_directory_iterator(path_, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator gives what lies below the directory but not the directory itself, and its
    // entries can only be deleted while it is writable.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string &dir) {
    // Remembered before the change. The change throws if dir can't be entered.
    old_ = fs::current_path().string();
    fs::current_path(dir);
}

ScopedChdir::~ScopedChdir() {
    // With an error code the call doesn't throw, which a destructor must not do; the old directory
    // may be gone by now.
    std::error_code ec;
    fs::current_path(old_, ec);
}

std::string ScratchDir::File(const std::string &name) const { return path_ + kSep + name; }

void WriteBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    // ASSERT leaves only this function. The caller runs on with the failure recorded, unless it
    // checks for it.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void WriteText(const std::string &path, const std::string &text) {
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

// A file that can't be opened gives no bytes, just as an empty one does; FileExists tells them
// apart.
Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

PeerDir MakePeerDir(const std::string &prefix) {
    static std::atomic<int> counter{0};
#ifdef _WIN32
    const std::string name = prefix + "-" + std::to_string((int)GetCurrentProcessId()) + "-" +
                             std::to_string(counter++);
    // The same folder under two names: prefix "lock" in process 41 gives Z:\tmp\lock-41-0 here and
    // /tmp/lock-41-0 for the peer. A PeerDir has no destructor, so the folder outlives it.
    PeerDir d{"Z:\\tmp\\" + name, "/tmp/" + name};
#else
    const std::string name = prefix + "-" + std::to_string((int)getpid()) + "-" + std::to_string(counter++);
    PeerDir d{"/tmp/" + name, "/tmp/" + name};
#endif
    fs::create_directories(d.here);
    return d;
}

std::string ProgramDir() {
    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n);
    size_t cut = p.find_last_of("/\\");
    // The separator is kept, so callers append a file name directly. A path without one gives an
    // empty string, which leaves that name relative.
    return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

std::string RealFixtureDir() {
    std::string dir = XB_REAL_FIXTURES_DIR;
#ifdef _WIN32
    // Must come before the slashes are turned, as it looks for a leading one: /a/b becomes Z:\a\b.
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
    for (char &c : dir)
        if (c == '/') c = '\\';
#endif
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return "";
    return dir + kSep;
}

void SetProfileValue(const std::string &file, const std::string &section, const std::string &key,
                     const char *value) {
#ifdef _WIN32
    WritePrivateProfileStringA(section.c_str(), key.c_str(), value, (WindowsDirectory() + file).c_str());
#else
    // A small writer of the same ini layout the stand-in reads.
    std::string path = WindowsDirectory() + file;
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    in.close();
    std::vector<std::string> out;
    // in_section tells whether the current line lies in the wanted section, and done whether the
    // key has been dealt with. The file is read whole, changed as a list of lines and written
    // back.
    bool in_section = false, done = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        if (!l.empty() && l[0] == '[') {
            // The next section begins and the key hasn't been seen, so it is added at the end of
            // its own section, before this header.
            if (in_section && !done && value) {
                out.push_back(key + "=" + value);
                done = true;
            }
            in_section = strcasecmp(l.c_str(), ("[" + section + "]").c_str()) == 0;
        } else if (in_section && l.size() > key.size() && l[key.size()] == '=' &&
                   strncasecmp(l.c_str(), key.c_str(), key.size()) == 0) {
            // The first line with the key takes the new value and later duplicates are dropped.
            // With a null value they all go. The equals sign must follow the key directly for a
            // line to count.
            if (value && !done) out.push_back(key + "=" + value);
            done = true;
            continue;
        }
        out.push_back(l);
    }
    // Reached when the wanted section is the last one and lacks the key, or doesn't exist at all;
    // only then is its header written too.
    if (!done && value) {
        if (!in_section) out.push_back("[" + section + "]");
        out.push_back(key + "=" + value);
    }
    std::ofstream o(path, std::ios::trunc);
    for (auto &l : out) o << l << "\n";
#endif
}

// A failed load leaves module_ null: loaded() is then false, Export gives null and Call reports a
// missing export. Addresses from Export are valid only while this object lives.
DriverHost::DriverHost(const std::string &path) { module_ = LoadLibraryA(path.c_str()); }

DriverHost::~DriverHost() {
    if (module_) FreeLibrary(module_);
}

FARPROC DriverHost::Export(const char *name) const { return module_ ? GetProcAddress(module_, name) : nullptr; }

std::string DriverHost::DriverFileName() { return XB_DRIVER_FILE; }

std::string DriverHost::LanguageFileName(const std::string &lang) {
#ifdef _WIN32
    return "TQRES" + lang + ".dll";
#else
    return "TQRES" + lang + ".so";
#endif
}

std::string DriverHost::DefaultPath() { return ProgramDir() + DriverFileName(); }

void CopyDriverTo(const std::string &dir, const std::vector<std::string> &languages) {
    // Throws if the driver or a named language library isn't beside the test program.
    fs::copy_file(DriverHost::DefaultPath(), dir + kSep + DriverHost::DriverFileName(),
                  fs::copy_options::overwrite_existing);
    for (auto &l : languages)
        fs::copy_file(ProgramDir() + DriverHost::LanguageFileName(l), dir + kSep + DriverHost::LanguageFileName(l),
                      fs::copy_options::overwrite_existing);
}

namespace {

bool SetCommaLocale(const char *name) {
    // A locale that exists but has no decimal comma stays set after this returns false.
    return setlocale(LC_ALL, name) && strcmp(localeconv()->decimal_point, ",") == 0;
}

}  // namespace

CommaLocale::CommaLocale() {
    const char *old = setlocale(LC_ALL, nullptr);
    // Copied, because later calls of setlocale may overwrite the string it returned.
    old_ = old ? old : "C";
    for (const char *name :
         {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German", "German_Germany.1252", "fr_FR.UTF-8", "French"}) {
        if (SetCommaLocale(name)) {
            name_ = name;
            return;
        }
    }
    // Undoes a try that was set but had no comma. name_ stays empty, so ok() is false.
    setlocale(LC_ALL, old_.c_str());
}

CommaLocale::~CommaLocale() { setlocale(LC_ALL, old_.c_str()); }

}  // namespace xbtest
