// The settings file rules of the connection dialog: reading with fallbacks,
// number and boolean words, the saved text, and the file steps of the save
// (atomic, permissions kept, refusals that leave the file as it was).
#include "logcapture.h"
#include "temp_cwd.h"

#include <plotara/linkDialog.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using namespace plotara;
using namespace plotara::linkcfg;
using plotara::test::InTempDir;

namespace {

struct Settings {
    std::string host = "localhost";
    int port = 5432;
    std::string user = "postgres";
    std::string password;
    std::string dbname = "tsdb_default";
    bool autocommit = false;
};

// Builds the map compared against read_settings; port goes in as an int and autocommit as a bool,
// matching the type checks made on each read result.
QVariantMap map_of(const Settings& s) {
    QVariantMap m;
    m.insert("host", QString::fromStdString(s.host));
    m.insert("port", s.port);
    m.insert("user", QString::fromStdString(s.user));
    m.insert("password", QString::fromStdString(s.password));
    m.insert("dbname", QString::fromStdString(s.dbname));
    m.insert("autocommit", s.autocommit);
    return m;
}

// Starts from the defaults and applies one change, so each table row states only the keys that
// differ from them.
Settings with(std::function<void(Settings&)> change) {
    Settings s;
    change(s);
    return s;
}

// Reads the whole file in binary so comparisons see exact line endings; a path that cannot be
// opened yields an empty string.
std::string file_bytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates first, so the file holds exactly these bytes whatever was there before.
void write_bytes(const QString& path, const std::string& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

// parse_integer takes one optional sign and decimal digits, with leading zeros allowed ("+007"
// gives 7). Anything else, including spaces, fractions, hex, underscores and a doubled sign, gives
// nullopt. Too many digits clamp to the int64 limit instead of failing: "99999999999999999999"
// gives the maximum.
TEST(LinkRules, IntegersAndBooleanWords) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const struct {
        const char* text;
        std::optional<std::int64_t> want;
    } ints[] = {{"5432", 5432},   {"+007", 7},      {"-1", -1},           {"0", 0},     {"0042", 42},
                {"", std::nullopt}, {"+", std::nullopt}, {"54a2", std::nullopt}, {"5432.0", std::nullopt},
                {" 80", std::nullopt}, {"1_000", std::nullopt}, {"0x10", std::nullopt}, {"--1", std::nullopt},
                {"99999999999999999999", max}, {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()}};
    // The quoted text printed on failure shows which row broke, even the empty one.
    for (const auto& c : ints) EXPECT_EQ(parse_integer(c.text), c.want) << '"' << c.text << '"';

    const struct {
        const char* text;
        std::optional<bool> want;
    } bools[] = {{"1", true},   {"yes", true},   {"TRUE", true},  {"On", true},          {"0", false},
                 {"no", false}, {"False", false}, {"OFF", false}, {"", std::nullopt},   {"y", std::nullopt},
                 {"2", std::nullopt}, {"enabled", std::nullopt}, {"true ", std::nullopt}};
    // Each word is matched without regard to case, and surrounding space is not trimmed, so "true
    // " is refused.
    for (const auto& c : bools) EXPECT_EQ(parse_boolean(c.text), c.want) << '"' << c.text << '"';
}

// Unlike parse_integer, accepted_port trims surrounding whitespace, then keeps only 1 to 65535. A
// huge number clamps to the int64 limit, which is still out of range, so it is refused too.
TEST(LinkRules, PortThatOkAccepts) {
    const struct {
        const char* text;
        std::optional<int> want;
    } cases[] = {{"1", 1},           {"65535", 65535},      {" 0080 ", 80},      {"+80", 80},
                 {"\t443\n", 443},   {"0", std::nullopt},   {"-1", std::nullopt}, {"65536", std::nullopt},
                 {"", std::nullopt}, {"   ", std::nullopt}, {"80a", std::nullopt}, {"8 0", std::nullopt},
                 {"99999999999999999999", std::nullopt}, {"-99999999999999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(accepted_port(QString::fromUtf8(c.text)), c.want) << '"' << c.text << '"';
}

// config.ini texts -> the six settings, or a failed read.
TEST(LinkRules, ReadSettingsTable) {
    // A text of nullopt stands for a file that could not be opened, which still reads as the
    // defaults.
    const struct {
        const char* name;
        std::optional<std::string> text;
        std::optional<Settings> want;  // nullopt: the read throws IniError
    } cases[] = {
        {"no file could be opened", std::nullopt, Settings{}},
        {"empty file", std::string(""), Settings{}},
        {"only the host", std::string("[TSDBConnection]\nhost = db1\n"), with([](Settings& s) { s.host = "db1"; })},
        {"no section", std::string("[Logging]\nlevel = info\n"), Settings{}},
        {"section name compares with case", std::string("[tsdbconnection]\nhost = db1\n"), Settings{}},
        {"all six, other key cases, ':' separator",
         std::string("; comment\n[TSDBConnection]\nHost = 10.0.0.5\nPORT: 0042\nUser=ops\n"
                     "password = a;b,c # not a comment\nDbName = tsdb_plant\nAutoCommit = Yes\nextra = 1\n"),
         with([](Settings& s) {
             // Values in field order: host, port, user, password, dbname, autocommit. The password
             // keeps ';', ',' and '#' because only whole-line comments are recognised.
             s = {"10.0.0.5", 42, "ops", "a;b,c # not a comment", "tsdb_plant", true};
         })},
        {"signed port", std::string("[TSDBConnection]\nport = +007\n"), with([](Settings& s) { s.port = 7; })},
        {"negative port reads (OK refuses it later)", std::string("[TSDBConnection]\nport = -5\n"),
         with([](Settings& s) { s.port = -5; })},
        {"autocommit on", std::string("[TSDBConnection]\nautocommit = ON\n"),
         with([](Settings& s) { s.autocommit = true; })},
        {"autocommit 1", std::string("[TSDBConnection]\nautocommit = 1\n"),
         with([](Settings& s) { s.autocommit = true; })},
        {"autocommit off", std::string("[TSDBConnection]\nautocommit = Off\n"), Settings{}},
        {"empty password and host are present values", std::string("[TSDBConnection]\npassword =\nhost =\n"),
         with([](Settings& s) { s.host = ""; })},
        {"byte-order mark", std::string("\xEF\xBB\xBF[TSDBConnection]\nhost = h\n"),
         with([](Settings& s) { s.host = "h"; })},
        {"port with letters", std::string("[TSDBConnection]\nport = 54a2\n"), std::nullopt},
        {"port with a fraction", std::string("[TSDBConnection]\nport = 5432.0\n"), std::nullopt},
        {"port present but empty", std::string("[TSDBConnection]\nport =\n"), std::nullopt},
        {"port beyond the int range", std::string("[TSDBConnection]\nport = 99999999999999999999\n"), std::nullopt},
        {"autocommit of another word", std::string("[TSDBConnection]\nautocommit = maybe\n"), std::nullopt},
        {"autocommit empty", std::string("[TSDBConnection]\nautocommit =\n"), std::nullopt},
        {"a line that is no INI", std::string("[TSDBConnection]\nhost localhost\n"), std::nullopt},
        {"key before any section", std::string("host = x\n[TSDBConnection]\n"), std::nullopt},
        {"Latin-1 password", std::string("[TSDBConnection]\npassword = p\xE4ss\n"), std::nullopt},
        {"Latin-1 host", std::string("[TSDBConnection]\nhost = m\xFCnchen.local\n"), std::nullopt},
        {"NUL in the password", std::string("[TSDBConnection]\npassword = ab") + '\0' + "cd\n", std::nullopt},
        {"UTF-8 password", std::string("[TSDBConnection]\npassword = p\xC3\xA4ss\n"),
         with([](Settings& s) { s.password = "p\xC3\xA4ss"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows with a wanted value must read cleanly; the others must throw IniError.
        if (c.want) {
            QVariantMap got;
            // ASSERT stops this row on a throw, so the comparison below never sees a default-built
            // map.
            ASSERT_NO_THROW(got = read_settings(c.text));
            EXPECT_EQ(got, map_of(*c.want));
            // Checks the stored types and not only the values, so a port kept as a wider integer
            // or as text would fail here.
            EXPECT_EQ(got.value("port").userType(), QMetaType::Int);
            EXPECT_EQ(got.value("autocommit").userType(), QMetaType::Bool);
        } else {
            EXPECT_THROW(read_settings(c.text), IniError);
        }
    }
}

// saved_text rewrites from the parsed form, as the wanted text shows. Comments are dropped, key
// names are lowercased, "Port: 0042" becomes "port = 42", blank runs collapse, and every section
// ends with one blank line. Unknown keys such as timeout stay where they were, and a missing
// dbname is appended at the end of the section.
TEST(LinkRules, SavedTextKeepsEverythingElseByteForByte) {
    const std::string before =
        "# written by hand\n"
        "[Logging]\n"
        "Level = info\n"
        "\n\n"
        "[TSDBConnection]\n"
        "Host = old-host\n"
        "Port: 0042\n"
        "user = ops\n"
        "password = a;b,c = d\n"
        "autocommit = Yes\n"
        "timeout = 7\n"
        "; trailing comment\n"
        "[Other]\n"
        "x = 1\n";
    const std::string want =
        "[Logging]\n"
        "level = info\n"
        "\n"
        "[TSDBConnection]\n"
        "host = new-host\n"
        "port = 42\n"
        "user = ops\n"
        "password = a;b,c = d\n"
        "autocommit = Yes\n"
        "timeout = 7\n"
        "dbname = tsdb_plant\n"
        "\n"
        "[Other]\n"
        "x = 1\n"
        "\n";
    // Only host, port and dbname are passed; user, password and autocommit must come through from
    // the old text unchanged.
    const std::string got = saved_text(before, "new-host", 42, "tsdb_plant");
    EXPECT_EQ(got, want);
    // What the save writes reads back with the same values.
    EXPECT_EQ(read_settings(got), map_of({"new-host", 42, "ops", "a;b,c = d", "tsdb_plant", true}));
    // Saving the saved text again gives the same bytes, so repeated saves do not drift.
    EXPECT_EQ(saved_text(got, "new-host", 42, "tsdb_plant"), want);
}

TEST(LinkRules, SavedTextAddsTheSectionLast) {
    // With no old text the section is the whole file; with other sections present it is appended
    // after them, separated by a blank line.
    EXPECT_EQ(saved_text(std::nullopt, "h", 5432, "tsdb_a"), "[TSDBConnection]\nhost = h\nport = 5432\ndbname = tsdb_a\n\n");
    EXPECT_EQ(saved_text(std::string("[Logging]\nlevel = warning\n"), "h", 1, "tsdb_a"),
              "[Logging]\nlevel = warning\n\n[TSDBConnection]\nhost = h\nport = 1\ndbname = tsdb_a\n\n");
}

// A database name like "tsdb_x\nhost = attacker.example" would add a second
// host line that the next start obeys: values with control characters are
// refused, so is a text that cannot be parsed.
TEST(LinkRules, SavedTextRefusals) {
    const std::string old = "[TSDBConnection]\nhost = h\n";
    // A newline in a value would start a new key line in the file, so it is refused with IniError
    // instead of being written.
    EXPECT_THROW(saved_text(old, "h", 5432, "tsdb_x\nhost = attacker.example"), IniError);
    EXPECT_THROW(saved_text(old, "h\r\nport = 1", 5432, "tsdb_x"), IniError);
    EXPECT_THROW(saved_text(old, "h", 5432, "tsdb\x01"), IniError);
    EXPECT_THROW(saved_text(old, "h", 5432, "tsdb\tx"), IniError);
    // Non-ASCII control bytes are refused like ASCII ones.
    EXPECT_THROW(saved_text(old, "h", 5432, "tsdb_nel\xc2\x85"), IniError);
    // An old text that cannot be parsed is refused even when the new values are acceptable.
    EXPECT_THROW(saved_text(std::string("not an ini line\n"), "h", 5432, "tsdb_x"), IniError);
}

TEST_F(InTempDir, SaveWritesAtomicallyKeepsModeAndLogs) {
    write_bytes(path_, "[TSDBConnection]\nhost = a\npassword = pw\n");
    // Mode 0600 is set first so the check below shows the save keeps the original permissions when
    // it replaces the file.
    ASSERT_EQ(::chmod(path_.toLocal8Bit().constData(), 0600), 0);
    test::LogCapture log;
    save_settings(path_, "b", 5433, "tsdb_b");
    // port and dbname were absent, so they are appended after the existing keys, and the password
    // stays as it was.
    EXPECT_EQ(file_bytes(path_), "[TSDBConnection]\nhost = b\npassword = pw\nport = 5433\ndbname = tsdb_b\n\n");
    struct stat st {};
    ASSERT_EQ(::stat(path_.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Listing hidden files too catches a leftover temporary file from the replace step.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.ini"});  // no temp left
    // A successful save logs exactly one info line, and it names the path.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info|Configuration saved to " + path_.toStdString()});
}

TEST_F(InTempDir, SaveCreatesAMissingFile) {
    save_settings(path_, "h", 5432, "tsdb_x");
    EXPECT_EQ(file_bytes(path_), "[TSDBConnection]\nhost = h\nport = 5432\ndbname = tsdb_x\n\n");
}

// An existing file that cannot be read or parsed fails the save; nothing is
// written, so user, password and other sections are not lost.
TEST_F(InTempDir, SaveRefusesAFileItCannotReadOrParse) {
    // Writing a fresh file here would lose the user and password, which is why the save must
    // refuse.
    const std::string unparsable = "[TSDBConnection]\nuser = ops\npassword = pw\nthis line is no INI\n";
    write_bytes(path_, unparsable);
    test::LogCapture log;
    EXPECT_THROW(save_settings(path_, "h", 5432, "tsdb_x"), IniError);
    EXPECT_EQ(file_bytes(path_), unparsable);

    ASSERT_TRUE(QFile::remove(path_));
    // A folder in the file's place makes the read fail instead of looking like a missing file.
    ASSERT_TRUE(QDir().mkdir(path_));  // a folder in the file's place cannot be read
    // Any std::runtime_error is accepted, but its message must name the path.
    try {
        save_settings(path_, "h", 5432, "tsdb_x");
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path_.toStdString()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(QFileInfo(path_).isDir());
    // The folder stays empty, so no temporary or replacement file was left inside it.
    EXPECT_TRUE(QDir(path_).isEmpty());
    // A refused save logs nothing, unlike the one-line success log above.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(InTempDir, SaveRefusesControlCharactersAndLeavesTheFile) {
    const std::string before = "[TSDBConnection]\nhost = a\npassword = pw\n";
    write_bytes(path_, before);
    EXPECT_THROW(save_settings(path_, "a", 5432, "tsdb_x\nhost = attacker.example"), IniError);
    EXPECT_EQ(file_bytes(path_), before);
}

// A write that fails midway (here: the file size limit) leaves the previous
// file whole.
TEST_F(InTempDir, FailedWriteLeavesThePreviousFile) {
    const std::string before = "[TSDBConnection]\nhost = a\n";
    write_bytes(path_, before);
    // The current limit is saved so it can be restored whatever the save does.
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the test
    // process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 16 bytes is less than the new text with its long host, so writing the temporary file fails
    // partway through.
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        save_settings(path_, "a-much-longer-host-name.example", 5432, "tsdb_x");
    } catch (const std::runtime_error&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(threw);
    EXPECT_EQ(file_bytes(path_), before);
    // The failed write leaves no temporary file behind.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.ini"});
}

// read_file returns the contents only when the path is a readable file; a missing file and a
// folder both give nullopt.
TEST_F(InTempDir, ReadFileGivesNoneForWhatCannotBeRead) {
    write_bytes(path_, "[TSDBConnection]\n");
    EXPECT_EQ(read_file(path_), std::optional<std::string>("[TSDBConnection]\n"));
    EXPECT_EQ(read_file(dir_.path() + "/absent.ini"), std::nullopt);
    EXPECT_EQ(read_file(dir_.path()), std::nullopt);  // a folder
}
