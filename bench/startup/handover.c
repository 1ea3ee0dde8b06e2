/* The floor of a second launch: the least a single-instance hand-over over a Unix socket can
 * cost, measured exactly as the client's second launch is (exec -> exit). It links libc only.
 *
 *   bench_startup_handover SOCKET          primary: answers every connection with one byte
 *   bench_startup_handover SOCKET ARGS...  second launch: sends its arguments, waits for the
 *                                          byte, exits 0
 */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int address(const char *path, struct sockaddr_un *addr) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr->sun_path) return -1;
    strcpy(addr->sun_path, path);
    return 0;
}

static void serve(int fd) {
    char buffer[4096];
    for (;;) {
        int conn = accept(fd, NULL, NULL);
        if (conn < 0) continue;
        /* The sender shuts its side down after the arguments: read up to the end. */
        while (read(conn, buffer, sizeof buffer) > 0) {
        }
        (void)!write(conn, "k", 1);
        close(conn);
    }
}

int main(int argc, char **argv) {
    struct sockaddr_un addr;
    if (argc < 2 || address(argv[1], &addr) != 0) return 2;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    if (argc == 2) {
        unlink(argv[1]);
        if (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd, 64) != 0) {
            perror("bind");
            return 1;
        }
        puts("ready");
        fflush(stdout);
        serve(fd);
    }
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) return 1;
    for (int i = 2; i < argc; ++i)
        if (write(fd, argv[i], strlen(argv[i]) + 1) < 0) return 1;
    shutdown(fd, SHUT_WR);
    char ack = 0;
    return read(fd, &ack, 1) == 1 && ack == 'k' ? 0 : 1;
}
