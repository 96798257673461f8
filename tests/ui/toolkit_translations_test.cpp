// Run under LANG=ru_RU.UTF-8 (russian_locale_main.cpp): the toolkit's own
// dialogs and menus speak Russian, the program's texts stay exactly as they are.
#include "tests/support/qt_test_support.h"
#include "ui/Unit1.h"
#include "ui/toolkit_translations.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

#include <QAction>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>

namespace tovelin {
namespace {

// Keeps the menu's order and skips separators, so the result can be compared with an exact list.
QStringList actionTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        if (!action->isSeparator()) {
            // Without the shortcut the edit menu shows after a tab.
            texts << action->text().section(QLatin1Char('\t'), 0, 0);
        }
    }
    return texts;
}

TEST(ToolkitTranslations, RussianLocaleTranslatesTheToolkitNotTheProgram)
{
    ASSERT_EQ(QLocale::system().language(), QLocale::Russian) << "the locale was not set";
    ASSERT_TRUE(installToolkitTranslations());
    // The message box expected at the end must carry this name as its title.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tovelin"));
    TForm1 form(*Endpoint::parse("http://127.0.0.1:9/upload/"));

    QString dialogTitle;
    QStringList dialogButtons;
    // The runner stands in for running the dialog: it records the title and the button texts, then
    // returns nullopt as if the user cancelled, so the click goes no further.
    form.OpenDialog1.setRunner([&](QFileDialog& dialog) -> std::optional<QString> {
        dialogTitle = dialog.windowTitle();
        for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
            dialogButtons << button->text();
        }
        return std::nullopt;
    });
    form.sButton1Click();
    EXPECT_EQ(dialogTitle, QStringLiteral("Открыть"));
    EXPECT_TRUE(dialogButtons.contains(QStringLiteral("&Открыть")))
        << dialogButtons.join('|').toStdString();
    EXPECT_TRUE(dialogButtons.contains(QStringLiteral("Отмена")))
        << dialogButtons.join('|').toStdString();

    const std::unique_ptr<QMenu> editMenu(form.Edit1->createStandardContextMenu());
    const QStringList edit = actionTexts(*editMenu);
    EXPECT_TRUE(edit.contains(QStringLiteral("&Копировать"))) << edit.join('|').toStdString();
    EXPECT_TRUE(edit.contains(QStringLiteral("Выделить всё"))) << edit.join('|').toStdString();

    // The program's own texts are not touched by the toolkit's catalog.
    EXPECT_EQ(form.sButton1->text(), QStringLiteral("Выбрать"));
    // The program's menu texts must stay in this exact order after the toolkit catalogue is
    // installed.
    EXPECT_EQ(actionTexts(*form.PopupMenu1),
              QStringList({QStringLiteral("О программе"), QStringLiteral("Свернуть"),
                           QStringLiteral("Развернуть"), QStringLiteral("Выход"),
                           QStringLiteral("Последние ссылки")}));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    // The temporary QFile creates a zero-length file and closes it at the end of this statement.
    QFile(empty).open(QIODevice::WriteOnly);
    form.OpenDialog1.setRunner([&](QFileDialog&) -> std::optional<QString> { return empty; });
    // The answerer records message boxes instead of showing them; a zero-length file must produce
    // exactly one box, with the display name set above as its title.
    const test::BoxAnswerer answerer;
    form.sButton1Click();
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen().front().text, QStringLiteral("Недопустимый размер файла"));
    EXPECT_EQ(answerer.seen().front().title, QStringLiteral("Tovelin"));
}

} // namespace
} // namespace tovelin
