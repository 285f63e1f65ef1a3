#include "harness/frames.h"
#include "tests/cli/clitest.h"
