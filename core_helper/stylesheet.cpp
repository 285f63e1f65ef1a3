#include "core_helper/stylesheet.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QPalette>
#include <QStringList>
#include <QTextStream>

namespace StyleSheet {

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QFile::ReadOnly)) {
        return QString();
    }
    // The stream decodes with the locale codec, which start-up has made UTF-8 by now.
    QTextStream in(&file);
    QStringList words;
    while (!in.atEnd()) {
        QString word;
        in >> word;
        words << word;
    }
    return words.join(QLatin1Char('\n')).trimmed();
}

void load(const QString &path)
{
    const QString text = readText(path);
    if (text.isEmpty()) {
        return;
    }
    // The sheet opens with "QPalette{background:#RRGGBB;}": the colour is found by position.
    const QColor color(text.mid(20, 7));
    if (color.isValid()) {
        QApplication::setPalette(QPalette(color));
    }
    qApp->setStyleSheet(text);
}

} // namespace StyleSheet
