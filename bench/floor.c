/* A floor for the Linux measure: standard input to standard output by the plainest call
   that the kernel takes for the two: copy_file_range, splice or sendfile, a call at a time
   until one moves nothing, else 128 KiB reads and writes. A pipe at either end is enlarged
   to 1 MiB first, as tailtrim enlarges it, so that the two meet the same pipes. Exit status
   1 on a failure. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

static char buffer[128 << 10];

static int copy_by(int way) {
    for (int first = 1;; first = 0) {
        ssize_t done = way == 0 ? copy_file_range(0, NULL, 1, NULL, 1 << 30, 0)
                       : way == 1 ? splice(0, NULL, 1, NULL, 1 << 30, 0)
                                  : sendfile(1, 0, NULL, 1 << 30);
        if (done == 0) return 0;
        if (done < 0) return first ? -1 : 1;  /* refused at once: the next way is tried */
    }
}

int main(void) {
    for (int fd = 0; fd < 2; ++fd) {
        int size = fcntl(fd, F_GETPIPE_SZ);
        if (size > 0 && size < (1 << 20)) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
    for (int way = 0; way < 3; ++way) {
        int status = copy_by(way);
        if (status >= 0) return status;
    }
    for (ssize_t got; (got = read(0, buffer, sizeof buffer)) != 0;) {
        if (got < 0) return 1;
        for (ssize_t at = 0; at < got;) {
            ssize_t put = write(1, buffer + at, (size_t)(got - at));
            if (put <= 0) return 1;
            at += put;
        }
    }
    return 0;
}
