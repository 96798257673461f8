#pragma once

#include <functional>

#include <QObject>

class QEvent;
class QWidget;

namespace tovelin {

// Runs `work` once, after the first paint of `window` is done: what nobody sees before then
// stays off the way to the first picture. Owned by the window.
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget& window, std::function<void()> work);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_work;
};

} // namespace tovelin
