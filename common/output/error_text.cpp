#include "error_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <globus_ftp_client.h>

#include "die.h"
#include "hash_set.h"
#include "operand_url.h"
#include "redact.h"

// Plain C strings here: the tools link no C++ runtime library, which would
// cost every run its loading.

// Where the errors of the operand in progress stand; each operand worked
// on side by side has its own, put in force while its code runs.
static error_state_t first_state;
static error_state_t *state = &first_state;

error_state_t *error_text_use(error_state_t *next)
{
    error_state_t *was = state;
    state = next != nullptr ? next : &first_state;
    return was;
}

void error_text_clear_cause()
{
    std::free(state->cause_line);
    std::free(state->cause_reply);
    state->cause_line = nullptr;
    state->cause_reply = nullptr;
    state->cause_said = false;
    state->cause_refusal = false;
}

void error_text_set_cause(const char *line, const char *reply)
{
    error_text_clear_cause();
    state->cause_line = line != nullptr ? xstrdup(line) : nullptr;
    state->cause_reply = reply != nullptr ? xstrdup(reply) : nullptr;
}

static void forget_last_error()
{
    state->have_last = false;
}

// The hash of an error's top-level text and chain, either of them null.
static uint64_t error_hash(const char *top, const char *chain)
{
    uint64_t hash = hash_bytes(top != nullptr ? "t" : "-", 1);
    if (top != nullptr)
        hash = hash_bytes(top, std::strlen(top) + 1, hash);
    hash = hash_bytes(chain != nullptr ? "c" : "-", 1, hash);
    return chain != nullptr ? hash_bytes(chain, std::strlen(chain), hash) : hash;
}

// Standard error keeps a whole report until it ends, so that runs side by
// side (xargs -P) never mix their lines: each report is one write.
static char report_buffer[64 * 1024];

void error_text_start()
{
    std::setvbuf(stderr, report_buffer, _IOFBF, sizeof report_buffer);
}

void error_text_end_report()
{
    std::fflush(stderr);
}

void error_text_release(error_state_t *released)
{
    error_state_t *was = error_text_use(released);
    forget_last_error();
    error_text_clear_cause();
    *state = error_state_t{};
    error_text_use(was);
}

void error_text_mute()
{
    state->muted = true;
}

void error_text_mute_library(bool on)
{
    state->aborted = on;
}

void error_text_begin_operand(const char *named_url)
{
    state->muted = false;
    state->operand = named_url;
    state->entry = nullptr;
    forget_last_error();
    error_text_clear_cause();
}

void error_text_forget_said()
{
    forget_last_error();
    error_text_clear_cause();
}

void error_text_operand_path(const char *path)
{
    state->path = path;
}

// Writes LENGTH bytes of a server's TEXT (or the library's) to standard
// error, every password hidden but where it stands within the path that
// error lines name. A line of a reply is a few dozen bytes; of a longer
// one its start is enough to tell what it is, and a run of many operands
// holds their messages until it writes them.
static void write_reason(const char *text, size_t length)
{
    char *echo = state->entry != nullptr ? url_path_decoded(state->entry)
                 : state->path != nullptr ? xstrdup(state->path)
                                          : nullptr;
    redact_write_echoing(stderr, text, length, echo, longest_reason);
    std::free(echo);
}

void error_text_entry(const char *url)
{
    state->entry = url;
    forget_last_error();
}

// The library's top-level text alone never says why; the chain behind it
// carries the server's reply or the system's reason. Each line of the chain
// beyond TOP is printed indented, so that only the message line of a failure
// starts at the margin.
static void print_reasons(const char *chain, const char *top)
{
    if (chain == nullptr)
        return;
    size_t top_len = std::strlen(top);
    if (top_len > 0 && std::strncmp(chain, top, top_len) == 0 &&
        (chain[top_len] == '\0' || chain[top_len] == '\n'))
        chain += top_len;
    while (*chain != '\0') {
        size_t len = std::strcspn(chain, "\n");
        size_t trimmed = len;
        while (trimmed > 0 && (chain[trimmed - 1] == '\r' || chain[trimmed - 1] == ' '))
            --trimmed;
        if (trimmed > 0) {
            std::fputs("  ", stderr);
            write_reason(chain, trimmed);
            std::fputc('\n', stderr);
        }
        chain += len;
        if (*chain == '\n')
            ++chain;
    }
}

// The length of the line at TEXT, without its line end and trailing spaces.
static size_t trimmed_line_length(const char *text)
{
    size_t length = std::strcspn(text, "\r\n");
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return length;
}

