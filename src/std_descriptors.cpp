#include "std_descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane {

void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free number, which is `fd`: those below it are open by now.
        // Without /dev/null there is nothing better to offer, and the process goes on as it was.
        if (::open("/dev/null", O_RDWR) < 0) return;
    }
}

}  // namespace tolvane
