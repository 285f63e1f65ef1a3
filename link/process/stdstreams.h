#pragma once

// A program started with standard input, output or error closed would hand out those
// numbers to the first descriptors it opens (a port, a lock file, an event descriptor), and
// a later message to standard output would land on them. Calling this first in main()
// puts /dev/null there instead. POSIX only.

// Ends the process with exit code 127 if /dev/null cannot be opened.
void openMissingStdStreams();
