/*
 * Implements SkinStyle, a QProxyStyle over Fusion that paints push buttons, horizontal progress
 * bars, menu items, line edits and menu panels with the skin painter and hands every other
 * element, and every widget inside a QFileDialog, back to Fusion. Push buttons of a fading section
 * keep one CrossFade per widget in m_fades. It is made on the first draw, retargeted whenever the
 * wanted look changes, and stepped by m_ticker through advanceFades until none runs. It leaves the
 * map when the widget is destroyed or unpolished. Progress blocks are drawn once per size and
 * device ratio and kept in m_blocks.
 */
#include "ui/skin/skin_style.h"

#include "ui/skin/dark_glass.h"
#include "ui/skin/progress_blocks.h"
#include "ui/skin/section_painter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPaintDevice>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>

namespace tovelin::skin {

namespace {

// Space between the icon strip and an item's text, and at an item's right end.
constexpr int kTextGap = 6;
// Extra width is reserved for a shortcut or sub-menu arrow, and a separator gets its own short row
// height.
constexpr int kRightGap = 14;
constexpr int kShortcutGap = 16;
constexpr int kMinItemHeight = 20;
constexpr int kSeparatorHeight = 7;

// A disabled button is always Normal, even while held down; Sunken or On (checked) wins over
// hover.
Look buttonLook(const QStyleOption& option)
{
    if (!(option.state & QStyle::State_Enabled)) {
        return Look::Normal;
    }
    if (option.state & (QStyle::State_Sunken | QStyle::State_On)) {
        return Look::Pressed;
    }
    if (option.state & QStyle::State_MouseOver) {
        return Look::Hot;
    }
    return Look::Normal;
}

// A look drawn alone into an image of the device's resolution.
QImage lookImage(const QSize& size, qreal ratio, const SkinSection& section, Look look)
{
    // The image is sized in device pixels but painted in logical ones: 80 × 24 at ratio 1.5 gives
    // 120 × 36 pixels. The transparent fill keeps the corners outside the section's shape empty.
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSection(painter, QRectF(QPointF(0, 0), QSizeF(size)), section, look);
    return image;
}

int mnemonicFlag(const QStyle& style, const QStyleOption* option, const QWidget* widget)
{
    return style.styleHint(QStyle::SH_UnderlineShortcut, option, widget) ? Qt::TextShowMnemonic
                                                                         : Qt::TextHideMnemonic;
}

} // namespace

// Fusion underneath keeps the unskinned parts the same on every desktop theme.
SkinStyle::SkinStyle(Clock clock)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_clock(std::move(clock)),
      m_ticker(new QTimer(this))
{
    if (!m_clock) {
        // The timer is held by a shared_ptr so that every copy of the lambda reads the same start.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] {
            return std::chrono::milliseconds(started->elapsed());
        };
    }
    // The ticker is only configured here; fadeFor starts it once a fade actually runs.
    m_ticker->setTimerType(Qt::PreciseTimer);
    m_ticker->setInterval(CrossFade::kStep);
    connect(m_ticker, &QTimer::timeout, this, &SkinStyle::advanceFades);
}

SkinStyle::~SkinStyle() = default;

bool SkinStyle::isSkinned(const QWidget* widget)
{
    // The loop walks up the parents, so any descendant of a file dialog is excluded. A null widget
    // skips the loop and counts as skinned.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (w->inherits("QFileDialog")) {
            return false;
        }
    }
    return true;
}

const CrossFade* SkinStyle::fadeOf(const QWidget* button) const
{
    const auto found = m_fades.find(button);
    return found == m_fades.end() ? nullptr : &found->second;
}

CrossFade& SkinStyle::fadeFor(const QWidget* button, Look wanted) const
{
    // This is const but fills the mutable map, because it is called from drawing.
    auto found = m_fades.find(button);
    if (found == m_fades.end()) {
        // The first look a button shows comes without a fade.
        connect(button, &QObject::destroyed, this, [this, button] { m_fades.erase(button); });
        return m_fades.emplace(button, CrossFade(wanted)).first->second;
    }
    CrossFade& fade = found->second;
    // A fade is only retargeted when the look changes. Its step count comes from the current
    // target, the new look and BUTTON's fadingIterations, and its start time from the clock.
    if (fade.target() != wanted) {
        fade.setTarget(wanted,
                       CrossFade::stepsBetween(fade.target(), wanted,
                                               section(SectionId::Button).fadingIterations),
                       m_clock());
        // The timer is started only if the retargeted fade is running and the timer is idle.
        if (fade.running() && !m_ticker->isActive()) {
            m_ticker->start();
        }
    }
    return fade;
}

