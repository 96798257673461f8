#include "ui/app_icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSize>

namespace tovelin {
namespace {

// The title bar's icon is kept scaled ahead of time; a change to the large picture that
// left those copies behind would show a different glyph in the title than in the taskbar.
TEST(AppIcons, TitleIconIsTheWindowIconScaledDown)
{
    for (const int side : {16, 32}) {
        SCOPED_TRACE(side);
        const QSize size(side, side);
        const QImage title = titleIconImage().pixmap(size).toImage();
        const QImage scaled = windowIconImage().pixmap(size).toImage();
        ASSERT_EQ(title.size(), size);
        EXPECT_EQ(title.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

} // namespace
} // namespace tovelin
