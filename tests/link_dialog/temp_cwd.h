#pragma once
// A test fixture that runs each test in a fresh, empty working directory,
// where the connection settings file is looked for.

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace plotara::test {

class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        old_cwd_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        path_ = QDir::currentPath() + "/config.ini";
    }
    void TearDown() override { QDir::setCurrent(old_cwd_); }

    QTemporaryDir dir_;
    QString old_cwd_;
    QString path_;  // config.ini in the test's directory
};

}  // namespace plotara::test
