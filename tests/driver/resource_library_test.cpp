/* Choosing the language resource library: the profile's sLanguage, the
 * version check, the fallback to TQRESres and to the driver's own texts,
 * and refusal of language codes that are not plain codes. Each case loads
 * its own copy of the driver from a scratch directory. */
#include "driver.h"
#include "support.h"

#include <filesystem>
#include <string.h>

using namespace xbtest;

namespace {

const char kEnglish[] = "xBase error: Parameter address NULL.";
const char kGerman[] = "xBase-Fehler: Parameteradresse NULL.";

struct Case {
    const char *language;           // sLanguage, or null for none
    std::vector<std::string> libs;  // language libraries copied beside the driver
    const char *as_res;             // a library copied under the name TQRESres, or null
    const char *expected;
};

/* A message from the driver after InitPhysicalDatabase: a null argument. */
std::string MessageAfterInit(const Case &c) {
    ScratchDir dir;
    CopyDriverTo(dir.path(), c.libs);
    if (c.as_res)
        std::filesystem::copy_file(ProgramDir() + DriverHost::LanguageFileName(c.as_res),
                                   dir.File(DriverHost::LanguageFileName("res")));
    SetProfileValue("win.ini", "intl", "sLanguage", c.language);
    std::string text;
    {
        DriverHost host(dir.File(DriverHost::DriverFileName()));
        EXPECT_TRUE(host.loaded());
        char msg[kHostMessageSize] = "";
        host.Call("InitPhysicalDatabase", (void *)nullptr);
        host.Call("FetchDatabaseName", (char **)nullptr, msg);
        text = msg;
        host.Call("TermPhysicalDatabase", (void *)nullptr);
        // After the library is unloaded, texts come from the driver again.
        host.Call("FetchDatabaseName", (char **)nullptr, msg);
        EXPECT_STREQ(kEnglish, msg);
    }
    SetProfileValue("win.ini", "intl", "sLanguage", nullptr);
    return text;
}

}  // namespace

TEST(ResourceLibrary, ChosenByLanguageVersionAndFallback) {
    const Case cases[] = {
        {"DEU", {"DEU", "res"}, nullptr, kGerman},   // the language's library
        {"deu", {"DEU", "res"}, nullptr, kGerman},   // file names ignore case
        {"OLD", {"OLD", "res"}, nullptr, kEnglish},  // wrong version: TQRESres (English)
        {"OLD", {"OLD"}, "DEU", kGerman},            // ... proven by a German TQRESres
        {"FRA", {}, "DEU", kGerman},                 // missing library: TQRESres
        {nullptr, {}, "DEU", kGerman},               // no language: TQRESres
        {"OLD", {"OLD"}, nullptr, kEnglish},         // none accepted: the driver's own
        {nullptr, {}, nullptr, kEnglish},
        {"../DEU", {"DEU"}, "DEU", kGerman},  // not a plain code: ignored
        {"ABCDEFGHI", {}, "DEU", kGerman},    // nine characters: ignored
    };
    for (const Case &c : cases) EXPECT_EQ(c.expected, MessageAfterInit(c)) << (c.language ? c.language : "(none)");
}

TEST(ResourceLibrary, ASecondInitKeepsTheLoadedLibrary) {
    ScratchDir dir;
    CopyDriverTo(dir.path(), {"DEU"});
    SetProfileValue("win.ini", "intl", "sLanguage", "DEU");
    DriverHost host(dir.File(DriverHost::DriverFileName()));
    ASSERT_TRUE(host.loaded());
    char msg[kHostMessageSize] = "";
    host.Call("InitPhysicalDatabase", (void *)nullptr);
    SetProfileValue("win.ini", "intl", "sLanguage", nullptr);
    host.Call("InitPhysicalDatabase", (void *)nullptr);
    host.Call("FetchDatabaseName", (char **)nullptr, msg);
    EXPECT_STREQ(kGerman, msg);
    host.Call("TermPhysicalDatabase", (void *)nullptr);
}

/* The module path is already in the ANSI character set: a directory name
 * with a character above 127 must still lead to the language library. */
TEST(ResourceLibrary, FoundInADirectoryWithANonAsciiName) {
    ScratchDir scratch;
    std::string dir = scratch.File("Daten\xE4");
    std::filesystem::create_directory(dir);
    CopyDriverTo(dir, {"DEU"});
    SetProfileValue("win.ini", "intl", "sLanguage", "DEU");
    {
        DriverHost host(dir + (dir.find('\\') != std::string::npos ? "\\" : "/") + DriverHost::DriverFileName());
        ASSERT_TRUE(host.loaded());
        char msg[kHostMessageSize] = "";
        host.Call("InitPhysicalDatabase", (void *)nullptr);
        host.Call("FetchDatabaseName", (char **)nullptr, msg);
        EXPECT_STREQ(kGerman, msg);
        host.Call("TermPhysicalDatabase", (void *)nullptr);
    }
    SetProfileValue("win.ini", "intl", "sLanguage", nullptr);
}

/* The refusals of dBASE II tables and SMT memo files and the warning of a
 * field type that cannot be read have their texts in the driver's own
 * table and in the German library. */
TEST(ResourceLibrary, TheTableRefusalsAndWarningsHaveTextsInBothLanguages) {
    const struct {
        UINT id;
        const char *english, *german;
    } texts[] = {
        {114, "xBase error: dBASE II tables cannot be read.",
         "xBase-Fehler: dBASE-II-Tabellen koennen nicht gelesen werden."},
        {302, "xBase warning: Field %1s of file %2s has a type (%3c) that cannot be read; it is delivered empty.",
         "xBase-Warnung: Feld %1s der Datei %2s hat einen Typ (%3c), der nicht gelesen werden kann; es wird leer "
         "geliefert."},
        {303,
         "xBase warning: Memo file %1s is a HiPer-SIx (SMT) memo file, which cannot be read; the memo fields of "
         "file %2s cannot be delivered.",
         "xBase-Warnung: Memodatei %1s ist eine HiPer-SIx-Memodatei (SMT), die nicht gelesen werden kann; die "
         "Memofelder der Datei %2s koennen nicht geliefert werden."},
    };
    HMODULE own = LoadLibraryA((ProgramDir() + DriverHost::DriverFileName()).c_str());
    HMODULE german = LoadLibraryA((ProgramDir() + DriverHost::LanguageFileName("DEU")).c_str());
    ASSERT_NE(nullptr, own);
    ASSERT_NE(nullptr, german);
    for (const auto &t : texts) {
        char buf[kHostMessageSize] = "";
        EXPECT_GT(LoadStringA(own, t.id, buf, sizeof buf), 0) << t.id;
        EXPECT_STREQ(t.english, buf);
        buf[0] = '\0';
        EXPECT_GT(LoadStringA(german, t.id, buf, sizeof buf), 0) << t.id;
        EXPECT_STREQ(t.german, buf);
    }
    FreeLibrary(german);
    FreeLibrary(own);
}
