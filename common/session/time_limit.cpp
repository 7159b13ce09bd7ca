#include "time_limit.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "die.h"
#include "error_text.h"
#include "reply_watch.h"

static int limit_seconds = default_time_limit;

// The operation clock in force (the run's own unless an operand's is put
// in force), and those that watch something, each checked.
static time_clock_t no_clock;
static time_clock_t *in_force = &no_clock;
static time_clock_t *watching;
// The lanes' operations, each on its own clock.
static time_watch_t *lanes;

// The servers of the run whose name has been looked up or that have
// stalled; they go when the run tears down.
struct server_t {
    char *host;
    unsigned short port;
    bool stalled;
    server_t *next;
};
static server_t *servers;

static long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// The clocks of what is watched stand still while the process is held
// where no reply can be taken (see time_limit_hold_begin): that time is no
// server's.
static long long held_total_ms;
static long long held_since_ms = -1;  // -1: not held

static long long now_ms()
{
    return (held_since_ms >= 0 ? held_since_ms : monotonic_ms()) - held_total_ms;
}

long long time_limit_now_ms()
{
    return now_ms();
}

void time_limit_hold_begin()
{
    if (held_since_ms < 0)
        held_since_ms = monotonic_ms();
}

void time_limit_hold_end()
{
    if (held_since_ms < 0)
        return;
    held_total_ms += monotonic_ms() - held_since_ms;
    held_since_ms = -1;
}

void time_limit_set(int seconds)
{
    limit_seconds = seconds;
}

int time_limit_seconds()
{
    return limit_seconds;
}

// Runs inside every poll of the library's event loop. Once the limit has
// passed, the operation is aborted at every check until it completes: one
// abort ends only the step in progress, and an operation of several steps
// (an existence test tries one command after another) starts the next.
static void check_lanes()
{
    long long now = now_ms();
    for (time_watch_t *watch = lanes; watch != nullptr; watch = watch->next) {
        if (now - watch->last_progress_ms < limit_seconds * 1000LL)
            continue;
        watch->expired = true;
        globus_ftp_client_abort(watch->handle);
    }
}

static void check_progress(void *)
{
    check_lanes();
    long long now = now_ms();
    for (time_clock_t *clock = watching; clock != nullptr; clock = clock->next) {
        if (now - clock->last_progress_ms < limit_seconds * 1000LL)
            continue;
        clock->expired = true;
        error_text_mute_library(true);
        globus_ftp_client_abort(clock->watched);
        for (int k = 0; k < clock->also_count; ++k)
            globus_ftp_client_abort(clock->also[k]);
    }
}

// CLOCK watches something (LISTED), or nothing: in the list of those
// checked, or out of it.
static void list_clock(time_clock_t *clock, bool listed)
{
    time_clock_t **at = &watching;
    while (*at != nullptr && *at != clock)
        at = &(*at)->next;
    if (listed && *at == nullptr) {
        clock->next = watching;
        watching = clock;
    } else if (!listed && *at != nullptr) {
        *at = clock->next;
    }
}

time_clock_t *time_limit_switch(time_clock_t *clock)
{
    time_clock_t *was = in_force;
    in_force = clock != nullptr ? clock : &no_clock;
    return was == &no_clock ? nullptr : was;
}

