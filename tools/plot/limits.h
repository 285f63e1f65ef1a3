#pragma once

// The thresholds a `config save` file holds, in the picture's units, for the limit lines.

#include <QByteArray>
#include <QString>

#include <optional>

namespace Plot {

struct Limits
{
    std::optional<double> underV;
    std::optional<double> overV;
    std::optional<double> lowC;
    std::optional<double> highC;
};

// Empty error when the text is a configuration with at least one of the thresholds.
Limits parseLimits(const QByteArray &text, QString &error);

} // namespace Plot
