// dravel-stat: writes the facts a GridFTP server gives for each path (its
// MLST reply's line: type, size, time, mode, ... and the path).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "entry_format.h"
#include "error_text.h"
#include "frame.h"
#include "stat_format.h"

// -c FORMAT, --printf=FORMAT: the facts in GNU stat's form.
struct stat_format_t {
    const char *format;  // null: the facts line as the server sent it
    bool escapes;        // --printf: its escapes are read, and no newline follows
    entry_writer_t out;
};

// The facts line of the operand in hand, as the library hands it back.
struct facts_t {
    globus_byte_t *line;
    globus_size_t length;
};

static globus_result_t start_stat(client_t *client, const char *url, const char *, monitor_t *monitor, void *)
{
    facts_t *facts = static_cast<facts_t *>(client->tool_state);
    facts->line = nullptr;
    facts->length = 0;
    return globus_ftp_client_mlst(&client->handle, url, &client->op_attr, &facts->line,
                                  &facts->length, callback, monitor);
}

// What is wrong with the reply's facts, or null: each operand gets one line.
// The library hands back all the reply holds between its first and its last
// line, and an empty success reply as no facts.
static const char *facts_fault(const facts_t *facts)
{
    if (facts->line == nullptr || facts->length == 0)
        return "the server's reply holds no facts";
    if (std::memchr(facts->line, '\n', facts->length) != nullptr ||
        std::memchr(facts->line, '\r', facts->length) != nullptr)
        return "the server's reply holds more than one line of facts";
    return nullptr;
}

static data_outcome_t write_facts_line(const facts_t *facts, const char *operand, stat_format_t *format)
{
    const char *fault = facts_fault(facts);
    if (fault != nullptr) {
        print_error_text(fault);
        return DATA_FAILED;
    }
    if (format->format == nullptr) {
        output_text(reinterpret_cast<const char *>(facts->line), facts->length, nullptr);
        std::fputc('\n', stdout);
        return output_written("facts", 0);
    }
    walk_entry_t entry;
    char *shown;
    char *name;
    const char *line = reinterpret_cast<const char *>(facts->line);
    if (!entry_of_start(&entry, operand, operand, line, facts->length, &shown, &name)) {
        std::free(shown);
        std::free(name);
        print_error_text("the server's reply holds no facts");
        return DATA_FAILED;
    }
    stat_format_write(format->out.stream, format->format, &entry, format->escapes);
    if (!format->escapes)
        std::fputc('\n', format->out.stream);
    entry_writer_flush(&format->out);
    std::free(shown);
    std::free(name);
    return output_written("facts", 0);
}

static data_outcome_t write_facts(client_t *client, void *arg, const char *operand, const char *, int failed)
{
    facts_t *facts = static_cast<facts_t *>(client->tool_state);
    data_outcome_t outcome = failed ? DATA_FAILED : write_facts_line(facts, operand, static_cast<stat_format_t *>(arg));
    std::free(facts->line);  // the library's, made with malloc
    facts->line = nullptr;
    return outcome;
}

// The facts of a pipelined MLST's reply ("250 250-...", one line of facts
// after a blank, "250 ..."), as the library takes them out of it: the
// facts line without its first byte. A reply of another shape is left to
// the library.
static bool facts_of_reply(const char *operand, const char *, const char *reply, void *arg, data_outcome_t *outcome)
{
    const char *facts;
    size_t length;
    if (!mlst_reply_facts(reply, &facts, &length))
        return false;
    facts_t line = {reinterpret_cast<globus_byte_t *>(const_cast<char *>(facts)), static_cast<globus_size_t>(length)};
    *outcome = write_facts_line(&line, operand, static_cast<stat_format_t *>(arg));
    return true;
}

int main(int argc, char **argv)
{
    stat_format_t format = {};
    const char *printf_format = nullptr;
    operation_t op = make_operation(OPERATION_RESULT, "stat");
    op.call.arg = &format;
    op.call.start = start_stat;
    op.call.finish = write_facts;
    op.verb = "MLST";
    op.reply_result = facts_of_reply;
    op.client.tool_state_size = sizeof(facts_t);
    op.reads_only = true;
    const value_option_t values[] = {
        {'c', &format.format, nullptr, nullptr, "FORMAT",
         "write FORMAT and a newline in place of the facts line, with\n"
         "GNU stat's directives: %n %N %s %a %A %f %F %u %U %g %G %y\n"
         "%Y %w %W %B, %%; those the server gives no fact for (%h %i\n"
         "%x %z %b %o %m %d %D %t %T %C ...) write ?", "format"},
        {'-', &printf_format, nullptr, nullptr, "FORMAT",
         "as -c, with stat's escapes read (\\n \\t \\\\ \\NNN \\xHH ...),\n"
         "and no newline after", "printf"},
        {}};
    command_line_t line = command_line(
        "dravel-stat", "[-c FORMAT|--printf=FORMAT] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...",
        "Writes the facts of each path (its MLST line) to standard output.");
    line.values = values;
    int first = read_command_line(&line, argc, argv);
    if (format.format != nullptr && printf_format != nullptr)
        usage_error(&line, "-c and --printf can't be given together", nullptr);
    if (printf_format != nullptr) {
        format.format = printf_format;
        format.escapes = true;
    }
    char *directive;
    if (format.format != nullptr && !stat_format_check(line.name, format.format, format.escapes, &directive))
        usage_error(&line, "invalid directive", directive);
    entry_writer_open(&format.out);
    int status = run_operation(&op, argv + first, argc - first);
    entry_writer_close(&format.out);
    return status;
}