void time_limit_start()
{
    if (limit_seconds == 0)
        return;
    // A tenth of a second: the limit is kept to within that. The check runs
    // until the process ends; it acts only while an operation is watched.
    globus_reltime_t period;
    GlobusTimeReltimeSet(period, 0, 100000);
    globus_callback_handle_t check;
    globus_result_t result = globus_callback_register_periodic(&check, &period, &period,
                                                                check_progress, nullptr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't start the time limit's clock\n", result);
}

// A preliminary reply (1xx) is no progress: a server could send one after
// another for ever.
static void on_response(globus_ftp_client_plugin_t *, void *, globus_ftp_client_handle_t *handle,
                        const char *, globus_object_t *, const globus_ftp_control_response_t *response)
{
    if (response != nullptr && response->code >= 100 && response->code < 200)
        return;
    time_limit_progress();
    for (time_watch_t *watch = lanes; watch != nullptr; watch = watch->next)
        if (watch->handle == handle && !watch->expired)
            watch->last_progress_ms = now_ms();
}

void time_limit_add_to(globus_ftp_client_handleattr_t *attr)
{
    if (limit_seconds == 0)
        return;
    globus_result_t result = reply_watch_add_to(attr, "dravel-time-limit", on_response, nullptr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't add the time limit's plugin\n", result);
}

static bool is_address(const char *host)
{
    unsigned char address[sizeof(in6_addr)];
    char literal[INET6_ADDRSTRLEN + 2];
    size_t len = std::strlen(host);
    if (host[0] == '[' && len < sizeof literal && host[len - 1] == ']') {
        std::memcpy(literal, host + 1, len - 2);
        literal[len - 2] = '\0';
        host = literal;
    }
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// The library looks a name up inside the start call, where no check can
// run: a resolver that never answers would hold the run for good. So the
// name is looked up here first, with the limit as its bound.
static bool lookup_in_time(const char *host)
{
    // The request owns a copy of the name: one the resolver can't give up
    // outlives every record of the run.
    gaicb *request = static_cast<gaicb *>(std::calloc(1, sizeof(gaicb)));
    char *name = strdup(host);
    if (request == nullptr || name == nullptr) {
        std::free(request);
        std::free(name);
        return true;
    }
    request->ar_name = name;
    gaicb *requests[1] = {request};
    if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
        std::free(name);
        std::free(request);
        return true;
    }
    long long deadline = monotonic_ms() + limit_seconds * 1000LL;
    long long left;
    while (gai_error(request) == EAI_INPROGRESS && (left = deadline - monotonic_ms()) > 0) {
        timespec wait = {static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        gai_suspend(requests, 1, &wait);
    }
    if (gai_error(request) != EAI_INPROGRESS) {
        if (request->ar_result != nullptr)
            freeaddrinfo(request->ar_result);
        std::free(name);
        std::free(request);
        return true;
    }
    // A request that can't be cancelled still belongs to the resolver.
    if (gai_cancel(request) == EAI_CANCELED) {
        std::free(name);
        std::free(request);
    }
    return false;
}

static server_t *server_of(const globus_url_t *url)
{
    for (server_t *server = servers; server != nullptr; server = server->next)
        if (server->port == url->port && std::strcmp(server->host, url->host) == 0)
            return server;
    return nullptr;
}

static server_t *add_server(const globus_url_t *url)
{
    server_t *server = static_cast<server_t *>(xmalloc(sizeof(server_t)));
    server->host = xstrdup(url->host);
    server->port = url->port;
    server->stalled = false;
    server->next = servers;
    servers = server;
    return server;
}

bool time_limit_reachable(const globus_url_t *url)
{
    if (limit_seconds == 0 || url->host == nullptr)
        return true;
    server_t *server = server_of(url);
    if (server != nullptr)
        return !server->stalled;
    server = add_server(url);
    time_limit_hold_begin();
    if (!is_address(url->host) && !lookup_in_time(url->host))
        server->stalled = true;
    time_limit_hold_end();
    return !server->stalled;
}

void time_limit_mark_stalled(const globus_url_t *url)
{
    if (url->host == nullptr)
        return;
    server_t *server = server_of(url);
    if (server == nullptr)
        server = add_server(url);
    server->stalled = true;
}

void time_limit_watch(globus_ftp_client_handle_t *handle)
{
    if (limit_seconds == 0)
        return;
    time_clock_t *clock = in_force;
    clock->watched = handle;
    clock->expired = false;
    error_text_mute_library(false);
    clock->last_progress_ms = now_ms();
    list_clock(clock, true);
}

void time_limit_watch_also(globus_ftp_client_handle_t *handle)
{
    if (limit_seconds == 0)
        return;
    time_clock_t *clock = in_force;
    if (clock->watched == nullptr) {
        time_limit_watch(handle);
        return;
    }
    if (clock->also_count == clock->also_capacity) {
        clock->also_capacity = clock->also_capacity * 2 + 8;
        clock->also = static_cast<globus_ftp_client_handle_t **>(
            xrealloc(clock->also, sizeof *clock->also * static_cast<size_t>(clock->also_capacity)));
    }
    clock->also[clock->also_count++] = handle;
}

void time_limit_unwatch_one(globus_ftp_client_handle_t *handle)
{
    time_clock_t *clock = in_force;
    if (clock->watched == handle) {
        clock->watched = clock->also_count > 0 ? clock->also[--clock->also_count] : nullptr;
        if (clock->watched == nullptr)
            list_clock(clock, false);
        return;
    }
    for (int k = 0; k < clock->also_count; ++k)
        if (clock->also[k] == handle) {
            clock->also[k] = clock->also[--clock->also_count];
            return;
        }
}

void time_limit_count_since(long long ms)
{
    time_clock_t *clock = in_force;
    if (clock->watched != nullptr && !clock->expired && ms < clock->last_progress_ms)
        clock->last_progress_ms = ms;
}

void time_limit_watch_lane(time_watch_t *watch, globus_ftp_client_handle_t *handle)
{
    watch->handle = handle;
    watch->last_progress_ms = now_ms();
    watch->expired = false;
    if (limit_seconds == 0)
        return;
    watch->next = lanes;
    lanes = watch;
}

void time_limit_unwatch_lane(time_watch_t *watch)
{
    for (time_watch_t **at = &lanes; *at != nullptr; at = &(*at)->next)
        if (*at == watch) {
            *at = watch->next;
            return;
        }
}

void time_limit_progress()
{
    time_clock_t *clock = in_force;
    if (clock->watched != nullptr && !clock->expired)
        clock->last_progress_ms = now_ms();
}

bool time_limit_expired()
{
    return in_force->expired;
}

void time_limit_unwatch()
{
    time_clock_t *clock = in_force;
    clock->watched = nullptr;
    clock->also_count = 0;
    clock->expired = false;
    list_clock(clock, false);
    error_text_mute_library(false);
}

void time_limit_clock_free(time_clock_t *clock)
{
    list_clock(clock, false);
    std::free(clock->also);
    *clock = time_clock_t{};
}

void time_limit_tear_down()
{
    time_limit_clock_free(&no_clock);
    while (servers != nullptr) {
        server_t *next = servers->next;
        std::free(servers->host);
        std::free(servers);
        servers = next;
    }
}
