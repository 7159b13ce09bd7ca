#include "session_pool.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "delegation.h"
#include "die.h"
#include "output.h"
#include "progress.h"
#include "time_limit.h"

bool paths_nest(const char *a, const char *b)
{
    size_t a_length = std::strlen(a);
    size_t b_length = std::strlen(b);
    const char *shorter = a_length <= b_length ? a : b;
    const char *longer = a_length <= b_length ? b : a;
    size_t length = a_length <= b_length ? a_length : b_length;
    if (std::strncmp(shorter, longer, length) != 0)
        return false;
    // "/a" holds "/a" and "/a/b", not "/ab"; the root "" holds every path.
    return longer[length] == '\0' || longer[length] == '/' || length == 0;
}

// Each session holds at most this many operands: one at work, one waiting
// behind it, so that it never idles for the run's process.
const int session_depth = 2;
// A request of more bytes is sent only to an idle session: a pipe holds a
// smaller one whole, so the run's process never waits on a session that
// waits on it.
const size_t queued_request_bytes = 4096;

// The sessions of one login on one server.
struct login_t {
    char *name;
    int live;          // sessions open
    int cap;           // at most this many
    bool proven;       // an operand has ended on one of them after its login
    bool refused;      // the login was refused: the session that said so answers every operand
    bool stalled;      // every session stalled: its operands fail at once
    latency_t latency;  // of the operands its sessions ran after their first
    unsigned full_in;  // the dispatch in which it had no session for one more
    login_t *next;
};

struct worker_t {
    pid_t pid;
    int to;             // requests
    int from;           // records
    login_t *login;
    bool extra;         // opened beside another session of its login
    bool answered;      // has ended an operand
    bool reaped;        // its process has ended and been waited for
    int outstanding;
    uint32_t held[session_depth];
    double last_progress;
    char *in;           // what has come of the next record
    size_t in_length;
    size_t in_capacity;
};

enum slot_state_t { SLOT_FREE, SLOT_WAITING, SLOT_SENT, SLOT_DONE };

struct slot_t {
    pool_operand_t operand;
    slot_state_t state;
    login_t *login;
    int worker;          // SLOT_SENT: the session it was sent to
    char what[32];       // what the operand wrote to standard output, for a failed write
};

// A record: the operand's number, its outcome, what the session tells,
// the time it took, what it wrote to standard output, and its output.
struct record_head_t {
    uint32_t seq;
    uint8_t outcome;
    uint8_t flags;
    uint16_t reserved;
    int32_t last_code;
    uint32_t elapsed_us;
    char what[32];
    uint32_t length;
};

enum {
    RECORD_TIMED_OUT = 1,
    RECORD_LOGIN_REFUSED = 2,
    RECORD_DELEGATION_REFUSED = 4,
};

struct request_head_t {
    uint32_t seq;
    uint32_t lengths[2];
    uint32_t urls;
};

static double now_seconds()
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) + at.tv_nsec / 1e9;
}

// What a session has read of its requests and not yet taken: the run's
// process keeps two waiting, and one read takes in all that has come.
struct request_reader_t {
    int fd;
    char bytes[16 * 1024];
    size_t start;
    size_t end;
};

static bool read_request_bytes(request_reader_t *reader, void *into, size_t size)
{
    char *at = static_cast<char *>(into);
    while (size > 0) {
        if (reader->start == reader->end) {
            ssize_t got = read(reader->fd, reader->bytes, sizeof reader->bytes);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            reader->start = 0;
            reader->end = static_cast<size_t>(got);
        }
        size_t taken = reader->end - reader->start < size ? reader->end - reader->start : size;
        std::memcpy(at, reader->bytes + reader->start, taken);
        reader->start += taken;
        at += taken;
        size -= taken;
    }
    return true;
}

