/* A client of the C interface, written in C: the same source is built natively and by clang-cl
   for the MSVC ABI. It uses only the C interface and the C runtime, so that it shows that
   nothing else is needed.

     c_client PIPE [KEY LOCATION VERSION]   against a server serving PIPE, which pushes events
                                            of the types "alpha" and "beta" without end; with
                                            KEY, reads an application's facts from the current
                                            user's registry key KEY
     c_client --missing PIPE                against no server at all

   Prints one line per check and exits 0 when all of them passed. */
#include <VelaCoreSDK/velacoresdk.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

/* Callbacks count on the listener's thread while the main thread reads, so the shared plain ints
   go through the compiler's atomic builtins. */
#define LOAD(x) __atomic_load_n(&(x), __ATOMIC_SEQ_CST)
/* Gives the value after the addition, so the first caller sees 1. */
#define ADD(x) __atomic_add_fetch(&(x), 1, __ATOMIC_SEQ_CST)

/* Changed by check() alone, which no callback calls, so it needs no atomic access. */
static int failures;

/* A failed check is counted and the run goes on, so one run shows every failure it reaches. */
static void check(int ok, const char* what) {
    printf("%s %s\n", ok ? "  ok  " : "FAIL  ", what);
    if (!ok) {
        ++failures;
    }
}

/* `message` must match the last error exactly; NULL leaves the text unchecked. The error is read
   after the call that produced `got`, so no other library call may come between the two. */
static void check_status(vela_status got, vela_status want, const char* message, const char* what) {
    int ok = got == want && (message == NULL || strcmp(vela_last_error(), message) == 0);
    check(ok, what);
    if (!ok) {
        printf("        status %d (wanted %d), message \"%s\"\n", got, want, vela_last_error());
    }
}

struct counter {
    int calls;
    int wrong_type;
    const char* type;
};

static void count_event(void* user, const char* event_type, const char* event_data) {
    struct counter* counter = (struct counter*)user;
    if (strcmp(event_type, counter->type) != 0 || event_data == NULL) {
        /* Counted before `calls`, so that a reader who sees a call counted also sees whether its
           type was wrong. */
        ADD(counter->wrong_type);
    }
    ADD(counter->calls);
}

/* Removes its own handler at its first event, and tries to destroy the proxy from there. */
struct self_remover {
    vela_proxy* proxy;
    vela_handler* handler;
    int calls;
    /* Both statuses start at -1 in check_server and are written during the first event only. They
       are plain ints: the main thread reads them after later beta events have been counted, when
       that first dispatch is over. */
    int destroy_status;
    int remove_status;
};

static void remove_self(void* user, const char* event_type, const char* event_data) {
    struct self_remover* self = (struct self_remover*)user;
    (void)event_type;
    (void)event_data;
    /* Only the first call acts. A second one would still raise `calls` to 2 and so fail the check
       that expects exactly 1. */
    if (ADD(self->calls) == 1) {
        /* Tried before the removal, while the handler is still registered. The refusal must leave
           the proxy usable, since the next line works on it. */
        self->destroy_status = vela_proxy_destroy(self->proxy);
        self->remove_status = vela_proxy_remove_handler(self->proxy, self->handler);
    }
}

/* Waits for *value to reach `want` by making requests (each a round trip to the server), so that
   the client needs nothing but the C runtime; gives up after a minute. */
static int wait_for(vela_proxy* proxy, int* value, int want) {
    /* The limit is tested between requests only, so one slow request can carry the wait past the
       minute. */
    time_t deadline = time(NULL) + 60;
    while (LOAD(*value) < want && time(NULL) < deadline) {
        char* reply = NULL;
        /* A failed request ends the wait at once, and the caller's check then fails. */
        if (vela_proxy_execute(proxy, "{\"poll\": true}", &reply) != VELA_OK) {
            return 0;
        }
        /* Each round trip hands over a new reply, which the caller has to free. */
        vela_string_free(reply);
    }
    /* Read once more, so that a value reached during the last round trip counts even when the time
       is up. */
    return LOAD(*value) >= want;
}

