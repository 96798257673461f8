#include "ui/skin/body_texture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include <QFile>

// The resources live in a static library, so their block is pulled in by hand; the macro
// declares a global function, so this helper stays outside any namespace.
static void ensureSkinResources()
{
    static const bool kLoaded = [] {
        Q_INIT_RESOURCE(skin);
        return true;
    }();
    (void)kLoaded;
}

namespace tovelin::skin {

namespace {

constexpr double kAverage = 119.0; // #777777
// The 8 x 8 averages must stay within #6E6E6E..#818181; aim inside with a margin for
// rounding.
constexpr double kBlockLow = 110.6 - kAverage;
constexpr double kBlockHigh = 128.4 - kAverage;
constexpr int kBlock = 8;
// The spread of single pixels, in grey levels, before the block bounds are enforced.
constexpr double kPixelSpread = 13.0;

// A fixed hash: the surface must come out the same on every machine and every run.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t layer)
{
    std::uint32_t h = x * 0x8DA6B343U ^ y * 0xD8163841U ^ layer * 0xCB1AB31FU;
    h ^= h >> 16;
    h *= 0x7FEB352DU;
    h ^= h >> 15;
    h *= 0x846CA68BU;
    h ^= h >> 16;
    return h;
}

double unit(std::uint32_t h)
{
    return static_cast<double>(h) / 4294967296.0;
}

// Smooth noise on a torus of `cells` x `cells` lattice cells over the whole tile, so that
// the tile's edges meet without a seam.
class PeriodicNoise
{
public:
    PeriodicNoise(int cells, std::uint32_t layer)
        : m_cells(cells), m_values(static_cast<std::size_t>(cells) * cells)
    {
        for (int y = 0; y < cells; ++y) {
            for (int x = 0; x < cells; ++x) {
                m_values[static_cast<std::size_t>(y) * cells + x] =
                    unit(hash(x, y, layer)) * 2.0 - 1.0;
            }
        }
    }

    // Adds `amplitude` times the noise to a `size` x `size` grid sampled at pixel centres,
    // `scale` samples per tile unit.
    void addTo(std::vector<double>& grid, int size, int scale, double amplitude) const
    {
        // Cell and weight of every column (and row: the grid is square), computed once.
        std::vector<int> cell(size);
        std::vector<double> weight(size);
        for (int i = 0; i < size; ++i) {
            const double g = (i + 0.5) / scale * m_cells / kTextureSize;
            const int c = static_cast<int>(std::floor(g));
            cell[i] = c % m_cells;
            weight[i] = fade(g - c);
        }
        for (int y = 0; y < size; ++y) {
            const double* row0 = &m_values[static_cast<std::size_t>(cell[y]) * m_cells];
            const double* row1 =
                &m_values[static_cast<std::size_t>((cell[y] + 1) % m_cells) * m_cells];
            const double fy = weight[y];
            double* out = &grid[static_cast<std::size_t>(y) * size];
            for (int x = 0; x < size; ++x) {
                const int x0 = cell[x];
                const int x1 = (x0 + 1) % m_cells;
                const double fx = weight[x];
                const double top = row0[x0] + (row0[x1] - row0[x0]) * fx;
                const double bottom = row1[x0] + (row1[x1] - row1[x0]) * fx;
                out[x] += amplitude * (top + (bottom - top) * fy);
            }
        }
    }

private:
    static double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

