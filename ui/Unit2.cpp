/*
 * Builds the About window: three labels in the program's frame, the last underlined and acting as
 * a link. A left double click on it reaches eventFilter, which passes the website address to the
 * opener; tests may swap the opener or the address. Closing the window never ends the program, and
 * it is centred on the primary screen the first time it is shown.
 */
#include "ui/Unit2.h"

#include "ui/window_font.h"
#include "ui/window_frame.h"
#include "ui/window_label.h"

#include <algorithm>

#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QScreen>

#ifndef TOVELIN_ABOUT_URL
#error "TOVELIN_ABOUT_URL names the website the link opens (a CMake cache variable)"
#endif

namespace tovelin {

namespace {

QFont underlined(QFont font)
{
    font.setUnderline(true);
    return font;
}

} // namespace

// Dialog flags with only a close button; the default opener hands the address to the desktop's
// browser.
TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_websiteUrl(QUrl(QStringLiteral(TOVELIN_ABOUT_URL))),
      m_urlOpener([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("Form2"));
    // No caption in the title bar; the window system still names it after the program.
    setWindowTitle(QString());
    setFont(windowFont(11, false));
    m_frame = new WindowFrame(this, WindowFrame::Buttons::Close);
    QWidget* client = m_frame->addClientArea(QSize(404, 108));
    // Closing this window must never end the program, even while the main window is hidden.
    setAttribute(Qt::WA_QuitOnClose, false);

    sLabel1 = makeLabel(client, QStringLiteral("sLabel1"),
                        QStringLiteral("Программа разработана Tarn'om"), QRect(60, 20, 279, 20),
                        windowFont(16, true), LabelWidth::AtLeastText);
    sLabel2 = makeLabel(client, QStringLiteral("sLabel2"),
                        QStringLiteral("Подробно о программе можно узнать на сайте"),
                        QRect(28, 52, 349, 16), windowFont(13, true), LabelWidth::AtLeastText);
    Label1 = makeLabel(client, QStringLiteral("Label1"), QStringLiteral("Ляпинора"),
                       QRect(120, 80, 164, 20), underlined(windowFont(16, true)),
                       LabelWidth::AtLeastText);
    // The filter routes the label's double clicks to Label1DblClick.
    Label1->installEventFilter(this);
}

void TForm2::setUrlOpener(UrlOpener opener)
{
    m_urlOpener = std::move(opener);
}

void TForm2::setVisible(bool visible)
{
    // Centred on the first showing only; afterwards it reappears where it last stood.
    if (visible && !m_placed) {
        // Set even when no screen is found, so later showings never try to centre again.
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect window(QPoint(0, 0), size());
            // Uses the available area, so a taskbar does not push the window off centre.
            window.moveCenter(screen->availableGeometry().center());
            setGeometry(window);
        }
    }
    QWidget::setVisible(visible);
}

void TForm2::Label1DblClick()
{
    if (m_urlOpener) {
        m_urlOpener(m_websiteUrl);
    }
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label1 && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Label1DblClick();
        // The double click is consumed; every other event goes on as usual.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tovelin
