#include "ui/window_font.h"

#include <algorithm>
#include <array>

#include <QFontDatabase>
#include <QStringList>
#include <qpa/qplatformfontdatabase.h>

namespace tovelin {

namespace {

const QString kFaceName = QStringLiteral("MS Sans Serif");

// Where the face is missing, the first of these the machine has stands in for it.
constexpr std::array kStandIns = {"DejaVu Sans", "Liberation Sans"};

bool listed(const QStringList& families, const QString& family)
{
    // A family that more than one foundry makes is listed once per foundry, the foundry
    // in brackets after the name.
    return std::any_of(families.begin(), families.end(), [&](const QString& entry) {
        return entry.compare(family, Qt::CaseInsensitive) == 0 ||
               (entry.startsWith(family, Qt::CaseInsensitive) &&
                entry.mid(family.size()).startsWith(QLatin1String(" [")));
    });
}

// Makes the stand-in answer to the face's own name in the toolkit's list of faces, once. A
// substitute would be found only after the toolkit had searched the whole font
// configuration for the missing name, and then again for the substitute's fallbacks, at
// each font's first use: on the way to the first picture.
void aliasStandIn()
{
    static const bool kAliased = [] {
        const QStringList families = QFontDatabase::families();
        if (listed(families, kFaceName)) {
            return false;
        }
        const auto standIn =
            std::find_if(kStandIns.begin(), kStandIns.end(), [&](const char* face) {
                return listed(families, QString::fromLatin1(face));
            });
        if (standIn == kStandIns.end()) {
            return false;
        }
        QPlatformFontDatabase::registerAliasToFontFamily(QString::fromLatin1(*standIn), kFaceName);
        return true;
    }();
    (void)kAliased;
}

} // namespace

QFont windowFont(int pixelHeight, bool bold)
{
    aliasStandIn();
    QFont font(kFaceName);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

} // namespace tovelin
