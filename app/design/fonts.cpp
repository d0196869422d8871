/*
 * Finds the font files under one root folder and registers them with Qt, collecting the outcome in
 * a report instead of stopping at a bad file. loadFonts() picks the root, asks fontFiles() for the
 * 21 expected paths and sorts each into missing, failed or registered.
 */
#include "design/fonts.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFontDatabase>

namespace murvello::design {

namespace {

#ifndef MURVELLO_FONTS_DIR
#define MURVELLO_FONTS_DIR "/opt/murvello/fonts"
#endif

// The weights refer to an array that lives only as long as the text table in fontFiles(), so a
// FontFile must not outlive that call.
struct FontFile {
    const char* package;
    const char* prefix;
    std::initializer_list<int> weights;
};

QStringList fontFiles(const QString& root) {
    const QString modules = root + QStringLiteral("/node_modules/");
    QStringList files{modules + QStringLiteral("lucide-static/font/lucide.ttf")};
    // The latin subset covers English and Portuguese. Only one subset per weight: Qt
    // picks one file per family and weight and does not merge subsets.
    const FontFile text[] = {
        {"@fontsource/space-grotesk", "space-grotesk", {300, 400, 500, 600, 700}},
        {"@fontsource/ibm-plex-mono", "ibm-plex-mono", {400, 500, 600, 700}},
        {"@fontsource/baloo-2", "baloo-2", {400, 500, 600, 700, 800}},
        {"@fontsource/nunito", "nunito", {400, 500, 600, 700, 800, 900}},
    };
    for (const FontFile& font : text) {
        for (int weight : font.weights) {
            // The first arg() fills the three names and the second the weight, which gives for
            // example node_modules/@fontsource/nunito/files/nunito-latin-400-normal.woff under the
            // root.
            files.append(QStringLiteral("%1%2/files/%3-latin-%4-normal.woff")
                             .arg(modules, QLatin1String(font.package), QLatin1String(font.prefix))
                             .arg(weight));
        }
    }
    return files;
}

}  // namespace

QString fontsDirectory() {
    const QString fromEnvironment = qEnvironmentVariable("MURVELLO_FONTS_DIR");
    // A variable that is set but empty counts as unset.
    return fromEnvironment.isEmpty() ? QStringLiteral(MURVELLO_FONTS_DIR) : fromEnvironment;
}

FontLoadReport loadFonts(const QString& directory) {
    FontLoadReport report;
    const QString root = directory.isEmpty() ? fontsDirectory() : directory;
    for (const QString& file : fontFiles(root)) {
        if (!QFile::exists(file)) {
            report.missing.append(file);
            continue;
        }
        const int id = QFontDatabase::addApplicationFont(file);
        if (id < 0) {
            report.failed.append(file);
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            // Several weight files can register the same family name, which is listed once.
            if (!report.families.contains(family)) report.families.append(family);
        }
    }
    if (!report.missing.isEmpty() || !report.failed.isEmpty()) {
        qWarning() << "fonts: missing" << report.missing.size() << "refused" << report.failed.size()
                   << "under" << root;
    }
    return report;
}

}  // namespace murvello::design
