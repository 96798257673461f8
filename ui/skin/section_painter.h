#pragma once

#include "ui/skin/skin_section.h"

#include <optional>
#include <vector>

#include <QLinearGradient>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

namespace tovelin::skin {

// The one painter of the skin: draws a section's body, frame and text the way every
// element of the program is drawn. Windows draw their body (FORM), border (FORM's frame)
// and title bar (FORMTITLE) with it; the style draws the controls and menus with it.
// Everything is drawn in the painter's logical coordinates and so at the device's full
// resolution; nothing here changes the painter's state for the caller.

// The body of `section` in `look` over `rect`: the body colour, covered by the gradient
// and the tiled texture by their shares, then blended with what the painter's device
// already holds there by the section's transparency. The texture is tiled from
// `textureOrigin` (the body's top-left corner when not given). Cut to the section's shape.
void paintBody(QPainter& painter, const QRectF& rect, const SkinSection& section, Look look,
               std::optional<QPointF> textureOrigin = std::nullopt);

// The section's frame over `rect` (nothing for a section without one).
void paintFrame(QPainter& painter, const QRectF& rect, const SkinSection& section, Look look);

// Body, then frame.
void paintSection(QPainter& painter, const QRectF& rect, const SkinSection& section, Look look,
                  std::optional<QPointF> textureOrigin = std::nullopt);

// `text` in the section's text colour for `look`, after its contours: once per contour
// colour set, moved one pixel toward that side. `flags` as for QPainter::drawText; the
// painter's font is used.
void paintText(QPainter& painter, const QRectF& rect, int flags, const QString& text,
               const SkinSection& section, Look look);

// The outline of the section's shape over `rect` (its rounded corners), for clipping a
// body or masking a window.
QPainterPath sectionShape(const QRectF& rect, const SkinSection& section);

// The gradient that a list of bands gives over `rect`, as a QLinearGradient in the rect's
// coordinates: each band its share from where the previous one ended, the last one to the
// end, a band cut at the end still running through its whole colour range.
QLinearGradient bandGradient(const QRectF& rect, const std::vector<GradientBand>& bands);

// Device pixels per logical pixel of what `painter` draws on: the widget's ratio on screen,
// the target's when a widget is rendered into an image.
qreal deviceRatio(const QPainter& painter);

} // namespace tovelin::skin
