#include "steps.h"

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "control_session.h"
#include "credential.h"
#include "die.h"
#include "error_text.h"
#include "facts.h"
#include "line_mend.h"
#include "operand_url.h"
#include "progress.h"
#include "reply_guard.h"
#include "reply_watch.h"
#include "time_limit.h"
#include "trace.h"

// The operand whose steps run now: the run's, or a record of its own for
// one side by side (see steps_switch). Outside every operand, none.
static step_operand_t no_operand;
static step_operand_t *in_force = &no_operand;

step_operand_t *steps_switch(step_operand_t *operand)
{
    step_operand_t *was = in_force;
    in_force = operand != nullptr ? operand : &no_operand;
    time_limit_switch(&in_force->clock);
    return was == &no_operand ? nullptr : was;
}

void steps_free(step_operand_t *operand)
{
    time_limit_clock_free(&operand->clock);
}

void steps_lend(session_t *session, const client_setup_t *setup, const globus_url_t *server)
{
    in_force->session = session;
    in_force->setup = setup;
    in_force->server = server;
    in_force->pipe_lent = false;
}

void steps_begin()
{
    in_force->timed_out = false;
    in_force->refused = false;
    in_force->provisional = false;
}

bool steps_timed_out()
{
    return in_force->timed_out;
}

bool steps_refused()
{
    return in_force->refused;
}

bool steps_leads()
{
    return in_force->leads;
}

void steps_output_provisional(bool on)
{
    in_force->provisional = on;
}

// The pipelined session of the operand in force, or null: the one it
// shares, or its session's own.
static control_session_t *pipe_kept()
{
    if (in_force->share != nullptr)
        return in_force->share->session;
    return in_force->session != nullptr ? in_force->session->pipe : nullptr;
}

bool steps_login_answered(const client_t *client)
{
    if (in_force->refused)
        return false;
    const control_session_t *pipe = in_force->pipe_lent ? pipe_kept() : nullptr;
    return (pipe != nullptr && pipe->logged_in) ||
           (client->reply.last_code >= 200 && client->reply.last_code != 530 && !error_text_login_refused());
}

bool steps_pipe_lists()
{
    const control_session_t *pipe = steps_pipe_held() ? pipe_kept() : nullptr;
    return pipe != nullptr && pipe->logged_in && pipe->features_known && pipe->offers_mlsc;
}

void steps_note_failure(const client_t *client)
{
    // Not logged in: every later step would be refused too, and say a
    // later reply in the place of the login's.
    if (client->reply.last_code == 530 || error_text_login_refused())
        in_force->refused = true;
}

// What a step that can't be sent says: the operand is over.
static step_outcome_t over()
{
    return in_force->timed_out ? STEP_TIMED_OUT : STEP_REFUSED;
}

// The completion of one step: its error is kept for the walk.
struct step_wait_t {
    monitor_t monitor;
    globus_object_t *error;
};

static void step_done(void *arg, globus_ftp_client_handle_t *, globus_object_t *error)
{
    step_wait_t *wait = static_cast<step_wait_t *>(arg);
    wait->monitor.mutex = 1;
    wait->error = error != nullptr ? globus_object_copy(error) : nullptr;
    wait->monitor.error = error != nullptr;
    wait->monitor.done = 1;
    monitor_signal_unlock(&wait->monitor);
}

// What a step reads between its start and its completion: a listing,
// read block by block into a store that grows.
struct listing_read_t {
    monitor_t data_monitor;  // done: the listing has ended
    mended_text_t store;
    int read_pending;
    globus_object_t *block_error;
};

// Each read asks for one block of this size, however long the listing: the
// library converts line ends by moving the rest of a block once per line,
// so a larger block would cost time that grows with its square.
const size_t block_size = 16 * 1024;

static void listing_block(void *arg, globus_ftp_client_handle_t *, globus_object_t *error,
                          globus_byte_t *block, globus_size_t length, globus_off_t, globus_bool_t eof)
{
    listing_read_t *listing = static_cast<listing_read_t *>(arg);
    monitor_t *monitor = &listing->data_monitor;
    monitor->mutex = 1;
    if (error != nullptr) {
        if (listing->block_error == nullptr)
            listing->block_error = globus_object_copy(error);
        monitor->done = 1;
    } else {
        time_limit_progress();
    }
    if (error == nullptr && length > 0)
        mended_take(&listing->store, block, length);
    if (eof)
        monitor->done = 1;
    listing->read_pending = 0;
    monitor_signal_unlock(monitor);
}

// Room for one more block behind the listing (and a CR held back), with a
// byte kept for the terminating NUL.
static globus_byte_t *listing_room(void *arg, globus_size_t *size)
{
    listing_read_t *listing = static_cast<listing_read_t *>(arg);
    *size = block_size;
    return mended_room(&listing->store, block_size);
}

// Readies WAIT for the next step; false when the operand has timed out
// already, and every later step with it.
static bool step_begin(client_t *client, step_wait_t *wait)
{
    if (in_force->timed_out || in_force->refused)
        return false;
    monitor_init(&wait->monitor);
    wait->error = nullptr;
    reply_guard_begin(&client->reply);
    return true;
}

// A step whose start call, whose result is RESULT, failed: *ERROR says why.
static step_outcome_t step_not_started(client_t *client, globus_result_t result, globus_object_t **error)
{
    client->spoiled = true;
    *error = globus_error_get(result);
    return STEP_FAILED;
}

// A step watched by the time limit since its start has completed, into
// WAIT: how it ended.
static step_outcome_t step_ended(client_t *client, const char *url, step_wait_t *wait, globus_object_t **error)
{
    bool expired = time_limit_expired();
    time_limit_unwatch();
    if (expired) {
        in_force->timed_out = true;
        step_forget(wait->error);
        return STEP_TIMED_OUT;
    }
    *error = wait->error;
    // A refused login fails the step, whatever a server answers after it.
    if (*error == nullptr && error_text_has_cause())
        *error = globus_error_construct_string(nullptr, nullptr, "the server refused the login");
    if (*error == nullptr)
        return STEP_OK;
    reply_guard_after_failure(&client->handle, url, &client->reply);
    steps_note_failure(client);
    return STEP_FAILED;
}

// Whether the step on CLIENT that failed with ERROR lost its connection
// before any reply to it: it is to be sent once more, on a new connection,
// and that is said in the trace.
static bool send_again(client_t *client, const char *url, globus_object_t **error)
{
    if (*error == nullptr)
        return false;
    try_failure_t failure = {};
    failure.failed = true;
    failure.code = globus_error_ftp_error_get_code(*error);
    failure.reply_owed = client->reply.reply_owed;
    failure.pasv_refused = client->reply.pasv_refused;
    failure.spoiled = client->spoiled;
    failure.over = in_force->timed_out || in_force->refused;
    failure.repeatable = true;
    if (retry_after(&failure) != RETRY_RESEND)
        return false;
    step_forget(*error);
    *error = nullptr;
    trace_note(trace_sent_again);
    globus_ftp_client_handle_flush_url_state(&client->handle, url);
    return true;
}

