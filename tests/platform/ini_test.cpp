/*
 * Tests IniDocument, which parses settings text into sections and keys, answers lookups, takes
 * changes and writes the whole document back as text or to a file. Text enters through parse or
 * load, is queried with value, keys and has_section, is changed with set, and leaves through text
 * or save. Section names keep their case, while keys match regardless of case and are written in
 * lower case. Value texts are kept as written. Input must be UTF-8 without NUL bytes. A failed
 * parse, set or save leaves the document, or the file on disk, as it was.
 */
#include <platform/ini.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

using plotara::IniDocument;
using plotara::IniError;

namespace {

// The sample mixes both separators, comments with both marks, a value holding comment marks, and
// two sections whose names differ only in case.
const char* kSample =
    "# connection\n"
    "[TSDBConnection]\n"
    "Host = db.example\n"
    "  port: 0042\n"
    "; another comment\n"
    "password = a;b,c # not a comment\n"
    "dbname=tsdb_plant\n"
    "pct = 100%(x)s\n"
    "\n"
    "[tsdbconnection]\n"
    "x = 1\n";

TEST(IniDocument, ReadsSectionsWithCaseKeysWithoutAndKeepsValueTexts) {
    IniDocument ini;
    ini.parse(kSample);
    EXPECT_TRUE(ini.has_section("TSDBConnection"));
    EXPECT_TRUE(ini.has_section("tsdbconnection")) << "a section of its own";
    EXPECT_FALSE(ini.has_section("TSDBCONNECTION"));
    EXPECT_EQ(ini.value("TSDBConnection", "host"), "db.example");
    EXPECT_EQ(ini.value("TSDBConnection", "PORT"), "0042");
    // A # or ; inside a value is no comment; only lines that start with one are dropped.
    EXPECT_EQ(ini.value("TSDBConnection", "password"), "a;b,c # not a comment");
    EXPECT_EQ(ini.value("TSDBConnection", "dbname"), "tsdb_plant");
    EXPECT_EQ(ini.value("TSDBConnection", "pct"), "100%(x)s");
    EXPECT_FALSE(ini.value("TSDBConnection", "x").has_value());
    EXPECT_EQ(ini.value("tsdbconnection", "x"), "1");
    EXPECT_FALSE(ini.value("Missing", "x").has_value());
    // keys gives lower-cased names in the order they first appear. The x key is absent because it
    // belongs to the other section.
    EXPECT_EQ(ini.keys("TSDBConnection"), (std::vector<std::string>{"host", "port", "password", "dbname", "pct"}));
}

TEST(IniDocument, UnparseableTextsFail) {
    // Each text lacks something: a separator, a section before the first key, a key name, or a
    // section name.
    for (const char* text : {"[S]\njust words\n", "host = x\n[S]\n", "[S]\n = value\n", "[]\n"}) {
        IniDocument ini;
        EXPECT_THROW(ini.parse(text), IniError) << text;
    }
    IniDocument ini;
    // A leading byte-order mark and CR-LF line ends are accepted, and a key with nothing after its
    // separator has an empty value.
    ini.parse("\xEF\xBB\xBF[S]\r\nk: v\r\nempty =\r\n");
    EXPECT_EQ(ini.value("S", "k"), "v");
    EXPECT_EQ(ini.value("S", "empty"), "");
}

// The file is UTF-8: bytes that are not (a Latin-1 "p\xE4ss", an overlong
// or cut sequence, a surrogate) and NUL bytes fail the read like any line
// that cannot be parsed, naming the line, and leave the document as it was.
TEST(IniDocument, TextThatIsNotUtf8OrHoldsNulFailsNamingTheLine) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string text;
        int line;
    } refused[] = {
        {"Latin-1 password", "[S]\npassword = p\xE4ss\n", 2},
        {"Latin-1 host, CR-LF", "[S]\r\nk = v\r\nhost = m\xFCnchen.local\r\n", 3},
        {"Latin-1 in a comment", "[S]\n# f\xFCr the plant\nk = v\n", 2},
        {"Latin-1 in a section name", "[Verbindungsdaten f\xFCr]\n", 1},
        {"NUL in a value", "[S]\npassword = secret\0tail\n"s, 2},
        {"NUL at the end of a value", "[S]\nk = v\n\nhost = h\0\n"s, 4},
        {"NUL in a comment", "[S]\n#\0\n"s, 2},
        {"lone continuation byte", "[S]\nk = \x80\n", 2},
        {"cut two-byte sequence before ASCII", "[S]\nk = \xC3x\n", 2},
        {"cut three-byte sequence at the line end", "[S]\nk = \xE4\xB8\n", 2},
        {"cut four-byte sequence at the text end", "[S]\nk = \xF0\x9F\x94", 2},
        {"overlong two bytes", "[S]\nk = \xC0\xAF\n", 2},
        {"overlong three bytes", "[S]\nk = \xE0\x80\xAF\n", 2},
        {"overlong four bytes", "[S]\nk = \xF0\x80\x80\xAF\n", 2},
        {"surrogate", "[S]\nk = \xED\xA0\x80\n", 2},
        {"above U+10FFFF", "[S]\nk = \xF4\x90\x80\x80\n", 2},
        {"F5 lead byte", "[S]\nk = \xF5\x80\x80\x80\n", 2},
        {"UTF-16 byte-order mark", "\xFF\xFE[\0S\0]\0\n"s, 1},
        {"invalid after a leading UTF-8 mark", "\xEF\xBB\xBF[S]\nk = \xFF\n", 2},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        IniDocument ini;
        // Parsing valid text first lets the test check that a failed parse keeps the earlier
        // content.
        ini.parse("[S]\nk = before\n");
        try {
            ini.parse(c.text);
            ADD_FAILURE() << "read without a failure";
        } catch (const IniError& e) {
            // Only the start of the message is checked; the rest is free.
            const std::string prefix = "settings file line " + std::to_string(c.line) + ": ";
            EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
        }
        EXPECT_EQ(ini.value("S", "k"), "before");
    }
    // Every well-formed sequence reads back byte for byte, boundaries included.
    for (const std::string& v : {"Kennwort \xC3\xBC \xE4\xB8\xAD \xF0\x9F\x94\x91"s, "\xC2\xA0"s,
                                 "\xDF\xBF\xE0\xA0\x80"s, "\xED\x9F\xBF\xEE\x80\x80"s, "\xEF\xBF\xBD"s,
                                 "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"s, "mid \xEF\xBB\xBF mark"s}) {
        IniDocument ini;
        ASSERT_NO_THROW(ini.parse("[S]\nk = " + v + "\n")) << v;
        EXPECT_EQ(ini.value("S", "k"), v);
    }
}

