// dravel-sum: has a GridFTP server compute the checksum of each file given,
// and writes it as sha256sum does: "<checksum>  <URL>".
#include <strings.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checksum_list.h"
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
    int warn;     // each line that is no checksum line said
    int strict;   // such a line fails the run
    int ignore_missing;  // a listed file that isn't there is left out, unsaid
    long listed;  // the checksum lines, each an operand
    long matched;
    long mismatched;
    long unread;     // files the server couldn't sum
    long malformed;  // lines that are no checksum line
    long unreadable_lists;
};

// What the run asks for: the algorithm (-a; with -c, null unless given:
// each line's tells), with --base the URL the names are written relative
// to (its text as given, without its last slashes), and --tag's form.
struct sum_run_t {
    const char *algorithm;
    const char *base;  // null: whole URLs
    size_t base_length;
    int tag;
    sum_check_t *check;  // -c, else null
};

// The most bytes of an algorithm's name: it goes into the command.
const size_t longest_algorithm = 64;

// The checksum of the operand in hand, each client's own.
struct checksum_t {
    char value[checksum_room];  // ending in a zero
    bool reply_cut;
    char algorithm[longest_algorithm + 1];  // of a listed line
};

// The note of a listed line (see take_list_line): "<ALGORITHM> <checksum>
// <name as the list writes it>", the name's backslashes, tabs and carriage
// returns escaped with a backslash. Its parts, within it, and the name
// unescaped (allocated).
struct listed_t {
    const char *algorithm;
    size_t algorithm_length;
    const char *expected;
    size_t expected_length;
    char *written;
};