path_goal_t path_goal_of(path_call_t call)
{
    if (call == globus_ftp_client_delete || call == globus_ftp_client_rmdir)
        return GOAL_GONE;
    return call == globus_ftp_client_mkdir ? GOAL_DIRECTORY : GOAL_NONE;
}

// What a failed try's reply says of GOAL by the errno it gave (-1: none):
// reached, missed, or nothing, and the path's facts are to tell.
enum goal_answer_t { GOAL_REACHED, GOAL_MISSED, GOAL_ASK_FACTS };

static goal_answer_t goal_by_errno(path_goal_t goal, int reply_errno)
{
    if (goal == GOAL_NONE)
        return GOAL_MISSED;
    if (reply_errno == ENOENT)
        return goal == GOAL_GONE ? GOAL_REACHED : GOAL_MISSED;
    // A file or a link in the way of a directory says EEXIST too.
    if (reply_errno >= 0 && !(goal == GOAL_DIRECTORY && reply_errno == EEXIST))
        return GOAL_MISSED;
    return GOAL_ASK_FACTS;
}

// Whether the path's facts show GOAL reached: LINE (LENGTH bytes) from an
// MLST that succeeded, else the MLST's ERROR. Only a server that answers
// the path is not there tells that it is gone.
bool step_says_missing(globus_object_t *error)
{
    return error != nullptr && globus_error_ftp_error_get_code(error) == 550 &&
           (error_reply_errno(error) < 0 || error_reply_errno(error) == ENOENT);
}

static bool goal_by_facts(path_goal_t goal, const char *line, size_t length, globus_object_t *error)
{
    if (line == nullptr)
        return goal == GOAL_GONE && step_says_missing(error);
    entry_facts_t facts;
    return goal == GOAL_DIRECTORY && read_facts(line, length, &facts) && facts.type == ENTRY_DIR && !facts.link;
}

// Whether the path shows a goal reached, as a job: decided at once by the
// errno of the reply, or by the path's facts once they have come.
struct goal_job_t {
    path_goal_t goal;
    bool reached;
    call_job_t *facts;  // under way, or null
};

goal_job_t *goal_begin(client_t *client, const char *url, path_goal_t goal, int reply_errno)
{
    goal_job_t *job = static_cast<goal_job_t *>(xcalloc(1, sizeof(goal_job_t)));
    job->goal = goal;
    goal_answer_t answer = goal_by_errno(goal, reply_errno);
    job->reached = answer == GOAL_REACHED;
    if (answer == GOAL_ASK_FACTS)
        job->facts = call_begin(client, url, nullptr);
    return job;
}

job_next_t goal_turn(goal_job_t *job)
{
    if (job->facts == nullptr)
        return JOB_OVER;
    job_next_t next = call_turn(job->facts);
    if (next != JOB_OVER)
        return next;
    globus_byte_t *line;
    globus_size_t length;
    globus_object_t *error;
    step_outcome_t found = call_end(job->facts, &error, &line, &length);
    job->facts = nullptr;
    job->reached = found != STEP_TIMED_OUT && found != STEP_REFUSED &&
                   goal_by_facts(job->goal, reinterpret_cast<const char *>(line), length, error);
    std::free(line);
    step_forget(error);
    return JOB_OVER;
}

bool goal_end(goal_job_t *job)
{
    bool reached = job->reached;
    std::free(job);
    return reached;
}


// A path call or the path's facts as a job: each try started, then
// looked at by the loop until it has completed.
struct call_job_t {
    client_t *client;
    char *url;
    path_call_t call;  // null: the path's facts (MLST)
    step_wait_t wait;
    bool under_way;    // a try's completion is awaited
    bool start_failed;  // a try's start call failed: it is judged at the next turn
    bool sent_again;   // sent once more after its connection dropped
    // A path call sent again whose second try failed: whether the path
    // shows the work done (by the first), under way; null: none.
    goal_job_t *judging;
    globus_byte_t *facts;
    globus_size_t length;
    // A listing of KIND (see list_begin), read block by block as the loop
    // turns the job; else none.
    bool lists;
    listing_kind_t kind;
    listing_read_t listing;
    globus_object_t *error;
    step_outcome_t outcome;
};

// Asks the library for the listing's next block.
static void list_read(call_job_t *job)
{
    globus_size_t size;
    globus_byte_t *buffer = listing_room(&job->listing, &size);
    globus_result_t result =
        globus_ftp_client_register_read(&job->client->handle, buffer, size, listing_block, &job->listing);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't register read buffer\n", result);
    job->listing.read_pending = 1;
}

static globus_result_t call_start(call_job_t *job)
{
    client_t *client = job->client;
    globus_ftp_client_operationattr_t *attr = &client->op_attr;
    if (job->lists)
        return job->kind == LISTING_TREE
                   ? globus_ftp_client_recursive_list(&client->handle, job->url, attr, step_done, &job->wait)
                   : globus_ftp_client_list(&client->handle, job->url, attr, step_done, &job->wait);
    if (job->call != nullptr)
        return job->call(&client->handle, job->url, attr, step_done, &job->wait);
    return globus_ftp_client_mlst(&client->handle, job->url, attr, &job->facts, &job->length, step_done, &job->wait);
}

// Starts a try of JOB; one that can't start has its outcome.
static void call_try(call_job_t *job)
{
    client_t *client = job->client;
    job->facts = nullptr;
    job->length = 0;
    job->error = nullptr;
    std::free(job->listing.store.text);
    job->listing = listing_read_t{};
    if (!step_begin(client, &job->wait)) {
        job->outcome = over();
        return;
    }
    globus_result_t result = call_start(job);
    if (result != GLOBUS_SUCCESS) {
        job->outcome = step_not_started(client, result, &job->error);
        job->start_failed = true;
        return;
    }
    time_limit_watch(&client->handle);
    if (job->lists) {
        mended_start(&job->listing.store);
        monitor_init(&job->listing.data_monitor);
        list_read(job);
    }
    job->under_way = true;
}

// The listing's try has completed: a block's error fails it.
static void list_ended(call_job_t *job)
{
    listing_read_t *listing = &job->listing;
    mended_end(&listing->store);
    if (job->outcome == STEP_OK && listing->block_error != nullptr) {
        job->error = listing->block_error;
        job->outcome = STEP_FAILED;
    } else {
        step_forget(listing->block_error);
    }
    listing->block_error = nullptr;
}

static call_job_t *call_made(client_t *client, const char *url, path_call_t call, bool lists,
                             listing_kind_t kind)
{
    call_job_t *job = static_cast<call_job_t *>(xcalloc(1, sizeof(call_job_t)));
    job->client = client;
    job->url = xstrdup(url);
    job->call = call;
    job->lists = lists;
    job->kind = kind;
    job->outcome = STEP_FAILED;
    call_try(job);
    return job;
}

call_job_t *call_begin(client_t *client, const char *url, path_call_t call)
{
    return call_made(client, url, call, false, LISTING_NAMES);
}

