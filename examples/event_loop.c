/* A single-threaded client of the C interface: one poll() loop waits on standard input and on
 * the proxy's event handle, and handles whichever is ready, so that every callback of this
 * program runs on its one thread (the library's listener only reads the events into the queue).
 *   - Each line read from standard input is sent as an Execute request; its reply is printed.
 *   - The events the server pushes are printed as the loop dispatches them.
 *   - At the end of the input it deregisters and exits.
 *
 * usage: vela-event-loop [PIPE [TYPE...]]
 *   PIPE   the server's request pipe name (default VelaDemo)
 *   TYPE   the event types to print (default: status progress)
 */
#define _POSIX_C_SOURCE 200809L /* poll() and read() beside strict C99 */

#include <VelaCoreSDK/velacoresdk.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Runs on this program's thread, inside vela_proxy_dispatch_events(). */
static void print_event(void* user, const char* type, const char* data) {
    (void)user;
    printf("event    %s %s\n", type, data);
}

static int failed(const char* what, vela_status status) {
    fprintf(stderr, "%s: %s (status %d)\n", what, vela_last_error(), status);
    return 1;
}

/* Sends each whole line of `buffer` (its first `*length` bytes) as a request, and keeps what is
 * left of a line not yet ended at the start of the buffer. */
static int execute_lines(vela_proxy* proxy, char* buffer, size_t* length) {
    char* start = buffer;
    char* end;
    while ((end = memchr(start, '\n', *length - (size_t)(start - buffer))) != NULL) {
        char* reply = NULL;
        vela_status status;
        *end = '\0';
        status = vela_proxy_execute(proxy, start, &reply);
        if (status != VELA_OK) {
            return failed("execute", status);
        }
        printf("execute  %s -> %s\n", start, reply);
        vela_string_free(reply);
        start = end + 1;
    }
    *length -= (size_t)(start - buffer);
    memmove(buffer, start, *length);
    return 0;
}

int main(int argc, char** argv) {
    const char* pipe = argc > 1 ? argv[1] : "VelaDemo";
    static const char* const default_types[] = {"status", "progress"};
    const char* const* types = argc > 2 ? (const char* const*)(argv + 2) : default_types;
    const int type_count = argc > 2 ? argc - 2 : 2;
    vela_proxy_options options = VELA_PROXY_OPTIONS_INIT;
    vela_proxy* proxy = NULL;
    vela_status status;
    char* reply = NULL;
    intptr_t events = -1;
    char line[4096];
    size_t length = 0;
    int exit_status = 0;
    int i;

    setvbuf(stdout, NULL, _IOLBF, 0);
    /* Queued: the events wait for this thread's vela_proxy_dispatch_events(). */
    options.events = VELA_EVENTS_QUEUED;
    status = vela_proxy_create_ex(pipe, &options, &proxy);
    if (status != VELA_OK) {
        return failed("create", status);
    }
    for (i = 0; i < type_count; ++i) {
        vela_handler* handler = NULL;
        status = vela_proxy_add_handler(proxy, types[i], print_event, NULL, &handler);
        if (status != VELA_OK) {
            vela_proxy_destroy(proxy);
            return failed("add_handler", status);
        }
    }
    status = vela_proxy_register(proxy, "{\"client\": \"event loop\"}", &reply);
    if (status != VELA_OK) {
        vela_proxy_destroy(proxy);
        return failed("register", status);
    }
    printf("register %s\n", reply);
    vela_string_free(reply);
    vela_proxy_event_handle(proxy, &events);

    for (;;) {
        struct pollfd ready[2];
        ready[0].fd = STDIN_FILENO;
        ready[0].events = POLLIN;
        ready[1].fd = (int)events;
        ready[1].events = POLLIN;
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            perror("poll");
            exit_status = 1;
            break;
        }
        if (ready[1].revents & POLLIN) {
            /* What waits now; events that arrive meanwhile make the handle ready again. */
            status = vela_proxy_dispatch_events(proxy, 0, 0, NULL);
            if (status != VELA_OK) {
                exit_status = failed("dispatch", status);
                break;
            }
        }
        if (ready[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t got = read(STDIN_FILENO, line + length, sizeof line - 1 - length);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break; /* The end of the input. */
            }
            length += (size_t)got;
            if (execute_lines(proxy, line, &length) != 0) {
                exit_status = 1;
                break;
            }
            if (length == sizeof line - 1) {
                fprintf(stderr, "a line longer than %d bytes\n", (int)sizeof line - 1);
                exit_status = 1;
                break;
            }
        }
    }

    vela_proxy_deregister(proxy, "{\"client\": \"event loop\"}");
    printf("deregistered\n");
    /* Drops the events still queued; no callback runs after it. */
    vela_proxy_destroy(proxy);
    return exit_status;
}
