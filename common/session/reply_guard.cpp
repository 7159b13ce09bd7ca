#include "reply_guard.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <dirent.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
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

// The control library reads a server's replies 1,000 bytes at a time, and
// after each read looks for the reply's end back from the end of all it
// has of it: a reply line of N bytes costs N² / 2,000 steps (a 1 MiB error
// line: seconds of CPU, each). Taking its place in the calls below, each
// control handle's read buffer is made a block of our own at its first
// read, and every read asks for the whole block: 64 KiB, and while a reply
// goes on, half of what it has come to, so that a long reply is read in a
// few reads and in time that follows its length. A reply that goes past
// longest_reply ends the handle's reads with an error that says so.
const globus_size_t reply_block = 64 * 1024;
const globus_size_t largest_block = 4 * 1024 * 1024;
const globus_size_t longest_reply = 16 * 1024 * 1024;

// Where the replies read so far stand: the bytes of the reply under way,
// and of its line under way, that line's first four bytes, and whether the
// reply began "<code>-" (it ends at a line "<code> ").
struct reply_frame_t {
    size_t reply_bytes;
    size_t line_bytes;
    char head[4];
    bool several_lines;
    char code[3];
};

// The line in FRAME has ended: the reply too, if it was its last.
static void line_ended(reply_frame_t *frame)
{
    bool first = frame->reply_bytes == frame->line_bytes;
    bool coded = frame->line_bytes >= 4 && std::isdigit(static_cast<unsigned char>(frame->head[0])) &&
                 std::isdigit(static_cast<unsigned char>(frame->head[1])) &&
                 std::isdigit(static_cast<unsigned char>(frame->head[2]));
    bool last;
    if (first) {
        frame->several_lines = coded && frame->head[3] == '-';
        std::memcpy(frame->code, frame->head, 3);
        last = !frame->several_lines;
    } else {
        last = coded && frame->head[3] == ' ' && std::memcmp(frame->head, frame->code, 3) == 0;
    }
    frame->line_bytes = 0;
    if (last)
        frame->reply_bytes = 0;
}

// Takes the LENGTH bytes at BYTES into FRAME; false once the reply under
// way has gone past MOST bytes.
static bool frame_take(reply_frame_t *frame, const char *bytes, size_t length, size_t most)
{
    while (length > 0) {
        const char *lf = static_cast<const char *>(std::memchr(bytes, '\n', length));
        size_t run = lf != nullptr ? static_cast<size_t>(lf - bytes) + 1 : length;
        for (size_t k = 0; frame->line_bytes + k < 4 && k < run; ++k)
            frame->head[frame->line_bytes + k] = bytes[k];
        frame->line_bytes += run;
        frame->reply_bytes += run;
        if (frame->reply_bytes > most)
            return false;
        if (lf != nullptr)
            line_ended(frame);
        bytes += run;
        length -= run;
    }
    return true;
}

// A control handle made by the library's init: its block once it has one,
// and the library's handler of the read under way.
struct reply_reader_t {
    globus_ftp_control_handle_t *handle;  // null once destroyed
    globus_byte_t *block;
    globus_size_t block_size;
    bool reading;
    bool handing_on;  // the library's handler of a read runs
    reply_frame_t frame;
    bool too_long;  // a reply went past longest_reply: nothing more is read
    globus_io_read_callback_t callback;
    void *callback_arg;
};

// The control handles there are (few: one a connection), and the array's
// room.
static reply_reader_t **readers;
static size_t reader_count;
static size_t reader_room;

static reply_reader_t *reader_of_io(const globus_io_handle_t *io)
{
    for (size_t k = 0; k < reader_count; ++k)
        if (readers[k]->handle != nullptr && &readers[k]->handle->cc_handle.io_handle == io)
            return readers[k];
    return nullptr;
}

typedef globus_result_t (*handle_call_t)(globus_ftp_control_handle_t *);

extern "C" globus_result_t globus_ftp_control_handle_init(globus_ftp_control_handle_t *handle)
{
    static handle_call_t library_init =
        reinterpret_cast<handle_call_t>(dlsym(RTLD_NEXT, "globus_ftp_control_handle_init"));
    if (library_init == nullptr)
        return globus_error_put(GLOBUS_ERROR_NO_INFO);
    globus_result_t result = library_init(handle);
    if (result != GLOBUS_SUCCESS)
        return result;
    if (reader_count == reader_room) {
        reader_room = reader_room > 0 ? 2 * reader_room : 16;
        readers = static_cast<reply_reader_t **>(xrealloc(readers, reader_room * sizeof *readers));
    }
    reply_reader_t *reader = static_cast<reply_reader_t *>(xcalloc(1, sizeof(reply_reader_t)));
    reader->handle = handle;
    readers[reader_count++] = reader;
    return result;
}

// A reader whose handle is gone goes too, once no read of it is under way.
static void reader_forget(size_t k)
{
    if (!readers[k]->reading && !readers[k]->handing_on)
        std::free(readers[k]);
    readers[k] = readers[--reader_count];
    if (reader_count == 0) {
        std::free(readers);
        readers = nullptr;
        reader_room = 0;
    }
}