job_next_t call_turn(call_job_t *job)
{
    if (job->judging != nullptr) {
        job_next_t next = goal_turn(job->judging);
        if (next != JOB_OVER)
            return next;
        if (goal_end(job->judging)) {
            step_forget(job->error);
            job->error = nullptr;
            job->outcome = STEP_OK;
        }
        job->judging = nullptr;
        return JOB_OVER;
    }
    if (job->under_way) {
        if (!job->wait.monitor.done) {
            // A listing's next read is asked for only once the last was
            // handled, while neither the data nor the operation has ended:
            // one that fails can complete without handing back the read
            // in progress.
            if (job->lists && job->listing.read_pending == 0 && job->listing.data_monitor.done == 0)
                list_read(job);
            return JOB_WAIT;
        }
        job->under_way = false;
        job->outcome = step_ended(job->client, job->url, &job->wait, &job->error);
        if (job->lists)
            list_ended(job);
    } else if (job->start_failed) {
        job->start_failed = false;
    } else {
        return JOB_OVER;
    }
    if (job->outcome != STEP_OK) {
        std::free(job->facts);
        job->facts = nullptr;
        job->length = 0;
    }
    if (job->outcome == STEP_FAILED && !job->sent_again && send_again(job->client, job->url, &job->error)) {
        job->sent_again = true;
        call_try(job);
        return JOB_AGAIN;
    }
    // A path call sent again whose second try failed: the path tells
    // whether the first did the work.
    path_call_t call = job->call;
    if (call != nullptr && job->sent_again && job->outcome == STEP_FAILED &&
        retry_judges(path_goal_of(call), globus_error_ftp_error_get_code(job->error))) {
        job->judging = goal_begin(job->client, job->url, path_goal_of(call), error_reply_errno(job->error));
        return JOB_AGAIN;
    }
    return JOB_OVER;
}

step_outcome_t call_end(call_job_t *job, globus_object_t **error, globus_byte_t **facts, globus_size_t *length)
{
    step_outcome_t outcome = job->outcome;
    path_call_t call = job->call;
    if (outcome == STEP_OK && call != nullptr) {
        progress_step();
        progress_tick();
    }
    *error = job->error;
    if (facts != nullptr) {
        *facts = job->facts;
        *length = job->length;
    } else {
        std::free(job->facts);
    }
    std::free(job->url);
    std::free(job);
    return outcome;
}


step_outcome_t step_facts(client_t *client, const char *url, globus_byte_t **facts,
                          globus_size_t *length, globus_object_t **error)
{
    call_job_t *job = call_begin(client, url, nullptr);
    job_run(call_turn, job);
    return call_end(job, error, facts, length);
}

call_job_t *list_begin(client_t *client, const char *url, listing_kind_t kind)
{
    return call_made(client, url, nullptr, true, kind);
}

step_outcome_t list_end(call_job_t *job, char **text, size_t *length, globus_object_t **error)
{
    mended_text_t &store = job->listing.store;
    if (job->outcome != STEP_OK || store.text == nullptr) {
        std::free(store.text);
        store.text = static_cast<char *>(xcalloc(1, 1));
        store.length = 0;
    }
    *text = store.text;
    *length = store.length;
    return call_end(job, error, nullptr, nullptr);
}

void step_forget(globus_object_t *error)
{
    if (error != nullptr)
        globus_object_free(error);
}

void step_report(const char *url, globus_object_t *error)
{
    error_text_entry(url);
    if (error != nullptr)
        print_error_object(error);
    else
        print_error_text("couldn't start the operation");  // a result without an error object
    error_text_entry(nullptr);
    step_forget(error);
}

void step_report_text(const char *url, const char *text)
{
    error_text_entry(url);
    print_error_text(text);
    error_text_entry(nullptr);
}

// One client of a batch and the item it works on.
struct batch_lane_t {
    client_t *client;
    step_wait_t wait;
    globus_byte_t *facts;  // an MLST's facts line, the library's malloc'd copy
    globus_size_t facts_length;
    bool busy;
    bool proven;   // an item has succeeded on it
    bool retired;  // the server refused it: it takes no more
    size_t index;
    char *url;
    path_call_t call;  // null: an MLST
    long long started_us;
};

// An item whose connection dropped before its reply, sent once more with
// what it was sent with; and once that try has failed, while an MLST of
// its path tells whether its goal is reached.
struct resend_t {
    size_t index;
    char *url;
    path_call_t call;
    // Never sent: its path couldn't go on the pipelined session as it
    // stands, and it waits for a client, its URL kept.
    bool unsent;
    bool judging;
    globus_object_t *error;  // while judging: the failure of the try sent again
};

// An item completed is told to the caller once every item before it has
// been: the caller says what it says in the batch's order.
enum batch_item_state_t : unsigned char { BATCH_WAITING, BATCH_RUNNING, BATCH_COMPLETED, BATCH_ENDED };

// An item under way on the batch's pipelined session.
struct piped_t {
    bool check;  // no item: the check after a burst of them
    size_t index;
    char *url;
    path_call_t call;  // null: an MLST
    int code;          // its reply, once come and until confirmed
    char *reply;
};

// What a batch keeps of its commands in flight on its pipelined session:
// the session's window bounds them (see control_has_room), and its round
// trips are what a distant tree's removal waits for.
const int pipe_ring = control_widest_window + control_widest_window / commands_per_check + 2;

// The batch's pipelined session: what was sent there and is not yet
// confirmed, in order, a ring of pipe_ring; the first ANSWERED of them
// have their replies.
struct batch_pipe_t {
    bool usable;  // wanted, and nothing has gone wrong with it
    step_pipe_t *shared;  // the operand's, across its batches
    control_session_t *session;
    piped_t *sent;
    int head;
    int count;
    int answered;
    int checks;     // checks in flight
    int unchecked;  // items sent since the last check
    // The last look found the session without room: the commands of
    // others that share it fill its window, and their replies make room.
    bool full;
};

// Where an item stands in its batch.
struct batch_slot_t {
    unsigned char state;
    step_outcome_t outcome;  // once completed, until told
    globus_object_t *error;
    resend_t *resend;        // the try it waits for, or null
};

struct batch_run_t {
    const step_batch_t *batch;
    batch_pipe_t pipe;
    batch_lane_t *lanes;
    int lane_count;        // of room for most_sessions + 1: the library holds their records
    // The items from BASE on, room for ROOM of them: those told long ago
    // give their room back, as a batch may grow while it runs.
    batch_slot_t *slots;
    size_t base;
    size_t room;
    size_t first;          // the first item not told
    latency_t latency;     // of the items that ended
    int in_flight;         // on the clients and the pipelined session
    // The pipelined session was given up as quiet since then (see
    // time_limit_count_since): what it had goes on the clients. 0: not.
    long long quiet_since_ms;
};

static long long now_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

int steps_lanes_allowed(const latency_t *latency, const client_t *client)
{
    int given = sessions_cap_given();
    if (given > 0)
        return given;
    return latency_worth_sessions(latency) && client_far(client) ? default_sessions : 1;
}

const globus_url_t *steps_login()
{
    return in_force->session != nullptr ? in_force->server : nullptr;
}

void steps_time_out()
{
    in_force->timed_out = true;
}

