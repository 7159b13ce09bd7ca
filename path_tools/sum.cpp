// dravel-sum: has a GridFTP server compute the checksum of each file given,
// and writes it as sha256sum does: "<checksum>  <URL>".
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "error_text.h"
#include "frame.h"
#include "reply_watch.h"

// The library copies the checksum out of the server's reply into a buffer of
// ours, however long the reply is. A reply longer than the buffer is cut
// short before the library reads it, and the operand fails.
static const globus_size_t checksum_room = 1024;

// What the run asks for: the algorithm, and with --base the URL the names
// are written relative to (its text as given, without its last slashes).
struct sum_run_t {
    const char *algorithm;
    const char *base;  // null: whole URLs
    size_t base_length;
};

// The checksum of the operand in hand, each client's own.
struct checksum_t {
    char value[checksum_room];  // ending in a zero
    bool reply_cut;
};

// Sees each reply before the library takes the checksum out of it. Only a
// 213 reply has one; other replies stay whole for the error texts.
static void bound_reply(globus_ftp_client_plugin_t *, void *specific, globus_ftp_client_handle_t *,
                        const char *, globus_object_t *, const globus_ftp_control_response_t *reply)
{
    checksum_t *checksum = static_cast<checksum_t *>(specific);
    if (reply == nullptr || reply->code != 213 || reply->response_length <= checksum_room)
        return;
    reply->response_buffer[checksum_room - 1] = '\0';
    checksum->reply_cut = true;
}

static void add_bound(globus_ftp_client_handleattr_t *attr, void *, void *tool_state)
{
    globus_result_t result = reply_watch_add_to(attr, "dravel-checksum-bound", bound_reply, tool_state);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't add the checksum's plugin\n", result);
}

static globus_result_t start_checksum(client_t *client, const char *url, monitor_t *monitor, void *arg)
{
    const char *algorithm = static_cast<const sum_run_t *>(arg)->algorithm;
    checksum_t *checksum = static_cast<checksum_t *>(client->tool_state);
    // A success reply without a checksum leaves the buffer as it is.
    checksum->value[0] = '\0';
    checksum->reply_cut = false;
    return globus_ftp_client_cksm(&client->handle, url, &client->op_attr, checksum->value, 0, -1,
                                  algorithm, callback, monitor);
}

static int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// OPERAND's path below the base, its %XX escapes decoded, into NAME (room
// for as many bytes as OPERAND has), *LENGTH bytes: the name of the local
// copy that md5sum -c checks. False for an operand not under the base.
static bool name_below_base(const sum_run_t *run, const char *operand, char *name, size_t *length)
{
    if (run->base == nullptr || std::strncmp(operand, run->base, run->base_length) != 0 ||
        operand[run->base_length] != '/' || operand[run->base_length + 1] == '\0')
        return false;
    *length = 0;
    for (const char *at = operand + run->base_length + 1; *at != '\0'; ++at) {
        if (at[0] == '%' && hex_digit(at[1]) >= 0 && hex_digit(at[2]) >= 0) {
            name[(*length)++] = static_cast<char>(16 * hex_digit(at[1]) + hex_digit(at[2]));
            at += 2;
        } else {
            name[(*length)++] = *at;
        }
    }
    return true;
}

// "<checksum>  <URL>"; with --base, "<checksum>  <name below it>", a name
// with a backslash or a line end escaped as md5sum escapes it (the line
// begins with a backslash).
static data_outcome_t write_value(const char *value, size_t length, const char *operand, const sum_run_t *run)
{
    size_t room = std::strlen(operand) + 1;
    char *name = static_cast<char *>(xmalloc(3 * room));  // the name, then it escaped
    size_t name_length;
    if (!name_below_base(run, operand, name, &name_length)) {
        output_text(value, length, nullptr);
        std::fputs("  ", stdout);
        output_url(operand);
    } else {
        bool escaped = std::memchr(name, '\\', name_length) != nullptr || std::memchr(name, '\n', name_length) != nullptr;
        char *shown = name + room;
        size_t shown_length = 0;
        for (size_t k = 0; k < name_length && escaped; ++k) {
            shown[shown_length++] = name[k] == '\\' || name[k] == '\n' ? '\\' : name[k];
            if (name[k] == '\\' || name[k] == '\n')
                shown[shown_length++] = name[k] == '\n' ? 'n' : '\\';
        }
        if (escaped)
            std::fputc('\\', stdout);
        output_text(value, length, nullptr);
        std::fputs("  ", stdout);
        output_text(escaped ? shown : name, escaped ? shown_length : name_length, nullptr);
    }
    std::fputc('\n', stdout);
    std::free(name);
    return output_written("checksum", 0);
}