TEST(IniDocument, WritesEverySectionAndKeyInTheWrittenForm) {
    IniDocument ini;
    ini.parse(kSample);
    // A key given in another case replaces the stored key rather than adding one. New keys follow
    // existing ones, and new sections follow existing sections.
    ini.set("TSDBConnection", "HOST", "10.0.0.5");
    ini.set("TSDBConnection", "port", "42");
    ini.set("TSDBConnection", "user", "operator");
    ini.set("Logging", "level", "info");
    // The written form has one "key = value" per line, drops comments and the original separators,
    // and ends every section, the last included, with a blank line.
    EXPECT_EQ(ini.text(),
              "[TSDBConnection]\n"
              "host = 10.0.0.5\n"
              "port = 42\n"
              "password = a;b,c # not a comment\n"
              "dbname = tsdb_plant\n"
              "pct = 100%(x)s\n"
              "user = operator\n"
              "\n"
              "[tsdbconnection]\n"
              "x = 1\n"
              "\n"
              "[Logging]\n"
              "level = info\n"
              "\n");
    IniDocument again;
    again.parse(ini.text());
    EXPECT_EQ(again.text(), ini.text()) << "what is written reads back the same";

    IniDocument fresh;
    fresh.set("TSDBConnection", "host", "h");
    // A document that was never parsed writes just what was set.
    EXPECT_EQ(fresh.text(), "[TSDBConnection]\nhost = h\n\n");
}