client_t *steps_helper(int index, bool data_channel)
{
    session_t *session = in_force->session;
    if (session == nullptr || index < 0 || index >= most_sessions)
        return nullptr;
    client_setup_t plain = *in_force->setup;
    plain.plain = !data_channel;
    if (index >= session->helper_count) {
        // Made once at their most: the library holds the handles of those at work.
        if (session->helpers == nullptr)
            session->helpers = static_cast<client_t *>(xcalloc(most_sessions, sizeof(client_t)));
        for (; session->helper_count <= index; ++session->helper_count)
            client_open(&session->helpers[session->helper_count], session->login.user, session->login.password,
                        &plain);
    }
    client_t *client = &session->helpers[index];
    // One made for data channels serves plain calls as well.
    if (client->spoiled || (client->plain && data_channel)) {
        client_close(client);
        client_open(client, session->login.user, session->login.password, &plain);
    }
    return client;
}

client_t *steps_next_lane(const latency_t *latency, const client_t *first, int lanes, bool data_channel)
{
    if (lanes > most_sessions || lanes >= steps_lanes_allowed(latency, first))
        return nullptr;
    // The lanes are the operand's client, then the session's helpers.
    return steps_helper(lanes - 1, data_channel);
}

bool steps_pipe_usable(const globus_url_t *login)
{
    if (trace_wanted() || !time_limit_reachable(login))
        return false;
    bool gsi = login->scheme_type == GLOBUS_URL_SCHEME_GSIFTP;
    bool plain = login->scheme_type == GLOBUS_URL_SCHEME_FTP && login->user != nullptr && login->password != nullptr;
    return plain || (gsi && credential_usable());
}

bool steps_pipe_wanted()
{
    const globus_url_t *login = steps_login();
    return login != nullptr && sessions_cap_given() != 1 && steps_pipe_usable(login);
}

static control_session_t *pipe_open(const globus_url_t *login)
{
    bool gsi = login->scheme_type == GLOBUS_URL_SCHEME_GSIFTP;
    control_session_t *session = static_cast<control_session_t *>(xcalloc(1, sizeof(control_session_t)));
    control_open(session, login->host, login->port, gsi ? nullptr : login->user, gsi ? nullptr : login->password,
                 gsi);
    return session;
}

static bool pipe_sound(const control_session_t *session)
{
    return session != nullptr && control_sound(session);
}

// A shared session that can't take more, or is of another server, makes
// room for a new one; it is let go once the run ends, as others may still
// hold it.
static control_session_t *pipe_shared(pipe_share_t *share, const globus_url_t *server)
{
    control_session_t *session = share->session;
    if (session != nullptr &&
        (!pipe_sound(session) || std::strcmp(session->host, server->host) != 0 || session->port != server->port)) {
        share->retired = static_cast<control_session_t **>(
            xrealloc(share->retired, (share->retired_count + 1) * sizeof(control_session_t *)));
        share->retired[share->retired_count++] = session;
        control_close(session);
        share->session = session = nullptr;
    }
    if (session == nullptr) {
        share->session = session = pipe_open(server);
        control_ask_features(session);
    }
    return session;
}

void pipe_share_close(pipe_share_t *share)
{
    if (share->session != nullptr)
        control_finish(share->session);
    for (size_t k = 0; k < share->retired_count; ++k)
        control_finish(share->retired[k]);
    std::free(share->retired);
    *share = pipe_share_t{};
}

control_session_t *steps_pipe_for_operand()
{
    if (!steps_pipe_wanted())
        return nullptr;
    const globus_url_t *server = steps_login();
    if (in_force->share != nullptr) {
        // Asked once an operand: within one, its users may still hold it.
        control_session_t *shared = in_force->pipe_lent ? in_force->share->session : pipe_shared(in_force->share, server);
        in_force->pipe_lent = true;
        return pipe_sound(shared) ? shared : nullptr;
    }
    control_session_t **kept = &in_force->session->pipe;
    // Freed only between operands: within one, its users may still hold it.
    if (!in_force->pipe_lent && *kept != nullptr &&
        (!control_idle(*kept) || std::strcmp((*kept)->host, server->host) != 0 || (*kept)->port != server->port)) {
        control_finish(*kept);
        *kept = nullptr;
    }
    if (!in_force->pipe_lent && *kept == nullptr) {
        *kept = pipe_open(server);
        control_ask_features(*kept);
    }
    in_force->pipe_lent = true;
    return pipe_sound(*kept) ? *kept : nullptr;
}

bool steps_pipe_held()
{
    return in_force->session != nullptr && in_force->pipe_lent && pipe_sound(pipe_kept());
}

// A free lane, opening one more of the session's clients if that may be.
static batch_lane_t *free_lane(batch_run_t *run)
{
    for (int k = 0; k < run->lane_count; ++k)
        if (!run->lanes[k].busy && !run->lanes[k].retired)
            return &run->lanes[k];
    client_t *helper = steps_next_lane(&run->latency, run->lanes[0].client, run->lane_count, false);
    if (helper == nullptr)
        return nullptr;
    batch_lane_t *lane = &run->lanes[run->lane_count++];
    *lane = batch_lane_t{};
    lane->client = helper;
    return lane;
}

// Whether item INDEX may be looked at: no earlier item it waits for is
// still to complete.
static bool may_start(const batch_run_t *run, size_t index)
{
    return run->batch->waits == nullptr || !run->batch->waits(run->batch->arg, index);
}

static batch_slot_t *slot(const batch_run_t *run, size_t index)
{
    return &run->slots[index - run->base];
}

// Room for every item the batch holds now.
static void make_room(batch_run_t *run)
{
    size_t held = run->batch->items - run->base;
    if (held <= run->room)
        return;
    size_t room = std::max(held, 2 * run->room + 16);
    run->slots = static_cast<batch_slot_t *>(xrealloc(run->slots, room * sizeof(batch_slot_t)));
    std::memset(run->slots + run->room, 0, (room - run->room) * sizeof(batch_slot_t));
    run->room = room;
}

// The room of the items told gone, once they are most of it.
static void give_back_room(batch_run_t *run)
{
    size_t told = run->first - run->base;
    if (told < 1024 || 2 * told < run->room)
        return;
    std::memmove(run->slots, run->slots + told, (run->room - told) * sizeof(batch_slot_t));
    std::memset(run->slots + run->room - told, 0, told * sizeof(batch_slot_t));
    run->base = run->first;
}

static resend_t *resend_of(const batch_run_t *run, size_t index)
{
    return slot(run, index)->resend;
}

// Item INDEX is to be sent once more, URL with CALL (URL is taken).
static void add_resend(batch_run_t *run, size_t index, char *url, path_call_t call)
{
    resend_t *resend = static_cast<resend_t *>(xcalloc(1, sizeof(resend_t)));
    resend->index = index;
    resend->url = url;
    resend->call = call;
    slot(run, index)->resend = resend;
}

static void forget_resend(batch_run_t *run, size_t index)
{
    resend_t *gone = slot(run, index)->resend;
    if (gone == nullptr)
        return;
    slot(run, index)->resend = nullptr;
    std::free(gone->url);
    step_forget(gone->error);
    std::free(gone);
}

