#pragma once

// Reads of what the user hands over, bounded: no file or stream is read past a limit, and
// no wait for its data (a FIFO without a writer, a pipe that never ends) goes past a stop.

#include "tools/cli/fdwrite.h"

#include <QByteArray>
#include <QString>

namespace Cli {

// A configuration file larger than this is no configuration.
constexpr qint64 MaxConfigBytes = 64 * 1024;

struct ReadOutcome : IoOutcome
{
    QByteArray bytes;
    bool tooLarge = false; // more than the limit; nothing past it was read
};

// At most `limit` bytes of `path` ("-": standard input). A regular file larger than the
// limit is refused before reading; a stream is read until its end or one byte past the
// limit. Opening a FIFO does not wait for a writer; waiting for its data ends on a stop.
ReadOutcome readBounded(const QString &path, qint64 limit, const StopCheck &stopped);

} // namespace Cli
