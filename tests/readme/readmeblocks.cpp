/*
 * Turns a Markdown text into its marked sh blocks and a list of faults, and compares a block's
 * shown output with what was printed. Reading takes two passes over the same lines: the first
 * collects the fences and notes where each opens, the second walks the text between them and hands
 * the latest mark to the fence that follows. A fault does not stop the reading, so one call
 * reports them together, those of unclosed blocks first. The comparison recurses over both lists
 * of lines, using a regular expression only for a shown line that contains an ellipsis.
 */
#include "tests/readme/readmeblocks.h"

#include <QRegularExpression>
#include <QVector>

namespace {

const QString Ellipsis = QStringLiteral("…");

struct Fence
{
    int line = 0; // from 1
    // Counted from 0, unlike line. An unclosed block gets one more than the number of lines, so
    // compare it with the size before indexing.
    int end = 0; // line index after the closing fence
    QString info;
    QStringList body;
};

struct Mark
{
    bool valid = false;
    int line = 0;
    bool run = false;
    QString reason;
};

Mark readMark(const QString &text, int line, QStringList &faults)
{
    static const QRegularExpression pattern(
        QStringLiteral("^<!--\\s*readme-test:\\s*(run|skip)(?::\\s*(.*?))?\\s*-->$"));
    // Plain text and other HTML comments give an invalid mark without a fault.
    if (!text.startsWith(QLatin1String("<!--")) || !text.contains(QLatin1String("readme-test")))
        return {};
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) {
        faults << QStringLiteral("line %1: not a mark this test knows: %2").arg(line).arg(text);
        return {};
    }
    Mark mark;
    // Stays valid despite the faults below, so a skip mark without a reason still yields its
    // block.
    mark.valid = true;
    mark.line = line;
    mark.run = m.captured(1) == QLatin1String("run");
    mark.reason = m.captured(2).trimmed();
    if (mark.run && m.capturedLength(2) > 0)
        faults << QStringLiteral("line %1: a run mark takes no reason").arg(line);
    if (!mark.run && mark.reason.isEmpty())
        faults << QStringLiteral("line %1: a skip mark says why").arg(line);
    return mark;
}

bool lineMatches(const QString &shown, const QString &line)
{
    if (!shown.contains(Ellipsis))
        return shown == line;
    // The pieces between the ellipses are escaped and the whole line must match: "cell 1: …V"
    // takes "cell 1: 3.712V" but not "cell 1: 3.712mV!".
    QStringList parts = shown.split(Ellipsis);
    for (QString &part : parts)
        part = QRegularExpression::escape(part);
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(parts.join(QLatin1String(".*"))));
    return pattern.match(line).hasMatch();
}

bool matchesFrom(const QStringList &shown, int s, const QStringList &output, int o)
{
    if (s == shown.size())
        return o == output.size();
    if (shown[s] == Ellipsis) {
        // Gives the ellipsis no line at first, then one more each time. For "time,cells" and "…"
        // against three lines, o is 1 here and only skip = 3 succeeds, as both lists must be used
        // up.
        for (int skip = o; skip <= output.size(); ++skip) {
            if (matchesFrom(shown, s + 1, output, skip))
                return true;
        }
        return false;
    }
    return o < output.size() && lineMatches(shown[s], output[o])
        && matchesFrom(shown, s + 1, output, o + 1);
}

} // namespace

ReadmeBlocks readReadme(const QString &markdown)
{
    ReadmeBlocks result;
    const QStringList lines = markdown.split(QLatin1Char('\n'));

    // The fences first, so that a mark or a fence inside a block is only text.
    QList<Fence> fences;
    QVector<int> fenceAt(lines.size(), -1); // the fence that opens on a line
    for (int i = 0; i < lines.size(); ++i) {
        // An opening fence has to start in the first column; an indented one is read as ordinary
        // text.
        if (!lines[i].startsWith(QLatin1String("```")))
            continue;
        Fence fence;
        fence.line = i + 1;
        fence.info = lines[i].mid(3).trimmed();
        int j = i + 1;
        while (j < lines.size() && lines[j].trimmed() != QLatin1String("```"))
            fence.body << lines[j++];
        if (j == lines.size())
            result.faults << QStringLiteral("line %1: the block is never closed").arg(i + 1);
        fence.end = j + 1;
        fenceAt[i] = fences.size();
        fences << fence;
        i = j;
    }

    Mark pending;
    auto markUnused = [&] {
        if (pending.valid)
            result.faults << QStringLiteral("line %1: the mark is not followed by a ```sh block")
                                 .arg(pending.line);
        pending = Mark();
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString text = lines[i].trimmed();
        if (fenceAt[i] < 0) {
            if (text.isEmpty())
                continue;
            // Any nonblank line replaces the pending mark, ordinary text with an invalid one, so a
            // mark cut off from its block is reported here.
            const Mark mark = readMark(text, i + 1, result.faults);
            markUnused();
            pending = mark;
            continue;
        }
        const Fence &fence = fences[fenceAt[i]];
        if (fence.info.isEmpty()) {
            result.faults << QStringLiteral("line %1: the block does not say what it holds "
                                            "(```sh for commands, ```text for what they print)")
                                 .arg(fence.line);
        } else if (fence.info == QLatin1String("bash") || fence.info == QLatin1String("shell")
                   || fence.info == QLatin1String("console")) {
            result.faults << QStringLiteral("line %1: commands are written ```sh").arg(fence.line);
        } else if (fence.info == QLatin1String("text")) {
            for (const QString &body : fence.body) {
                if (body.startsWith(QLatin1String("$ "))) {
                    result.faults << QStringLiteral("line %1: a command inside shown output; it "
                                                    "goes in a marked ```sh block")
                                         .arg(fence.line);
                    break;
                }
            }
        }

        if (fence.info == QLatin1String("sh")) {
            if (!pending.valid) {
                result.faults << QStringLiteral("line %1: a ```sh block without a readme-test "
                                                "mark")
                                     .arg(fence.line);
            } else {
                ReadmeBlock block;
                block.line = fence.line;
                block.run = pending.run;
                block.reason = pending.reason;
                block.commands = fence.body.join(QLatin1Char('\n'));
                // Its output, when a ```text block follows with nothing but blank lines between.
                int next = fence.end;
                while (next < lines.size() && lines[next].trimmed().isEmpty())
                    ++next;
                // The text block is only looked at: the loop still reaches it and checks it for
                // prompts.
                if (block.run && next < lines.size() && fenceAt[next] >= 0
                    && fences[fenceAt[next]].info == QLatin1String("text"))
                    block.shown = fences[fenceAt[next]].body;
                result.blocks << block;
            }
            // Cleared directly, since markUnused would report the mark just used.
            pending = Mark();
        } else {
            markUnused();
        }
        // The index of the closing fence, which the loop's increment then steps past.
        i = fence.end - 1;
    }
    markUnused();
    return result;
}

bool outputMatches(const QStringList &shown, const QStringList &output)
{
    return matchesFrom(shown, 0, output, 0);
}
