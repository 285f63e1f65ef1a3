#pragma once

// The frames the board answers with, as the simulated module builds them. The tool only
// decodes these, so they live with the simulator and not in the codec.

#include "link/wire/linkframe.h"

namespace LinkFrame {

// A status response for n cells: statusFrameLength(n) bytes, zero-padded ahead of the checksum.
QByteArray statusResponse(const StatusRecord &record);
QByteArray configResponse(const ParamTable::ConfigRecord &record); // 28 bytes
QByteArray writeAck(quint8 result); // 9 bytes, sub-command 05 06

} // namespace LinkFrame