// Item INDEX has completed: the caller settles what follows from it now,
// and hears of it in order later. A call that succeeded counts as a step
// done.
static void complete_item(batch_run_t *run, size_t index, step_outcome_t outcome, globus_object_t *error,
                          const globus_byte_t *facts, size_t length, bool counted)
{
    forget_resend(run, index);
    batch_slot_t *at = slot(run, index);
    at->state = BATCH_COMPLETED;
    at->outcome = outcome;
    at->error = error;
    if (outcome == STEP_OK && counted) {
        progress_step();
        progress_tick();
    }
    if (run->batch->completed != nullptr)
        run->batch->completed(run->batch->arg, index, outcome, error, reinterpret_cast<const char *>(facts),
                              length);
}

// Tells the caller of the items completed, in order.
static void tell_items(batch_run_t *run)
{
    while (run->first < run->batch->items && slot(run, run->first)->state == BATCH_COMPLETED) {
        size_t index = run->first++;
        batch_slot_t *at = slot(run, index);
        at->state = BATCH_ENDED;
        run->batch->ended(run->batch->arg, index, at->outcome, at->error);
    }
    give_back_room(run);
}

// Starts item INDEX on LANE: URL with CALL (null: an MLST).
static void start_on_lane(batch_run_t *run, batch_lane_t *lane, size_t index, const char *url, path_call_t call)
{
    monitor_init(&lane->wait.monitor);
    lane->wait.error = nullptr;
    lane->facts = nullptr;
    lane->facts_length = 0;
    globus_ftp_client_handle_t *handle = &lane->client->handle;
    globus_ftp_client_operationattr_t *attr = &lane->client->op_attr;
    globus_result_t result =
        call != nullptr ? call(handle, url, attr, step_done, &lane->wait)
                        : globus_ftp_client_mlst(handle, url, attr, &lane->facts, &lane->facts_length, step_done,
                                                 &lane->wait);
    if (result != GLOBUS_SUCCESS) {
        lane->client->spoiled = true;
        std::free(lane->facts);
        complete_item(run, index, STEP_FAILED, globus_error_get(result), nullptr, 0, false);
        return;
    }
    time_limit_watch_also(handle);
    lane->busy = true;
    lane->index = index;
    lane->url = xstrdup(url);
    lane->call = call;
    lane->started_us = now_us();
    slot(run, index)->state = BATCH_RUNNING;
    ++run->in_flight;
    if (run->batch->sent != nullptr)
        run->batch->sent(run->batch->arg, index, nullptr);
}

// Item INDEX waits for a client again, as if its connection had dropped
// before its reply: sent once more there, and judged by its goal.
static void send_again_on_lane(batch_run_t *run, size_t index, char *url, path_call_t call)
{
    add_resend(run, index, url, call);
    slot(run, index)->state = BATCH_WAITING;
}

// The pipelined session is given up: what is under way there, answered
// or not, is sent once more on the clients, as after a drop, and so is
// all that follows.
static void pipe_give_up(batch_run_t *run)
{
    batch_pipe_t *pipe = &run->pipe;
    pipe->usable = false;
    pipe->shared->given_up = true;
    for (; pipe->count > 0; --pipe->count) {
        piped_t *piped = &pipe->sent[pipe->head];
        pipe->head = (pipe->head + 1) % pipe_ring;
        std::free(piped->reply);
        if (piped->check)
            continue;
        --run->in_flight;
        send_again_on_lane(run, piped->index, piped->url, piped->call);
    }
    pipe->answered = pipe->checks = pipe->unchecked = 0;
    if (pipe->session != nullptr)
        control_close(pipe->session);
}

// Sends TEXT on the pipelined session as PIPED, at the ring's end; false
// when the session broke (given up).
static bool pipe_send_text(batch_run_t *run, const char *text, const piped_t *piped)
{
    batch_pipe_t *pipe = &run->pipe;
    control_command_t *command = static_cast<control_command_t *>(xcalloc(1, sizeof(control_command_t)));
    // The user is the operand's pipe record, which its batches have one
    // after another: what one left there is known by it at the end.
    command->owner = run;
    command->user = pipe->shared;
    if (!control_send(pipe->session, text, command)) {
        std::free(command);
        pipe_give_up(run);
        return false;
    }
    piped_t *at = &pipe->sent[(pipe->head + pipe->count++) % pipe_ring];
    *at = *piped;
    return true;
}

// Sends item INDEX (URL with CALL) on the pipelined session; false when
// its path can't go there as it stands, or the session broke (given up).
static bool pipe_send(batch_run_t *run, size_t index, const char *url, path_call_t call)
{
    char *path = path_as_sent(url_path_start(url));
    if (path == nullptr)
        return false;
    const char *verb = call == nullptr                     ? "MLST"
                       : call == globus_ftp_client_delete ? "DELE"
                       : call == globus_ftp_client_rmdir  ? "RMD"
                                                          : "MKD";
    size_t size = std::strlen(verb) + std::strlen(path) + 2;
    char *text = static_cast<char *>(xmalloc(size));
    std::snprintf(text, size, "%s %s", verb, path);
    std::free(path);
    piped_t piped = {};
    piped.index = index;
    piped.call = call;
    bool sent = pipe_send_text(run, text, &piped);
    std::free(text);
    if (!sent)
        return false;
    batch_pipe_t *pipe = &run->pipe;
    pipe->sent[(pipe->head + pipe->count - 1) % pipe_ring].url = xstrdup(url);
    ++pipe->unchecked;
    slot(run, index)->state = BATCH_RUNNING;
    ++run->in_flight;
    if (run->batch->sent != nullptr)
        run->batch->sent(run->batch->arg, index, pipe->session);
    return true;
}

// After a burst of items, the check that confirms their replies.
static void pipe_send_check(batch_run_t *run)
{
    batch_pipe_t *pipe = &run->pipe;
    // One goes when none is in flight, or after a run of items: an MLST
    // that names its path confirms what came before it meanwhile.
    if (!pipe->usable || !control_check_due(pipe->unchecked, pipe->checks))
        return;
    piped_t check = {};
    check.check = true;
    if (pipe_send_text(run, check_command, &check)) {
        pipe->unchecked = 0;
        ++pipe->checks;
    }
}

// The reply to PIPED, confirmed: CODE and REPLY. One the client library's
// path is to tell (a reply that closes the session or says the login is
// gone, one of no final kind, an MLST's of another shape) has the session
// given up.
static void pipe_answered(batch_run_t *run, piped_t *piped, int code, const char *reply)
{
    const char *line = nullptr;
    size_t length = 0;
    try_failure_t failure = {};
    failure.failed = true;
    failure.code = code;
    failure.piped = true;
    failure.queue_full = reply_queue_full(code, reply);
    bool settled = retry_after(&failure) == RETRY_NONE &&
                   (code >= 300 || piped->call != nullptr || mlst_reply_facts(reply, &line, &length));
    if (!settled) {
        send_again_on_lane(run, piped->index, piped->url, piped->call);
        pipe_give_up(run);
        return;
    }
    std::free(piped->url);
    if (code < 300)
        complete_item(run, piped->index, STEP_OK, nullptr, reinterpret_cast<const globus_byte_t *>(line), length,
                      piped->call != nullptr);
    else
        complete_item(run, piped->index, STEP_FAILED, error_of_reply(reply), nullptr, 0, false);
}

