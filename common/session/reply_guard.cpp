#include "reply_guard.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <dirent.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "delegation.h"
#include "die.h"
#include "error_text.h"
#include "reply_watch.h"
#include "trace.h"

// Reads "h1,h2,h3,h4,p1,p2" at the first digit of TEXT (LENGTH bytes), as
// a PASV reply gives the data address: six numbers from 0 to 255, commas
// between, blanks allowed around each and zeros in front, as servers write
// them and as the library's own reader takes them. False when it holds no
// such address.
static bool read_pasv(const char *text, size_t length, unsigned char address[4], int port[2])
{
    const char *at = text + 4;  // past the code
    const char *end = text + length;
    while (at < end && (*at < '0' || *at > '9'))
        ++at;
    int numbers[6];
    for (int k = 0; k < 6; ++k) {
        while (at < end && (*at == ' ' || *at == '\t'))
            ++at;
        int value = 0, digits = 0;
        while (at < end && *at >= '0' && *at <= '9') {
            if (value <= 255)
                value = value * 10 + (*at - '0');
            ++at;
            ++digits;
        }
        while (at < end && (*at == ' ' || *at == '\t'))
            ++at;
        if (digits == 0 || value > 255 || (k < 5 && (at >= end || *at++ != ',')))
            return false;
        numbers[k] = value;
    }
    for (int k = 0; k < 4; ++k)
        address[k] = static_cast<unsigned char>(numbers[k]);
    port[0] = numbers[4];
    port[1] = numbers[5];
    return true;
}

// The IPv4 address of the server that URL names, into PEER: ADDRESS when
// it is one of the server's, else its first. False for a server without
// one (an IPv6 literal, or a name that doesn't resolve).
static bool server_address(const char *url, const unsigned char address[4], unsigned char peer[4])
{
    globus_url_t parsed;
    if (globus_url_parse(url, &parsed) != GLOBUS_SUCCESS)
        return false;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    bool known = parsed.host != nullptr && getaddrinfo(parsed.host, nullptr, &hints, &found) == 0;
    globus_url_destroy(&parsed);
    if (!known)
        return false;
    std::memcpy(peer, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, 4);
    for (addrinfo *one = found; one != nullptr; one = one->ai_next)
        if (std::memcmp(&reinterpret_cast<sockaddr_in *>(one->ai_addr)->sin_addr, address, 4) == 0)
            std::memcpy(peer, address, 4);
    freeaddrinfo(found);
    return true;
}

// Puts TEXT in the place of the reply RESPONSE, with CODE: the library
// reads the reply after the plugins have seen it.
static void rewrite_reply(const globus_ftp_control_response_t *response, int code, const char *text)
{
    globus_ftp_control_response_t *reply = const_cast<globus_ftp_control_response_t *>(response);
    char written[96];
    std::snprintf(written, sizeof written, "%d %s\r\n", code, text);
    if (std::strlen(written) + 1 > reply->response_buffer_size)
        std::snprintf(written, sizeof written, "%d x\r\n", code);
    size_t length = std::strlen(written);
    std::memcpy(reply->response_buffer, written, length + 1);
    reply->response_length = length;
    reply->code = code;
    reply->response_class = code >= 400 ? GLOBUS_FTP_TRANSIENT_NEGATIVE_COMPLETION_REPLY
                                        : GLOBUS_FTP_POSITIVE_COMPLETION_REPLY;
}

// A PASV reply names the address the data connection goes to, and a
// server could name any machine: the data connection goes to the server
// itself, at the port the reply names, as curl does. So every such reply
// is written anew, in the one form the library can read only one way. One
// that can't be read with certainty, or can't name the server, fails the
// operation (as a 421, after which the library tries no other way to a
// data connection), and the operand says so.
static void keep_data_on_server(globus_ftp_client_handle_t *handle, const char *url,
                                const globus_ftp_control_response_t *response, reply_state_t *state)
{
    const char *text = reinterpret_cast<const char *>(response->response_buffer);
    unsigned char address[4], peer[4];
    int port[2];
    char mended[64];
    const char *refusal = nullptr;
    if (!read_pasv(text, response->response_length, address, port))
        refusal = "the server's passive reply could not be read";
    else if (!server_address(url, address, peer))
        refusal = "the server's passive reply names no address of the server's own";
    if (refusal != nullptr) {
        state->pasv_refused = true;
        char *reply = reply_text(response);
        error_state_t *was = error_text_use(state->errors);
        error_text_set_cause(refusal, reply);
        error_text_use(was);
        std::free(reply);
        rewrite_reply(response, 421, refusal);
        globus_ftp_client_plugin_abort(handle);
        return;
    }
    std::snprintf(mended, sizeof mended, "Entering Passive Mode (%d,%d,%d,%d,%d,%d)", peer[0], peer[1],
                  peer[2], peer[3], port[0], port[1]);
    rewrite_reply(response, 227, mended);
}

