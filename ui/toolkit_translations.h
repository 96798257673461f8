#pragma once

#include <QLocale>

namespace tovelin {

// Loads the toolkit's own translations (file dialog, the link box's edit menu, standard
// buttons) for the locale and installs them in the application; the program's own texts
// are not translated and stay as they are. Returns whether a translation was found.
bool installToolkitTranslations(const QLocale& locale = QLocale::system());

} // namespace tovelin
