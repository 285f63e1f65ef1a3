#include "link/process/stdstreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void openMissingStdStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is taken, which is this one: the lower ones are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened == -1)
            ::_exit(127);
        if (opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}
