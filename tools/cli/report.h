#pragma once

// tessamo-cli report: what a line learns from its station reports, per group of lines:
// yields, a Pareto of the failing checks, and the capability of each check.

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

struct ReportArgsParse
{
    ReportArgs args;
    bool help = false;
    QString error; // not empty: a usage error, exit 2
};

// The words after "report".
ReportArgsParse parseReportArguments(const QStringList &words);
QString reportUsage();

int report(Context &context, const ReportArgs &args);

} // namespace Cli