// What a person reads first of the server's reply in CHAIN, or false when
// it holds no reply: the Globus server's error string ("No such file or
// directory"), else the text of the reply's first line, its code aside.
static bool reply_reason(const char *chain, const char **reason, size_t *length)
{
    if (chain == nullptr)
        return false;
    static const char error_string[] = "GridFTP-Error-String: ";
    const char *found = std::strstr(chain, error_string);
    if (found != nullptr) {
        *reason = found + std::strlen(error_string);
        *length = trimmed_line_length(*reason);
        return *length > 0;
    }
    for (const char *line = chain; *line != '\0';) {
        // "550 No such file or directory.", or for a reply of several lines
        // "550 550-its first line"
        if (line[0] >= '1' && line[0] <= '5' && std::isdigit(static_cast<unsigned char>(line[1])) &&
            std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ') {
            const char *text = line + 4;
            if (std::strncmp(text, line, 3) == 0 && (text[3] == '-' || text[3] == ' '))
                text += 4;
            *reason = text;
            *length = trimmed_line_length(text);
            return *length > 0;
        }
        line += std::strcspn(line, "\n");
        if (*line == '\n')
            ++line;
    }
    return false;
}

// The innermost reason of CHAIN, the library's chain of texts: what its last
// line says after the last ": " ("globus_xio: A system call failed:
// Connection refused"); false when CHAIN holds no line.
static bool innermost_reason(const char *chain, const char **reason, size_t *length)
{
    const char *last = nullptr;
    size_t last_length = 0;
    for (const char *line = chain; line != nullptr && *line != '\0';) {
        size_t line_length = trimmed_line_length(line);
        if (line_length > 0) {
            last = line;
            last_length = line_length;
        }
        line += std::strcspn(line, "\n");
        if (*line == '\n')
            ++line;
    }
    if (last == nullptr)
        return false;
    const char *after = last;
    for (const char *at = last; at + 1 < last + last_length; ++at)
        if (at[0] == ':' && at[1] == ' ')
            after = at + 2;
    *reason = after;
    *length = last_length - static_cast<size_t>(after - last);
    return *length > 0;
}

// The hint of the run's tool (see error_text_hint): set once, before the run.
static error_hint_t tool_hint;

void error_text_hint(error_hint_t hint)
{
    tool_hint = hint;
}

// What the message line of the library's error TOP, with CHAIN behind it,
// and said as LINE, gains at its end: the innermost reason of a connection
// that couldn't be made, a hint where the fix is known.
static void print_line_end(const char *top, const char *chain, const char *line, size_t line_length,
                           bool server_reply)
{
    const char *reason;
    size_t reason_length;
    if (!server_reply && top != nullptr && std::strstr(top, "Unable to connect to ") != nullptr &&
        innermost_reason(chain, &reason, &reason_length) && std::strncmp(reason, top, reason_length) != 0) {
        std::fputs(": ", stderr);
        write_reason(reason, reason_length);
    }
    // The handshake failed on our side, checking the server's certificate.
    if (!server_reply && top != nullptr && std::strstr(top, "gss_init_sec_context failed") != nullptr &&
        chain != nullptr &&
        (std::strstr(chain, "certificate verify failed") != nullptr ||
         std::strstr(chain, "Can't get the local trusted CA certificate") != nullptr)) {
        const char *folder = std::getenv("X509_CERT_DIR");
        std::fputs(" (the server's certificate couldn't be verified with the trusted CAs ", stderr);
        if (folder != nullptr)
            std::fprintf(stderr, "in X509_CERT_DIR, %s)", folder);
        else
            std::fputs("that X509_CERT_DIR names, /etc/grid-security/certificates by default)", stderr);
    }
    const char *hint = tool_hint != nullptr ? tool_hint(line, line_length, chain) : nullptr;
    if (hint != nullptr) {
        std::fputc(' ', stderr);
        std::fputs(hint, stderr);
    }
}

static void print_error_start()
{
    std::fputs("error ", stderr);
    if (state->operand != nullptr) {
        print_url(stderr, state->operand, 1);
        std::fputs(": ", stderr);
    }
    if (state->entry != nullptr) {
        print_url(stderr, state->entry, 1);
        std::fputs(": ", stderr);
    }
}

void print_error_text(const char *text)
{
    if (state->muted)
        return;
    print_error_start();
    std::fputs(text, stderr);
    print_line_end(nullptr, nullptr, text, std::strlen(text), false);
    std::fputc('\n', stderr);
    error_text_end_report();
}