void reply_guard_begin(reply_state_t *state)
{
    state->last_code = 0;
    state->last_errno = -1;
    state->reply_owed = false;
    state->pasv_refused = false;
    state->delegation_refused = false;
    error_state_t *was = error_text_use(state->errors);
    error_text_clear_cause();
    error_text_use(was);
}

void reply_guard_after_failure(globus_ftp_client_handle_t *handle, const char *url, const reply_state_t *state)
{
    int last_code = state->last_code;
    // A failure the server answered for leaves the connection as it was;
    // one without a reply, or with "421 closing", may leave it dead in the
    // library's cache, where the next operations would fail at once.
    if (last_code != 0 && last_code != 421)
        return;
    globus_ftp_client_handle_flush_url_state(handle, url);
}

// Whether a TCP connection of this process to PORT has been closed by its
// peer, or holds a reply nobody asked for (a "421" before closing): the
// library's cached control connections are sockets of ours, idle between
// operations.
static bool peer_hung_up(int port)
{
    // The process's open files, from the kernel: a scan of every number up
    // to the limit would cost each operand thousands of calls.
    DIR *open_files = opendir("/proc/self/fd");
    if (open_files == nullptr)
        return false;
    bool hung_up = false;
    for (dirent *file; !hung_up && (file = readdir(open_files)) != nullptr;) {
        int fd = std::atoi(file->d_name);
        if (fd < 3 || fd == dirfd(open_files))
            continue;
        sockaddr_storage peer;
        socklen_t size = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0)
            continue;
        int peer_port = peer.ss_family == AF_INET    ? ntohs(reinterpret_cast<sockaddr_in *>(&peer)->sin_port)
                        : peer.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&peer)->sin6_port)
                                                     : -1;
        pollfd check = {fd, POLLIN | POLLRDHUP, 0};
        hung_up = peer_port == port && poll(&check, 1, 0) == 1 && check.revents != 0;
    }
    closedir(open_files);
    return hung_up;
}

void reply_guard_before(globus_ftp_client_handle_t *handle, const char *url, int port)
{
    if (peer_hung_up(port))
        globus_ftp_client_handle_flush_url_state(handle, url);
}

// A login's reply reaches the handle's plugins while the login's verdict
// is out (see delegation_verdict): it is the handle's operand's.
static void take_login_verdict(reply_state_t *state)
{
    const login_verdict_t *verdict = delegation_verdict();
    if (verdict == nullptr)
        return;
    if (verdict->trace != nullptr)
        trace_note_into(state->output, verdict->trace);
    error_state_t *was = error_text_use(state->errors);
    if (verdict->refusal != nullptr)
        error_text_set_refusal(verdict->refusal);
    if (verdict->wants_delegation) {
        state->delegation_refused = true;
        error_text_mute();
    }
    error_text_use(was);
}

static long long monotonic_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// "host:port" of URL's server into NAME of SIZE bytes; false when URL
// can't be read.
static bool server_of(const char *url, char *name, size_t size)
{
    globus_url_t parsed;
    if (url == nullptr || globus_url_parse_loose(url, &parsed) != GLOBUS_SUCCESS)
        return false;
    int written = std::snprintf(name, size, "%s:%u", parsed.host != nullptr ? parsed.host : "",
                                static_cast<unsigned>(parsed.port));
    globus_url_destroy(&parsed);
    return written > 0 && static_cast<size_t>(written) < size;
}

bool reply_offers_mlsc(const reply_state_t *state, const char *url)
{
    char server[1100];
    return server_of(url, server, sizeof server) && text_list_has(state->mlsc_servers, server);
}

bool reply_offers_mlsr(const reply_state_t *state, const char *url)
{
    char server[1100];
    return server_of(url, server, sizeof server) && text_list_has(state->mlsr_servers, server);
}

void reply_state_clear(reply_state_t *state)
{
    text_list_clear(&state->mlsc_servers);
    text_list_clear(&state->mlsr_servers);
}

static void on_command(globus_ftp_client_plugin_t *, void *specific, globus_ftp_client_handle_t *, const char *,
                       const char *)
{
    reply_state_t *state = static_cast<reply_state_t *>(specific);
    state->command_sent_us = monotonic_us();
    state->reply_owed = true;
}

