// dravel-sum: has a GridFTP server compute the checksum of each file given,
// and writes it as sha256sum does: "<checksum>  <URL>".
#include <strings.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "error_text.h"
#include "frame.h"
#include "operand_source.h"
#include "operand_url.h"
#include "reply_watch.h"

// The library copies the checksum out of the server's reply into a buffer of
// ours, however long the reply is. A reply longer than the buffer is cut
// short before the library reads it, and the operand fails.
static const globus_size_t checksum_room = 1024;

// With -c: how much is written, and what the lists held and their checks
// found.
struct sum_check_t {
    int quiet;    // only the failures written
    int status;   // nothing written to standard output
    long listed;  // the checksum lines, each an operand
    long matched;
    long mismatched;
    long malformed;  // lines that are no checksum line, and lists that can't be read
};

// What the run asks for: the algorithm, and with --base the URL the names
// are written relative to (its text as given, without its last slashes).
struct sum_run_t {
    const char *algorithm;
    const char *base;  // null: whole URLs
    size_t base_length;
    sum_check_t *check;  // -c, else null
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

// Whether checksum A (A_LENGTH bytes) is B's, letter case aside; AS_NUMBER
// (ADLER32, a number that lists write without its leading zeros) leading
// zeros aside too.
static bool same_checksum(const char *a, size_t a_length, const char *b, size_t b_length, bool as_number)
{
    for (; as_number && a_length > 0 && *a == '0'; --a_length)
        ++a;
    for (; as_number && b_length > 0 && *b == '0'; --b_length)
        ++b;
    return a_length == b_length && strncasecmp(a, b, a_length) == 0;
}

// The checksum VALUE (LENGTH bytes) against the one NOTE lists: "<expected>
// <name as the list has it>", the name's backslashes, tabs and carriage
// returns escaped with a backslash. "<name>: OK" or "<name>: FAILED", as
// sha256sum -c writes; a mismatch ends the operand as a path answered
// missing (status 1).
static data_outcome_t check_value(const char *value, size_t length, const char *note, sum_run_t *run)
{
    sum_check_t *check = run->check;
    const char *space = std::strchr(note, ' ');
    size_t expected_length = space != nullptr ? static_cast<size_t>(space - note) : std::strlen(note);
    bool same = same_checksum(note, expected_length, value, length, strcasecmp(run->algorithm, "ADLER32") == 0);
    ++(same ? check->matched : check->mismatched);
    if (check->status || (same && check->quiet))
        return same ? DATA_OK : DATA_MISSING;
    const char *written = space != nullptr ? space + 1 : "";
    char *name = static_cast<char *>(xmalloc(std::strlen(written) + 1));
    size_t name_length = 0;
    for (const char *at = written; *at != '\0'; ++at) {
        char c = *at;
        if (c == '\\' && at[1] != '\0') {
            c = *++at;
            c = c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        name[name_length++] = c;
    }
    name[name_length] = '\0';
    // A name that is a URL is shown as every URL is, its password hidden.
    if (strncasecmp(name, "ftp://", 6) == 0 || strncasecmp(name, "gsiftp://", 9) == 0)
        output_url(name);
    else
        output_text(name, name_length, nullptr);
    std::fputs(same ? ": OK\n" : ": FAILED\n", stdout);
    std::free(name);
    data_outcome_t outcome = output_written("check", 0);
    return outcome == DATA_STOP ? DATA_STOP : same ? DATA_OK : DATA_MISSING;
}

static data_outcome_t write_checksum(client_t *client, void *arg, const char *operand, const char *note, int failed)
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
    sum_run_t *run = static_cast<sum_run_t *>(arg);
    if (run->check != nullptr)
        return check_value(checksum->value, std::strlen(checksum->value), note, run);
    return write_value(checksum->value, std::strlen(checksum->value), operand, run);
}

// The checksum of a pipelined CKSM's reply: "213 <checksum>", one line, one
// word of printable ASCII that fits the library's buffer; a reply of
// another shape is left to the library.
static bool checksum_of_reply(const char *operand, const char *note, const char *reply, void *arg, data_outcome_t *outcome)
{
    if (std::strncmp(reply, "213 ", 4) != 0)
        return false;
    const char *value = reply + 4;
    size_t length = 0;
    while (value[length] > ' ' && value[length] < 0x7f)
        ++length;
    if (length == 0 || length >= checksum_room || std::strcmp(value + length, "\r\n") != 0)
        return false;
    sum_run_t *run = static_cast<sum_run_t *>(arg);
    *outcome = run->check != nullptr ? check_value(value, length, note, run) : write_value(value, length, operand, run);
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
    for (const char *at = text; *at != '\0'; ++at)
        if (static_cast<unsigned char>(*at) < 0x20 || *at == 0x7f)
            return false;
    return strncasecmp(text, "ftp://", 6) == 0 || strncasecmp(text, "gsiftp://", 9) == 0;
}

// A line of list PATH (its LINE) that can't be checked, for WHY.
static void say_line_fault(sum_check_t *check, const char *path, long line, const char *why)
{
    std::fprintf(stderr, "error %s:%ld: %s\n", path, line, why);
    error_text_end_report();
    ++check->malformed;
}

// Whether URL parses as the run will parse it.
static bool url_parses(const char *url)
{
    char *text = url_for_library(url);
    globus_url_t parsed;
    bool parses = parse_url(text, &parsed);
    if (parses)
        globus_url_destroy(&parsed);
    std::free(text);
    return parses;
}

// The URL of the file NAME (LENGTH bytes, any of them) names in a list:
// NAME itself where it is an ftp:// or gsiftp:// URL (its control bytes
// encoded, as a line of -f couldn't hold them), else the base's entry of
// that path; null without a base. Allocated.
static char *url_of_listed(const sum_run_t *run, const char *name, size_t length)
{
    if ((length > 6 && strncasecmp(name, "ftp://", 6) == 0) || (length > 9 && strncasecmp(name, "gsiftp://", 9) == 0)) {
        char *url = static_cast<char *>(xmalloc(3 * length + 1));
        size_t out = 0;
        for (size_t k = 0; k < length; ++k) {
            unsigned char byte = static_cast<unsigned char>(name[k]);
            if (byte < 0x20 || byte == 0x7f)
                out += static_cast<size_t>(std::sprintf(url + out, "%%%02X", byte));
            else
                url[out++] = name[k];
        }
        url[out] = '\0';
        return url;
    }
    if (run->base == nullptr)
        return nullptr;
    char *base = xstrndup(run->base, run->base_length);
    char *url = url_with_name(base, name, length);
    std::free(base);
    return url;
}

// Reads one line of a list, as sha256sum -c reads it: "<checksum>  <name>"
// or "<checksum> *<name>", a line that begins with a backslash having the
// name's backslashes and line ends escaped (\\ and \n). Writes its
// operand to OUT: "<URL>\t<checksum> <name as written>", the name's
// backslashes, tabs and carriage returns escaped with a backslash.
static void take_list_line(sum_run_t *run, FILE *out, const char *path, long number, const char *line, size_t length)
{
    sum_check_t *check = run->check;
    const char *at = line;
    bool escaped = *at == '\\';
    at += escaped;
    size_t hex = std::strspn(at, "0123456789abcdefABCDEF");
    if (std::memchr(line, '\0', length) != nullptr || hex == 0 || at[hex] != ' ' ||
        (at[hex + 1] != ' ' && at[hex + 1] != '*') || at[hex + 2] == '\0') {
        say_line_fault(check, path, number, "not a checksum line (\"<checksum>  <name>\", as md5sum writes them)");
        return;
    }
    const char *written = at + hex + 2;
    size_t written_length = length - static_cast<size_t>(written - line);
    char *name = static_cast<char *>(xmalloc(written_length + 1));
    size_t name_length = 0;
    bool bad_escape = false;
    for (size_t k = 0; k < written_length; ++k) {
        char c = written[k];
        if (escaped && c == '\\') {
            char next = k + 1 < written_length ? written[++k] : '\0';
            bad_escape = bad_escape || (next != '\\' && next != 'n');
            c = next == 'n' ? '\n' : next;
        }
        name[name_length++] = c;
    }
    char *url = bad_escape ? nullptr : url_of_listed(run, name, name_length);
    std::free(name);
    const char *fault = bad_escape ? "not a checksum line: a backslash escapes only a backslash and n"
                        : url == nullptr ? "the name is no URL, and no --base is given" : url_fault(url);
    // A URL that doesn't parse is named here, by its list and line: the
    // run that reads this one's lines would name the file they go through.
    char reason[256];
    if (fault == nullptr && !url_parses(url)) {
        char *text = url_for_library(url);
        const char *why = url_parse_fault(text);
        std::snprintf(reason, sizeof reason, "the name is no URL%s%s", why != nullptr ? ": " : "",
                      why != nullptr ? why : "");
        std::free(text);
        fault = reason;
    }
    if (fault != nullptr) {
        say_line_fault(check, path, number, fault);
        std::free(url);
        return;
    }
    std::fputs(url, out);
    std::fputc('\t', out);
    std::fwrite(at, 1, hex, out);
    std::fputc(' ', out);
    if (escaped)
        std::fputs("\\\\", out);
    for (size_t k = 0; k < written_length; ++k) {
        char c = written[k];
        if (c == '\\' || c == '\t' || c == '\r')
            std::fputc('\\', out);
        std::fputc(c == '\t' ? 't' : c == '\r' ? 'r' : c, out);
    }
    std::fputc('\n', out);
    std::free(url);
    ++check->listed;
}

// Reads the lists at PATHS (COUNT of them; none: standard input, as "-"
// names it), and gives their checksum lines to the run as the lines of a
// file of -f, unlinked: each a URL, a tab and its note (see
// take_list_line). A list that can't be read is said, and counts as a
// line that can't be checked. The file is the caller's to close once the
// run is over.
static FILE *read_lists(sum_run_t *run, char *const *paths, int count)
{
    FILE *out = std::tmpfile();
    if (out == nullptr)
        fail("Error: couldn't make a temporary file: %d\n", errno);
    char *buffer = nullptr;
    size_t capacity = 0;
    const char *standard_input = "-";
    for (int k = 0; k < (count > 0 ? count : 1); ++k) {
        const char *path = count > 0 ? paths[k] : standard_input;
        bool from_stdin = std::strcmp(path, "-") == 0;
        FILE *in = from_stdin ? stdin : std::fopen(path, "r");
        if (in == nullptr) {
            std::fprintf(stderr, "Error: couldn't read %s: %s\n", path, std::strerror(errno));
            ++run->check->malformed;
            continue;
        }
        long number = 0;
        ssize_t length;
        while ((length = getline(&buffer, &capacity, in)) >= 0) {
            ++number;
            if (length > 0 && buffer[length - 1] == '\n')
                buffer[--length] = '\0';
            if (length > 0 && buffer[length - 1] == '\r')
                buffer[--length] = '\0';
            take_list_line(run, out, from_stdin ? "standard input" : path, number, buffer, static_cast<size_t>(length));
        }
        if (std::ferror(in)) {
            std::fprintf(stderr, "Error: couldn't read %s: %s\n", path, std::strerror(errno));
            ++run->check->malformed;
        }
        if (!from_stdin)
            std::fclose(in);
    }
    std::free(buffer);
    if (std::fflush(out) != 0)
        fail("Error: couldn't write a temporary file: %d\n", errno);
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fileno(out));
    operand_file_add(xstrdup(name));  // kept by the run, which opens it at its start
    return out;
}

