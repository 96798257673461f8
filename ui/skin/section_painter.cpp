/*
 * Paints skin sections: a body of up to three layers (colour, band gradient and the tiled
 * texture), a frame chosen by the section's FrameKind, and text with one-pixel contours. layersOf
 * decides each layer's share. paintOpaqueBody stacks the layers, and paintBody either blends them
 * straight onto the target or first composes them into an offscreen image, so the section's
 * transparency applies once. Every public painter saves and restores the QPainter, so callers get
 * their state back.
 */
#include "ui/skin/section_painter.h"

#include "ui/skin/body_texture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QColor>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

namespace tovelin::skin {

namespace {

// Positions of gradient stops that would coincide are kept apart by this much, so that a
// band may start on a colour other than where the previous one ended.
constexpr double kStopGap = 1e-6;

QColor colour(QRgb rgb, double alpha = 1.0)
{
    QColor result = QColor::fromRgb(rgb);
    // setAlphaF takes a float.
    result.setAlphaF(static_cast<float>(alpha));
    return result;
}

QPainterPath roundedPath(const QRectF& rect, double radius, bool topOnly = false)
{
    QPainterPath path;
    // A non-positive radius or an empty rect gives a plain rectangle.
    if (radius <= 0 || rect.isEmpty()) {
        path.addRect(rect);
        return path;
    }
    // The radius is capped at half of each side so that the arcs cannot overlap.
    radius = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (!topOnly) {
        path.addRoundedRect(rect, radius, radius);
        return path;
    }
    // Only the top corners are rounded: the path goes up the left side, arcs over the top-left
    // corner from 180 to 90 degrees, runs across, arcs from 90 to 0 degrees and goes down.
    // closeSubpath adds the square bottom edge.
    const double d = radius * 2;
    path.moveTo(rect.left(), rect.bottom());
    path.lineTo(rect.left(), rect.top() + radius);
    path.arcTo(QRectF(rect.left(), rect.top(), d, d), 180, -90);
    path.lineTo(rect.right() - radius, rect.top());
    path.arcTo(QRectF(rect.right() - d, rect.top(), d, d), 90, -90);
    path.lineTo(rect.right(), rect.bottom());
    path.closeSubpath();
    return path;
}

// The ring between `rect` inset by `inset` and inset by `inset + width`.
void fillRing(QPainter& painter, const QRectF& rect, double inset, double width, double radius,
              const QColor& fill, bool topOnly = false)
{
    const QRectF outer = rect.adjusted(inset, inset, -inset, -inset);
    const QRectF inner = outer.adjusted(width, width, -width, -width);
    // Radii shrink with the inset so the ring keeps an even width: a radius of 4 with inset 1 and
    // width 1 gives an outer radius of 3 and an inner one of 2.
    QPainterPath ring = roundedPath(outer, std::max(0.0, radius - inset), topOnly);
    if (!inner.isEmpty()) {
        ring.addPath(roundedPath(inner, std::max(0.0, radius - inset - width), topOnly));
    }
    // Odd-even filling turns the inner path into a hole.
    ring.setFillRule(Qt::OddEvenFill);
    painter.fillPath(ring, fill);
}

// A one-pixel line on one side of `rect` inset by `inset`: top, left, bottom or right.
enum class Side
{
    Top,
    Left,
    Bottom,
    Right
};

void fillSide(QPainter& painter, const QRectF& rect, double inset, Side side, const QColor& fill)
{
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    // Nothing is drawn when the inset leaves less than a pixel.
    if (r.width() < 1 || r.height() < 1) {
        return;
    }
    switch (side) {
    case Side::Top:
        // Top stops one pixel short of the right and Left one short of the bottom, so the
        // top-right and bottom-left corner pixels take the bottom and right colour.
        painter.fillRect(QRectF(r.left(), r.top(), r.width() - 1, 1), fill);
        break;
    case Side::Left:
        painter.fillRect(QRectF(r.left(), r.top(), 1, r.height() - 1), fill);
        break;
    case Side::Bottom:
        painter.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), fill);
        break;
    case Side::Right:
        painter.fillRect(QRectF(r.right() - 1, r.top(), 1, r.height()), fill);
        break;
    }
}

bool roundsTopOnly(const SkinSection& section)
{
    // Only the title outline is rounded at the top alone.
    return section.bordersMask.kind == FrameKind::TitleOutline;
}

