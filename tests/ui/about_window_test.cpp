/*
 * Tests TForm2 against a fixed layout. It checks the frame and exact size, each label's text,
 * position and font, and a link label that opens the website only on a left double click. It also
 * checks that the window returns where it last stood after hide and show, and that closing only
 * hides it. Each test gets a fresh, unshown form from the fixture. The link tests replace the
 * form's URL opener with a lambda that collects URLs, so nothing is actually opened.
 */
#include "ui/Unit2.h"
#include "ui/window_frame.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace tovelin {
namespace {

// One label's expected name, geometry, text and font.
struct LabelCase
{
    const char* name;
    QRect rect; // as laid out for the named face; a wider stand-in may widen it
    const char* text;
    // Compared with QFont::pixelSize, not point size.
    int pixelHeight;
    bool underline;
};

class AboutWindowTest : public ::testing::Test
{
protected:
    // Looked up by object name among the form's descendants; null when absent, which each test
    // asserts against.
    QLabel* label(const char* name) const { return m_form.findChild<QLabel*>(name); }

    TForm2 m_form;
};

TEST_F(AboutWindowTest, IsAFixedUntitledWindowWithACloseButtonOnly)
{
    EXPECT_FALSE(m_form.isVisible());
    EXPECT_TRUE(m_form.isWindow());
    // The client area inside the program's own frame: a 4-pixel border and a 22-pixel title
    // bar.
    const QSize outer(404 + 8, 108 + 30);
    // Size, minimum and maximum are all 412 by 138 (404 plus 4 each side; 108 plus 26 above and 4
    // below), so the window cannot be resized.
    EXPECT_EQ(m_form.size(), outer);
    EXPECT_EQ(m_form.minimumSize(), outer);
    EXPECT_EQ(m_form.maximumSize(), outer);
    ASSERT_NE(m_form.frame()->clientArea(), nullptr);
    // (4, 26) is past the 4-pixel left border and past the top border plus the 22-pixel title bar.
    EXPECT_EQ(m_form.frame()->clientArea()->geometry(), QRect(4, 26, 404, 108));
    EXPECT_EQ(m_form.frame()->minimizeButton(), nullptr);
    EXPECT_TRUE(m_form.windowTitle().isEmpty());
    const Qt::WindowFlags flags = m_form.windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(m_form.font().pixelSize(), 11);
}

TEST_F(AboutWindowTest, LabelsStandWhereLaidOutWithTheirTextsAndFonts)
{
    const std::vector<LabelCase> cases = {
        {"sLabel1", {60, 20, 279, 20}, "Программа разработана Tarn'om", 16, false},
        {"sLabel2", {28, 52, 349, 16}, "Подробно о программе можно узнать на сайте", 13, false},
        {"Label1", {120, 80, 164, 20}, "Ляпинора", 16, true},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QLabel* l = label(c.name);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->text(), QString::fromUtf8(c.text));
        // Position and height must match exactly; only the width may exceed the laid-out value.
        EXPECT_EQ(l->pos(), c.rect.topLeft());
        EXPECT_EQ(l->height(), c.rect.height());
        // Never narrower than laid out, and wide enough for the whole text, inside the window.
        EXPECT_GE(l->width(), c.rect.width());
        EXPECT_GE(l->width(), l->sizeHint().width());
        // right() is the last pixel column, so 403 is the rightmost column inside a 404-wide
        // client area.
        EXPECT_LE(l->geometry().right(), 404 - 1);
        // Positions are relative to the client area, not to the outer window with its frame.
        EXPECT_EQ(l->parentWidget(), m_form.frame()->clientArea());
        EXPECT_EQ(l->font().pixelSize(), c.pixelHeight);
        EXPECT_TRUE(l->font().bold());
        EXPECT_EQ(l->font().underline(), c.underline);
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(Qt::black));
    }
}

struct ClickCase
{
    const char* name;
    bool doubleClick;
    Qt::MouseButton button;
    int expectedOpens;
};

// Gives each case its name in gtest output instead of a dump of its bytes.
void PrintTo(const ClickCase& c, std::ostream* os)
{
    *os << c.name;
}

class AboutLinkTest : public AboutWindowTest, public ::testing::WithParamInterface<ClickCase>
{
};

TEST_P(AboutLinkTest, OnlyADoubleClickOpensTheWebsite)
{
    const ClickCase& c = GetParam();
    std::vector<QUrl> opened;
    // Collects URLs instead of opening them, so the number of opens can be counted.
    m_form.setUrlOpener([&](const QUrl& url) { opened.push_back(url); });
    m_form.show();
    // In Label1's own coordinates, so the point lies inside the label.
    const QPoint inside(10, 10);
    if (c.doubleClick) {
        QTest::mouseDClick(m_form.Label1, c.button, {}, inside);
    } else {
        QTest::mouseClick(m_form.Label1, c.button, {}, inside);
    }
    // ASSERT so that front() below is never read from an empty vector.
    ASSERT_EQ(static_cast<int>(opened.size()), c.expectedOpens);
    if (c.expectedOpens > 0) {
        EXPECT_EQ(opened.front(), QUrl(QStringLiteral(TOVELIN_ABOUT_URL)));
        EXPECT_EQ(m_form.websiteUrl(), QUrl(QStringLiteral(TOVELIN_ABOUT_URL)));
    }
    // A double click elsewhere in the window opens nothing.
    QTest::mouseDClick(m_form.sLabel1, Qt::LeftButton, {}, inside);
    // (5, 5) is past the 4-pixel border, in the title bar, not on any label.
    QTest::mouseDClick(&m_form, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(static_cast<int>(opened.size()), c.expectedOpens);
}

// Only double_left expects one open; single clicks and a right double click expect none. The
// lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(Clicks, AboutLinkTest,
                         ::testing::Values(ClickCase{"single_left", false, Qt::LeftButton, 0},
                                           ClickCase{"single_right", false, Qt::RightButton, 0},
                                           ClickCase{"double_left", true, Qt::LeftButton, 1},
                                           ClickCase{"double_right", true, Qt::RightButton, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AboutWindowTest, CentredOnItsFirstShowingThenWhereItLastStood)
{
    m_form.show();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The first show centres the window on the primary screen's available area.
    EXPECT_EQ(m_form.geometry().center(), screen.center());

    const QPoint moved = screen.topLeft() + QPoint(30, 40);
    m_form.move(moved);
    m_form.hide();
    m_form.show();
    // After hide and show it keeps the moved position instead of being centred again.
    EXPECT_EQ(m_form.pos(), moved);
}

TEST_F(AboutWindowTest, ClosingOnlyHidesItAndNeverEndsTheProgram)
{
    // Even where closing the last window would end the program.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    // With quit-on-last-close set, a lastWindowClosed emission would quit the application, so any
    // count above 0 fails.
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    m_form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_form));
    // close() reports the close as accepted, yet the form only hides.
    EXPECT_TRUE(m_form.close());
    // Delivers anything queued by the close before visibility and the signal count are checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_form.isVisible());
    EXPECT_EQ(lastClosed.count(), 0);
    // The same window comes back.
    m_form.show();
    EXPECT_TRUE(m_form.isVisible());
    // Restores the setting for the tests that run after this one.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

} // namespace
} // namespace tovelin