// sha256sum's closing warnings, as counted.
static void warn_counts(const sum_check_t *check)
{
    long unsummed = check->listed - check->matched - check->mismatched;
    if (check->malformed > 0)
        std::fprintf(stderr, "dravel-sum: WARNING: %ld %s improperly formatted\n", check->malformed,
                     check->malformed == 1 ? "line is" : "lines are");
    if (unsummed > 0)
        std::fprintf(stderr, "dravel-sum: WARNING: %ld listed %s could not be summed\n", unsummed,
                     unsummed == 1 ? "file" : "files");
    if (check->mismatched > 0)
        std::fprintf(stderr, "dravel-sum: WARNING: %ld computed %s did NOT match\n", check->mismatched,
                     check->mismatched == 1 ? "checksum" : "checksums");
}

int main(int argc, char **argv)
{
    sum_run_t run = {"ADLER32", nullptr, 0, nullptr};
    sum_check_t check = {};
    int checking = 0;
    const flag_option_t flags[] = {{'c', &checking, "read checksum lines (\"<checksum>  <name>\", as md5sum and\n"
                                                    "dravel-sum write them) from each FILE (- or none: standard\n"
                                                    "input) and check each file's against the server's", "check"},
                                   {'-', &check.quiet, "with -c: write only the checks that failed", "quiet"},
                                   {'-', &check.status, "with -c: write nothing; the status tells", "status"},
                                   {}};
    const value_option_t values[] = {{'a', &run.algorithm, is_algorithm_name,
                                      "the algorithm must be one word of printable ASCII", "ALGORITHM",
                                      "the checksum's algorithm (default ADLER32; the Globus server\n"
                                      "knows ADLER32, MD5, SHA1, SHA256 and SHA512)", "algorithm"},
                                     {'-', &run.base, is_base_url, "the base must be an ftp:// or gsiftp:// URL", "URL",
                                      "write each name below URL relative to it, as md5sum -c reads\n"
                                      "names in the copy of that folder", "base"},
                                     {}};
    command_line_t line = command_line(
        "dravel-sum",
        "[-a ALGORITHM] [--base URL] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <gsiftp URL>...\n"
        "  or:  dravel-sum -c [--quiet|--status] [-a ALGORITHM] [--base URL] [-j N] [-t SECONDS] [-v] [FILE]...",
        "Writes \"<checksum>  <URL>\" for each file, the checksum computed by the server.");
    line.values = values;
    line.flags = flags;
    line.min_operands = 0;
    line.exit_status = "Exit status: 0 when every checksum was written (with -c: every one matched); 1\n"
                       "when some failed (with -c: some did NOT match, and every other matched); with\n"
                       "-c, 2 when one couldn't be told: a line that is no checksum line, a file the\n"
                       "server couldn't sum.\n";
    int first = read_command_line(&line, argc, argv);
    if (checking && operand_file_given())
        usage_error(&line, "-c reads its lists from its operands, not from -f", nullptr);
    if (!checking && (check.quiet || check.status))
        usage_error(&line, "--quiet and --status go only with -c", nullptr);
    if (!checking && first == argc && !operand_file_given())
        usage_error(&line, "missing operand", nullptr);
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
    if (!checking)
        return run_operation(&op, argv + first, argc - first);
    // Checked: 2 when one couldn't be told, as dravel-exists has it.
    exit_failure = 2;
    run.check = &check;
    op.operand_note = true;
    FILE *operands = read_lists(&run, argv + first, argc - first);
    int status = check.listed > 0 ? run_operation(&op, nullptr, 0) : exit_failure;
    std::fclose(operands);
    if (check.listed == 0 && check.malformed == 0)
        std::fputs("dravel-sum: no checksum lines found\n", stderr);
    if (!check.status)
        warn_counts(&check);
    return check.malformed > 0 ? exit_failure : status;
}
