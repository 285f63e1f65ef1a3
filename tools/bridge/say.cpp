/*
 * Puts the program's name before each line, in the local 8-bit encoding.
 */
#include "tools/bridge/say.h"

#include <cstdio>

namespace Bridge {

void say(const QString &text)
{
    std::fprintf(stderr, "tessamo-bridge: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace Bridge
