/*
 * Checks the procedurally made body texture: that it is grey, has the required overall mean and 8
 * x 8 block averages, and tiles without a visible seam. It also checks that the texture comes out
 * the same on every call, matches the tile stored with the program, and keeps its look at scale 2.
 * Finally it checks that bodyTexture keeps one pixmap per device ratio. The helpers measure the
 * mean difference between neighbouring columns or rows, wrapping at the edge so that the last one
 * is compared with the first. The parameterised tests run at scales 1 and 2.
 */
#include "ui/skin/body_texture.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace tovelin::skin {
namespace {

// Only red is read: the first test asserts that red, green and blue are equal, so red stands for
// the grey level.
int grey(const QImage& image, int x, int y)
{
    return qRed(image.pixel(x, y));
}

// Mean absolute step between neighbouring columns x and x + 1 (wrapping at the edge).
double columnStep(const QImage& image, int x)
{
    // The modulo makes the last column compare with column 0, which is how the step across the
    // tile's edge is measured.
    const int next = (x + 1) % image.width();
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        sum += std::abs(grey(image, x, y) - grey(image, next, y));
    }
    return sum / image.height();
}

// Row counterpart of columnStep: averages, over every x, the difference between row y and row (y +
// 1) mod height, so the last row is compared with row 0.
double rowStep(const QImage& image, int y)
{
    const int next = (y + 1) % image.height();
    double sum = 0;
    for (int x = 0; x < image.width(); ++x) {
        sum += std::abs(grey(image, x, y) - grey(image, x, next));
    }
    return sum / image.width();
}

class BodyTextureTest : public ::testing::TestWithParam<int>
{
};

TEST_P(BodyTextureTest, IsAGreySurfaceWithTheRightAverages)
{
    const int scale = GetParam();
    const QImage texture = makeBodyTexture(scale);
    // The tile is 256 pixels square at scale 1 and grows linearly, e.g. 512 x 512 at scale 2.
    ASSERT_EQ(texture.size(), QSize(256, 256) * scale);

    double sum = 0;
    double square = 0;
    for (int y = 0; y < texture.height(); ++y) {
        for (int x = 0; x < texture.width(); ++x) {
            const QRgb pixel = texture.pixel(x, y);
            ASSERT_EQ(qRed(pixel), qGreen(pixel));
            ASSERT_EQ(qRed(pixel), qBlue(pixel));
            sum += qRed(pixel);
            // Keeping the sum of squares allows the standard deviation below to be computed in one
            // pass as sqrt(E[x^2] - mean^2).
            square += qRed(pixel) * qRed(pixel);
        }
    }
    const double count = double(texture.width()) * texture.height();
    const double mean = sum / count;
    EXPECT_NEAR(mean, 0x77, 0.5);
    // A surface, not a flat fill.
    EXPECT_GT(std::sqrt(square / count - mean * mean), 5.0);

    // Every 8 x 8 block (of tile pixels) averages between #6E6E6E and #818181.
    const int block = 8 * scale;
    // 256 * scale divides evenly by 8 * scale, so every block lies wholly inside the image: 32
    // blocks per side at either scale.
    for (int by = 0; by < texture.height(); by += block) {
        for (int bx = 0; bx < texture.width(); bx += block) {
            double blockSum = 0;
            for (int y = by; y < by + block; ++y) {
                for (int x = bx; x < bx + block; ++x) {
                    blockSum += grey(texture, x, y);
                }
            }
            const double average = blockSum / (block * block);
            EXPECT_GE(average, 0x6E) << bx << "," << by;
            EXPECT_LE(average, 0x81) << bx << "," << by;
        }
    }
}

TEST_P(BodyTextureTest, TilesWithoutASeam)
{
    const QImage texture = makeBodyTexture(GetParam());
    // last is the final column index, and it also serves as the final row index, which relies on
    // the texture being square.
    const int last = texture.width() - 1;
    double inside = 0;
    double insideRows = 0;
    for (int i = 0; i < last; ++i) {
        inside += columnStep(texture, i);
        insideRows += rowStep(texture, i);
    }
    // Mean of the interior steps between each column and its right neighbour, e.g. 255 of them at
    // scale 1.
    inside /= last;
    insideRows /= last;
    // Across the edge the surface changes no more than between any two columns.
    EXPECT_LT(columnStep(texture, last), 2 * inside);
    // The step that wraps from the last row back to row 0 must stay under twice the mean interior
    // row step, or the seam would show.
    EXPECT_LT(rowStep(texture, last), 2 * insideRows);
}

INSTANTIATE_TEST_SUITE_P(Scales, BodyTextureTest, ::testing::Values(1, 2));

TEST(BodyTexture, ComesOutTheSameEveryTime)
{
    // Two independent generations must be equal pixel for pixel.
    EXPECT_EQ(makeBodyTexture(1), makeBodyTexture(1));
}

// The program reads the scale-1 tile stored with it; it must be exactly what the generator
// makes. When the generator changes, the new tile is written out for the sources.
TEST(BodyTexture, StoredTileIsTheGeneratedOne)
{
    const QImage generated = makeBodyTexture(1);
    const QImage stored = storedBodyTexture();
    // On a mismatch the generated tile is written to the temp directory as raw 8-bit grey bytes,
    // row after row with no header, ready to replace the stored file.
    if (stored != generated) {
        const QString path = QDir::temp().filePath(QStringLiteral("body_texture.grey"));
        QFile out(path);
        if (out.open(QIODevice::WriteOnly)) {
            const QImage grey = generated.convertToFormat(QImage::Format_Grayscale8);
            for (int y = 0; y < grey.height(); ++y) {
                // Exactly width bytes are written per row rather than the whole scanline, so no
                // row padding ends up in the file.
                out.write(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
            }
        }
        ADD_FAILURE() << "the stored tile is not the generated one; the generated one is in "
                      << path.toStdString() << ", to be copied to ui/skin/body_texture.grey";
    }
    // The pixmap the painter uses at ratio 1 must hold the same pixels; it is converted to RGB32
    // so that it can be compared with the generated image.
    EXPECT_EQ(bodyTexture(1.0).toImage().convertToFormat(QImage::Format_RGB32), generated);
}

TEST(BodyTexture, IsTheSameSurfaceAtTwiceTheResolution)
{
    const QImage one = makeBodyTexture(1);
    // The scale-2 tile is smoothed down to 256 x 256 so that each of its pixels lines up with one
    // scale-1 pixel.
    const QImage two =
        makeBodyTexture(2).scaled(256, 256, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double difference = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            difference += std::abs(grey(one, x, y) - grey(two, x, y));
        }
    }
    // The mean absolute grey difference per pixel must stay below 4 levels.
    EXPECT_LT(difference / (256.0 * 256.0), 4.0);
}

TEST(BodyTexture, IsGeneratedOncePerScale)
{
    const QPixmap& first = bodyTexture(1.0);
    // The same address on a second call shows that the pixmap is cached rather than made again.
    EXPECT_EQ(&first, &bodyTexture(1.0));
    EXPECT_EQ(bodyTexture(2.0).devicePixelRatio(), 2.0);
    // At ratio 2 the pixmap holds the 512-pixel scale-2 tile with device pixel ratio 2, so it
    // still covers 256 logical pixels.
    EXPECT_EQ(bodyTexture(2.0).size(), QSize(512, 512));
}

} // namespace
} // namespace tovelin::skin
