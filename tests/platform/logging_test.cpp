/*
 * Checks that setup_logging reads the Logging section of a settings file to set the shared
 * logger's level and output file. A missing file, an unparseable line or text that is not UTF-8
 * leaves the level at info without throwing. A valid file sets the level from an upper-case name.
 * Messages at or above that level then go to the named file, with non-ASCII text kept.
 */
#include <platform/log.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>

namespace {

TEST(Logging, SetupFromSettingsFileAndMissingFileIsNoError) {
    QTemporaryDir dir;
    plotara::setup_logging(dir.filePath("absent.ini").toStdString());
    EXPECT_EQ(plotara::log().level(), spdlog::level::info);
    const std::string broken = dir.filePath("broken.ini").toStdString();
    std::ofstream(broken) << "[Logging]\nlevel error\n";
    EXPECT_NO_THROW(plotara::setup_logging(broken));
    EXPECT_EQ(plotara::log().level(), spdlog::level::info);
    // A file that is not UTF-8 is unreadable as a whole: the defaults stay.
    const std::string latin1 = dir.filePath("latin1.ini").toStdString();
    std::ofstream(latin1) << "[Logging]\nlevel = error\n# f\xFCr die Anlage\n";
    EXPECT_NO_THROW(plotara::setup_logging(latin1));
    EXPECT_EQ(plotara::log().level(), spdlog::level::info);

    const std::string ini = dir.filePath("config.ini").toStdString();
    const std::string file = dir.filePath("plotara.log").toStdString();
    std::ofstream(ini) << "[TSDBConnection]\nhost = x\n[Logging]\nlevel = WARNING\nfile = " << file << "\n";
    plotara::setup_logging(ini);
    EXPECT_EQ(plotara::log().level(), spdlog::level::warn);
    plotara::log().info("not written");
    plotara::log().warn("刷新 tag 表失败: x");
    // Flushing before the read makes sure buffered lines have reached the file.
    plotara::log().flush();
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("[warning] 刷新 tag 表失败: x"), std::string::npos) << ss.str();
    EXPECT_EQ(ss.str().find("not written"), std::string::npos);
}

}  // namespace