// Writes the COUNT pieces at PIECES in one call where the pipe takes them
// whole: one operand costs as few calls as may be.
static bool write_all(int fd, iovec *pieces, int count)
{
    while (count > 0) {
        ssize_t put = writev(fd, pieces, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        size_t left = static_cast<size_t>(put);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

// A session's process: operands in, records out, until the run's process
// closes the requests.
[[noreturn]] static void serve(const pool_calls_t *calls, int requests, int records)
{
    // A session ends with the run's process.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    progress_forget();
    std::signal(SIGPIPE, SIG_DFL);
    calls->begin(calls->arg);
    request_head_t head;
    char *texts_bytes = nullptr;
    static request_reader_t reader;
    reader.fd = requests;
    while (read_request_bytes(&reader, &head, sizeof head)) {
        size_t size = head.lengths[0] + 1 + (head.urls > 1 ? head.lengths[1] + 1 : 0);
        texts_bytes = static_cast<char *>(xrealloc(texts_bytes, size));
        if (!read_request_bytes(&reader, texts_bytes, size))
            break;
        char *texts[2] = {texts_bytes, head.urls > 1 ? texts_bytes + head.lengths[0] + 1 : nullptr};
        capture_t output = {};
        pool_report_t report = {};
        double started = now_seconds();
        capture_begin(&output);
        data_outcome_t outcome = calls->run(calls->arg, texts, static_cast<int>(head.urls), &report);
        capture_end();
        record_head_t record = {};
        record.seq = head.seq;
        record.outcome = static_cast<uint8_t>(outcome);
        record.flags = static_cast<uint8_t>((report.timed_out ? RECORD_TIMED_OUT : 0) |
                                            (report.login_refused ? RECORD_LOGIN_REFUSED : 0) |
                                            (report.delegation_refused ? RECORD_DELEGATION_REFUSED : 0));
        record.last_code = report.last_code;
        record.elapsed_us = static_cast<uint32_t>((now_seconds() - started) * 1e6);
        std::snprintf(record.what, sizeof record.what, "%s", output_what());
        record.length = static_cast<uint32_t>(output.length);
        iovec pieces[2] = {{&record, sizeof record}, {output.bytes, output.length}};
        bool sent = write_all(records, pieces, output.length > 0 ? 2 : 1);
        capture_free(&output);
        if (!sent)
            break;
    }
    std::free(texts_bytes);
    calls->end(calls->arg);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

// The run's process.
struct pool_t {
    const pool_calls_t *calls;
    slot_t *slots;        // the window of operands in flight, by number
    uint32_t window;
    uint32_t head;        // the next operand to write out
    uint32_t tail;        // the next operand to read
    bool read_all;        // no more operands, or one ended the run
    worker_t *workers;
    int worker_count;
    login_t *logins;
    int status;
    bool stopped;         // an operand ended the run: nothing more is sent
    unsigned dispatches;
};

static slot_t *slot_of(pool_t *pool, uint32_t seq)
{
    return &pool->slots[seq % pool->window];
}

static login_t *login_named(pool_t *pool, const char *name)
{
    for (login_t *login = pool->logins; login != nullptr; login = login->next)
        if (std::strcmp(login->name, name) == 0)
            return login;
    login_t *login = static_cast<login_t *>(xcalloc(1, sizeof(login_t)));
    login->name = xstrdup(name);
    int given = sessions_cap_given();
    login->cap = given > 0 ? given : default_sessions;
    login->next = pool->logins;
    pool->logins = login;
    return login;
}

// Settles the operand in this process: CALLS' fail writes what it says.
static void settle(pool_t *pool, slot_t *slot, pool_failure_t why)
{
    capture_begin(&slot->operand.output);
    pool->calls->fail(pool->calls->arg, slot->operand.texts, why);
    capture_end();
    slot->operand.outcome = DATA_FAILED;
    slot->state = SLOT_DONE;
}

static int open_worker(pool_t *pool, login_t *login)
{
    int requests[2], records[2];
    if (pipe(requests) != 0)
        return -1;
    if (pipe(records) != 0) {
        close(requests[0]);
        close(requests[1]);
        return -1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(requests[0]);
        close(requests[1]);
        close(records[0]);
        close(records[1]);
        return -1;
    }
    if (pid == 0) {
        close(requests[1]);
        close(records[0]);
        for (int k = 0; k < pool->worker_count; ++k) {
            if (pool->workers[k].pid > 0) {
                close(pool->workers[k].to);
                close(pool->workers[k].from);
            }
        }
        serve(pool->calls, requests[0], records[1]);
    }
    close(requests[0]);
    close(records[1]);
    int index = pool->worker_count;
    for (int k = 0; k < pool->worker_count; ++k)
        if (pool->workers[k].pid == 0) {
            index = k;
            break;
        }
    if (index == pool->worker_count) {
        pool->workers = static_cast<worker_t *>(
            xrealloc(pool->workers, sizeof(worker_t) * static_cast<size_t>(pool->worker_count + 1)));
        ++pool->worker_count;
    }
    worker_t *worker = &pool->workers[index];
    *worker = worker_t{};
    worker->pid = pid;
    worker->to = requests[1];
    worker->from = records[0];
    worker->login = login;
    worker->extra = login->live > 0;
    worker->last_progress = now_seconds();
    ++login->live;
    return index;
}

// Closes the session: the operands it held wait for another.
static void close_worker(pool_t *pool, int index)
{
    worker_t *worker = &pool->workers[index];
    for (int k = 0; k < worker->outstanding; ++k) {
        slot_t *slot = slot_of(pool, worker->held[k]);
        if (slot->state == SLOT_SENT && slot->worker == index)
            slot->state = SLOT_WAITING;
    }
    if (!worker->reaped) {
        kill(worker->pid, SIGKILL);
        waitpid(worker->pid, nullptr, 0);
    }
    close(worker->to);
    close(worker->from);
    std::free(worker->in);
    --worker->login->live;
    *worker = worker_t{};
}

static bool send_operand(pool_t *pool, int index, uint32_t seq)
{
    worker_t *worker = &pool->workers[index];
    slot_t *slot = slot_of(pool, seq);
    request_head_t head = {};
    head.seq = seq;
    head.urls = static_cast<uint32_t>(slot->operand.urls);
    for (int k = 0; k < slot->operand.urls; ++k)
        head.lengths[k] = static_cast<uint32_t>(std::strlen(slot->operand.texts[k]));
    iovec pieces[3] = {{&head, sizeof head}};
    for (int k = 0; k < slot->operand.urls; ++k)
        pieces[k + 1] = {slot->operand.texts[k], head.lengths[k] + 1};
    if (!write_all(worker->to, pieces, 1 + slot->operand.urls))
        return false;
    worker->held[worker->outstanding++] = seq;
    slot->state = SLOT_SENT;
    slot->worker = index;
    return true;
}

static size_t request_bytes(const slot_t *slot)
{
    size_t bytes = sizeof(request_head_t);
    for (int k = 0; k < slot->operand.urls; ++k)
        bytes += std::strlen(slot->operand.texts[k]) + 1;
    return bytes;
}

// Whether an operand before SEQ, not yet ended, has a path that nests with
// its.
static bool nests_with_earlier(pool_t *pool, uint32_t seq)
{
    const pool_operand_t *operand = &slot_of(pool, seq)->operand;
    for (uint32_t earlier = pool->head; earlier != seq; ++earlier) {
        const slot_t *other = slot_of(pool, earlier);
        if (other->state == SLOT_DONE || other->operand.settled)
            continue;
        if (other->operand.path == nullptr || operand->path == nullptr ||
            paths_nest(other->operand.path, operand->path))
            return true;
    }
    return false;
}

// How many operands of LOGIN wait in the window.
static int waiting_for(pool_t *pool, const login_t *login)
{
    int waiting = 0;
    for (uint32_t seq = pool->head; seq != pool->tail; ++seq) {
        const slot_t *slot = slot_of(pool, seq);
        waiting += slot->state == SLOT_WAITING && slot->login == login;
    }
    return waiting;
}

// Whether LOGIN may have more sessions now: it has fewer than its cap, its
// sessions have all logged in, and, by default, its operations wait on the
// network.
static bool may_grow(pool_t *pool, const login_t *login)
{
    if (login->live >= login->cap || !login->proven || login->refused || login->stalled)
        return false;
    for (int k = 0; k < pool->worker_count; ++k)
        if (pool->workers[k].pid > 0 && pool->workers[k].login == login && !pool->workers[k].answered)
            return false;
    return sessions_cap_given() > 0 || latency_worth_sessions(&login->latency);
}

// The session of LOGIN to send the operand at SLOT to, opening new ones
// where they may be had; -1 when every one is full.
static int session_for_slot(pool_t *pool, slot_t *slot)
{
    login_t *login = slot->login;
    int best = -1;
    bool small = request_bytes(slot) <= queued_request_bytes;
    for (int k = 0; k < pool->worker_count; ++k) {
        worker_t *worker = &pool->workers[k];
        if (worker->pid == 0 || worker->login != login)
            continue;
        if (worker->outstanding >= session_depth || (worker->outstanding > 0 && !small))
            continue;
        // The login refused: only the session that said so answers.
        if (login->refused && !worker->answered)
            continue;
        if (best < 0 || worker->outstanding < pool->workers[best].outstanding)
            best = k;
    }
    if (best >= 0 && pool->workers[best].outstanding == 0)
        return best;
    if (login->live == 0 || may_grow(pool, login)) {
        // The first session logs in alone: a login refused is refused
        // once. Then as many as what waits can keep busy, up to the cap.
        int wanted = 1;
        if (login->live > 0) {
            wanted = (waiting_for(pool, login) + session_depth - 1) / session_depth;
            if (wanted < 1)
                wanted = 1;
        }
        if (wanted > login->cap - login->live)
            wanted = login->cap - login->live;
        int opened = -1;
        for (int k = 0; k < wanted; ++k) {
            int index = open_worker(pool, login);
            if (index < 0)
                break;
            if (opened < 0)
                opened = index;
        }
        if (opened >= 0)
            return opened;
        if (login->live == 0)
            fail("Error: couldn't start a session: %d\n", errno);
    }
    return best;
}

// Sends what may be sent, in the order given. Once a login has no session
// for one more operand, its later ones are passed over at once: the window
// is long, and most of it waits.
static void dispatch(pool_t *pool)
{
    if (pool->stopped)
        return;
    unsigned pass = ++pool->dispatches;
    for (uint32_t seq = pool->head; seq != pool->tail; ++seq) {
        slot_t *slot = slot_of(pool, seq);
        if (slot->state != SLOT_WAITING || slot->login->full_in == pass)
            continue;
        if (slot->login->stalled) {
            settle(pool, slot, POOL_TIMED_OUT);
            continue;
        }
        if (nests_with_earlier(pool, seq))
            continue;
        int index = session_for_slot(pool, slot);
        if (index < 0) {
            slot->login->full_in = pass;
            continue;
        }
        if (!send_operand(pool, index, seq)) {
            // The session is gone: what it held waits for another.
            close_worker(pool, index);
        }
    }
}

// Fills the window with the operands that come next.
static void read_operands(pool_t *pool)
{
    while (!pool->read_all && pool->tail - pool->head < pool->window) {
        slot_t *slot = slot_of(pool, pool->tail);
        *slot = slot_t{};
        if (!pool->calls->next(pool->calls->arg, &slot->operand)) {
            pool->read_all = true;
            break;
        }
        ++pool->tail;
        if (slot->operand.settled) {
            slot->state = SLOT_DONE;
            // A refused operand ends the run: nothing after it is read.
            if (slot->operand.outcome == DATA_STOP)
                pool->read_all = true;
            continue;
        }
        slot->state = SLOT_WAITING;
        slot->login = login_named(pool, slot->operand.login);
    }
}

static void free_operand(pool_operand_t *operand)
{
    std::free(operand->texts[0]);
    std::free(operand->texts[1]);
    std::free(operand->login);
    std::free(operand->path);
    capture_free(&operand->output);
}

static void stop_every_session(pool_t *pool)
{
    for (int k = 0; k < pool->worker_count; ++k)
        if (pool->workers[k].pid > 0)
            close_worker(pool, k);
}

// Writes out the operands that have ended, in the order given.
static void write_out(pool_t *pool)
{
    while (pool->head != pool->tail && slot_of(pool, pool->head)->state == SLOT_DONE) {
        slot_t *slot = slot_of(pool, pool->head);
        data_outcome_t outcome = slot->operand.outcome;
        // The run's process writes nothing through stdout's buffer: it is
        // empty here.
        if (output_replayed(slot->operand.output.bytes, slot->operand.output.length, slot->what) == DATA_STOP)
            outcome = DATA_STOP;
        pool->status = status_after(pool->status, outcome, exit_failure);
        progress_operand(outcome != DATA_OK);
        progress_tick();
        free_operand(&slot->operand);
        slot->state = SLOT_FREE;
        ++pool->head;
        if (outcome == DATA_STOP) {
            pool->stopped = true;
            pool->read_all = true;
            stop_every_session(pool);
            while (pool->head != pool->tail)
                free_operand(&slot_of(pool, pool->head++)->operand);
            return;
        }
    }
}

// A record has come from the session at INDEX.
static void take_record(pool_t *pool, int index, const record_head_t *record, const char *bytes)
{
    worker_t *worker = &pool->workers[index];
    login_t *login = worker->login;
    for (int k = 0; k < worker->outstanding; ++k) {
        if (worker->held[k] == record->seq) {
            worker->held[k] = worker->held[--worker->outstanding];
            break;
        }
    }
    slot_t *slot = slot_of(pool, record->seq);
    if (slot->state != SLOT_SENT || slot->worker != index)
        return;
    bool first = !worker->answered;
    worker->answered = true;
    bool timed_out = (record->flags & RECORD_TIMED_OUT) != 0;
    data_outcome_t outcome = static_cast<data_outcome_t>(record->outcome);
    if (record->flags & RECORD_DELEGATION_REFUSED)
        delegation_ask(DELEGATION_REFUSED);
    // A server that won't have one more session (a connection limit, a
    // 421): the operand waits for another, and the login has no more.
    if (worker->extra && first && outcome != DATA_OK && !timed_out &&
        (record->last_code == 421 || record->last_code == 0)) {
        slot->state = SLOT_WAITING;
        close_worker(pool, index);
        login->cap = login->live > 0 ? login->live : 1;
        return;
    }
    capture_append(&slot->operand.output, bytes, record->length);
    std::snprintf(slot->what, sizeof slot->what, "%s", record->what);
    slot->operand.outcome = outcome;
    slot->state = SLOT_DONE;
    if (record->flags & RECORD_LOGIN_REFUSED) {
        login->refused = true;
        for (int k = 0; k < pool->worker_count; ++k)
            if (k != index && pool->workers[k].pid > 0 && pool->workers[k].login == login)
                close_worker(pool, k);
        return;
    }
    if (timed_out) {
        // Its server's operands fail at once only when none of its
        // sessions is making progress: each has an operand under way, and
        // none has ended one within the limit.
        double now = now_seconds();
        int limit = time_limit_seconds();
        close_worker(pool, index);
        bool progress = false;
        for (int k = 0; k < pool->worker_count; ++k) {
            const worker_t *other = &pool->workers[k];
            progress = progress || (other->pid > 0 && other->login == login &&
                                    (other->outstanding == 0 || now - other->last_progress < limit));
        }
        if (!progress)
            login->stalled = true;
        return;
    }
    login->proven = true;
    worker->last_progress = now_seconds();
    if (!first)
        latency_add(&login->latency, record->elapsed_us);
}

// Reads what the session at INDEX has written; false once it has ended.
static bool read_records(pool_t *pool, int index)
{
    worker_t *worker = &pool->workers[index];
    char chunk[64 * 1024];
    ssize_t got = read(worker->from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
        return true;
    if (got <= 0)
        return false;
    if (worker->in_length + static_cast<size_t>(got) > worker->in_capacity) {
        worker->in_capacity = (worker->in_length + static_cast<size_t>(got)) * 2;
        worker->in = static_cast<char *>(xrealloc(worker->in, worker->in_capacity));
    }
    std::memcpy(worker->in + worker->in_length, chunk, static_cast<size_t>(got));
    worker->in_length += static_cast<size_t>(got);
    size_t at = 0;
    while (worker->in_length - at >= sizeof(record_head_t)) {
        record_head_t record;
        std::memcpy(&record, worker->in + at, sizeof record);
        if (worker->in_length - at - sizeof record < record.length)
            break;
        take_record(pool, index, &record, worker->in + at + sizeof record);
        // The session may have been closed by what it told.
        if (worker->pid == 0)
            return true;
        at += sizeof record + record.length;
    }
    std::memmove(worker->in, worker->in + at, worker->in_length - at);
    worker->in_length -= at;
    return true;
}

// The session at INDEX ended: what it held fails. One that ended the run
// as a process of its own would (a library that can't be set up, no
// memory) ends it: it has said why.
static void lose_worker(pool_t *pool, int index)
{
    worker_t *worker = &pool->workers[index];
    int status = 0;
    worker->reaped = waitpid(worker->pid, &status, 0) == worker->pid;
    if (worker->reaped && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        pool->status = WEXITSTATUS(status);
        pool->stopped = true;
        close_worker(pool, index);
        return;
    }
    for (int k = 0; k < worker->outstanding; ++k) {
        slot_t *slot = slot_of(pool, worker->held[k]);
        if (slot->state == SLOT_SENT && slot->worker == index)
            settle(pool, slot, POOL_SESSION_LOST);
    }
    worker->outstanding = 0;
    close_worker(pool, index);
}

// Waits for records and takes them.
static void wait_for_records(pool_t *pool)
{
    pollfd *waits = static_cast<pollfd *>(xcalloc(static_cast<size_t>(pool->worker_count) + 1, sizeof(pollfd)));
    int *indexes = static_cast<int *>(xcalloc(static_cast<size_t>(pool->worker_count) + 1, sizeof(int)));
    nfds_t count = 0;
    for (int k = 0; k < pool->worker_count; ++k) {
        if (pool->workers[k].pid > 0 && pool->workers[k].outstanding > 0) {
            waits[count].fd = pool->workers[k].from;
            waits[count].events = POLLIN;
            indexes[count++] = k;
        }
    }
    // The progress line is redrawn while nothing comes.
    if (count > 0 && poll(waits, count, progress_shown() ? 100 : -1) > 0) {
        for (nfds_t k = 0; k < count; ++k)
            if (waits[k].revents != 0 && pool->workers[indexes[k]].pid > 0 &&
                !read_records(pool, indexes[k]))
                lose_worker(pool, indexes[k]);
    }
    std::free(waits);
    std::free(indexes);
    progress_tick();
}

int pool_run(const pool_calls_t *calls)
{
    pool_t pool = {};
    pool.calls = calls;
    int cap = sessions_cap_given() > 0 ? sessions_cap_given() : default_sessions;
    pool.window = static_cast<uint32_t>(cap * session_depth * 2 + 16);
    pool.slots = static_cast<slot_t *>(xcalloc(pool.window, sizeof(slot_t)));
    // A session that is gone is seen by its records' end, not by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    for (;;) {
        read_operands(&pool);
        dispatch(&pool);
        write_out(&pool);
        if (pool.stopped) {
            // What ended before is written out; nothing after.
            stop_every_session(&pool);
            write_out(&pool);
            while (pool.head != pool.tail)
                free_operand(&slot_of(&pool, pool.head++)->operand);
            break;
        }
        if (pool.head == pool.tail && pool.read_all)
            break;
        bool sent = false;
        for (int k = 0; k < pool.worker_count; ++k)
            sent = sent || (pool.workers[k].pid > 0 && pool.workers[k].outstanding > 0);
        if (sent)
            wait_for_records(&pool);
    }
    // The sessions end once their requests do: each closes its connections
    // with its process.
    for (int k = 0; k < pool.worker_count; ++k) {
        worker_t *worker = &pool.workers[k];
        if (worker->pid == 0)
            continue;
        close(worker->to);
        char rest[256];
        while (read(worker->from, rest, sizeof rest) > 0) {
        }
        close(worker->from);
        waitpid(worker->pid, nullptr, 0);
        std::free(worker->in);
    }
    std::free(pool.workers);
    std::free(pool.slots);
    while (pool.logins != nullptr) {
        login_t *next = pool.logins->next;
        std::free(pool.logins->name);
        std::free(pool.logins);
        pool.logins = next;
    }
    std::signal(SIGPIPE, SIG_DFL);
    return pool.status;
}
