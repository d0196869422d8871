#pragma once

#include <QString>
#include <QStringList>

namespace murvello::design {

struct FontLoadReport {
    QStringList families;  // families registered, in load order
    QStringList failed;    // font files found but refused
    QStringList missing;   // font files expected but absent
};

// The folder the pinned fonts are installed in: MURVELLO_FONTS_DIR when set,
// else the folder the install script uses.
QString fontsDirectory();

// Registers the text fonts and the icon font with the application; call once at
// start, after the QGuiApplication exists. Manrope comes from the system.
FontLoadReport loadFonts(const QString& directory = QString());

}  // namespace murvello::design
