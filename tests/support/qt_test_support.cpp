/*
 * A timer started at construction checks every 10 ms for the active modal widget; a visible
 * message box has its title, text, icon, button texts, modality and geometry recorded, then its
 * first button clicked.
 */
#include "tests/support/qt_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace tovelin::test {

BoxAnswerer::BoxAnswerer()
{
    m_timer.setInterval(10);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
    m_timer.start();
}

void BoxAnswerer::look()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Any other modal widget, or none, is left alone until a later tick.
    if (box == nullptr || !box->isVisible()) {
        return;
    }
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    for (QAbstractButton* button : box->buttons()) {
        seen.buttons << button->text();
    }
    seen.modality = box->windowModality();
    seen.geometry = box->geometry();
    m_seen.push_back(seen);
    box->buttons().constFirst()->click();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // The timeout is narrowed to int milliseconds for QTest::qWaitFor.
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

} // namespace tovelin::test
