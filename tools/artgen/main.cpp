// Draws every picture of the resource bundle. Usage: artgen <resources directory>
//
// Each picture is drawn on a design grid (64 units for icons, 40 units for the style-sheet
// indicators) and scaled to its pixel size.

#include "tools/artgen/canvas.h"
#include "tools/artgen/pictures.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: artgen <resources directory>\n");
        return 2;
    }
    artgen::setOutputDirectory(QString::fromLocal8Bit(argv[1]));
    if (!artgen::loadFonts())
        return 1;

    artgen::drawMenuPictures();
    artgen::drawStatusPictures();
    artgen::drawParameterPictures();
    artgen::drawConnectionPictures();
    artgen::drawIndicators();
    return artgen::failures() ? 1 : 0;
}
