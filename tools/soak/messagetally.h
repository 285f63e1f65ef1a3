#pragma once

// The Qt messages of a soak run, counted: the window writes a debug line for every
// configuration answer's checksums and for every result it drops; a soak would drown in
// them. Anything else is printed the first time and counted.

#include <QMap>
#include <QString>

namespace soak {

struct MessageTally
{
    int checksumLines = 0;
    int droppedResults = 0;
    int otherDebug = 0;
    QMap<QString, int> others; // warnings and worse, by text
};

MessageTally &messages();
void installMessageTally();

} // namespace soak
