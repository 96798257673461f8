/*
 * Tests failureBoxText, which may end a message with a period, and runHandler, which shows a
 * Failure thrown inside a Qt handler as a message box. The parameter cases pin down the ending
 * rule. The second test clicks a button twice while BoxAnswerer records the boxes. It checks both
 * runs, the box's contents, and that focus returns to the edit field.
 */
#include "base/failure.h"
#include "tests/support/qt_test_support.h"
#include "ui/failure_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace tovelin {
namespace {

struct TextCase
{
    const char* message;
    const char* shown;
};

class FailureBoxTextTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(FailureBoxTextTest, AppendsAPeriodAfterCharactersThatSortAfterIt)
{
    EXPECT_EQ(failureBoxText(QString::fromUtf8(GetParam().message)).toStdString(),
              GetParam().shown);
}

// A period is added only after a character whose code is above '.': "a/" ends in '/' and becomes
// "a/.", while "a-" ends in '-', below '.', and stays.
INSTANTIATE_TEST_SUITE_P(
    Messages, FailureBoxTextTest,
    ::testing::Values(TextCase{"", ""},
                      TextCase{"No such file or directory", "No such file or directory."},
                      TextCase{"done.", "done."}, TextCase{"(code 5)", "(code 5)"},
                      TextCase{"Ошибка", "Ошибка."}, TextCase{"stop!", "stop!"},
                      TextCase{"a,", "a,"}, TextCase{"a-", "a-"}, TextCase{"a ", "a "},
                      TextCase{"a/", "a/."}, TextCase{"42", "42."}));

TEST(FailureBoxTest, FailureInAHandlerShowsTheBoxAndTheProgramGoesOn)
{
    // The box title is expected to be this display name.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tovelin"));
    QWidget window;
    auto* edit = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("go"), &window);
    button->move(0, 30);
    int runs = 0;
    // Each click throws from inside runHandler, so a second click that runs shows the program went
    // on after the first failure.
    QObject::connect(button, &QPushButton::clicked, [&] {
        runHandler([&] {
            ++runs;
            throw Failure("Cannot open file \"/x\". No such file or directory");
        });
    });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Focus starts in the edit field so its return after each box can be checked.
    edit->setFocus();
    ASSERT_TRUE(test::waitFor([&] { return edit->hasFocus(); }));

    // From here on, boxes are recorded rather than left waiting for a person.
    test::BoxAnswerer boxes;
    button->click();
    // Focus must be back in the edit field before the second click.
    ASSERT_TRUE(test::waitFor([&] { return edit->hasFocus(); }, std::chrono::seconds(2)));
    button->click();
    ASSERT_EQ(boxes.seen().size(), 2u);
    EXPECT_EQ(runs, 2);
    const auto& box = boxes.seen().front();
    EXPECT_EQ(box.title, QStringLiteral("Tovelin"));
    // The period is added because the message ends in 'y'.
    EXPECT_EQ(box.text, QStringLiteral("Cannot open file \"/x\". No such file or directory."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(box.modality, Qt::ApplicationModal);
    EXPECT_TRUE(test::waitFor([&] { return edit->hasFocus(); }, std::chrono::seconds(2)));
}

} // namespace
} // namespace tovelin