static void on_reply(globus_ftp_client_plugin_t *, void *specific, globus_ftp_client_handle_t *handle,
                     const char *url, globus_object_t *, const globus_ftp_control_response_t *response)
{
    reply_state_t *state = static_cast<reply_state_t *>(specific);
    if (response == nullptr || response->response_buffer == nullptr)
        return;
    if (state->command_sent_us != 0) {
        long waited = static_cast<long>(monotonic_us() - state->command_sent_us);
        if (state->shortest_reply_us == 0 || waited < state->shortest_reply_us)
            state->shortest_reply_us = waited > 0 ? waited : 1;
        state->command_sent_us = 0;
    }
    take_login_verdict(state);
    if (response->code == 211) {
        char server[1100];
        if (memmem(response->response_buffer, response->response_length, "\n MLSC\r\n", 8) != nullptr &&
            server_of(url, server, sizeof server) && !text_list_has(state->mlsc_servers, server))
            text_list_add(&state->mlsc_servers, server);
        if (memmem(response->response_buffer, response->response_length, "\n MLSR\r\n", 8) != nullptr &&
            server_of(url, server, sizeof server) && !text_list_has(state->mlsr_servers, server))
            text_list_add(&state->mlsr_servers, server);
    }
    if (response->code == 227)
        keep_data_on_server(handle, url, response, state);
    state->last_code = response->code;
    state->reply_owed = response->code < 200;
    state->last_errno =
        reply_errno(reinterpret_cast<const char *>(response->response_buffer), response->response_length);
}

void reply_guard_add_to(globus_ftp_client_handleattr_t *attr, reply_state_t *state)
{
    globus_result_t result = reply_watch_add_to(attr, "dravel-reply-guard", on_reply, state, on_command);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't add the reply guard\n", result);
}

// Whether COMMAND has a preliminary reply (1xx) before its last: those
// that open a data connection, and MLSC, whose listing the Globus server
// sends in preliminary replies of 1,000 entries each before the last.
static bool takes_preliminary(const char *command)
{
    static const char *const data_verbs[] = {"LIST", "NLST", "MLSD", "MLSR", "RETR", "STOR", "ESTO",
                                             "ERET", "APPE", "STOU", "MLSC", nullptr};
    size_t length = std::strcspn(command, " \r\n");
    for (const char *const *verb = data_verbs; *verb != nullptr; ++verb)
        if (length == std::strlen(*verb) && strncasecmp(command, *verb, length) == 0)
            return true;
    return false;
}

// A command on its way: the library's handler of its replies, and whether
// a preliminary reply is one of them.
struct command_wait_t {
    globus_ftp_control_response_callback_t callback;
    void *callback_arg;
    bool takes_preliminary;
};

static void command_answered(void *arg, globus_ftp_control_handle_t *handle, globus_object_t *error,
                             globus_ftp_control_response_t *response)
{
    command_wait_t *wait = static_cast<command_wait_t *>(arg);
    bool preliminary = error == nullptr && response != nullptr &&
                       response->response_class == GLOBUS_FTP_POSITIVE_PRELIMINARY_REPLY;
    // The control library keeps the handler for the replies that follow.
    if (preliminary && !wait->takes_preliminary)
        return;
    command_wait_t answered = *wait;
    if (!preliminary)
        std::free(wait);
    answered.callback(answered.callback_arg, handle, error, response);
}

typedef globus_result_t (*send_command_t)(globus_ftp_control_handle_t *, const char *,
                                          globus_ftp_control_response_callback_t, void *, ...);

// The client library sends every command through this function, whose
// own definition is the control library's: this one, taking its place as
// the authenticate call of delegation.cpp does, hands each command on to
// it, and keeps from the client library a preliminary reply (1xx) to a
// command that takes none. After such a reply, the final one would find
// the client library in a state that expects nothing more: its assertion
// ends the process, or it crashes. The command's own replies still come:
// the final one answers it.
extern "C" globus_result_t globus_ftp_control_send_command(globus_ftp_control_handle_t *handle,
                                                           const char *cmdspec,
                                                           globus_ftp_control_response_callback_t callback,
                                                           void *callback_arg, ...)
{
    static send_command_t library_send = reinterpret_cast<send_command_t>(
        dlsym(RTLD_NEXT, "globus_ftp_control_send_command"));
    if (library_send == nullptr)
        return globus_error_put(GLOBUS_ERROR_NO_INFO);
    va_list args;
    va_start(args, callback_arg);
    char *command = nullptr;
    int length = vasprintf(&command, cmdspec, args);
    va_end(args);
    if (length < 0)
        xalloc_die();
    command_wait_t *wait = static_cast<command_wait_t *>(xmalloc(sizeof(command_wait_t)));
    wait->callback = callback;
    wait->callback_arg = callback_arg;
    wait->takes_preliminary = takes_preliminary(command);
    globus_result_t result = library_send(handle, "%s", command_answered, wait, command);
    std::free(command);
    if (result != GLOBUS_SUCCESS)
        std::free(wait);
    return result;
}
