#include "tools/cli/format.h"