void error_text_set_refusal(const char *reply)
{
    error_text_set_cause(nullptr, reply);
    state->cause_refusal = true;
}

bool error_text_has_cause()
{
    return state->cause_line != nullptr || state->cause_reply != nullptr;
}

bool error_text_login_refused()
{
    return state->cause_refusal;
}

// The cause set for the operation in progress, once.
static void print_cause()
{
    if (state->cause_said)
        return;
    state->cause_said = true;
    const char *reason = state->cause_line;
    size_t reason_length = state->cause_line != nullptr ? std::strlen(state->cause_line) : 0;
    if (reason == nullptr && !reply_reason(state->cause_reply, &reason, &reason_length)) {
        reason = "the server refused";
        reason_length = std::strlen(reason);
    }
    print_error_start();
    write_reason(reason, reason_length);
    std::fputc('\n', stderr);
    print_reasons(state->cause_reply, "");
    error_text_end_report();
}

void print_error_cause()
{
    if (!state->aborted && !state->muted && error_text_has_cause())
        print_cause();
}

static void print_error_texts(char *top, char *chain);

void print_error_object(globus_object_t *error)
{
    // What an operation aborted for want of progress reports is said once
    // the operation has completed.
    if (state->aborted || state->muted)
        return;
    if (state->cause_line != nullptr || state->cause_reply != nullptr) {
        print_cause();
        return;
    }
    print_error_texts(globus_object_printable_to_string(error), globus_error_print_friendly(error));
}

void print_reply_error(const char *reply)
{
    // The client library's error for a refused command: its own line, then
    // the reply.
    static const char library_line[] = "globus_ftp_client: the server responded with an error";
    if (state->aborted || state->muted)
        return;
    size_t size = sizeof library_line + std::strlen(reply) + 4;
    char *chain = static_cast<char *>(xmalloc(size));
    std::snprintf(chain, size, "%s\n%s\n", library_line, reply);
    print_error_texts(xstrdup(library_line), chain);
}

globus_object_t *error_of_reply(const char *reply)
{
    // The library's own line on top; the reply as its cause, as the
    // library's error prints it.
    globus_object_t *cause = globus_error_construct_string(nullptr, nullptr, "%s", reply);
    return globus_error_construct_error(GLOBUS_FTP_CLIENT_MODULE, cause, 0, __FILE__, "error_of_reply", __LINE__,
                                        "the server responded with an error");
}

// Says an error by its top-level TOP and its chain CHAIN (both taken).
static void print_error_texts(char *top, char *chain)
{
    uint64_t hash = error_hash(top, chain);
    if (state->have_last && hash == state->last_hash) {
        std::free(top);
        globus_free(chain);
        return;
    }
    state->have_last = true;
    state->last_hash = hash;
    const char *text = top != nullptr ? top : "";
    const char *reason;
    size_t reason_length;
    print_error_start();
    bool server_reply = reply_reason(chain, &reason, &reason_length);
    if (!server_reply) {
        reason = text;
        reason_length = std::strlen(text);
    }
    write_reason(reason, reason_length);
    print_line_end(text, chain, reason, reason_length, server_reply);
    std::fputc('\n', stderr);
    print_reasons(chain, text);
    error_text_end_report();
    std::free(top);
    globus_free(chain);
}

void fail_result(const char *format, globus_result_t result)
{
    std::fprintf(stderr, format, static_cast<int>(result));
    print_result_reasons(result);
    std::exit(exit_failure);
}

void print_indented_lines(const char *text)
{
    print_reasons(text, "");
}

void print_result_cause(globus_result_t result)
{
    globus_object_t *error = result != GLOBUS_SUCCESS ? globus_error_peek(result) : nullptr;
    if (error == nullptr)
        return;
    char *chain = globus_error_print_friendly(error);
    const char *reason;
    size_t length;
    if (innermost_reason(chain, &reason, &length)) {
        std::fputs(": ", stderr);
        write_reason(reason, length);
    }
    globus_free(chain);
}

void print_result_reasons(globus_result_t result)
{
    if (result == GLOBUS_SUCCESS)
        return;
    globus_object_t *error = globus_error_peek(result);
    if (error == nullptr)
        return;
    // The message line names only what failed, so every line of the chain,
    // the top-level text too, is a reason.
    char *chain = globus_error_print_friendly(error);
    print_reasons(chain, "");
    globus_free(chain);
}