static void check_arguments(void) {
    vela_proxy* proxy = NULL;
    vela_proxy* requests_only = NULL;
    vela_handler* handler = NULL;
    char* reply = (char*)"untouched";
    int version[4] = {0, 0, 0, 0};
    struct counter counter = {0, 0, "alpha"};
    const char* library = vela_library_version();

    check(library != NULL && vela_version_parse(library, version) == VELA_OK && version[0] >= 0 &&
              version[3] >= 0,
          "vela_library_version gives four numbers");
    check(strcmp(vela_last_error(), "") == 0, "no message after a success");

    check_status(vela_proxy_create(NULL, 1, &proxy), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "create: null pipe name");
    check(strlen(vela_last_error()) > 0, "create: the failure has a message");
    check_status(vela_proxy_create("CClientArgs", 1, NULL), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "create: null result pointer");
    check_status(vela_proxy_register(NULL, "{}", &reply), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "register: null proxy");
    check(reply == NULL, "register: the reply is null after a failure");
    check_status(vela_proxy_execute(NULL, "{}", NULL), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "execute: null proxy and reply");
    check_status(vela_proxy_deregister(NULL, "{}"), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "deregister: null proxy");
    check_status(vela_proxy_destroy(NULL), VELA_OK, NULL, "destroy: null is accepted");
    check_status(vela_proxy_set_request_timeout(NULL, 100), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "set_request_timeout: null proxy");
    check_status(vela_proxy_set_spin(NULL, 20), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "set_spin: null proxy");

    check_status(vela_proxy_create("CClientArgs", 1, &proxy), VELA_OK, NULL, "create");
    check_status(vela_proxy_execute(proxy, "{}", &reply), VELA_ERROR_NOT_REGISTERED,
                 "BaseProxy: Pipe is not initialized", "execute before register");
    check_status(vela_proxy_add_handler(proxy, NULL, count_event, &counter, &handler),
                 VELA_ERROR_INVALID_ARGUMENT, NULL, "add_handler: null event type");
    check_status(vela_proxy_add_handler(proxy, "alpha", NULL, &counter, &handler),
                 VELA_ERROR_INVALID_ARGUMENT, NULL, "add_handler: null callback");
    check_status(vela_proxy_add_handler(proxy, "alpha", count_event, &counter, &handler), VELA_OK,
                 NULL, "add_handler");
    check_status(vela_proxy_remove_handler(proxy, handler), VELA_OK, NULL, "remove_handler");
    check_status(vela_proxy_remove_handler(proxy, handler), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "remove_handler: removed already");
    check_status(vela_proxy_remove_handler(proxy, NULL), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "remove_handler: null handler");

    check_status(vela_proxy_create("CClientArgs", 0, &requests_only), VELA_OK, NULL,
                 "create without events");
    check_status(vela_proxy_add_handler(requests_only, "alpha", count_event, &counter, &handler),
                 VELA_ERROR_NO_EVENT_CHANNEL, NULL, "add_handler: no event channel");
    check_status(vela_proxy_deregister(requests_only, "{}"), VELA_ERROR_NOT_REGISTERED,
                 "BaseProxy: Pipe is not initialized", "deregister before register");
    check_status(vela_proxy_destroy(requests_only), VELA_OK, NULL, "destroy without events");
    check_status(vela_proxy_destroy(proxy), VELA_OK, NULL, "destroy");
    check_status(vela_proxy_execute(proxy, "{}", &reply), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "execute: destroyed proxy");
    check_status(vela_proxy_destroy(proxy), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "destroy: destroyed already");
}

static void check_versions(void) {
    static const struct {
        const char* text;
        vela_status status;
        const char* message;
        int version[4];
    } cases[] = {
        {"3.1.2.0", VELA_OK, "", {3, 1, 2, 0}},
        {"7", VELA_OK, "", {7, -1, -1, -1}},
        {" 12.-3.4.5.6", VELA_OK, "", {12, -3, 4, 5}},
        {"3.x.1", VELA_ERROR_INVALID_VERSION, "invalid stoi argument", {9, 9, 9, 9}},
        {"", VELA_OK, "", {-1, -1, -1, -1}},
        {"1.99999999999",
         VELA_ERROR_VERSION_OUT_OF_RANGE,
         "stoi argument out of range",
         {9, 9, 9, 9}},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Filled anew for each case with 9, which no successful case expects, so an array left
           untouched cannot pass for a parsed one or for missing parts. */
        int version[4] = {9, 9, 9, 9};
        /* The prefix takes 15 of the 64 characters, which leaves 47 for the text besides the
           closing quote and the terminator. A longer case needs a larger buffer. */
        char what[64] = "version_parse \"";
        /* Built up by hand: the C runtime of the MSVC-ABI build (msvcrt.dll) has no snprintf. */
        strcat(strcat(what, cases[i].text), "\"");
        check_status(vela_version_parse(cases[i].text, version), cases[i].status, cases[i].message,
                     what);
        check(memcmp(version, cases[i].version, sizeof version) == 0, "  its four numbers");
    }
    check_status(vela_version_parse(NULL, NULL), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "version_parse: null");
}