static data_outcome_t write_checksum(client_t *client, void *arg, const char *operand, int failed)
{
    checksum_t *checksum = static_cast<checksum_t *>(client->tool_state);
    if (failed)
        return DATA_FAILED;
    if (checksum->reply_cut) {
        print_error_text("the server's checksum reply is too long");
        return DATA_FAILED;
    }
    if (checksum->value[0] == '\0') {
        print_error_text("the server's reply holds no checksum");
        return DATA_FAILED;
    }
    return write_value(checksum->value, std::strlen(checksum->value), operand, static_cast<const sum_run_t *>(arg));
}

// The checksum of a pipelined CKSM's reply: "213 <checksum>", one line, one
// word of printable ASCII that fits the library's buffer; a reply of
// another shape is left to the library.
static bool checksum_of_reply(const char *operand, const char *reply, void *arg, data_outcome_t *outcome)
{
    if (std::strncmp(reply, "213 ", 4) != 0)
        return false;
    const char *value = reply + 4;
    size_t length = 0;
    while (value[length] > ' ' && value[length] < 0x7f)
        ++length;
    if (length == 0 || length >= checksum_room || std::strcmp(value + length, "\r\n") != 0)
        return false;
    *outcome = write_value(value, length, operand, static_cast<const sum_run_t *>(arg));
    return true;
}

// An algorithm's name goes into the command as one word: printable, no space.
static bool is_algorithm_name(const char *name)
{
    for (const char *c = name; *c != '\0'; ++c)
        if (*c <= ' ' || *c >= 0x7f)
            return false;
    return *name != '\0';
}

// A base is an ftp:// or gsiftp:// URL, as every operand is.
static bool is_base_url(const char *text)
{
    return strncasecmp(text, "ftp://", 6) == 0 || strncasecmp(text, "gsiftp://", 9) == 0;
}

int main(int argc, char **argv)
{
    sum_run_t run = {"ADLER32", nullptr, 0};
    const value_option_t values[] = {{'a', &run.algorithm, is_algorithm_name,
                                      "the algorithm must be one word of printable ASCII", "ALGORITHM",
                                      "the checksum's algorithm (default ADLER32; the Globus server\n"
                                      "knows ADLER32, MD5, SHA1, SHA256 and SHA512)"},
                                     {'-', &run.base, is_base_url, "the base must be an ftp:// or gsiftp:// URL", "URL",
                                      "write each name below URL relative to it, as md5sum -c reads\n"
                                      "names in the copy of that folder", "base"},
                                     {}};
    command_line_t line = command_line(
        "dravel-sum", "[-a ALGORITHM] [--base URL] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <gsiftp URL>...",
        "Writes \"<checksum>  <URL>\" for each file, the checksum computed by the server.");
    line.values = values;
    int first = read_command_line(&line, argc, argv);
    if (run.base != nullptr) {
        run.base_length = std::strlen(run.base);
        while (run.base_length > 0 && run.base[run.base_length - 1] == '/')
            --run.base_length;
    }
    const char *algorithm = run.algorithm;
    operation_t op = make_operation(OPERATION_RESULT, "checksum");
    op.call.start = start_checksum;
    op.call.finish = write_checksum;
    op.call.arg = &run;
    char verb[128];  // as the library sends it
    if (static_cast<size_t>(std::snprintf(verb, sizeof verb, "CKSM %s 0 -1", algorithm)) < sizeof verb)
        op.verb = verb;
    op.reply_result = checksum_of_reply;
    op.client.add_plugin = add_bound;
    op.client.tool_state_size = sizeof(checksum_t);
    op.reads_only = true;
    return run_operation(&op, argv + first, argc - first);
}
