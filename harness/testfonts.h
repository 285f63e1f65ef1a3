#pragma once

// Text drawn the same on every machine: fontconfig is given a configuration of its own that
// knows only the Chinese font that setup.sh installs (fonts-wqy-microhei) and none of the
// machine's rendering rules. Set it up before the application object exists; children
// started with FONTCONFIG_FILE in their environment see the same.

#include "harness/testfiles.h"

#include <QByteArray>
#include <QTemporaryDir>

class TestFonts
{
public:
    TestFonts()
    {
        if (!m_dir.isValid())
            qFatal("TestFonts: no temporary directory");
        const QByteArray config = "<?xml version=\"1.0\"?>\n"
                                  "<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                  "<fontconfig>\n"
                                  "  <dir>/usr/share/fonts/truetype/wqy</dir>\n"
                                  "  <cachedir>"
            + m_dir.filePath("cache").toUtf8() + "</cachedir>\n</fontconfig>\n";
        m_path = QFile::encodeName(writeTestFile(m_dir, "fonts.conf", config));
        qputenv("FONTCONFIG_FILE", m_path);
    }

    QByteArray configFile() const { return m_path; }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};