    int m_cells;
    std::vector<double> m_values;
};

} // namespace

QImage makeBodyTexture(int scale)
{
    scale = std::max(scale, 1);
    const int size = kTextureSize * scale;

    // The relief: a few octaves of smooth noise, coarse lumps with finer grain on them.
    struct Octave
    {
        int cells;
        double amplitude;
    };
    constexpr std::array<Octave, 4> kOctaves{{{16, 1.0}, {32, 0.6}, {64, 0.35}, {128, 0.2}}};
    std::vector<double> height(static_cast<std::size_t>(size) * size);
    for (std::size_t i = 0; i < kOctaves.size(); ++i) {
        PeriodicNoise(kOctaves[i].cells, static_cast<std::uint32_t>(i + 1))
            .addTo(height, size, scale, kOctaves[i].amplitude);
    }

    // Embossed: lit from the top left, the slopes facing the light bright, the others dark.
    // A fine speckle on top keeps the flat parts from looking smooth.
    const auto heightAt = [&](int x, int y) {
        x = (x % size + size) % size;
        y = (y % size + size) % size;
        return height[static_cast<std::size_t>(y) * size + x];
    };
    std::vector<double> shade(height.size());
    double sum = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double slope = heightAt(x - scale, y - scale) - heightAt(x + scale, y + scale);
            const auto speckle = unit(hash(static_cast<std::uint32_t>(x / scale),
                                           static_cast<std::uint32_t>(y / scale), 99));
            const double value = slope * 6.0 + (speckle - 0.5) * 0.35;
            shade[static_cast<std::size_t>(y) * size + x] = value;
            sum += value;
        }
    }
    const double mean = sum / static_cast<double>(shade.size());
    double square = 0;
    for (double& value : shade) {
        value -= mean;
        square += value * value;
    }
    const double spread = std::sqrt(square / static_cast<double>(shade.size()));
    double gain = spread > 0 ? kPixelSpread / spread : 0;

    // Every block average within its bounds: the whole relief is flattened just enough.
    const int block = kBlock * scale;
    for (int by = 0; by < size; by += block) {
        for (int bx = 0; bx < size; bx += block) {
            double blockSum = 0;
            for (int y = by; y < by + block; ++y) {
                for (int x = bx; x < bx + block; ++x) {
                    blockSum += shade[static_cast<std::size_t>(y) * size + x];
                }
            }
            const double blockMean = blockSum / (block * block);
            if (blockMean * gain > kBlockHigh) {
                gain = kBlockHigh / blockMean;
            } else if (blockMean * gain < kBlockLow) {
                gain = kBlockLow / blockMean;
            }
        }
    }

    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const double level = kAverage + gain * shade[static_cast<std::size_t>(y) * size + x];
            const int grey = std::clamp(static_cast<int>(std::lround(level)), 0, 255);
            line[x] = qRgb(grey, grey, grey);
        }
    }
    return image;
}

QImage storedBodyTexture()
{
    ensureSkinResources();
    QFile stored(QStringLiteral(":/skin/body_texture.grey"));
    constexpr qint64 kBytes = qint64{kTextureSize} * kTextureSize;
    if (!stored.open(QIODevice::ReadOnly) || stored.size() != kBytes) {
        return {};
    }
    // The resource is not compressed, so its bytes are mapped, not copied.
    const uchar* grey = stored.map(0, stored.size());
    if (grey == nullptr) {
        return {};
    }
    return QImage(grey, kTextureSize, kTextureSize, kTextureSize, QImage::Format_Grayscale8)
        .convertToFormat(QImage::Format_RGB32);
}

const QPixmap& bodyTexture(qreal devicePixelRatio)
{
    // One tile per whole scale: generating it costs a few milliseconds, drawing it nothing.
    // The common one, at scale 1, was generated when it was stored, off every start-up.
    static std::map<int, QPixmap> tiles;
    const int scale = std::max(1, static_cast<int>(std::ceil(devicePixelRatio - 0.01)));
    auto found = tiles.find(scale);
    if (found == tiles.end()) {
        QImage image = scale == 1 ? storedBodyTexture() : QImage();
        if (image.isNull()) {
            image = makeBodyTexture(scale);
        }
        QPixmap tile = QPixmap::fromImage(image);
        tile.setDevicePixelRatio(scale);
        found = tiles.emplace(scale, std::move(tile)).first;
    }
    return found->second;
}

} // namespace tovelin::skin