extern "C" globus_result_t globus_ftp_control_handle_destroy(globus_ftp_control_handle_t *handle)
{
    static handle_call_t library_destroy =
        reinterpret_cast<handle_call_t>(dlsym(RTLD_NEXT, "globus_ftp_control_handle_destroy"));
    if (library_destroy == nullptr)
        return globus_error_put(GLOBUS_ERROR_NO_INFO);
    globus_result_t result = library_destroy(handle);
    if (result != GLOBUS_SUCCESS)
        return result;
    for (size_t k = 0; k < reader_count; ++k)
        if (readers[k]->handle == handle) {
            readers[k]->handle = nullptr;
            reader_forget(k);
            break;
        }
    return result;
}

// The handle of READER reads into a block of SIZE bytes from now on; no
// read of it is under way, and what the last one brought has been taken.
static void set_block(reply_reader_t *reader, globus_size_t size)
{
    globus_ftp_control_handle_t *handle = reader->handle;
    std::free(handle->cc_handle.read_buffer);
    reader->block = static_cast<globus_byte_t *>(xmalloc(size));
    reader->block_size = size;
    handle->cc_handle.read_buffer = reader->block;
    handle->cc_handle.read_buffer_size = size;
}

// Once a long reply has been taken, what it grew goes back: the block, and
// the room the library made for the reply, down to what it still holds (the
// start of a reply behind it).
static void give_back_room(reply_reader_t *reader)
{
    globus_ftp_control_handle_t *handle = reader->handle;
    globus_ftp_control_response_t *response = &handle->cc_handle.response;
    if (reader->frame.reply_bytes >= reply_block || response->response_length >= reply_block)
        return;
    if (!reader->reading && reader->block_size > reply_block)
        set_block(reader, reply_block);
    if (response->response_buffer != nullptr && response->response_buffer_size > reply_block) {
        response->response_buffer = static_cast<globus_byte_t *>(xrealloc(response->response_buffer, reply_block));
        response->response_buffer_size = reply_block;
    }
}

typedef globus_result_t (*connect_t)(globus_ftp_control_handle_t *, char *, unsigned short,
                                     globus_ftp_control_response_callback_t, void *);

// A handle the library connects again reads a stream of its own, from its
// first reply.
extern "C" globus_result_t globus_ftp_control_connect(globus_ftp_control_handle_t *handle, char *host,
                                                      unsigned short port,
                                                      globus_ftp_control_response_callback_t callback,
                                                      void *callback_arg)
{
    static connect_t library_connect = reinterpret_cast<connect_t>(dlsym(RTLD_NEXT, "globus_ftp_control_connect"));
    if (library_connect == nullptr)
        return globus_error_put(GLOBUS_ERROR_NO_INFO);
    for (size_t k = 0; k < reader_count; ++k)
        if (readers[k]->handle == handle) {
            readers[k]->frame = reply_frame_t{};
            readers[k]->too_long = false;
        }
    return library_connect(handle, host, port, callback, callback_arg);
}

static void reply_read(void *arg, globus_io_handle_t *io, globus_result_t result, globus_byte_t *buffer,
                       globus_size_t length)
{
    reply_reader_t *reader = static_cast<reply_reader_t *>(arg);
    reader->reading = false;
    globus_io_read_callback_t callback = reader->callback;
    void *callback_arg = reader->callback_arg;
    if (reader->handle == nullptr) {
        std::free(reader);
        callback(callback_arg, io, result, buffer, length);
        return;
    }
    if (result == GLOBUS_SUCCESS && !reader->too_long &&
        !frame_take(&reader->frame, reinterpret_cast<const char *>(buffer), length, longest_reply))
        reader->too_long = true;
    if (result == GLOBUS_SUCCESS && reader->too_long)
        result = globus_error_put(globus_error_construct_string(
            nullptr, nullptr, "the server's reply is longer than 16 MiB, more than any reply holds"));
    reader->handing_on = true;
    callback(callback_arg, io, result, buffer, length);
    reader->handing_on = false;
    // The handler may have destroyed the handle; a read it registered
    // first frees the reader when it ends.
    if (reader->handle == nullptr) {
        if (!reader->reading)
            std::free(reader);
    } else {
        give_back_room(reader);
    }
}

typedef globus_result_t (*register_read_t)(globus_io_handle_t *, globus_byte_t *, globus_size_t, globus_size_t,
                                           globus_io_read_callback_t, void *);

extern "C" globus_result_t globus_io_register_read(globus_io_handle_t *io, globus_byte_t *buffer,
                                                   globus_size_t most, globus_size_t least,
                                                   globus_io_read_callback_t callback, void *callback_arg)
{
    static register_read_t library_read =
        reinterpret_cast<register_read_t>(dlsym(RTLD_NEXT, "globus_io_register_read"));
    if (library_read == nullptr)
        return globus_error_put(GLOBUS_ERROR_NO_INFO);
    reply_reader_t *reader = reader_of_io(io);
    globus_ftp_control_handle_t *handle = reader != nullptr ? reader->handle : nullptr;
    // Only the reads of replies into the handle's own buffer, one at a time.
    if (handle == nullptr || reader->reading || buffer != handle->cc_handle.read_buffer || most > reply_block)
        return library_read(io, buffer, most, least, callback, callback_arg);
    globus_size_t size = reply_block;
    while (size < largest_block && size < reader->frame.reply_bytes / 2)
        size *= 2;
    if (size != reader->block_size)
        set_block(reader, size);
    reader->callback = callback;
    reader->callback_arg = callback_arg;
    reader->reading = true;
    globus_result_t result = library_read(io, reader->block, size, least, reply_read, reader);
    if (result != GLOBUS_SUCCESS)
        reader->reading = false;
    return result;
}
