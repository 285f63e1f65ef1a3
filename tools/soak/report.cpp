/*
 * Turns a run's findings and memory marks into printed lines and into its pass or fail.
 * printReport() hands one list through the section functions in turn and prints it at the end,
 * while printProgress() takes a fresh sample and prints a single line. The memory sections read
 * what MemoryWatch has stored, so the baseline, the end marks and the log accounting must be taken
 * before the report, or their figures stand at zero. passed() holds the rule behind the report's
 * last line.
 */
#include "tools/soak/report.h"

#include "harness/procstats.h"

#include <QGuiApplication>

#include <algorithm>

namespace soak {

namespace {

// Units of 1024 bytes, cut toward zero: 1535 gives 1 and -1535 gives -1, so a heap that shrank
// shows as a negative growth.
QString kb(qint64 bytes)
{
    return QString::number(bytes / 1024);
}

QString cell(const Tally &t)
{
    return QString("%1/%2/%3").arg(t.sent).arg(t.shown).arg(t.dropped);
}

// The map iterates in key order, so equal counts print alike from run to run. Quotes set off keys
// that are whole texts, such as box messages; an empty map reads "none".
QString counted(const QMap<QString, int> &map, bool quoted)
{
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << (quoted ? QString("\"%1\" %2") : QString("%1 %2"))
                     .arg(it.key().trimmed())
                     .arg(it.value());
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(", ");
}

void answers(const Context &ctx, QStringList &out)
{
    const Findings &f = ctx.found;
    // A loopStartAt of 0 means that the loop never began, and the run then shows 0.0 min. A loop
    // started 90 s ago shows 1.5.
    const double minutesRun = ctx.loopStartAt > 0 ? (ctx.now() - ctx.loopStartAt) / 60000.0 : 0.0;
    out << "== tessamo-soak report";
    // A stop request is named ahead of an abort, so a run with both reads "stopped early";
    // passed() still fails it for the abort.
    out << QString("ran %1 min of a planned %2 (seed %3, platform %4)%5")
               .arg(minutesRun, 0, 'f', 1)
               .arg(ctx.options.minutes)
               .arg(ctx.options.seed)
               .arg(QGuiApplication::platformName())
               .arg(ctx.stopRequested ? ", stopped early"
                        : ctx.aborted ? ", ABORTED"
                                      : "");
    out << QString("cycles through every fault: %1").arg(f.cycles);
    out << QString("board: requests seen %1, frames answered %2")
               .arg(ctx.board.requestsSeen())
               .arg(ctx.board.answersSent());
    out << "answers by fault (sent / shown / dropped):";
    // A negative width pads on the right and a positive one on the left. The rows below and the
    // sum row use the same widths, so a change here must be made there too.
    out << QString("  %1 %2 %3 %4")
               .arg("fault", -16)
               .arg("status", 16)
               .arg("configuration", 16)
               .arg("write result", 16);
    Tally sum[3];
    for (int i = 0; i < steps().size(); ++i) {
        // The tallies are indexed by the position of the fault in steps(), so each of the three
        // needs an entry for every step.
        const Tally *row[3] = {&f.statusTally[i], &f.configTally[i], &f.ackTally[i]};
        out << QString("  %1 %2 %3 %4")
                   .arg(steps()[i].name, -16)
                   .arg(cell(*row[0]), 16)
                   .arg(cell(*row[1]), 16)
                   .arg(cell(*row[2]), 16);
        for (int k = 0; k < 3; ++k) {
            sum[k].sent += row[k]->sent;
            sum[k].shown += row[k]->shown;
            sum[k].dropped += row[k]->dropped;
        }
    }
    out << QString("  %1 %2 %3 %4")
               .arg("all", -16)
               .arg(cell(sum[0]), 16)
               .arg(cell(sum[1]), 16)
               .arg(cell(sum[2]), 16);
    out << QString("status requests %1, answers shown on the page %2 (every one checked against "
                   "its bytes)")
               .arg(f.statusRequests)
               .arg(f.statusShown);
    out << QString("answers not judged: %1 on the line when the board vanished, %2 sent with "
                   "bytes from before a loss still buffered, %3 sent while a box was open, %4 "
                   "sharing a quiet gap with another")
               .arg(f.voided)
               .arg(f.answersWithOldBytes)
               .arg(f.answersUnderBox)
               .arg(f.answersSharingGap);
    out << QString("last byte on the line to the status line: %1").arg(statsOf(f.latencies));
    out << QString("poll period: %1").arg(statsOf(f.pollPeriods));
}

void writes(const Context &ctx, QStringList &out)
{
    const Findings &f = ctx.found;
    // "Applied" counts the writes after which writeAccepted() found the board's record equal to
    // what it had typed. A write to a silent board is left out of it, since the record is then
    // expected to stay as it was.
    out << QString("parameter writes: confirmed %1, refused by the board %2, refused after "
                   "going unanswered %3, ended by a loss %4, refused by the range checks %5 (%6 "
                   "range lines), applied exactly on the board %7, skipped for want of a "
                   "configuration answer %8")
               .arg(f.writesConfirmed)
               .arg(f.writesRefusedByBoard)
               .arg(f.writesTimedOut)
               .arg(f.writesEndedByLoss)
               .arg(f.writesRefusedByWindow)
               .arg(f.rangeLines)
               .arg(f.writesApplied)
               .arg(f.writesSkipped);
    out << QString("  write pressed to the refusal of an unanswered one: %1")
               .arg(statsOf(f.refusalMs));
    out << QString("results nobody asked for: sent %1, dropped with the window's debug line and "
                   "neither log line nor box %2; the window's drop lines %3")
               .arg(f.unsolicitedSent)
               .arg(f.unsolicitedDropped)
               .arg(f.messages.droppedResults);
    out << "message boxes closed: " + counted(f.boxes, true);
}

void link(const Context &ctx, QStringList &out)
{
    const Findings &f = ctx.found;
    // A link that returns after the 3 s limit but within the further 30 s counts both as missed
    // and as a recovery, so the two can add up to more than the losses.
    out << QString("link: losses %1 (%2), recoveries %3, missed recoveries %4")
               .arg(f.losses)
               .arg(counted(f.vanishKinds, false))
               .arg(f.recoveries)
               .arg(f.missedRecoveries);
    out << QString("  loss noticed: %1").arg(statsOf(f.noticeMs));
    // Holds the returns within the limit; awaitLinkBack() records no time for a late one.
    out << QString("  board back to linked: %1").arg(statsOf(f.relinkMs));
    out << QString("  linked to first status shown: %1").arg(statsOf(f.resumeMs));
    out << QString("event loop: longest gap between observer ticks %1 ms").arg(f.longestTickGap);
}

void resources(const Context &ctx, const MemoryWatch &m, QStringList &out)
{
    // tick() looks at the descriptors about once a second and can miss the last count, so the end
    // sample is taken into the peak as well.
    out << QString("open fds (no pooled threads running): at process start %1, after warm-up "
                   "%2, at the end %3, peak %4")
               .arg(m.atStart.fds)
               .arg(m.atBaseline.fds)
               .arg(m.atEnd.fds)
               .arg(std::max(ctx.found.peakFds, m.atEnd.fds));
    out << QString("window children: timers %1 -> %2, serial ports %3 -> %4")
               .arg(m.baselineTimers)
               .arg(m.endTimers)
               .arg(m.baselinePorts)
               .arg(m.endPorts);
    // The peak is the kernel's own high-water mark, read while the report is made. It covers
    // moments between samples, and also the log copies of accountForLogs(), which are made after
    // the end sample.
    out << QString("resident memory: at process start %1 kB, after warm-up %2 kB, at the end %3 "
                   "kB, peak (VmHWM) %4 kB")
               .arg(m.atStart.rssKb)
               .arg(m.atBaseline.rssKb)
               .arg(m.atEnd.rssKb)
               .arg(procstats::statusKb("VmHWM"));
    out << QString("heap in use: after warm-up %1 kB, at the end %2 kB, growth %3 kB; without "
                   "Qt's pixmap cache %4 kB and %5 kB, growth %6 kB")
               .arg(kb(m.atBaseline.heap), kb(m.atEnd.heap), kb(m.atEnd.heap - m.atBaseline.heap),
                    kb(m.baselineSettledHeap), kb(m.endSettledHeap),
                    kb(m.endSettledHeap - m.baselineSettledHeap));
}

void growth(const Context &ctx, const MemoryWatch &m, QStringList &out)
{
    const qint64 grown = m.endSettledHeap - m.baselineSettledHeap;
    // A share of the growth without the pixmap cache: 1,500,000 bytes of 2,000,000 give 75%.
    // Without growth there is nothing to divide by and a dash is shown. The share for emptying the
    // boxes can pass 100%, as it includes lines older than the baseline.
    const auto share = [&](qint64 bytes) {
        return grown > 0 ? QString::number(100.0 * bytes / grown, 'f', 0) + "%" : QString("-");
    };
    const int before = m.atBaseline.readLines + m.atBaseline.writeLines;
    // Each arg() call fills the lowest numbers still open, the four texts taking %3 to %6
    // together, so the older line count has to come last to land in %7.
    out << QString("log boxes: %1 + %2 lines added during the run; the same lines in two fresh "
                   "boxes take %3 kB of heap (%4 of the growth without the pixmap cache); "
                   "emptying the window's boxes gives back %5 kB (%6, their %7 lines from before "
                   "included)")
               .arg(m.linesAdded[0])
               .arg(m.linesAdded[1])
               .arg(kb(m.logCopyBytes), share(m.logCopyBytes), kb(m.freedByClear),
                    share(m.freedByClear))
               .arg(before);
    // Past the first quarter of the run, the growth against what the added lines cost.
    const int totalLines = m.linesAdded[0] + m.linesAdded[1] + before;
    // Emptying the boxes frees the older lines too, so they belong in the divisor: 600,000 bytes
    // over 3,000 lines make 200 each. With no lines the cost is 0.
    const double perLine = totalLines ? double(m.freedByClear) / totalLines : 0;
    // A loop from 60 s to a deadline at 960 s has its quarter at 285 s; with samples every 30 s
    // from the start, the one at 300 s is taken.
    const qint64 quarterAt = ctx.loopStartAt + (ctx.deadlineMs - ctx.loopStartAt) / 4;
    const auto from = std::find_if(m.heapSamples.cbegin(), m.heapSamples.cend(),
                                   [&](const Sample &s) { return s.atMs >= quarterAt; });
    // A run that ended before its first quarter has no such sample and leaves this line out.
    if (from != m.heapSamples.cend()) {
        // tick() stores the heap with the pixmap cache emptied, so it can be set against the
        // settled end value.
        const qint64 heapGrowth = m.endSettledHeap - from->heap;
        const int lines
            = m.atEnd.readLines + m.atEnd.writeLines - from->readLines - from->writeLines;
        // The rest is growth that the log lines do not explain. With 512,000 bytes grown and 2,000
        // lines at 200 bytes, the line shows +500 kB, 391 kB for the lines and 109 kB for the
        // rest.
        out << QString("from %1 s to the end: heap without the pixmap cache +%2 kB, log lines +%3 "
                       "at %4 bytes each = %5 kB, the rest %6 kB")
                   .arg(from->atMs / 1000)
                   .arg(kb(heapGrowth))
                   .arg(lines)
                   .arg(perLine, 0, 'f', 0)
                   .arg(lines * perLine / 1024, 0, 'f', 0)
                   .arg((heapGrowth - lines * perLine) / 1024, 0, 'f', 0);
    }
    out << "heap without the pixmap cache (kB) / log lines, every 30 s:";
    // Eight samples to a row, about four minutes; mid() stops at the end of the list, so 20
    // samples give rows of 8, 8 and 4.
    for (int i = 0; i < m.heapSamples.size(); i += 8) {
        QStringList row;
        for (const Sample &s : m.heapSamples.mid(i, 8))
            row << QString("%1s %2/%3")
                       .arg(s.atMs / 1000)
                       .arg(kb(s.heap))
                       .arg(s.readLines + s.writeLines);
        out << "  " + row.join(", ");
    }
}

void verdict(const Context &ctx, const MemoryWatch &m, QStringList &out)
{
    const Findings &f = ctx.found;
    // Shown for the reader; passed() does not look at these lines.
    if (!f.unexpectedLines.isEmpty())
        out << "other log lines: " + counted(f.unexpectedLines, true);
    if (m.atEnd.fds != m.atBaseline.fds) {
        out << QString("open fds are not back where they were after warm-up (%1 -> %2)")
                   .arg(m.atBaseline.fds)
                   .arg(m.atEnd.fds);
        out << "  after warm-up: " + m.baselineFdTargets.join(" ");
        // Listed now, since takeEnd() keeps the count but not the targets; a descriptor opened or
        // closed since then shows here and not in the numbers above.
        out << "  at the end:    " + procstats::fdTargets().join(" ");
    }
    out << QString("errors: %1").arg(f.errorCount);
    for (const QString &e : f.errors)
        out << "  " + e;
    out << QString("result: %1").arg(passed(ctx, m) ? "PASS" : "FAIL");
}

} // namespace

// The descriptors must match exactly, so fewer than at the baseline fails as well as more. An
// early stop does not fail a run by itself. Before takeBaseline() and takeEnd() both counts are 0
// and would compare equal.
bool passed(const Context &ctx, const MemoryWatch &m)
{
    return ctx.found.errorCount == 0 && ctx.found.missedRecoveries == 0
        && m.atEnd.fds == m.atBaseline.fds && !ctx.aborted;
}

void printProgress(const Context &ctx, const MemoryWatch &memory)
{
    const Findings &f = ctx.found;
    // This heap figure includes Qt's pixmap cache, unlike the 30 s series in the report, so the
    // two are not to be compared directly.
    const Sample s = memory.sample();
    printLine(QString("[%1 s] cycles %2, answers %3, status shown %4, writes %5/%6/%7/%8, "
                      "unasked results %9, losses %10, recoveries %11, errors %12, fds %13, "
                      "rss %14 kB, heap %15 kB, log lines %16+%17")
                  .arg(ctx.now() / 1000, 5)
                  .arg(f.cycles)
                  .arg(ctx.board.answersSent())
                  .arg(f.statusShown)
                  .arg(f.writesConfirmed)
                  .arg(f.writesRefusedByBoard)
                  .arg(f.writesTimedOut)
                  .arg(f.writesRefusedByWindow)
                  .arg(f.unsolicitedSent)
                  .arg(f.losses)
                  .arg(f.recoveries)
                  .arg(f.errorCount)
                  .arg(s.fds)
                  .arg(s.rssKb)
                  .arg(s.heap / 1024)
                  .arg(s.readLines)
                  .arg(s.writeLines));
}

// Before the logs are emptied: answers, writes, link and resources; after: what the log
// boxes account for, and the verdict.
void printReport(const Context &ctx, const MemoryWatch &memory)
{
    // All sections are built before the first line is printed, so the values they read live, such
    // as the peak memory and the open descriptors, come from before the printing.
    QStringList out;
    answers(ctx, out);
    writes(ctx, out);
    link(ctx, out);
    resources(ctx, memory, out);
    growth(ctx, memory, out);
    verdict(ctx, memory, out);
    for (const QString &line : out)
        printLine(line);
}

} // namespace soak