// Takes the answered command at the ring's head: its item counts as its
// reply says. Whether it was a check.
static bool pipe_take_head(batch_run_t *run)
{
    batch_pipe_t *pipe = &run->pipe;
    piped_t piped = pipe->sent[pipe->head];
    pipe->head = (pipe->head + 1) % pipe_ring;
    --pipe->count;
    --pipe->answered;
    if (piped.check) {
        std::free(piped.reply);
        --pipe->checks;
        return true;
    }
    --run->in_flight;
    pipe_answered(run, &piped, piped.code, piped.reply != nullptr ? piped.reply : "");
    std::free(piped.reply);
    return false;
}

// The reply just placed confirms its place (a check's, or an MLST's that
// names its path): the answered items before it count, in order, and so
// does it.
static void pipe_confirm(batch_run_t *run)
{
    while (run->pipe.usable && run->pipe.answered > 0)
        pipe_take_head(run);
}

// The session is lost: the replies that came before, in step as far as
// anything showed, are their items' answers; what had none is sent again.
static void pipe_lost(batch_run_t *run)
{
    while (run->pipe.usable && run->pipe.answered > 0)
        pipe_take_head(run);
    if (run->pipe.usable)
        pipe_give_up(run);
}

// The length of PATH without the slashes it ends in (one stays of "/").
static size_t trimmed_length(const char *path, size_t length)
{
    while (length > 1 && path[length - 1] == '/')
        --length;
    return length;
}

// Whether the answered PIPED is an MLST whose facts line names the path it
// was sent for: that reply, come in its place, shows every reply before it
// in step, as a check's does, and goes without waiting for one.
static bool names_its_path(const piped_t *piped)
{
    const char *line;
    size_t length;
    if (piped->check || piped->call != nullptr || piped->code >= 300 || piped->reply == nullptr ||
        !mlst_reply_facts(piped->reply, &line, &length))
        return false;
    const char *name = static_cast<const char *>(memmem(line, length, "; ", 2));
    char *sent = path_as_sent(url_path_start(piped->url));
    bool same = false;
    if (name != nullptr && sent != nullptr) {
        name += 2;
        size_t named = trimmed_length(name, static_cast<size_t>(line + length - name));
        size_t wanted = trimmed_length(sent, std::strlen(sent));
        same = named == wanted && std::memcmp(name, sent, named) == 0;
    }
    std::free(sent);
    return same;
}

// Takes the replies that have come, in order; gives the session up once it
// is lost, out of step (a reply out of its place), or quiet for too long
// with replies owed.
static void pipe_take(batch_run_t *run)
{
    batch_pipe_t *pipe = &run->pipe;
    control_command_t *command;
    // Only while it has commands in flight: a take looks through the
    // commands of others that share the session.
    while (pipe->usable && pipe->answered < pipe->count &&
           (command = control_take(pipe->session, pipe->shared)) != nullptr) {
        piped_t *piped = &pipe->sent[(pipe->head + pipe->answered++) % pipe_ring];
        int code = command->code;
        piped->code = code;
        piped->reply = command->reply;
        command->reply = nullptr;
        control_command_free(command);
        if (!control_in_place(pipe->session, piped->check, code)) {
            pipe_give_up(run);
            break;
        }
        if (piped->check || names_its_path(piped))
            pipe_confirm(run);
    }
    // Quiet, it may have dropped commands: its unconfirmed replies may
    // answer others, and every item under way is judged again.
    // Lost, or closed by another operand that shares it.
    if (pipe->usable && !control_sound(pipe->session)) {
        pipe_lost(run);
    } else if (pipe->usable && control_quiet(pipe->session, pipe->count > 0)) {
        run->quiet_since_ms = pipe->session->last_progress_ms;
        pipe_give_up(run);
    } else if (pipe->usable && control_login_stalled(pipe->session)) {
        // The server takes no login: the operand times out, as on a client.
        steps_time_out();
        pipe_give_up(run);
    }
}

// Starts what may start, in order, while the pipelined session has room or
// lanes are free.
static void start_items(batch_run_t *run)
{
    batch_pipe_t *pipe = &run->pipe;
    pipe->full = false;
    // The items wait for its login.
    if (pipe->usable && pipe->session->state != CONTROL_READY)
        return;
    // Items far ahead of the first not ended wait: the lookahead bounds
    // what each look costs. On the pipelined session it spans several
    // windows: an item that waits a round trip or two (a removal behind
    // its directory's recheck) holds the first back meanwhile, and what
    // follows it goes on.
    size_t lookahead = 4 * static_cast<size_t>(steps_lanes_allowed(&run->latency, run->lanes[0].client)) + 64 +
                       (pipe->usable ? 8 * control_widest_window : 0);
    for (size_t index = run->first; index < run->batch->items && index < run->first + lookahead && !in_force->timed_out;
         ++index) {
        if (slot(run, index)->state != BATCH_WAITING || !may_start(run, index))
            continue;
        resend_t *resend = resend_of(run, index);
        bool piping = pipe->usable && resend == nullptr;
        if (piping && (!control_has_room(pipe->session, CONTROL_SHORT) || pipe->count >= pipe_ring - 1)) {
            pipe->full = true;
            break;
        }
        batch_lane_t *lane = piping ? nullptr : free_lane(run);
        if (!piping && lane == nullptr) {
            if (pipe->usable)
                continue;
            return;
        }
        path_call_t call = nullptr;
        const char *url = resend != nullptr ? resend->url : run->batch->url(run->batch->arg, index, &call);
        if (resend != nullptr)
            call = resend->judging ? nullptr : resend->call;
        if (url == nullptr) {
            complete_item(run, index, STEP_FAILED, nullptr, nullptr, 0, false);
            continue;
        }
        if (piping) {
            if (pipe_send(run, index, url, call))
                continue;
            lane = free_lane(run);
            if (lane == nullptr) {
                send_again_on_lane(run, index, xstrdup(url), call);
                resend_of(run, index)->unsent = true;
                continue;
            }
        }
        bool unsent = resend != nullptr && resend->unsent;
        start_on_lane(run, lane, index, url, call);
        if (resend != nullptr && run->quiet_since_ms != 0)
            time_limit_count_since(run->quiet_since_ms);
        if (unsent)
            forget_resend(run, index);
    }
    pipe_send_check(run);
}

// The item of RESEND, judged: done when its goal is REACHED, else failed
// as the try sent again failed.
static void complete_judged(batch_run_t *run, resend_t *resend, bool reached)
{
    globus_object_t *failure = nullptr;
    if (!reached) {
        failure = resend->error;
        resend->error = nullptr;
    }
    complete_item(run, resend->index, reached ? STEP_OK : STEP_FAILED, failure, nullptr, 0, reached);
}

