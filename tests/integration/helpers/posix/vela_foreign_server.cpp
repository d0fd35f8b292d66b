// A pipe server under another user id, for the security tests: vela_foreign_server PATH UID
//
// Run as root: binds a Unix socket at PATH while still root (so that it can sit in the root
// user's private pipe directory), then becomes UID before it listens, so that its peers see a
// server of UID. It answers each connection with one framed message and closes it.

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vela_foreign_server PATH UID\n");
        return 2;
    }
    const uid_t uid = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    unlink(argv[1]);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bind");
        return 1;
    }
    // The peer credentials of a listening socket are taken when listen() is called.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0 || getuid() != uid) {
        std::perror("setuid");
        return 1;
    }
    if (listen(fd, 16) != 0) {
        std::perror("listen");
        return 1;
    }
    const char reply[] =
        "\x07\x00\x00\x00"
        "foreign";
    for (;;) {
        const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
            close(client);
        }
    }
}