TEST(IniDocument, WritesRefuseControlCharactersAndChangeNothing) {
    using namespace std::string_literals;
    // Line breaks, other control characters, DEL and the two-byte next-line character are refused
    // in values, keys and section names alike. A line break would let a value add lines or whole
    // sections to the written file.
    struct Case {
        std::string section, key, value;
    } refused[] = {
        {"S", "host", "a\nb"},
        {"S", "host", "x\n[Other]\nk = v"},
        {"S", "host", "trailing\r"},
        {"S", "host", "\tlead"},
        {"S", "host", "in\x01side"},
        {"S", "host", "nul\0x"s},
        {"S", "host", "del\x7f"},
        {"S", "host", "next line \xC2\x85 (U+0085)"},
        {"S", "ho\nst", "v"},
        {"S\n[T]", "host", "v"},
    };
    for (const auto& c : refused) {
        IniDocument ini;
        ini.parse(kSample);
        // The snapshot lets the test show that a refused set changes nothing.
        const std::string before = ini.text();
        EXPECT_THROW(ini.set(c.section, c.key, c.value), IniError) << c.section << "/" << c.key << "/" << c.value;
        EXPECT_EQ(ini.text(), before);
    }
    // Texts that are no control characters stay as they are.
    IniDocument ini;
    for (const std::string& v : {"a;b,c # x"s, "Kennwort \xC3\xBC \xE4\xB8\xAD"s, ""s, "\xC2\xA0nbsp"s, "100%(x)s"s})
    {
        ini.set("S", "k", v);
        EXPECT_EQ(ini.value("S", "k"), v);
    }
}

TEST(IniDocument, KeyStartingWithByteOrderMarkStaysAKey) {
    const std::string bom = "\xEF\xBB\xBF";
    IniDocument ini;
    // A key that starts with the byte-order mark, followed by # here or ; in the appended section,
    // must read back as a key. It must not be taken for a comment or stripped as a file mark when
    // the text is parsed again.
    ini.set("S", bom + "#k", "v");
    ini.set("S", bom, "w");
    ini.parse(ini.text() + "[T]\n" + bom + ";x = 1\n");
    EXPECT_EQ(ini.keys("S"), (std::vector<std::string>{bom + "#k", bom}));
    // Lookup ignores case after the mark too, so "#K" finds "#k".
    EXPECT_EQ(ini.value("S", bom + "#K"), "v");
    EXPECT_EQ(ini.value("S", bom), "w");
    IniDocument again;
    again.parse(ini.text());
    EXPECT_EQ(again.text(), ini.text());
    EXPECT_EQ(again.value("T", bom + ";x"), "1");
}

TEST(IniDocument, SaveKeepsPermissionsAndReportsFailure) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("config.ini").toStdString();
    {
        std::ofstream(path) << kSample;
    }
    // Owner-only permissions let the test see that save keeps the file's mode rather than applying
    // its own.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    IniDocument ini;
    ASSERT_TRUE(ini.load(path));
    ini.set("TSDBConnection", "port", "5433");
    std::string err;
    ASSERT_TRUE(ini.save(path, &err)) << err;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    IniDocument again;
    again.load(path);
    EXPECT_EQ(again.value("TSDBConnection", "port"), "5433");
    EXPECT_EQ(again.value("TSDBConnection", "password"), "a;b,c # not a comment");

    // A path in a folder that does not exist fails and fills err, and loading an absent file
    // returns false.
    EXPECT_FALSE(ini.save(dir.filePath("no/such/dir/config.ini").toStdString(), &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(IniDocument().load(dir.filePath("absent.ini").toStdString()));
}

// A write that fails midway (here the file size limit; a full disk alike)
// is reported and leaves the previous file whole.
TEST(IniDocument, SaveThatFailsMidwayKeepsThePreviousFile) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("config.ini").toStdString();
    {
        std::ofstream(path) << "[A]\nk = 1\n";
    }
    IniDocument ini;
    // The 64-character value makes the text longer than the 16-byte limit set below, so the write
    // stops partway.
    ini.set("TSDBConnection", "host", std::string(64, 'h'));
    rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the size limit would raise SIGXFSZ, which ends the process by default. Ignoring it
    // turns the overrun into a write error.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string err;
    const bool saved = ini.save(path, &err);
    // The limit and the handler are restored right after save, before the test reads the file
    // back.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(err.empty());
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The old content is intact, so save did not truncate the target before the new text was fully
    // written.
    EXPECT_EQ(ss.str(), "[A]\nk = 1\n");
}

}  // namespace
