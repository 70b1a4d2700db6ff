#include "cli/console/Console.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

std::vector<std::string> ProcessArguments(int argc, char* argv[]) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Read-only, so that writing "to stdout" fails instead of landing in a file.
            const int held = open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                close(held); // a lower slot was free too; it is filled on its own turn
            }
        }
    }
}

Terminals StandardTerminals() {
    return {isatty(0) == 1, isatty(2) == 1};
}
