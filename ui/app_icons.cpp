#include "ui/app_icons.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>

// The pictures live in a static library, so their resource block is pulled in by hand; the
// macro declares a global function, so this helper stays outside any namespace.
static void ensureIconResources()
{
    static const bool kLoaded = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)kLoaded;
}

namespace {

QPixmap pixmapFromResource(const char* name)
{
    ensureIconResources();
    // Named as PNG and read by the toolkit's own reader: a QIcon made from the file name
    // would first load every image format plugin to ask whether it reads PNG better.
    QImageReader reader(QStringLiteral(":/icons/") + QString::fromLatin1(name), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon iconFromResource(const char* name)
{
    QIcon icon;
    icon.addPixmap(pixmapFromResource(name));
    return icon;
}

} // namespace

namespace tovelin {

QIcon trayIconImage()
{
    return iconFromResource("tovelin-48.png");
}

QIcon windowIconImage()
{
    return iconFromResource("tovelin-128.png");
}

QIcon programIconImage()
{
    return iconFromResource("tovelin-256.png");
}

QIcon titleIconImage()
{
    QIcon icon;
    icon.addPixmap(pixmapFromResource("tovelin-16.png"));
    icon.addPixmap(pixmapFromResource("tovelin-32.png"));
    return icon;
}

} // namespace tovelin
