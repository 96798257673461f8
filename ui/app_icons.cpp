#include "ui/app_icons.h"

#include <QSize>
#include <QString>

// The pictures live in a static library, so their resource block is pulled in by hand; the
// macro declares a global function, so this helper stays outside any namespace.
static void ensureIconResources()
{
    static const bool loaded = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)loaded;
}

namespace {

// The picture of `size` x `size` pixels. Named with its size, the file is decoded only when
// a window system asks for it, not while the program starts.
QIcon iconFromResource(int size)
{
    ensureIconResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/tovelin-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

namespace tovelin {

QIcon trayIconImage()
{
    return iconFromResource(48);
}

QIcon windowIconImage()
{
    return iconFromResource(128);
}

QIcon programIconImage()
{
    return iconFromResource(256);
}

} // namespace tovelin