static void check_missing_server(const char* pipe) {
    vela_proxy* proxy = NULL;
    char* reply = NULL;
    check_status(vela_proxy_create(pipe, 1, &proxy), VELA_OK, NULL, "create");
    /* Registration makes up to 11 attempts with a 1000 ms pause after each failed one, so this
       takes some eleven seconds unless the build replaces the pause. */
    check_status(vela_proxy_register(proxy, "{}", &reply), VELA_ERROR_SERVER_NOT_FOUND,
                 "Running instance of the server not found.", "register without a server");
    check(reply == NULL, "no reply without a server");
    check_status(vela_proxy_destroy(proxy), VELA_OK, NULL, "destroy");
}

static void check_server(const char* pipe) {
    vela_proxy* proxy = NULL;
    vela_handler* alpha = NULL;
    vela_handler* beta = NULL;
    vela_handler* removed = NULL;
    char* reply = NULL;
    struct counter alpha_count = {0, 0, "alpha"};
    struct counter beta_count = {0, 0, "beta"};
    struct counter removed_count = {0, 0, "alpha"};
    struct self_remover self = {NULL, NULL, 0, -1, -1};
    int alpha_after_removal;

    check_status(vela_proxy_create(pipe, 1, &proxy), VELA_OK, NULL, "create with events");
    self.proxy = proxy;
    check_status(vela_proxy_add_handler(proxy, "alpha", count_event, &alpha_count, &alpha), VELA_OK,
                 NULL, "add a handler of alpha");
    check_status(vela_proxy_add_handler(proxy, "beta", count_event, &beta_count, &beta), VELA_OK,
                 NULL, "add a handler of beta");
    check_status(vela_proxy_add_handler(proxy, "alpha", count_event, &removed_count, &removed),
                 VELA_OK, NULL, "add a second handler of alpha");
    check_status(vela_proxy_remove_handler(proxy, removed), VELA_OK, NULL,
                 "remove the second handler of alpha");
    check_status(vela_proxy_add_handler(proxy, "beta", remove_self, &self, &self.handler), VELA_OK,
                 NULL, "add a handler of beta that removes itself");

    check_status(vela_proxy_register(proxy, "{\"client\": \"c\"}", &reply), VELA_OK, NULL,
                 "register");
    check(reply != NULL && strlen(reply) > 0, "register: a reply");
    vela_string_free(reply);
    check_status(vela_proxy_register(proxy, "{}", &reply), VELA_ERROR_ALREADY_REGISTERED,
                 "BaseProxy: Pipe is already initialized", "register twice");
    /* A bound far above what an answer takes changes nothing. */
    check_status(vela_proxy_set_request_timeout(proxy, 30000), VELA_OK, NULL,
                 "set_request_timeout");
    /* A spin changes how long a call waits before it sleeps, never what it returns. */
    check_status(vela_proxy_set_spin(proxy, VELA_MAX_SPIN_US + 1), VELA_ERROR_INVALID_ARGUMENT,
                 "Invalid argument: a spin is at most 1000000 microseconds.", "set_spin: too long");
    check_status(vela_proxy_set_spin(proxy, 50), VELA_OK, NULL, "set_spin");
    check_status(vela_proxy_execute(proxy, "{\"ping\": 1}", &reply), VELA_OK, NULL, "execute");
    check(reply != NULL && strstr(reply, "\"ping\": 1") != NULL, "execute: the echo of the data");
    if (reply != NULL) {
        printf("        reply: %s\n", reply);
    }
    vela_string_free(reply);

    check(wait_for(proxy, &alpha_count.calls, 2) && wait_for(proxy, &beta_count.calls, 2),
          "events of both types reach their handlers");
    check_status(vela_proxy_remove_handler(proxy, alpha), VELA_OK, NULL,
                 "remove the handler of alpha");
    alpha_after_removal = LOAD(alpha_count.calls);
    check(wait_for(proxy, &beta_count.calls, LOAD(beta_count.calls) + 3),
          "beta events go on after the removal");
    check(LOAD(alpha_count.calls) == alpha_after_removal, "no alpha event after its removal");
    check(LOAD(removed_count.calls) == 0, "a handler removed before any event gets none");
    check(LOAD(alpha_count.wrong_type) == 0 && LOAD(beta_count.wrong_type) == 0,
          "each handler gets its own type only");
    check(LOAD(self.calls) == 1, "a handler that removed itself was called once");
    check(self.remove_status == VELA_OK, "removal from inside the callback");
    check(self.destroy_status == VELA_ERROR_WRONG_THREAD,
          "destroy from inside the callback is refused");

    check_status(vela_proxy_deregister(proxy, "{\"client\": \"c\"}"), VELA_OK, NULL, "deregister");
    check_status(vela_proxy_destroy(proxy), VELA_OK, NULL, "destroy");
}

