#pragma once

// The command line of tessamo-plot.

#include "tools/plot/figure.h"

#include <QSize>
#include <QStringList>

#include <optional>

namespace Plot {

// Exit codes.
enum Exit { ExitDone = 0, ExitFile = 1, ExitUsage = 2 };

struct Options
{
    QStringList logs;
    QString station; // a station report instead of logs
    QString output;
    Format format = Format::Png;
    std::optional<qint64> from;
    std::optional<qint64> to;
    QString limits;
    QString title;
    QSize size {1600, 1000};
    bool force = false; // replace a picture whose mode denies writing
    bool help = false;
    bool version = false;
};

QString usageText();

// Empty when the arguments (without the program's name) can be used, else what is wrong.
QString parseArguments(const QStringList &arguments, Options &options);

} // namespace Plot
