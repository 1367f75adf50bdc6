// The one seam of Qt's static dialogs: what each function asks the runner,
// what it gives back, and Qt's real dialog without a runner.
#include <platform/dialogs.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <vector>

using namespace plotara;

namespace {

// The runner records every request and answers each with whatever reply holds at the time, so the
// dialog functions return without showing a window.
class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialogs::set_runner([this](const dialogs::Request& r) {
            requests.push_back(r);
            return reply;
        });
    }
    // Clearing the runner keeps later tests from calling a lambda that captured a fixture which no
    // longer exists.
    void TearDown() override { dialogs::set_runner({}); }

    std::vector<dialogs::Request> requests;
    dialogs::Reply reply;
    QWidget parent;
};

TEST_F(DialogsTest, FileNamesAndColour) {
    reply.path = QStringLiteral("/tmp/x.csv");
    reply.color = QColor(255, 0, 0);
    EXPECT_EQ(dialogs::getOpenFileName(&parent, "Open", "/home", "PNG (*.png)"), "/tmp/x.csv");
    EXPECT_EQ(dialogs::getSaveFileName(nullptr, "Save", "name.csv", "CSV file (*.csv)"), "/tmp/x.csv");
    EXPECT_EQ(dialogs::getColor(Qt::white, &parent), QColor(255, 0, 0));
    // An empty reply acts as a cancelled dialog: the path comes back empty and the colour invalid.
    reply = {};
    EXPECT_EQ(dialogs::getSaveFileName(nullptr, "Save", "", ""), QString());  // cancelled
    EXPECT_FALSE(dialogs::getColor(QColor("#123456"), nullptr, "Pick").isValid());

    // Five calls give five requests. Index 3 is the cancelled save call and is not inspected.
    ASSERT_EQ(requests.size(), 5u);
    const auto& open = requests[0];
    EXPECT_EQ(open.kind, dialogs::Kind::OpenFile);
    EXPECT_EQ(open.parent, &parent);
    EXPECT_EQ(open.title, "Open");
    EXPECT_EQ(open.text, "/home");
    EXPECT_EQ(open.filter, "PNG (*.png)");
    EXPECT_EQ(requests[1].kind, dialogs::Kind::SaveFile);
    EXPECT_EQ(requests[1].parent, nullptr);
    EXPECT_EQ(requests[1].text, "name.csv");
    EXPECT_EQ(requests[2].kind, dialogs::Kind::Color);
    EXPECT_EQ(requests[2].initial, QColor(Qt::white));
    EXPECT_EQ(requests[2].title, QString());
    EXPECT_EQ(requests[4].initial, QColor("#123456"));
    EXPECT_EQ(requests[4].title, "Pick");
}

TEST_F(DialogsTest, MessageBoxesWithTheirDefaultButtons) {
    // Each case pairs a message function with the kind it must report and the buttons it sends
    // when the caller passes none.
    struct Case {
        dialogs::Kind kind;
        QMessageBox::StandardButton (*show)(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                            QMessageBox::StandardButton);
        QMessageBox::StandardButtons default_buttons;
    };
    const Case cases[] = {
        {dialogs::Kind::Question, dialogs::question, QMessageBox::Yes | QMessageBox::No},
        {dialogs::Kind::Information, dialogs::information, QMessageBox::Ok},
        {dialogs::Kind::Warning, dialogs::warning, QMessageBox::Ok},
        {dialogs::Kind::Critical, dialogs::critical, QMessageBox::Ok},
    };
    // The reply button comes back as given, even where it is not among the offered buttons, as
    // with No for the Ok-only information box.
    reply.button = QMessageBox::No;
    EXPECT_EQ(dialogs::question(&parent, "Close", "Really?"), QMessageBox::No);
    EXPECT_EQ(dialogs::information(&parent, "Info", "Done"), QMessageBox::No);
    EXPECT_EQ(dialogs::warning(&parent, "Error", "Port must be an integer"), QMessageBox::No);
    EXPECT_EQ(dialogs::critical(nullptr, "Unexpected Error", "details"), QMessageBox::No);
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].kind, cases[i].kind) << i;
        EXPECT_EQ(requests[i].buttons, cases[i].default_buttons) << i;
        // Without an explicit default button, each request carries NoButton.
        EXPECT_EQ(requests[i].default_button, QMessageBox::NoButton) << i;
    }
    EXPECT_EQ(requests[0].title, "Close");
    EXPECT_EQ(requests[0].text, "Really?");
    EXPECT_EQ(requests[0].parent, &parent);
    EXPECT_EQ(requests[3].parent, nullptr);

    requests.clear();
    // The function pointers are called with explicit buttons and a default, to check that both
    // reach the runner unchanged for all four kinds.
    for (const auto& c : cases) {
        reply.button = QMessageBox::Cancel;
        EXPECT_EQ(c.show(nullptr, "T", "x", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel),
                  QMessageBox::Cancel);
    }
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].kind, cases[i].kind);
        EXPECT_EQ(requests[i].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(requests[i].default_button, QMessageBox::Cancel);
    }
}

TEST(Dialogs, WithoutARunnerQtsOwnBoxIsShown) {
    dialogs::set_runner({});
    QString title;
    // The zero-delay timer fires only once the modal box's event loop runs. It can then find the
    // box as the active modal widget and click No to close it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        box->button(QMessageBox::No)->click();
    });
    // The call blocks until the timer's click closes the box.
    EXPECT_EQ(dialogs::question(nullptr, "Real", "Shown?"), QMessageBox::No);
    EXPECT_EQ(title, "Real");
}

}  // namespace
