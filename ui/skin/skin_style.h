#pragma once

#include "ui/skin/cross_fade.h"

#include <chrono>
#include <functional>
#include <map>
#include <tuple>
#include <unordered_map>

#include <QPixmap>
#include <QProxyStyle>

class QTimer;

namespace tovelin::skin {

// The style every control and menu of the program is drawn with, in the skin's sections:
// push buttons in BUTTON with their cross-fades, line edits in EDIT, progress bars in
// GAUGE with PROGRESSH blocks, labels in the global text colour, popup menus in MAINMENU
// with the ICOLINE strip and MENUITEM items. What it does not draw itself (and everything
// inside the open-file dialog, which keeps the platform's look) it leaves to Fusion, so the
// program looks the same whatever the desktop's theme.
class SkinStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Milliseconds from any fixed start; the fades take their steps by it.
    using Clock = std::function<std::chrono::milliseconds()>;

    // The width of the icon strip along a menu's left edge: margin, icon area and spacing.
    static constexpr int kIconStripWidth = 24;

    // Without a clock the style keeps its own.
    explicit SkinStyle(Clock clock = {});
    ~SkinStyle() override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void unpolish(QWidget* widget) override;
    using QProxyStyle::unpolish;

    // The fade of a push button once it has been drawn, else nullptr.
    const CrossFade* fadeOf(const QWidget* button) const;
    // Takes the fade steps due by the clock and repaints the buttons concerned; the
    // style's 10-ms timer calls it while a fade runs.
    void advanceFades();

    // Whether `widget` wears the skin: everything but the open-file dialog and its parts.
    static bool isSkinned(const QWidget* widget);

private:
    void drawPushButton(const QStyleOption* option, QPainter* painter, const QWidget* widget) const;
    void drawProgressBar(const QStyleOption* option, QPainter* painter) const;
    void drawMenuItem(const QStyleOption* option, QPainter* painter) const;
    const QPixmap& blockImage(const QSize& size, qreal ratio) const;
    CrossFade& fadeFor(const QWidget* button, Look wanted) const;

    Clock m_clock;
    QTimer* m_ticker = nullptr;
    mutable std::unordered_map<const QWidget*, CrossFade> m_fades;
    mutable std::map<std::tuple<int, int, int>, QPixmap> m_blocks;
};

// Makes SkinStyle the application's style and switches off the show and hide animations of
// menus and popups. Call once, after the QApplication is made and before any window shows.
void installSkin();

} // namespace tovelin::skin
