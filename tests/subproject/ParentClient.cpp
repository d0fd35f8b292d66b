// The parent project's program: parent_client PIPE-NAME.
#include "ParentSession.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: parent_client PIPE-NAME\n");
        return 2;
    }
    return RunParentSession(argv[1]);
}
