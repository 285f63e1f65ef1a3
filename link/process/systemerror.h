#pragma once

// The system's words for an errno value, as every program says them.

#include <QString>

QString systemError(int error);
