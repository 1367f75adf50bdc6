#include <platform/ini.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using plotara::IniDocument;
using plotara::IniError;

namespace {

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
    EXPECT_EQ(ini.value("TSDBConnection", "password"), "a;b,c # not a comment");
    EXPECT_EQ(ini.value("TSDBConnection", "dbname"), "tsdb_plant");
    EXPECT_EQ(ini.value("TSDBConnection", "pct"), "100%(x)s");
    EXPECT_FALSE(ini.value("TSDBConnection", "x").has_value());
    EXPECT_EQ(ini.value("tsdbconnection", "x"), "1");
    EXPECT_FALSE(ini.value("Missing", "x").has_value());
    EXPECT_EQ(ini.keys("TSDBConnection"), (std::vector<std::string>{"host", "port", "password", "dbname", "pct"}));
}

TEST(IniDocument, UnparseableTextsFail) {
    for (const char* text : {"[S]\njust words\n", "host = x\n[S]\n", "[S]\n = value\n", "[]\n"}) {
        IniDocument ini;
        EXPECT_THROW(ini.parse(text), IniError) << text;
    }
    IniDocument ini;
    ini.parse("\xEF\xBB\xBF[S]\r\nk: v\r\nempty =\r\n");
    EXPECT_EQ(ini.value("S", "k"), "v");
    EXPECT_EQ(ini.value("S", "empty"), "");
}

TEST(IniDocument, WritesEverySectionAndKeyInTheWrittenForm) {
    IniDocument ini;
    ini.parse(kSample);
    ini.set("TSDBConnection", "HOST", "10.0.0.5");
    ini.set("TSDBConnection", "port", "42");
    ini.set("TSDBConnection", "user", "operator");
    ini.set("Logging", "level", "info");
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
    EXPECT_EQ(fresh.text(), "[TSDBConnection]\nhost = h\n\n");
}

TEST(IniDocument, SaveKeepsPermissionsAndReportsFailure) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("config.ini").toStdString();
    {
        std::ofstream(path) << kSample;
    }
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

    EXPECT_FALSE(ini.save(dir.filePath("no/such/dir/config.ini").toStdString(), &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(IniDocument().load(dir.filePath("absent.ini").toStdString()));
}

}  // namespace