// The item on LANE failed with ERROR, its code CODE: sent once more, judged
// by its goal, or failed.
static void item_failed(batch_run_t *run, batch_lane_t *lane, globus_object_t *error, int code)
{
    size_t index = lane->index;
    resend_t *resend = resend_of(run, index);
    if (code == 0 || code == 421) {
        // No reply, or a server closing: the connection goes. A helper
        // the server never took (a connection limit) takes no more.
        globus_ftp_client_handle_flush_url_state(&lane->client->handle, lane->url);
        if (!lane->proven && lane != &run->lanes[0])
            lane->retired = true;
    }
    try_failure_t failure = {};
    failure.failed = true;
    failure.code = code;
    failure.helper = !lane->proven && lane != &run->lanes[0];
    failure.sent_again = resend != nullptr;
    failure.repeatable = true;
    retry_t retry = retry_after(&failure);
    if (retry == RETRY_ELSEWHERE) {
        // A server that refuses one more session's login (a limit of its
        // own): the item waits for another lane, and that was no failure
        // of the operand's.
        lane->retired = true;
        error_text_clear_cause();
        step_forget(error);
        slot(run, index)->state = BATCH_WAITING;
        return;
    }
    if (retry == RETRY_RESEND) {
        add_resend(run, index, lane->url, lane->call);
        lane->url = nullptr;
        trace_note(trace_sent_again);
        step_forget(error);
        slot(run, index)->state = BATCH_WAITING;
        return;
    }
    path_goal_t goal = resend != nullptr ? path_goal_of(resend->call) : GOAL_NONE;
    if (resend != nullptr && resend->judging) {
        // The MLST of the path after the try sent again failed.
        bool reached = goal_by_facts(goal, nullptr, 0, error);
        step_forget(error);
        complete_judged(run, resend, reached);
        return;
    }
    if (resend != nullptr && retry_judges(goal, code)) {
        goal_answer_t answer = goal_by_errno(goal, error_reply_errno(error));
        if (answer == GOAL_REACHED) {
            step_forget(error);
            complete_item(run, index, STEP_OK, nullptr, nullptr, 0, true);
        } else if (answer == GOAL_MISSED) {
            complete_item(run, index, STEP_FAILED, error, nullptr, 0, false);
        } else {
            // The path's facts tell.
            resend->judging = true;
            resend->error = error;
            slot(run, index)->state = BATCH_WAITING;
        }
        return;
    }
    complete_item(run, index, STEP_FAILED, error, nullptr, 0, false);
}

// The item on LANE has completed.
static void take_lane(batch_run_t *run, batch_lane_t *lane)
{
    lane->busy = false;
    --run->in_flight;
    time_limit_unwatch_one(&lane->client->handle);
    size_t index = lane->index;
    globus_object_t *error = lane->wait.error;
    if (time_limit_expired()) {
        in_force->timed_out = true;
        step_forget(error);
        complete_item(run, index, STEP_TIMED_OUT, nullptr, nullptr, 0, false);
    } else if (error == nullptr) {
        // A new client's first item holds its login.
        if (lane->proven)
            latency_add(&run->latency, static_cast<long>(now_us() - lane->started_us));
        lane->proven = true;
        resend_t *resend = resend_of(run, index);
        if (resend != nullptr && resend->judging) {
            // The path stands after the try sent again failed.
            const char *line = lane->facts != nullptr ? reinterpret_cast<const char *>(lane->facts) : "";
            complete_judged(run, resend, goal_by_facts(path_goal_of(resend->call), line, lane->facts_length, nullptr));
        } else {
            complete_item(run, index, STEP_OK, nullptr, lane->facts, lane->facts_length, lane->call != nullptr);
        }
    } else {
        item_failed(run, lane, error, globus_error_ftp_error_get_code(error));
    }
    std::free(lane->facts);
    lane->facts = nullptr;
    std::free(lane->url);
    lane->url = nullptr;
}

// Close by, a batch of this many items pays for the pipelined session's
// login: one after another on the operand's session, each costs the
// client library's work for an operation (and over GSI, 64 bytes that the
// library keeps for good).
const size_t items_paying_a_login = 256;

void step_pipe_start(step_pipe_t *pipe, const client_t *client, size_t items)
{
    // Close by, commands one after another on the operand's session cost
    // little, and a pipelined session would cost a login more, unless the
    // operand has one already.
    if (pipe->session == nullptr && !pipe->given_up && steps_pipe_wanted() &&
        (steps_pipe_held() || client_far(client) || sessions_cap_given() > 1 || items >= items_paying_a_login))
        pipe->session = steps_pipe_for_operand();
}

void step_pipe_close(step_pipe_t *pipe)
{
    // Its own commands only: the session may be shared with other operands.
    if (pipe->session != nullptr && !pipe->given_up && control_holds(pipe->session, pipe))
        control_close(pipe->session);
    pipe->session = nullptr;
}

batch_job_t *batch_begin(client_t *client, const step_batch_t *batch, step_pipe_t *pipe)
{
    batch_run_t *run = static_cast<batch_run_t *>(xcalloc(1, sizeof(batch_run_t)));
    run->batch = batch;
    run->lanes = static_cast<batch_lane_t *>(xmalloc(sizeof(batch_lane_t) * (most_sessions + 1)));
    run->lanes[0] = batch_lane_t{};
    run->lanes[0].client = client;
    run->lane_count = 1;
    make_room(run);
    // The batch goes on the pipelined session step_pipe_start opened or
    // kept, while it can take more; else on the operand's clients.
    run->pipe.shared = pipe;
    run->pipe.usable = pipe->session != nullptr && !pipe->given_up && !pipe->session->closing;
    if (run->pipe.usable) {
        run->pipe.session = pipe->session;
        run->pipe.sent = static_cast<piped_t *>(xmalloc(pipe_ring * sizeof(piped_t)));
    }
    return reinterpret_cast<batch_job_t *>(run);
}

// Whether every item has been told, and nothing of the batch's is left in
// flight on its session (a check behind items an MLST's reply confirmed).
static bool all_told(const batch_run_t *run)
{
    return run->first >= run->batch->items && (!run->pipe.usable || run->pipe.count == 0);
}

job_next_t batch_turn(batch_job_t *job)
{
    batch_run_t *run = reinterpret_cast<batch_run_t *>(job);
    make_room(run);
    if (all_told(run))
        return JOB_OVER;
    size_t told = run->first;
    if (run->pipe.usable)
        pipe_take(run);
    // What has completed is told first: what waits for it may start.
    tell_items(run);
    if (!in_force->timed_out)
        start_items(run);
    tell_items(run);
    bool logging_in = run->pipe.usable && run->pipe.session->state == CONTROL_CONNECTING;
    if (run->in_flight == 0 && !logging_in) {
        if (in_force->timed_out || all_told(run))
            return JOB_OVER;
        // Nothing of its own in flight to wait for: the replies to the
        // others' commands are, which the loop takes while it waits, or
        // what the caller's items wait for (a batch that grows), or the
        // check behind the items told.
        return run->pipe.full || run->pipe.count > 0 || run->first == told ? JOB_WAIT_BOUNDED : JOB_AGAIN;
    }
    bool any = false;
    for (int k = 0; k < run->lane_count; ++k) {
        if (run->lanes[k].busy && run->lanes[k].wait.monitor.done) {
            take_lane(run, &run->lanes[k]);
            any = true;
        }
    }
    // A session's events signal the poll; a second at most, for one that
    // answers nothing.
    return any ? JOB_AGAIN : run->pipe.usable ? JOB_WAIT_BOUNDED : JOB_WAIT;
}

