#pragma once

// How the bridge speaks: one line on standard error, flushed at once so that a journal or
// a test sees it when it happens.

#include <QString>

namespace Bridge {

void say(const QString &text);

} // namespace Bridge
