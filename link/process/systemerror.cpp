/*
 * Converts strerror()'s text from the locale's encoding to a QString.
 */
#include "link/process/systemerror.h"

#include <cstring>

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