bool batch_piped(const batch_job_t *job)
{
    const batch_run_t *run = reinterpret_cast<const batch_run_t *>(job);
    return run->pipe.usable;
}

bool batch_on_clients(const batch_job_t *job)
{
    const batch_run_t *run = reinterpret_cast<const batch_run_t *>(job);
    for (int k = 0; k < run->lane_count; ++k)
        if (run->lanes[k].busy)
            return true;
    return false;
}

bool batch_end(batch_job_t *job)
{
    batch_run_t *run = reinterpret_cast<batch_run_t *>(job);
    const step_batch_t *batch = run->batch;
    make_room(run);
    // What never started of an operand that timed out ends with it.
    for (size_t index = run->first; index < batch->items; ++index)
        if (slot(run, index)->state == BATCH_WAITING)
            complete_item(run, index, STEP_TIMED_OUT, nullptr, nullptr, 0, false);
    tell_items(run);
    time_limit_unwatch();
    for (size_t index = run->base; index < batch->items; ++index)
        forget_resend(run, index);
    std::free(run->pipe.sent);
    std::free(run->lanes);
    std::free(run->slots);
    std::free(run);
    return !in_force->timed_out;
}


// The one item of step_one.
struct one_item_t {
    const char *url;
    path_call_t call;
    step_outcome_t outcome;
    globus_object_t *error;
    globus_byte_t *facts;
    globus_size_t length;
};

static const char *one_url(void *arg, size_t, path_call_t *call)
{
    one_item_t *item = static_cast<one_item_t *>(arg);
    *call = item->call;
    return item->url;
}

static void one_completed(void *arg, size_t, step_outcome_t, globus_object_t *, const char *facts, size_t length)
{
    one_item_t *item = static_cast<one_item_t *>(arg);
    if (facts == nullptr)
        return;
    item->facts = static_cast<globus_byte_t *>(xmalloc(length + 1));
    std::memcpy(item->facts, facts, length);
    item->facts[length] = 0;
    item->length = length;
}

static void one_ended(void *arg, size_t, step_outcome_t outcome, globus_object_t *error)
{
    one_item_t *item = static_cast<one_item_t *>(arg);
    item->outcome = outcome;
    item->error = error;
}

// One call as a job: a batch of one.
struct one_job_t {
    char *url;
    one_item_t item;
    step_batch_t batch;
    batch_job_t *job;
};

one_job_t *one_begin(client_t *client, step_pipe_t *pipe, const char *url, path_call_t call)
{
    one_job_t *job = static_cast<one_job_t *>(xcalloc(1, sizeof(one_job_t)));
    job->url = xstrdup(url);
    job->item = {job->url, call, STEP_FAILED, nullptr, nullptr, 0};
    job->batch = {1, one_url, nullptr, one_completed, one_ended, &job->item, nullptr};
    job->job = batch_begin(client, &job->batch, pipe);
    return job;
}

job_next_t one_turn(one_job_t *job)
{
    return batch_turn(job->job);
}

step_outcome_t one_end(one_job_t *job, globus_object_t **error, globus_byte_t **facts, globus_size_t *length)
{
    batch_end(job->job);
    one_item_t &item = job->item;
    *error = item.error;
    if (item.outcome != STEP_OK || facts == nullptr) {
        std::free(item.facts);
        item.facts = nullptr;
        item.length = 0;
    }
    if (facts != nullptr) {
        *facts = item.facts;
        *length = item.length;
    }
    step_outcome_t outcome = item.outcome;
    std::free(job->url);
    std::free(job);
    return outcome;
}

// step_one as a job: the batch of one on the pipelined session, or the
// step on the client.
struct step_one_job_t {
    one_job_t *one;
    call_job_t *call;
};

step_one_job_t *step_one_begin(client_t *client, step_pipe_t *pipe, const char *url, path_call_t call)
{
    step_one_job_t *job = static_cast<step_one_job_t *>(xcalloc(1, sizeof(step_one_job_t)));
    if (pipe->session == nullptr || pipe->given_up)
        job->call = call_begin(client, url, call);
    else
        job->one = one_begin(client, pipe, url, call);
    return job;
}

job_next_t step_one_turn(step_one_job_t *job)
{
    return job->call != nullptr ? call_turn(job->call) : one_turn(job->one);
}

step_outcome_t step_one_end(step_one_job_t *job, globus_object_t **error, globus_byte_t **facts,
                            globus_size_t *length)
{
    step_outcome_t outcome =
        job->call != nullptr ? call_end(job->call, error, facts, length) : one_end(job->one, error, facts, length);
    std::free(job);
    return outcome;
}


// The operand's facts as a job: a batch of one MLST.
struct facts_job_t {
    step_pipe_t pipe;
    one_job_t *one;
};

facts_job_t *operand_facts_begin(client_t *client, const char *url)
{
    facts_job_t *job = static_cast<facts_job_t *>(xcalloc(1, sizeof(facts_job_t)));
    // Not where the session has shown the server without MLSC: the
    // client library's login is needed there for the listings anyway.
    control_session_t *session = steps_pipe_held() ? pipe_kept() : nullptr;
    bool listed_there = session != nullptr && (!session->features_known || session->offers_mlsc);
    job->pipe = {listed_there ? session : nullptr, false};
    job->one = one_begin(client, &job->pipe, url, nullptr);
    return job;
}

bool operand_facts_on_clients(const facts_job_t *job)
{
    return batch_on_clients(job->one->job);
}

bool operand_facts_on(const facts_job_t *job, const control_session_t *session)
{
    return session != nullptr && job->pipe.session == session;
}

job_next_t operand_facts_turn(facts_job_t *job)
{
    return one_turn(job->one);
}

step_outcome_t operand_facts_end(facts_job_t *job, globus_byte_t **facts, globus_size_t *length,
                                 const char *named, globus_object_t **error_out)
{
    globus_object_t *error;
    step_outcome_t found = one_end(job->one, &error, facts, length);
    if (found == STEP_FAILED && error_out != nullptr)
        *error_out = error;
    else if (found == STEP_FAILED)
        step_report(named, error);
    else
        step_forget(error);
    std::free(job);
    return found;
}


bool steps_offers_mlsc(const client_t *client, const char *url)
{
    const control_session_t *pipe = steps_pipe_held() ? pipe_kept() : nullptr;
    return reply_offers_mlsc(&client->reply, url) || (pipe != nullptr && pipe->features_known && pipe->offers_mlsc);
}

bool steps_offers_mlsr(const client_t *client, const char *url)
{
    const control_session_t *pipe = steps_pipe_held() ? pipe_kept() : nullptr;
    return reply_offers_mlsr(&client->reply, url) || (pipe != nullptr && pipe->features_known && pipe->offers_mlsr);
}
