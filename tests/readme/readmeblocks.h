#pragma once

// The README's command blocks as its test reads them. Every ```sh block is preceded by a mark:
//   <!-- readme-test: run -->            run as printed; a ```text block right after it is
//                                        what it prints ("…" stands for what changes)
//   <!-- readme-test: skip: REASON -->   left out, for the reason given
// Anything else (an unmarked block, a mark without its block, a block that does not say what
// it holds, a prompt inside shown output) is a fault of the README.

#include <QString>
#include <QStringList>

#include <optional>

struct ReadmeBlock
{
    int line = 0; // of the opening fence, from 1
    bool run = false; // else skipped
    QString reason; // why it is skipped
    QString commands;
    std::optional<QStringList> shown; // the ```text block after a run block
};

struct ReadmeBlocks
{
    QList<ReadmeBlock> blocks; // every marked ```sh block, in order
    QStringList faults; // "line N: what is wrong"
};

ReadmeBlocks readReadme(const QString &markdown);

// Whether the output is what the shown lines say: line for line, "…" inside a line standing
// for any text on that line, and a line that is only "…" for any number of lines.
bool outputMatches(const QStringList &shown, const QStringList &output);