/* Expects the caller to have stored `location` and `version` under `key` in the current user's
   registry beforehand. */
static void check_application(const char* key, const char* location, const char* version) {
    vela_application* application = NULL;
    char* found = NULL;
    int numbers[4] = {0, 0, 0, 0};
    int expected[4] = {0, 0, 0, 0};
    /* Neither 0 nor 1, so a call that reports success without writing its answer fails the check;
       `running` starts the same way. */
    int installed = -1;
    int running = -1;

    check_status(
        vela_application_create(4, key, "InstallLocation", "Version", "app.exe", &application),
        VELA_ERROR_INVALID_ARGUMENT, NULL, "application: a root that does not exist");
    /* The executable name is one that no process should have, which makes "not running" the
       expected answer further down, while the installation is found through the registry. */
    check_status(vela_application_create(VELA_REGISTRY_CURRENT_USER, key, "InstallLocation",
                                         "Version", "no-such-app.exe", &application),
                 VELA_OK, NULL, "application: create");
    check_status(vela_application_location(application, &found), VELA_OK, NULL,
                 "application: location");
    check(found != NULL && strcmp(found, location) == 0, "application: the registry's location");
    if (found != NULL) {
        printf("        location: %s\n", found);
    }
    vela_string_free(found);
    /* The interface gives the version as four numbers, so the text from the command line is parsed
       into the same form before they are compared. */
    vela_version_parse(version, expected);
    check_status(vela_application_version(application, numbers), VELA_OK, NULL,
                 "application: version");
    check(memcmp(numbers, expected, sizeof numbers) == 0, "application: the registry's version");
    check_status(vela_application_is_installed(application, &installed), VELA_OK, NULL,
                 "application: is_installed");
    check(installed == 1, "application: installed");
    check_status(vela_application_is_running(application, &running), VELA_OK, NULL,
                 "application: is_running");
    check(running == 0, "application: not running");
    check_status(vela_application_location(NULL, &found), VELA_ERROR_INVALID_ARGUMENT, NULL,
                 "application: null handle");
    vela_application_destroy(application);
}

int main(int argc, char** argv) {
    printf("VelaCoreSDK %s through the C interface\n", vela_library_version());
    /* These two need no server and run before the command line is looked at, so even a wrong one
       gets their results before the usage text. */
    check_arguments();
    check_versions();
    if (argc == 3 && strcmp(argv[1], "--missing") == 0) {
        check_missing_server(argv[2]);
    } else if (argc == 2 || argc == 5) {
        check_server(argv[1]);
        if (argc == 5) {
            check_application(argv[2], argv[3], argv[4]);
        }
    } else {
        printf("usage: c_client PIPE [KEY LOCATION VERSION] | c_client --missing PIPE\n");
        /* Keeps a wrong command line apart from failed checks, which exit with 1. */
        return 2;
    }
    printf("%s: %d failure(s)\n", failures == 0 ? "passed" : "FAILED", failures);
    return failures == 0 ? 0 : 1;
}