// The layers of a body and their weights: colour, gradient, texture.
struct BodyLayers
{
    double gradient = 0;
    double texture = 0;
};

BodyLayers layersOf(const SkinSection& section, const StateLook& look)
{
    BodyLayers layers;
    // A look without bands gets no gradient layer, whatever its percent.
    if (!look.gradientData.empty()) {
        layers.gradient = std::clamp(look.gradientPercent, 0, 100) / 100.0;
    }
    if (section.pattern) {
        layers.texture = std::clamp(section.imagePercent, 0, 100) / 100.0;
    }
    const double total = layers.gradient + layers.texture;
    // Shares over 1 are scaled to sum to 1: 80 and 60 percent become about 0.57 and 0.43.
    if (total > 1) {
        layers.gradient /= total;
        layers.texture /= total;
    }
    return layers;
}

// Colour, gradient and texture, each covering by its share, all opaque.
void paintOpaqueBody(QPainter& painter, const QRectF& rect, const SkinSection& section,
                     const StateLook& look, QPointF textureOrigin)
{
    const BodyLayers layers = layersOf(section, look);
    const double base = painter.opacity();
    // The plain colour goes underneath only when the other layers leave part of the body
    // uncovered.
    if (layers.gradient + layers.texture < 1) {
        painter.fillRect(rect, colour(look.color));
    }
    if (layers.gradient > 0) {
        // Drawn so that after the texture each layer keeps exactly its share.
        const double rest = 1 - layers.texture;
        // For example, with a gradient share of 0.3 and a texture share of 0.5, the gradient is
        // drawn at 0.6. The texture at 0.5 leaves it 0.3, and the colour ends up with 0.2.
        painter.setOpacity(base * (rest > 0 ? layers.gradient / rest : 1.0));
        painter.fillRect(rect, bandGradient(rect, look.gradientData));
    }
    if (layers.texture > 0) {
        // The tile for the device's scale, so its pixels match the device's.
        const QPixmap& tile = bodyTexture(deviceRatio(painter));
        QPointF offset = rect.topLeft() - textureOrigin;
        const double size = kTextureSize;
        // Wrapped into 0..size even for negative offsets, since fmod keeps the sign. Separate
        // rects then share one texture anchored at textureOrigin.
        offset = QPointF(std::fmod(std::fmod(offset.x(), size) + size, size),
                         std::fmod(std::fmod(offset.y(), size) + size, size));
        painter.setOpacity(base * layers.texture);
        painter.drawTiledPixmap(rect, tile, offset);
    }
    painter.setOpacity(base);
}

} // namespace

qreal deviceRatio(const QPainter& painter)
{
    // The engine's device is asked first, then the painter's, and 1.0 is used when neither exists.
    const QPaintEngine* engine = painter.paintEngine();
    if (engine != nullptr && engine->paintDevice() != nullptr) {
        return engine->paintDevice()->devicePixelRatio();
    }
    return painter.device() != nullptr ? painter.device()->devicePixelRatio() : 1.0;
}

QLinearGradient bandGradient(const QRectF& rect, const std::vector<GradientBand>& bands)
{
    // The first band's direction sets the direction of the whole gradient.
    const bool leftToRight = !bands.empty() && bands.front().direction == 1;
    QLinearGradient gradient = leftToRight ? QLinearGradient(rect.topLeft(), rect.topRight())
                                           : QLinearGradient(rect.topLeft(), rect.bottomLeft());
    QGradientStops stops;
    double start = 0;
    // Each band takes its percent of the rect from where the last one ended; the last band always
    // runs to 1, and the loop stops once 1 is reached.
    for (std::size_t i = 0; i < bands.size() && start < 1; ++i) {
        const GradientBand& band = bands[i];
        const bool last = i + 1 == bands.size();
        const double end = last ? 1.0 : std::min(1.0, start + band.percent / 100.0);
        // Bands without width are skipped.
        if (end <= start) {
            continue;
        }
        double from = start;
        // A band starting where the previous one ended gets its first stop just after that
        // position, so both colours keep a stop and the change is a hard edge.
        if (!stops.empty() && stops.back().first >= from) {
            from = stops.back().first + kStopGap;
        }
        stops.append({from, colour(band.from)});
        stops.append({std::max(end, from + kStopGap), colour(band.to)});
        start = end;
    }
    if (stops.isEmpty()) {
        // Without bands the gradient keeps its default stops.
        return gradient;
    }
    for (QGradientStop& stop : stops) {
        // Nudges can carry stops just past 1, so they are pulled back.
        stop.first = std::min(stop.first, 1.0);
    }
    gradient.setStops(stops);
    return gradient;
}

