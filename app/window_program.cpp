#include "app/window_program.h"

#include "app/instance_channel.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "ui/after_first_paint.h"
#include "ui/app_icons.h"
#include "ui/skin/skin_style.h"
#include "ui/toolkit_translations.h"

#include <functional>
#include <memory>
#include <utility>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>

namespace tovelin {

namespace {

void centreOnScreen(QWidget& window)
{
    const QScreen* screen = window.screen();
    if (screen == nullptr) {
        return;
    }
    window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window.size(),
                                           screen->availableGeometry()));
}

} // namespace

int runWindowProgram(const Endpoint& endpoint, const std::function<void(TForm1&)>& beforeLoop)
{
    WindowOptions options;
    options.endpoint = endpoint;
    return runWindowProgram(options, beforeLoop);
}

int runWindowProgram(const WindowOptions& options, const std::function<void(TForm1&)>& beforeLoop)
{
    skin::installSkin();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tovelin"));
    // Only closing the main window ends the program; closing the About window while the
    // main window is hidden must not.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The toolkit's dialogs and menus speak the user's language like the rest of the desktop.
    installToolkitTranslations();

    const auto Form1 = std::make_unique<TForm1>(options.endpoint);
    // The About window is made when it is first asked for: its bold faces are not needed
    // for the first picture, and most runs never show it.
    std::unique_ptr<TForm2> Form2;
    Form1->setAboutWindow([&Form2, website = options.website]() -> QWidget* {
        Form2 = std::make_unique<TForm2>();
        if (website) {
            Form2->setWebsiteUrl(*website);
        }
        return Form2.get();
    });
    Form1->setCopyLink(options.copyLink);
    Form1->setLinkHistory(LinkHistory(options.historyFile));
    if (options.channel != nullptr) {
        QObject::connect(options.channel, &InstanceChannel::fileHandedOver, Form1.get(),
                         [form = Form1.get()](const QString& file) {
                             if (file.isEmpty()) {
                                 form->N3Click();
                             } else {
                                 form->uploadHandedFile(file);
                             }
                         });
    }
    // exit() rather than quit(): no other window may veto the end, and a dialog open at
    // that moment closes with it.
    QObject::connect(
        Form1.get(), &TForm1::closed, qApp, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);

    // The program's icon, for the About window and the dialogs, is decoded once the main
    // window, which has an icon of its own, is on the screen.
    new AfterFirstPaint(*Form1, [] { QGuiApplication::setWindowIcon(programIconImage()); });
    centreOnScreen(*Form1);
    Form1->show();
    if (!options.firstFile.isEmpty()) {
        QTimer::singleShot(0, Form1.get(), [form = Form1.get(), file = options.firstFile] {
            form->uploadHandedFile(file);
        });
    }
    if (beforeLoop) {
        beforeLoop(*Form1);
    }
    return QApplication::exec();
}

} // namespace tovelin