static listed_t read_note(const char *note)
{
    listed_t listed = {};
    listed.algorithm = note;
    listed.algorithm_length = std::strcspn(note, " ");
    const char *at = note + listed.algorithm_length + (note[listed.algorithm_length] == ' ');
    listed.expected = at;
    listed.expected_length = std::strcspn(at, " ");
    at += listed.expected_length + (at[listed.expected_length] == ' ');
    listed.written = static_cast<char *>(xmalloc(std::strlen(at) + 1));
    size_t length = 0;
    for (; *at != '\0'; ++at) {
        char c = *at;
        if (c == '\\' && at[1] != '\0') {
            c = *++at;
            c = c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        listed.written[length++] = c;
    }
    listed.written[length] = '\0';
    return listed;
}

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

static globus_result_t start_checksum(client_t *client, const char *url, const char *note, monitor_t *monitor,
                                      void *arg)
{
    const char *algorithm = static_cast<const sum_run_t *>(arg)->algorithm;
    checksum_t *checksum = static_cast<checksum_t *>(client->tool_state);
    if (note != nullptr) {
        // A listed line's own.
        size_t length = std::strcspn(note, " ");
        std::snprintf(checksum->algorithm, sizeof checksum->algorithm, "%.*s",
                      static_cast<int>(length < longest_algorithm ? length : longest_algorithm), note);
        algorithm = checksum->algorithm;
    }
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
// begins with a backslash); with --tag, "<ALGORITHM> (<name>) = <checksum>",
// as sha256sum --tag writes it.
static data_outcome_t write_value(const char *value, size_t length, const char *operand, const sum_run_t *run)
{
    size_t room = std::strlen(operand) + 1;
    char *name = static_cast<char *>(xmalloc(3 * room));  // the name, then it escaped
    size_t name_length;
    bool below = name_below_base(run, operand, name, &name_length);
    bool escaped = below && (std::memchr(name, '\\', name_length) != nullptr ||
                             std::memchr(name, '\n', name_length) != nullptr);
    char *shown = name + room;
    size_t shown_length = 0;
    for (size_t k = 0; k < name_length && escaped; ++k) {
        shown[shown_length++] = name[k] == '\\' || name[k] == '\n' ? '\\' : name[k];
        if (name[k] == '\\' || name[k] == '\n')
            shown[shown_length++] = name[k] == '\n' ? 'n' : '\\';
    }
    if (escaped)
        std::fputc('\\', stdout);
    if (run->tag) {
        std::fputs(run->algorithm, stdout);
        std::fputs(" (", stdout);
    } else {
        output_text(value, length, nullptr);
        std::fputs("  ", stdout);
    }
    if (below)
        output_text(escaped ? shown : name, escaped ? shown_length : name_length, nullptr);
    else
        output_url(operand);
    if (run->tag) {
        std::fputs(") = ", stdout);
        output_text(value, length, nullptr);
    }
    std::fputc('\n', stdout);
    std::free(name);
    return output_written("checksum", 0);
}

// The name of a listed line as the list writes it, on standard output: a
// URL as every URL is shown, its password hidden.
static void write_listed_name(const char *written)
{
    if (strncasecmp(written, "ftp://", 6) == 0 || strncasecmp(written, "gsiftp://", 9) == 0)
        output_url(written);
    else
        output_text(written, std::strlen(written), nullptr);
}

// The checksum VALUE (LENGTH bytes) against the one NOTE lists (see
// listed_t): "<name>: OK" or "<name>: FAILED", as sha256sum -c writes; a
// mismatch ends the operand as a path answered missing (status 1).
static data_outcome_t check_value(const char *value, size_t length, const char *note, sum_run_t *run)
{
    sum_check_t *check = run->check;
    listed_t listed = read_note(note);
    bool same = checksum_matches(listed.algorithm, listed.algorithm_length, listed.expected, listed.expected_length,
                                 value, length);
    ++(same ? check->matched : check->mismatched);
    data_outcome_t outcome = DATA_OK;
    if (!check->status && !(same && check->quiet)) {
        write_listed_name(listed.written);
        std::fputs(same ? ": OK\n" : ": FAILED\n", stdout);
        outcome = output_written("check", 0);
    }
    std::free(listed.written);
    return outcome == DATA_STOP ? DATA_STOP : same ? DATA_OK : DATA_MISSING;
}

// A listed file the server couldn't sum (its error said): "<name>: FAILED
// open or read", as sha256sum -c writes it.
static void check_unread(void *arg, const char *, const char *note)
{
    sum_run_t *run = static_cast<sum_run_t *>(arg);
    if (run->check == nullptr || note == nullptr)
        return;
    ++run->check->unread;
    if (run->check->status)
        return;
    listed_t listed = read_note(note);
    write_listed_name(listed.written);
    std::fputs(": FAILED open or read\n", stdout);
    output_written("check", 0);
    std::free(listed.written);
}

// What error lines name a listed file by: its name as the list writes it.
static char *listed_name(const char *note, void *)
{
    return read_note(note).written;
}

// The verb of a listed line's pipelined CKSM: its algorithm's.
static char *listed_verb(const char *note, void *)
{
    size_t length = std::strcspn(note, " ");
    if (length == 0 || length > longest_algorithm)
        return nullptr;
    char *verb = static_cast<char *>(xmalloc(length + 16));
    std::snprintf(verb, length + 16, "CKSM %.*s 0 -1", static_cast<int>(length), note);
    return verb;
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

// A line of list PATH (its LINE) that is no checksum line, for WHY: said
// with --warn, counted in sha256sum's closing warning.
static void say_line_fault(sum_check_t *check, const char *path, long line, const char *why)
{
    ++check->malformed;
    if (!check->warn)
        return;
    std::fprintf(stderr, "error %s:%ld: %s\n", path, line, why);
    error_text_end_report();
}

// A checksum line whose name names no file the run can ask for, for WHY:
// said, and checked as a file that can't be read.
static void say_name_fault(sum_check_t *check, const char *path, long line, const char *why, const char *written)
{
    std::fprintf(stderr, "error %s:%ld: %s\n", path, line, why);
    error_text_end_report();
    ++check->unread;
    if (check->status)
        return;
    write_listed_name(written);
    std::fputs(": FAILED open or read\n", stdout);
    output_written("check", 0);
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

// Reads one line of a list, as sha256sum -c reads it (see checksum_list.h),
// its algorithm -a's, or its own: its URL (allocated), and into *NOTE its
// note (allocated; see listed_t); null where it is no checksum line or
// names no file the run can ask for, which is said.
static char *take_list_line(sum_run_t *run, const char *path, long number, const char *line, size_t length,
                            char **note)
{
    sum_check_t *check = run->check;
    checksum_line_t read;
    const char *fault;
    if (!checksum_line_read(line, length, run->algorithm, &read, &fault)) {
        say_line_fault(check, path, number, fault);
        return nullptr;
    }
    bool word = read.algorithm_length > 0 && read.algorithm_length <= longest_algorithm;
    for (size_t k = 0; k < read.algorithm_length; ++k)
        word = word && read.algorithm[k] > ' ' && read.algorithm[k] < 0x7f;
    if (!word) {
        say_line_fault(check, path, number, "the algorithm must be one word of printable ASCII");
        checksum_line_free(&read);
        return nullptr;
    }
    char *url = url_of_listed(run, read.name, read.name_length);
    fault = url == nullptr ? "the name is no URL, and no --base is given" : url_fault(url);
    // A URL that doesn't parse is named here, by its list and line.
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
        say_name_fault(check, path, number, fault, read.written);
        std::free(url);
        checksum_line_free(&read);
        return nullptr;
    }
    char *at = *note = static_cast<char *>(xmalloc(read.algorithm_length + read.hex_length + 2 * read.written_length + 3));
    std::memcpy(at, read.algorithm, read.algorithm_length);
    at += read.algorithm_length;
    *at++ = ' ';
    std::memcpy(at, read.hex, read.hex_length);
    at += read.hex_length;
    *at++ = ' ';
    for (size_t k = 0; k < read.written_length; ++k) {
        char c = read.written[k];
        if (c == '\\' || c == '\t' || c == '\r')
            *at++ = '\\';
        *at++ = c == '\t' ? 't' : c == '\r' ? 'r' : c;
    }
    *at = '\0';
    checksum_line_free(&read);
    ++check->listed;
    return url;
}

// The checksum lines of -c's lists, handed to the run as it goes (see
// operand_feed_t): each a URL and its note. A list that can't be read is
// said, and counts as a line that can't be checked; a line that is no
// checksum line is said where it stands, as sha256sum says it.
struct list_feed_t {
    sum_run_t *run;
    char *const *paths;  // none: standard input, as "-" names it
    int count;
    int next;            // the list to open next
    FILE *in;            // the list being read, or null
    const char *path;    // what messages name it by
    long number;         // its last line's
    char *buffer;
    size_t capacity;
    char *url;   // the operand handed out last, and its note
    char *note;
    char *name;  // "LIST:LINE" of it
    bool held;   // it was read ahead (see feed_prime), and is handed out next
};

static const char *list_path(const list_feed_t *feed, int k)
{
    return feed->count > 0 ? feed->paths[k] : "-";
}

// The next list opened, or false at the end.
static bool open_list(list_feed_t *feed)
{
    while (feed->next < (feed->count > 0 ? feed->count : 1)) {
        const char *path = list_path(feed, feed->next++);
        bool from_stdin = std::strcmp(path, "-") == 0;
        feed->in = from_stdin ? stdin : std::fopen(path, "r");
        feed->path = from_stdin ? "standard input" : path;
        feed->number = 0;
        if (feed->in != nullptr)
            return true;
        std::fprintf(stderr, "Error: couldn't read %s: %s\n", path, std::strerror(errno));
        ++feed->run->check->unreadable_lists;
    }
    return false;
}

static void close_list(list_feed_t *feed)
{
    if (std::ferror(feed->in)) {
        std::fprintf(stderr, "Error: couldn't read %s: %s\n", list_path(feed, feed->next - 1), std::strerror(errno));
        ++feed->run->check->unreadable_lists;
    }
    if (feed->in != stdin)
        std::fclose(feed->in);
    feed->in = nullptr;
}

static operand_kind_t next_listed(void *arg, char **texts, const char **name, const char **fault)
{
    list_feed_t *feed = static_cast<list_feed_t *>(arg);
    *fault = nullptr;
    if (!feed->held) {
        std::free(feed->url);
        std::free(feed->note);
        feed->url = feed->note = nullptr;
    }
    while (!feed->held) {
        if (feed->in == nullptr && !open_list(feed))
            return OPERAND_END;
        ssize_t length = getline(&feed->buffer, &feed->capacity, feed->in);
        if (length < 0) {
            if (feed->buffer == nullptr && errno == ENOMEM)
                xalloc_die();
            close_list(feed);
            continue;
        }
        ++feed->number;
        if (length > 0 && feed->buffer[length - 1] == '\n')
            feed->buffer[--length] = '\0';
        if (length > 0 && feed->buffer[length - 1] == '\r')
            feed->buffer[--length] = '\0';
        feed->url = take_list_line(feed->run, feed->path, feed->number, feed->buffer, static_cast<size_t>(length),
                                   &feed->note);
        if (feed->url != nullptr) {
            feed->name = static_cast<char *>(xrealloc(feed->name, std::strlen(feed->path) + 24));
            std::sprintf(feed->name, "%s:%ld", feed->path, feed->number);
            feed->held = true;
        }
    }
    feed->held = false;
    texts[0] = feed->url;
    texts[1] = feed->note;
    *name = feed->name;
    return OPERAND_LINE;
}

// The lines of the lists ahead, counted from their starts: -1 unless each
// is a regular file.
static long count_listed(const void *arg)
{
    const list_feed_t *feed = static_cast<const list_feed_t *>(arg);
    long total = 0;
    for (int k = 0; k < (feed->count > 0 ? feed->count : 1); ++k) {
        const char *path = list_path(feed, k);
        if (std::strcmp(path, "-") == 0)
            return -1;
        FILE *list = std::fopen(path, "r");
        long lines = list != nullptr ? lines_in_file(list, '\n') : -1;
        if (list != nullptr)
            std::fclose(list);
        if (lines < 0)
            return -1;
        total += lines;
    }
    return total;
}

static bool listed_ready(const void *arg)
{
    const list_feed_t *feed = static_cast<const list_feed_t *>(arg);
    return feed->held || feed->in == nullptr || stream_ready(feed->in, '\n');
}

// Reads up to the first checksum line, which is handed out first: false
// when the lists hold none.
static bool feed_prime(list_feed_t *feed)
{
    char *texts[2];
    const char *name;
    const char *fault;
    feed->held = next_listed(feed, texts, &name, &fault) == OPERAND_LINE;
    return feed->held;
}

static void feed_close(list_feed_t *feed)
{
    if (feed->in != nullptr)
        close_list(feed);
    std::free(feed->buffer);
    std::free(feed->url);
    std::free(feed->note);
    std::free(feed->name);
}

// sha256sum's closing warnings, as counted.
static void warn_counts(const sum_check_t *check)
{
    if (check->malformed > 0)
        std::fprintf(stderr, "dravel-sum: WARNING: %ld %s improperly formatted\n", check->malformed,
                     check->malformed == 1 ? "line is" : "lines are");
    if (check->unread > 0)
        std::fprintf(stderr, "dravel-sum: WARNING: %ld listed %s could not be read\n", check->unread,
                     check->unread == 1 ? "file" : "files");
    if (check->mismatched > 0)
        std::fprintf(stderr, "dravel-sum: WARNING: %ld computed %s did NOT match\n", check->mismatched,
                     check->mismatched == 1 ? "checksum" : "checksums");
}

int main(int argc, char **argv)
{
    sum_run_t run = {};
    sum_check_t check = {};
    int checking = 0;
    const flag_option_t flags[] = {
        {'c', &checking, "read checksum lines (\"<checksum>  <name>\", as md5sum and\n"
                         "dravel-sum write them, or the --tag form) from each FILE (- or\n"
                         "none: standard input) and check each file's against the\n"
                         "server's; each line's algorithm as its checksum's length or\n"
                         "its tag tells, unless -a names one", "check"},
        {'-', &run.tag, "write \"<ALGORITHM> (<name>) = <checksum>\", as sha256sum\n"
                        "--tag does", "tag"},
        {'-', &check.quiet, "with -c: write only the checks that failed", "quiet"},
        {'-', &check.status, "with -c: write nothing; the status tells", "status"},
        {'-', &check.ignore_missing, "with -c: a listed file that isn't there is left out, unsaid", "ignore-missing"},
        {'-', &check.strict, "with -c: a line that is no checksum line fails the run", "strict"},
        {'-', &check.warn, "with -c: say each line that is no checksum line", "warn"},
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
        "[-a ALGORITHM] [--tag] [--base URL] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...\n"
        "  or:  dravel-sum -c [--quiet|--status] [--ignore-missing] [--strict] [--warn] [-a ALGORITHM] [--base URL] "
        "[-j N] [-t SECONDS] [-v] [FILE]...",
        "Writes \"<checksum>  <URL>\" for each file, the checksum computed by the server.");
    line.values = values;
    line.flags = flags;
    line.min_operands = 0;
    line.exit_status = "Exit status: 0 when every checksum was written (with -c: every one matched); 1\n"
                       "when some failed (with -c: some did NOT match, and every other matched); with\n"
                       "-c, 2 when one couldn't be told: a listed file the server couldn't sum, a list\n"
                       "that can't be read, and with --strict a line that is no checksum line.\n";
    int first = read_command_line(&line, argc, argv);
    if (checking && operand_file_given())
        usage_error(&line, "-c reads its lists from its operands, not from -f", nullptr);
    if (!checking && (check.quiet || check.status || check.ignore_missing || check.strict || check.warn))
        usage_error(&line, "--quiet, --status, --ignore-missing, --strict and --warn go only with -c", nullptr);
    if (checking && run.tag)
        usage_error(&line, "--tag writes checksums; -c reads both forms", nullptr);
    if (!checking && first == argc && !operand_file_given())
        usage_error(&line, "missing operand", nullptr);
    if (run.base != nullptr) {
        run.base_length = std::strlen(run.base);
        while (run.base_length > 0 && run.base[run.base_length - 1] == '/')
            --run.base_length;
    }
    operation_t op = make_operation(OPERATION_RESULT, "checksum");
    op.call.start = start_checksum;
    op.call.finish = write_checksum;
    op.call.arg = &run;
    op.reply_result = checksum_of_reply;
    op.client.add_plugin = add_bound;
    op.client.tool_state_size = sizeof(checksum_t);
    op.reads_only = true;
    if (!checking) {
        if (run.algorithm == nullptr)
            run.algorithm = "ADLER32";
        char verb[128];  // as the library sends it
        if (static_cast<size_t>(std::snprintf(verb, sizeof verb, "CKSM %s 0 -1", run.algorithm)) < sizeof verb)
            op.verb = verb;
        return run_operation(&op, argv + first, argc - first);
    }
    // Checked: 2 when one couldn't be told, as dravel-exists has it.
    exit_failure = 2;
    run.check = &check;
    op.operand_note = true;
    op.note_verb = listed_verb;
    op.note_name = listed_name;
    op.call.no_result = check_unread;
    op.missing_unsaid = check.ignore_missing;
    list_feed_t lists = {};
    lists.run = &run;
    lists.paths = argv + first;
    lists.count = argc - first;
    const operand_feed_t feed = {next_listed, count_listed, listed_ready, &lists};
    op.feed = &feed;
    int status = feed_prime(&lists) ? run_operation(&op, nullptr, 0) : 0;
    feed_close(&lists);
    if (check.listed == 0 && check.unread == 0)
        std::fputs("dravel-sum: no properly formatted checksum lines found\n", stderr);
    else if (check.ignore_missing && check.matched + check.mismatched == 0 && check.unread == 0)
        std::fputs("dravel-sum: no file was verified\n", stderr);
    if (!check.status)
        warn_counts(&check);
    bool untold = check.unreadable_lists > 0 || (check.strict && check.malformed > 0) || check.unread > 0 ||
                  check.matched + check.mismatched == 0;
    return untold ? exit_failure : status;
}