QPainterPath sectionShape(const QRectF& rect, const SkinSection& section)
{
    // Sections without a frame kind are square.
    const double corner =
        section.bordersMask.kind == FrameKind::None ? 0.0 : section.bordersMask.corner;
    return roundedPath(rect, corner, roundsTopOnly(section));
}

void paintBody(QPainter& painter, const QRectF& rect, const SkinSection& section, Look look,
               std::optional<QPointF> textureOrigin)
{
    const StateLook& state = section.look(look);
    // Fully transparent sections, such as the gauge's body, and empty rects draw nothing.
    if (state.transparency >= 100 || rect.isEmpty()) {
        return;
    }
    // A transparency of 20 gives an opacity of 0.8; negative values count as 0.
    const double opacity = (100 - std::max(0, state.transparency)) / 100.0;
    // Without an origin, the texture starts at the rect's own corner.
    const QPointF origin = textureOrigin.value_or(rect.topLeft());

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A window's body is square under its border; the other rounded sections are cut to
    // their outline.
    const FrameKind frame = section.bordersMask.kind;
    if (frame != FrameKind::None && frame != FrameKind::WindowBorder &&
        section.bordersMask.corner > 0) {
        painter.setClipPath(sectionShape(rect, section), Qt::IntersectClip);
    }
    const BodyLayers layers = layersOf(section, state);
    // Counts the layers paintOpaqueBody will draw, under its own conditions.
    const int drawn = (layers.gradient + layers.texture < 1 ? 1 : 0) +
                      (layers.gradient > 0 ? 1 : 0) + (layers.texture > 0 ? 1 : 0);
    // With several translucent layers drawn one by one, the lower layers and the background would
    // mix differently from one opaque body blended once.
    if (opacity >= 1 || drawn == 1) {
        // One layer alone blends with the background directly.
        painter.setOpacity(painter.opacity() * opacity);
        paintOpaqueBody(painter, rect, section, state, origin);
    } else {
        // Several layers make one opaque body first, then that is blended.
        const qreal ratio = deviceRatio(painter);
        // Snapped outwards to whole pixels so the image covers fractional edges and lands on the
        // pixel grid.
        const QRectF aligned(QPointF(std::floor(rect.left()), std::floor(rect.top())),
                             QPointF(std::ceil(rect.right()), std::ceil(rect.bottom())));
        // Sized in device pixels; the device pixel ratio makes it draw at the logical size.
        QImage layer((aligned.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            QPainter inLayer(&layer);
            // So the rect's own coordinates paint into the image.
            inLayer.translate(-aligned.topLeft());
            paintOpaqueBody(inLayer, rect, section, state, origin);
        }
        painter.setOpacity(painter.opacity() * opacity);
        painter.drawImage(aligned.topLeft(), layer);
    }
    painter.restore();
}

void paintFrame(QPainter& painter, const QRectF& rect, const SkinSection& section, Look look)
{
    const SectionFrame& frame = section.bordersMask;
    const auto& c = frame.colours;
    const auto at = [&c](std::size_t i) {
        // Missing colours read as 0.
        return i < c.size() ? c[i] : QRgb{0};
    };
    if (rect.isEmpty()) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    switch (frame.kind) {
    case FrameKind::None:
    case FrameKind::WindowBorder:
    case FrameKind::GlassButtons:
        // Drawn by the window frame and the title buttons, on pixels of their own.
        break;
    case FrameKind::TitleOutline:
        fillRing(painter, rect, 0, 1, frame.corner, colour(at(0)), true);
        fillRing(painter, rect, 1, 1, frame.corner, colour(at(1), 0.55), true);
        break;
    case FrameKind::ButtonOutline: {
        // Index of the outline colour: normal 0, hot 1, pressed 2.
        const std::size_t outline = look == Look::Pressed ? 2 : look == Look::Hot ? 1 : 0;
        // Pressed shows a shadow along the top and left, the other looks an inner light ring at 45
        // percent alpha.
        if (look == Look::Pressed) {
            fillSide(painter, rect, 1, Side::Top, colour(at(4), 0.45));
            fillSide(painter, rect, 1, Side::Left, colour(at(4), 0.3));
        } else {
            fillRing(painter, rect, 1, 1, frame.corner, colour(at(3), 0.45));
        }
        fillRing(painter, rect, 0, 1, frame.corner, colour(at(outline)));
        break;
    }
    case FrameKind::EditBorder: {
        // A 3-pixel shade ending one pixel above the bottom, inside the side outlines; the outline
        // is drawn after it.
        const QRectF shade(rect.left() + 1, rect.bottom() - 4, rect.width() - 2, 3);
        QLinearGradient gradient(shade.topLeft(), shade.bottomLeft());
        gradient.setColorAt(0, colour(at(1)));
        gradient.setColorAt(1, colour(at(2)));
        painter.fillRect(shade, gradient);
        fillRing(painter, rect, 0, 1, frame.corner, colour(at(0)));
        break;
    }
    case FrameKind::SunkenEdge:
        // Antialiasing is off so the one-pixel lines stay crisp.
        painter.setRenderHint(QPainter::Antialiasing, false);
        fillSide(painter, rect, 0, Side::Top, colour(at(0)));
        fillSide(painter, rect, 0, Side::Left, colour(at(0)));
        fillSide(painter, rect, 0, Side::Bottom, colour(at(2)));
        fillSide(painter, rect, 0, Side::Right, colour(at(2)));
        // The inner pair at inset 1, at half alpha.
        fillSide(painter, rect, 1, Side::Top, colour(at(1), 0.5));
        fillSide(painter, rect, 1, Side::Left, colour(at(1), 0.5));
        fillSide(painter, rect, 1, Side::Bottom, colour(at(3), 0.5));
        fillSide(painter, rect, 1, Side::Right, colour(at(3), 0.5));
        break;
    case FrameKind::BlockOutline:
        fillRing(painter, rect, 0, 1, frame.corner, colour(at(0)));
        break;
    case FrameKind::MenuBevel:
        painter.setRenderHint(QPainter::Antialiasing, false);
        for (int i = 0; i < frame.width; ++i) {
            const auto ring = static_cast<std::size_t>(i);
            fillSide(painter, rect, i, Side::Top, colour(at(ring)));
            fillSide(painter, rect, i, Side::Left, colour(at(ring)));
            fillSide(painter, rect, i, Side::Bottom, colour(at(ring + 4)));
            fillSide(painter, rect, i, Side::Right, colour(at(ring + 4)));
        }
        break;
    case FrameKind::ItemOutline:
        // Only the selected item has an outline.
        if (look == Look::Normal) {
            break;
        }
        // With a corner of 2, fillRing takes the inset off this radius of 1, so the inner ring is
        // square.
        fillRing(painter, rect, 1, 1, frame.corner - 1, colour(at(1), 0.35));
        fillRing(painter, rect, 0, 1, frame.corner, colour(at(0)));
        break;
    }
    painter.restore();
}

void paintSection(QPainter& painter, const QRectF& rect, const SkinSection& section, Look look,
                  std::optional<QPointF> textureOrigin)
{
    // The body goes first so the frame lies over it.
    paintBody(painter, rect, section, look, textureOrigin);
    paintFrame(painter, rect, section, look);
}

void paintText(QPainter& painter, const QRectF& rect, int flags, const QString& text,
               const SkinSection& section, Look look)
{
    const StateLook& state = section.look(look);
    // Only the contours that are set are drawn, each shifted by one pixel and drawn before the
    // main text, which lands on top.
    const std::pair<const std::optional<QRgb>&, QPointF> contours[] = {
        {state.tcLeft, QPointF(-1, 0)},
        {state.tcTop, QPointF(0, -1)},
        {state.tcRight, QPointF(1, 0)},
        {state.tcBottom, QPointF(0, 1)},
    };
    painter.save();
    for (const auto& [contour, shift] : contours) {
        if (contour) {
            painter.setPen(colour(*contour));
            painter.drawText(rect.translated(shift), flags, text);
        }
    }
    painter.setPen(colour(state.fontColor));
    painter.drawText(rect, flags, text);
    painter.restore();
}

} // namespace tovelin::skin
