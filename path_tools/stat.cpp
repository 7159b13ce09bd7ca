// dravel-stat: writes the facts a GridFTP server gives for each path (its
// MLST reply's line: type, size, time, mode, ... and the path).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "error_text.h"
#include "frame.h"

// The facts line of the operand in hand, as the library hands it back.
struct facts_t {
    globus_byte_t *line;
    globus_size_t length;
};

static globus_result_t start_stat(client_t *client, const char *url, monitor_t *monitor, void *)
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

static data_outcome_t write_facts_line(const facts_t *facts)
{
    const char *fault = facts_fault(facts);
    if (fault != nullptr) {
        print_error_text(fault);
        return DATA_FAILED;
    }
    output_text(reinterpret_cast<const char *>(facts->line), facts->length, nullptr);
    std::fputc('\n', stdout);
    return output_written("facts", 0);
}

static data_outcome_t write_facts(client_t *client, void *, const char *, int failed)
{
    facts_t *facts = static_cast<facts_t *>(client->tool_state);
    data_outcome_t outcome = failed ? DATA_FAILED : write_facts_line(facts);
    std::free(facts->line);  // the library's, made with malloc
    facts->line = nullptr;
    return outcome;
}

// The facts of a pipelined MLST's reply ("250 250-...", one line of facts
// after a blank, "250 ..."), as the library takes them out of it: the
// facts line without its first byte. A reply of another shape is left to
// the library.
static bool facts_of_reply(const char *, const char *reply, void *, data_outcome_t *outcome)
{
    if (std::strncmp(reply, "250 250-", 8) != 0)
        return false;
    const char *second = std::strstr(reply, "\r\n");
    if (second == nullptr || second[2] != ' ')
        return false;
    const char *facts = second + 3;
    const char *last = std::strstr(facts, "\r\n");
    if (last == nullptr || last == facts)
        return false;
    size_t length = static_cast<size_t>(last - facts);
    last += 2;
    size_t last_length = std::strcspn(last, "\r\n");
    if (std::memchr(facts, '\n', length) != nullptr || std::strncmp(last, "250 ", 4) != 0 ||
        std::strcmp(last + last_length, "\r\n") != 0)
        return false;
    facts_t line = {reinterpret_cast<globus_byte_t *>(const_cast<char *>(facts)), static_cast<globus_size_t>(length)};
    *outcome = write_facts_line(&line);
    return true;
}

int main(int argc, char **argv)
{
    operation_t op = make_operation(OPERATION_RESULT, "stat");
    op.call.start = start_stat;
    op.call.finish = write_facts;
    op.verb = "MLST";
    op.reply_result = facts_of_reply;
    op.client.tool_state_size = sizeof(facts_t);
    op.reads_only = true;
    command_line_t line = command_line("dravel-stat", "[-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <gsiftp URL>...",
                                       "Writes the facts of each path (its MLST line) to standard output.");
    int first = read_command_line(&line, argc, argv);
    return run_operation(&op, argv + first, argc - first);
}
