#include "ini.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using plotara::IniDocument;

namespace {

const char* kSample =
    "# connection\n"
    "[TSDBConnection]\n"
    "Host = db.example\n"
    "port: 0042\n"
    "password = a;b,c # not a comment\n"
    "dbname=tsdb_plant\n"
    "\n"
    "[Other]\n"
    "x = 1\n";

TEST(IniDocument, ReadsCaseInsensitivelyAndKeepsValueTexts) {
    IniDocument ini;
    ini.parse(kSample);
    EXPECT_TRUE(ini.has_section("tsdbconnection"));
    EXPECT_EQ(ini.value("TSDBConnection", "host"), "db.example");
    EXPECT_EQ(ini.value("tsdbconnection", "PORT"), "0042");
    EXPECT_EQ(ini.value("TSDBConnection", "password"), "a;b,c # not a comment");
    EXPECT_EQ(ini.value("TSDBConnection", "dbname"), "tsdb_plant");
    EXPECT_FALSE(ini.value("TSDBConnection", "x").has_value());
    EXPECT_FALSE(ini.value("Missing", "x").has_value());
    EXPECT_EQ(ini.keys("TSDBConnection"), (std::vector<std::string>{"Host", "port", "password", "dbname"}));
}

TEST(IniDocument, RewriteChangesOnlyWhatWasSet) {
    IniDocument ini;
    ini.parse(kSample);
    ini.set("TSDBConnection", "HOST", "10.0.0.5");
    ini.set("TSDBConnection", "user", "operator");
    ini.set("Logging", "level", "info");
    EXPECT_EQ(ini.text(),
              "# connection\n"
              "[TSDBConnection]\n"
              "Host = 10.0.0.5\n"
              "port: 0042\n"
              "password = a;b,c # not a comment\n"
              "dbname=tsdb_plant\n"
              "user = operator\n"
              "\n"
              "[Other]\n"
              "x = 1\n"
              "\n"
              "[Logging]\n"
              "level = info\n");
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

    EXPECT_FALSE(ini.save(dir.filePath("no/such/dir/config.ini").toStdString(), &err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(IniDocument().load(dir.filePath("absent.ini").toStdString()));
}

}  // namespace