void SkinStyle::advanceFades()
{
    // A single clock reading serves every fade in this tick.
    const auto now = m_clock();
    bool running = false;
    for (auto& [button, fade] : m_fades) {
        if (!fade.running()) {
            continue;
        }
        fade.advanceTo(now);
        // The timer keeps going while at least one fade is still running after its step.
        running = running || fade.running();
        // The key is a const pointer, so update needs the cast. A fade that has just finished
        // still gets this repaint, which draws its final look.
        const_cast<QWidget*>(button)->update();
    }
    if (!running) {
        m_ticker->stop();
    }
}

void SkinStyle::drawPushButton(const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    const SkinSection& skin = section(SectionId::Button);
    const Look wanted = buttonLook(*option);
    // The weights are indexed in Look order Normal, Hot, Pressed. Without a fade, the wanted look
    // alone is 1: Hot gives {0, 1, 0}.
    std::array<double, 3> weights{};
    weights.at(static_cast<std::size_t>(wanted)) = 1;
    // Fades need a widget to key them on and a section with fading switched on.
    if (widget != nullptr && skin.fadingEnabled) {
        weights = fadeFor(widget, wanted).weights();
    }

    const QRect rect = option->rect;
    // A weight of exactly 1 means one look only, which is painted straight onto the target. A mix
    // like {0.4, 0.6, 0} takes the other branch.
    const auto single = std::find(weights.begin(), weights.end(), 1.0);
    if (single != weights.end()) {
        paintSection(*painter, rect, skin, static_cast<Look>(single - weights.begin()));
    } else {
        // A mix of looks: their images added by weight, then laid over the background once.
        const qreal ratio = deviceRatio(*painter);
        QImage mix((QSizeF(rect.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        mix.setDevicePixelRatio(ratio);
        mix.fill(Qt::transparent);
        QPainter adder(&mix);
        // With Plus, each image adds its colour times its weight. A pixel opaque in both looks at
        // 0.4 and 0.6 ends fully opaque, where plain drawing would let the later look partly cover
        // the earlier one.
        adder.setCompositionMode(QPainter::CompositionMode_Plus);
        for (std::size_t i = 0; i < weights.size(); ++i) {
            if (weights.at(i) > 0) {
                adder.setOpacity(weights.at(i));
                adder.drawImage(0, 0, lookImage(rect.size(), ratio, skin, static_cast<Look>(i)));
            }
        }
        // The painter has to finish before the mixed image is drawn onto the target.
        adder.end();
        painter->drawImage(rect.topLeft(), mix);
    }

    // Text is drawn only for a real button option, and always in the wanted look rather than the
    // fade's mix. Save and restore keep the disabled opacity from leaking to the caller.
    if (button != nullptr) {
        painter->save();
        if (!(option->state & QStyle::State_Enabled)) {
            painter->setOpacity(0.45);
        }
        paintText(*painter, rect, Qt::AlignCenter | mnemonicFlag(*this, option, widget),
                  button->text, skin, wanted);
        painter->restore();
    }
}

const QPixmap& SkinStyle::blockImage(const QSize& size, qreal ratio) const
{
    // The ratio is kept to hundredths: a 10 × 14 block at ratio 1.5 is stored as (10, 14, 150).
    const auto key =
        std::make_tuple(size.width(), size.height(), static_cast<int>(std::lround(ratio * 100)));
    auto found = m_blocks.find(key);
    if (found == m_blocks.end()) {
        // Drawn once per size: a bar repaints many times a second during an upload.
        QPixmap image =
            QPixmap::fromImage(lookImage(size, ratio, section(SectionId::ProgressH), Look::Normal));
        found = m_blocks.emplace(key, std::move(image)).first;
    }
    return found->second;
}

void SkinStyle::drawProgressBar(const QStyleOption* option, QPainter* painter) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    const SkinSection& gauge = section(SectionId::Gauge);
    // The gauge body is drawn even when the option is not a progress-bar option.
    paintSection(*painter, option->rect, gauge, Look::Normal);
    if (bar == nullptr) {
        return;
    }
    const qreal ratio = deviceRatio(*painter);
    // Each block that progressBlocks gives for the bar's range and value is a copy of the cached
    // image at that block's size.
    for (const QRect& block :
         progressBlocks(option->rect, bar->minimum, bar->maximum, bar->progress)) {
        painter->drawPixmap(block.topLeft(), blockImage(block.size(), ratio));
    }
}

void SkinStyle::drawMenuItem(const QStyleOption* option, QPainter* painter) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (item == nullptr) {
        return;
    }
    const QRect rect = item->rect;
    painter->save();
    // A separator is a dark line with a light one beneath it. It starts at the text column and
    // stops 3 pixels short of the right edge.
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        const int y = rect.center().y();
        const int left = rect.left() + kIconStripWidth + kTextGap;
        painter->fillRect(QRect(left, y, rect.right() - left - 3, 1), QColor(0x8C8C8C));
        painter->fillRect(QRect(left, y + 1, rect.right() - left - 3, 1), QColor(0xDCDCDC));
        painter->restore();
        return;
    }
    const SkinSection& skin = section(SectionId::MenuItem);
    const bool enabled = (item->state & State_Enabled) != 0;
    // Selection requires the item to be enabled, so a disabled item never gets the hot background.
    const bool selected = enabled && (item->state & State_Selected);
    const Look look = selected ? Look::Hot : Look::Normal;
    if (selected) {
        paintSection(*painter, rect, skin, look);
    }

    if (!item->icon.isNull()) {
        // The icon is centred in the strip at this style's small icon size.
        const int side = pixelMetric(PM_SmallIconSize, option, nullptr);
        const QRect strip(rect.left(), rect.top(), kIconStripWidth, rect.height());
        QRect place(0, 0, side, side);
        place.moveCenter(strip.center());
        item->icon.paint(painter, place, Qt::AlignCenter,
                         enabled ? QIcon::Normal : QIcon::Disabled);
    }

    painter->setFont(item->font);
    QString text = item->text;
    QString shortcut;
    // Text after the first tab is the shortcut: "Open\tCtrl+O" gives "Open" on the left and
    // "Ctrl+O" on the right.
    if (const auto tab = text.indexOf(QLatin1Char('\t')); tab >= 0) {
        shortcut = text.mid(tab + 1);
        text.truncate(tab);
    }
    // A sub-menu's item points to it where a shortcut would stand.
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        // The arrow replaces any shortcut text on a sub-menu item.
        shortcut = QStringLiteral("\u25B8");
    }
    // The label and the shortcut share one rect, aligned to its left and right ends.
    const QRect textRect = rect.adjusted(kIconStripWidth + kTextGap, 0, -kRightGap, 0);
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine | mnemonicFlag(*this, option, nullptr);
    if (enabled) {
        paintText(*painter, textRect, flags | Qt::AlignLeft, text, skin, look);
        paintText(*painter, textRect, flags | Qt::AlignRight, shortcut, skin, look);
    } else {
        // Engraved: a light copy below and to the right, the grey text on it.
        for (const auto& [shift, grey] :
             {std::pair{QPoint(1, 1), 0xDCDCDC}, {QPoint(), 0x7A7A7A}}) {
            painter->setPen(QColor(grey));
            painter->drawText(textRect.translated(shift), flags | Qt::AlignLeft, text);
            painter->drawText(textRect.translated(shift), flags | Qt::AlignRight, shortcut);
        }
    }
    painter->restore();
}

void SkinStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                              QPainter* painter, const QWidget* widget) const
{
    // Each drawing override checks isSkinned first, so file-dialog widgets get Fusion unchanged.
    if (!isSkinned(widget)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    switch (element) {
    case PE_PanelLineEdit:
        paintSection(*painter, option->rect, section(SectionId::Edit), Look::Normal);
        return;
    case PE_FrameLineEdit:
        paintFrame(*painter, option->rect, section(SectionId::Edit), Look::Normal);
        return;
    case PE_PanelMenu: {
        paintBody(*painter, option->rect, section(SectionId::MainMenu), Look::Normal);
        // The strip is inset by the panel width, which pixelMetric gives as MAINMENU's frame
        // width, so it sits inside the menu's frame along the left edge.
        const int border = pixelMetric(PM_MenuPanelWidth, option, widget);
        const QRect strip(option->rect.left() + border, option->rect.top() + border,
                          kIconStripWidth, option->rect.height() - 2 * border);
        paintBody(*painter, strip, section(SectionId::IcoLine), Look::Normal);
        return;
    }
    case PE_FrameMenu:
        paintFrame(*painter, option->rect, section(SectionId::MainMenu), Look::Normal);
        return;
    case PE_FrameFocusRect:
        // No focus rectangle on the skinned controls.
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void SkinStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    if (!isSkinned(widget)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    switch (element) {
    case CE_PushButton:
        drawPushButton(option, painter, widget);
        return;
    case CE_ProgressBar:
        // Vertical bars fall through to Fusion.
        if (option->state & State_Horizontal) {
            drawProgressBar(option, painter);
            return;
        }
        break;
    case CE_MenuItem:
        drawMenuItem(option, painter);
        return;
    case CE_MenuEmptyArea:
        // The menu's panel is already there.
        return;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize SkinStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                  const QWidget* widget) const
{
    // A 60-pixel label gives 24 + 6 + 60 + 14 = 104 pixels of width, or 120 with a shortcut or
    // arrow. The height is the content plus 7, but at least 20: content of 13 gives 20, content of
    // 16 gives 23.
    if (type == CT_MenuItem && isSkinned(widget)) {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (item != nullptr && item->menuItemType == QStyleOptionMenuItem::Separator) {
            return {size.width(), kSeparatorHeight};
        }
        int width = kIconStripWidth + kTextGap + size.width() + kRightGap;
        if (item != nullptr && (item->text.contains(QLatin1Char('\t')) ||
                                item->menuItemType == QStyleOptionMenuItem::SubMenu)) {
            width += kShortcutGap;
        }
        return {width, std::max(size.height() + 7, kMinItemHeight)};
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int SkinStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                           const QWidget* widget) const
{
    if (isSkinned(widget)) {
        switch (metric) {
        // Matching the panel width to MAINMENU's frame width keeps the items inside the frame.
        // Zero button shifts keep a pressed button's text in place.
        case PM_MenuPanelWidth:
            return section(SectionId::MainMenu).bordersMask.width;
        case PM_MenuHMargin:
        case PM_MenuVMargin:
        case PM_ButtonShiftHorizontal:
        case PM_ButtonShiftVertical:
            return 0;
        default:
            break;
        }
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int SkinStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                         QStyleHintReturn* returnData) const
{
    // These hints are not checked against isSkinned, so they hold for every widget.
    switch (hint) {
    case SH_Menu_FadeOutOnHide:
    case SH_Menu_FlashTriggeredItem:
        // Menus appear and go without effects.
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

void SkinStyle::polish(QWidget* widget)
{
    // Fusion's polish runs first, so the changes here override it.
    QProxyStyle::polish(widget);
    if (!isSkinned(widget)) {
        return;
    }
    // Without WA_Hover no State_MouseOver arrives, and a button never reaches its Hot look.
    if (qobject_cast<QPushButton*>(widget) != nullptr) {
        // Hot look under the mouse.
        widget->setAttribute(Qt::WA_Hover);
    }
    if (qobject_cast<QLabel*>(widget) != nullptr) {
        QPalette palette = widget->palette();
        // Labels take globalTextColor() as their text colour.
        palette.setColor(QPalette::WindowText, QColor::fromRgb(globalTextColor()));
        widget->setPalette(palette);
    }
}

void SkinStyle::unpolish(QWidget* widget)
{
    // The fade is dropped so that a widget polished again starts without one.
    m_fades.erase(widget);
    QProxyStyle::unpolish(widget);
}

void installSkin()
{
    // QApplication takes ownership of the style.
    QApplication::setStyle(new SkinStyle);
    // These animations are switched off on top of the menu hints that styleHint turns off.
    for (const Qt::UIEffect effect :
         {Qt::UI_AnimateMenu, Qt::UI_FadeMenu, Qt::UI_AnimateCombo, Qt::UI_AnimateTooltip,
          Qt::UI_FadeTooltip, Qt::UI_AnimateToolBox}) {
        QApplication::setEffectEnabled(effect, false);
    }
}

} // namespace tovelin::skin
