#pragma once

// tessamo-cli report: what a line learns from its station reports, per group of lines:
// yields, a Pareto of the failing checks, and the capability of each check.

#include "tools/cli/options.h"

#include <QStringList>

namespace Cli {

struct Context;

enum class ReportFormat { Text, Json, Csv };

struct ReportArgs
{
    QStringList files;
    ReportFormat format = ReportFormat::Text;
    QString by; // a key of the grouping table; empty: every line in one group
};

// The words after "report".
OwnParse<ReportArgs> parseReportArguments(const QStringList &words);
QString reportUsage();

int report(Context &context, const ReportArgs &args);

} // namespace Cli
