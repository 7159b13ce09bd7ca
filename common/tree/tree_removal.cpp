#include "tree_removal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "die.h"
#include "dry_run.h"
#include "error_text.h"
#include "facts.h"
#include "operand_url.h"
#include "reply_watch.h"
#include "steps.h"
#include "text_set.h"
#include "tree_walk.h"

// Kinds of the entries of a tree, the first byte of each.
const char KIND_FILE = 'f';     // removed by a delete: a file, a link, a device
const char KIND_DIR = 'd';      // a directory (never a link to one)
const char KIND_UNSENDABLE = 'u';  // its name holds a CR, LF or NUL: it can't go in a command
const char KIND_UNSENDABLE_NUL = 'n';  // so, with a NUL in its last step, kept percent-encoded
const char KIND_UNSAFE = 'w';   // its name would name another entry (see name_is_safe)

// How often a directory is listed and swept while each sweep still removes
// something: some servers cut a long listing short (pure-ftpd at 10,000
// entries).
const int sweeps_per_directory = 100;

// What the walk of one operand keeps.
struct walk_t {
    // The URLs of entries reported as not removed: what a later sweep finds
    // of them again is left alone, unsaid.
    text_set_t unremoved;
    text_set_t swept;  // the directories swept, each once
    long listings;
    bool over;           // it ran past its limit of work, which was said
    step_pipe_t pipe;    // the removals' pipelined session, far off
    // --dry-run: nothing that removes is sent, and what would go is
    // written, in the order it would go (see dry_batch).
    bool dry;
};

static bool walk_stopped(const walk_t *walk)
{
    return walk->over || steps_timed_out() || steps_refused();
}

// A directory of the walk: its URL, the Unique fact it was listed with
// ("" when the server gave none), and what error lines name it by (null
// for the operand itself).
struct dir_ref_t {
    const char *url;
    const char *unique;
    const char *named;
};

// Texts one after another, each ending in a NUL: the Unique facts of a
// listing's directories, in the listing's order.
struct text_run_t {
    char *bytes;
    size_t length;
    size_t capacity;
};

static void text_run_add(text_run_t *run, const char *text, size_t length)
{
    if (run->length + length + 1 > run->capacity) {
        run->capacity = (run->length + length + 1) * 2;
        run->bytes = static_cast<char *>(xrealloc(run->bytes, run->capacity));
    }
    std::memcpy(run->bytes + run->length, text, length);
    run->length += length;
    run->bytes[run->length++] = '\0';
}

// An entry whose name holds a NUL can't be kept as a string of its own:
// it is kept percent-encoded, so that it is reported as it came, at TEXT +
// *OUT, which moves past it; its line ends at NEXT. False when the line
// has no room for it.
static bool keep_encoded(char *text, size_t *out, size_t next, const char *name, size_t length)
{
    char *encoded = static_cast<char *>(xmalloc(3 * length + 1));
    size_t size = url_encode_name(encoded, name, length);
    bool room = *out + 1 + size + 1 <= next;
    if (room) {
        text[*out] = KIND_UNSENDABLE_NUL;
        std::memcpy(text + *out + 1, encoded, size);
        *out += 1 + size;
        text[(*out)++] = '\0';
    }
    std::free(encoded);
    return room;
}


// Turns the machine listing TEXT of a directory, in place, into its
// entries: "<kind><name>" and a NUL each, in the listing's order; the
// directory itself and its parent are left out, and every name that is not
// one step (what a listing of the tree shows deeper). Returns their size.
// The Unique fact of each directory ("" for none) goes into UNIQUES, in the
// same order. A line that names no entry is reported under NAMED (see
// keep_entry), and *FAILED set; with FAILED null, it goes unsaid.
static size_t read_entries(char *text, size_t length, const char *named, bool *failed, text_run_t *uniques)
{
    size_t out = 0;
    listing_lines_t lines;
    listing_line_t line;
    listing_lines_begin(&lines, text, length);
    while (listing_lines_next(&lines, &line)) {
        entry_facts_t &facts = line.facts;
        size_t next = line.next;
        if (!line.read) {
            if (line.length > 0 && failed != nullptr) {
                step_report_text(named, "the listing holds a line that names no entry");
                *failed = true;
            }
        } else if (!line.self && std::memchr(facts.name, '/', facts.name_length) == nullptr) {
            // The entry takes no more room than its line did: the kind and the
            // NUL stand where the facts' "; " did.
            size_t name_length = facts.name_length;
            if (std::memchr(facts.name, '\0', name_length) != nullptr &&
                keep_encoded(text, &out, next, facts.name, name_length))
                continue;
            if (std::memchr(facts.name, '\r', name_length) != nullptr ||
                std::memchr(facts.name, '\n', name_length) != nullptr ||
                std::memchr(facts.name, '\0', name_length) != nullptr) {
                text[out] = KIND_UNSENDABLE;
                name_length = strnlen(facts.name, name_length);
            } else if (!name_is_safe(facts.name, name_length)) {
                text[out] = KIND_UNSAFE;
            } else {
                text[out] = facts.type == ENTRY_DIR && !facts.link ? KIND_DIR : KIND_FILE;
            }
            if (text[out] == KIND_DIR) {
                // Taken before the name moves over the facts.
                bool kept = unique_kept(&facts);
                text_run_add(uniques, kept ? facts.unique : "", kept ? facts.unique_length : 0);
            }
            std::memmove(text + out + 1, facts.name, name_length);
            out += 1 + name_length;
            text[out++] = '\0';
        }
    }
    return out;
}

// The URL of the entry NAME, of the kind KIND, within the directory at
// BASE. Allocated; the caller frees it.
static char *entry_url_of(const char *base, char kind, const char *name)
{
    if (kind != KIND_UNSENDABLE_NUL)
        return url_with_name(base, name, std::strlen(name));
    // Kept as it is to be sent.
    char *parent = url_with_name(base, name, 0);
    size_t parent_length = std::strlen(parent);
    char *url = static_cast<char *>(xrealloc(parent, parent_length + std::strlen(name) + 1));
    std::strcpy(url + parent_length, name);
    return url;
}

// Says that the entry at URL is left in place, for WHY, in a line that
// names NAMED: the entry's URL inside the tree, null for the operand itself
// (named as every tool names its operand).
static void keep_entry(walk_t *walk, const char *url, const char *named, const char *why)
{
    step_report_text(named, why);
    text_set_add(&walk->unremoved, url);
}

// Whether the entry at URL, of the kind KIND, can be named in a command
// that removes it; if not, it is reported and left in place.
static bool can_be_sent(walk_t *walk, const char *url, char kind)
{
    if (kind == KIND_UNSENDABLE || kind == KIND_UNSENDABLE_NUL)
        keep_entry(walk, url, url, "the name holds a line break (CR or LF) or a NUL, which would end "
                        "the command sent to the server: it is left in place");
    else if (kind == KIND_UNSAFE)
        keep_entry(walk, url, url, "the name has a step that reads as empty, '.' or '..', as sent or without "
                        "its bytes outside printable ASCII, which some servers drop: it is left in place");
    else if (url_path_bytes(url) > longest_path)
        keep_entry(walk, url, url, "the path is longer than a server can act on (4095 bytes): it is left in place");
    else
        return true;
    return false;
}

// Whether the entry at URL of the kind KIND can be sent, without saying so.
static bool sendable(const char *url, char kind)
{
    return kind != KIND_UNSENDABLE && kind != KIND_UNSENDABLE_NUL && kind != KIND_UNSAFE &&
           url_path_bytes(url) <= longest_path;
}

// The directory at URL is no longer the one that was listed: it is left in
// place, with all it holds, and nothing in it is touched.
static void report_changed(walk_t *walk, const char *url, const char *named)
{
    keep_entry(walk, url, named, "the directory was replaced (by a link or another directory) while the tree "
                           "was being removed: it is left in place, and nothing in it is touched");
}

// Whether the facts line LINE (LENGTH bytes) still shows the directory
// that was listed with UNIQUE: a directory, not a link, and of the same
// Unique fact where the listing and the server give one. A directory
// swapped for a link, or reached through one now, shows another.
static bool same_directory(const char *line, size_t length, const char *unique)
{
    entry_facts_t facts;
    if (line == nullptr || !read_facts(line, length, &facts) || facts.type != ENTRY_DIR || facts.link)
        return false;
    size_t unique_length = std::strlen(unique);
    return unique_length == 0 || facts.unique == nullptr ||
           (facts.unique_length == unique_length && std::memcmp(facts.unique, unique, unique_length) == 0);
}

// Makes sure of DIR just before anything in it is removed: its facts must
// still show the directory that was listed (see same_directory). One that
// has changed, or whose facts can't be had, is reported, once, and left in
// place with what it holds. False then.
static bool directory_unchanged(walk_t *walk, client_t *client, const dir_ref_t *dir)
{
    if (text_set_has(&walk->unremoved, dir->url))
        return false;
    globus_byte_t *line;
    globus_size_t length;
    globus_object_t *error;
    step_outcome_t found = step_facts(client, dir->url, &line, &length, &error);
    if (found == STEP_FAILED) {
        step_report(dir->named, error);
        text_set_add(&walk->unremoved, dir->url);
    }
    if (found != STEP_OK)
        return false;
    bool same = same_directory(reinterpret_cast<const char *>(line), length, dir->unique);
    std::free(line);
    if (!same)
        report_changed(walk, dir->url, dir->named);
    return same;
}

// Whether a removal of a directory failed with ERROR because the path is
// no directory (now): a link put in its place, say. Nothing is listed or
// removed within it then.
static bool says_not_a_directory(globus_object_t *error)
{
    int reply_errno = error_reply_errno(error);
    if (reply_errno >= 0)
        return reply_errno == ENOTDIR;
    char *text = globus_error_print_friendly(error);
    bool not_a_directory = text != nullptr && strcasestr(text, "not a directory") != nullptr;
    globus_free(text);
    return not_a_directory;
}

// Whether the entry at URL, which a listing gives as a directory, was a
// link after all, now deleted: some servers list a link as what it points
// to. A delete removes a link, never follows one, and fails on a
// directory.
static bool deleted_as_link(walk_t *walk, client_t *client, const char *url)
{
    globus_object_t *error;
    step_outcome_t outcome = step_one(client, &walk->pipe, url, globus_ftp_client_delete, &error, nullptr, nullptr);
    step_forget(error);
    return outcome == STEP_OK;
}

// Deletes what the tree's listing TEXT (LENGTH bytes) of DIR shows in it
// that is no directory; what it can't read goes unsaid, as what is left
// is said by the removal of DIR that follows.
static void delete_listed_in_tree(walk_t *walk, client_t *client, const dir_ref_t *dir, char *text, size_t length)
{
    text_run_t uniques = {};
    size_t size = read_entries(text, length, dir->named, nullptr, &uniques);
    for (size_t at = 0; at < size && !walk_stopped(walk); at += std::strlen(text + at) + 1) {
        if (text[at] != KIND_FILE)
            continue;
        char *entry_url = entry_url_of(dir->url, text[at], text + at + 1);
        if (!text_set_has(&walk->unremoved, entry_url) && sendable(entry_url, text[at]))
            deleted_as_link(walk, client, entry_url);
        std::free(entry_url);
    }
    std::free(uniques.bytes);
}

// Deletes by name what no machine listing of DIR showed: links some
// servers leave out of MLSD, dangling ones among them; the Globus server
// shows those in its listing of the tree alone. A delete never follows a
// link and never removes a directory; what fails here is said by the
// removal of the directory that follows.
static void delete_unlisted(walk_t *walk, client_t *client, const dir_ref_t *dir)
{
    if (!directory_unchanged(walk, client, dir))
        return;
    char *text = nullptr;
    size_t length;
    globus_object_t *error;
    if (steps_offers_mlsr(client, dir->url)) {
        step_outcome_t listed = step_listing(client, dir->url, LISTING_TREE, &text, &length, &error);
        step_forget(error);
        if (listed == STEP_OK)
            delete_listed_in_tree(walk, client, dir, text, length);
        std::free(text);
        if (listed != STEP_FAILED)
            return;
    }
    step_outcome_t listed = step_listing(client, dir->url, LISTING_NAMES, &text, &length, &error);
    step_forget(error);
    for (size_t start = 0; listed == STEP_OK && start < length && !walk_stopped(walk);) {
        size_t line_length = strcspn(text + start, "\n");
        size_t next = start + line_length + 1;
        while (line_length > 0 && text[start + line_length - 1] == '\r')
            --line_length;
        // A name given with its directory counts by its last step.
        const char *line = text + start;
        const char *slash = static_cast<const char *>(memrchr(line, '/', line_length));
        const char *name = slash != nullptr ? slash + 1 : line;
        size_t name_length = line + line_length - name;
        start = next;
        if (std::memchr(name, '\0', name_length) != nullptr || std::memchr(name, '\r', name_length) != nullptr ||
            !name_is_safe(name, name_length))
            continue;
        char *entry_url = url_with_name(dir->url, name, name_length);
        if (!text_set_has(&walk->unremoved, entry_url) && url_path_bytes(entry_url) <= longest_path)
            deleted_as_link(walk, client, entry_url);
        std::free(entry_url);
    }
    std::free(text);
}

static bool clear_and_remove(walk_t *walk, client_t *client, const dir_ref_t *parent, const dir_ref_t *dir);

// The deletes of a run of a listing's entries that are no directories,
// side by side (see step_batch): the entries of DIR's listing TEXT that
// start at STARTS.
struct file_run_t {
    walk_t *walk;
    const dir_ref_t *dir;
    const char *text;
    const size_t *starts;
    char *url;  // the URL of the last item looked at
    bool swept;         // every one went
    bool removed_some;
};

static const char *file_item_url(void *arg, size_t index, path_call_t *call)
{
    file_run_t *run = static_cast<file_run_t *>(arg);
    walk_t *walk = run->walk;
    const char *entry = run->text + run->starts[index];
    std::free(run->url);
    run->url = entry_url_of(run->dir->url, entry[0], entry + 1);
    if (text_set_has(&walk->unremoved, run->url) || !sendable(run->url, entry[0]))
        return nullptr;
    *call = globus_ftp_client_delete;
    return run->url;
}

// What is said of a delete that failed, or of an entry not sent (why it
// stays, unless it was said before), in the listing's order.
static void file_item_ended(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error)
{
    file_run_t *run = static_cast<file_run_t *>(arg);
    walk_t *walk = run->walk;
    if (outcome == STEP_OK) {
        run->removed_some = true;
        return;
    }
    run->swept = false;
    const char *entry = run->text + run->starts[index];
    char *url = entry_url_of(run->dir->url, entry[0], entry + 1);
    if (outcome == STEP_FAILED && error != nullptr) {
        step_report(url, error);
        text_set_add(&walk->unremoved, url);
    } else if (outcome == STEP_FAILED && !text_set_has(&walk->unremoved, url)) {
        can_be_sent(walk, url, entry[0]);
    } else {
        step_forget(error);
    }
    std::free(url);
}

// Deletes the run of entries of DIR's listing TEXT (SIZE bytes) that are
// no directories, from AT on; returns where the run ends. *SWEPT is
// cleared when one stays, *REMOVED_SOME set when one goes.
static size_t delete_files(walk_t *walk, client_t *client, const dir_ref_t *dir, const char *text, size_t size,
                           size_t at, bool *swept, bool *removed_some)
{
    size_t count = 0;
    size_t end = at;
    for (; end < size && text[end] != KIND_DIR; end += std::strlen(text + end) + 1)
        ++count;
    size_t *starts = static_cast<size_t *>(xmalloc(count * sizeof(size_t)));
    count = 0;
    for (size_t start = at; start < end; start += std::strlen(text + start) + 1)
        starts[count++] = start;
    file_run_t run = {walk, dir, text, starts, nullptr, true, false};
    const step_batch_t files = {count, file_item_url, nullptr, nullptr, file_item_ended, &run};
    step_batch(client, &files, &walk->pipe);
    std::free(run.url);
    std::free(starts);
    *swept = *swept && run.swept;
    *removed_some = *removed_some || run.removed_some;
    return end;
}

// Lists DIR once, just after making sure of it, and removes what it holds;
// *REMOVED_SOME tells whether anything went. Before each removal after the
// removal of a directory within it (whose tree took its time), DIR is made
// sure of again. False when something was left in place.
static bool sweep_once(walk_t *walk, client_t *client, const dir_ref_t *dir, bool *removed_some)
{
    if (++walk->listings > listings_per_operand) {
        if (!walk->over)
            step_report_text(dir->named, "the tree has taken 100000 listings of single directories and "
                                         "is still not removed: the walk stops here");
        walk->over = true;
        return false;
    }
    if (!directory_unchanged(walk, client, dir))
        return false;
    char *text;
    size_t length;
    globus_object_t *error;
    step_outcome_t listed = step_listing(client, dir->url, LISTING_DIRECTORY, &text, &length, &error);
    if (listed == STEP_FAILED) {
        step_report(dir->named, error);
        text_set_add(&walk->unremoved, dir->url);
    }
    bool swept = listed == STEP_OK;
    text_run_t uniques = {};
    size_t size = swept ? read_entries(text, length, dir->named, &swept, &uniques) : 0;
    bool fresh = true;  // nothing but removals within DIR since it was made sure of
    size_t unique_at = 0;
    for (size_t at = 0; at < size && !walk_stopped(walk);) {
        if (!fresh && !directory_unchanged(walk, client, dir)) {
            swept = false;
            break;
        }
        if (text[at] != KIND_DIR) {
            // A run of files (and links) goes side by side, right after DIR
            // was made sure of.
            at = delete_files(walk, client, dir, text, size, at, &swept, removed_some);
            fresh = true;
            continue;
        }
        const char *unique = uniques.bytes + unique_at;
        unique_at += std::strlen(unique) + 1;
        char *entry_url = entry_url_of(dir->url, text[at], text + at + 1);
        bool removed = false;
        if (!text_set_has(&walk->unremoved, entry_url)) {
            const dir_ref_t entry = {entry_url, unique, entry_url};
            removed = can_be_sent(walk, entry_url, KIND_DIR) &&
                      (deleted_as_link(walk, client, entry_url) || clear_and_remove(walk, client, dir, &entry));
            // A directory removed was removed right after DIR was made sure
            // of; one that wasn't may have taken any time.
            fresh = removed;
        }
        swept = swept && removed;
        *removed_some = *removed_some || removed;
        std::free(entry_url);
        at += std::strlen(text + at) + 1;
    }
    std::free(uniques.bytes);
    std::free(text);
    return swept && !walk_stopped(walk);
}

// Removes DIR itself, after what it holds: a removal within PARENT, made
// sure of first (null for the operand, which was asked for by its path).
// *STOP is set when DIR is no directory now: nothing in it is listed.
static step_outcome_t remove_dir_itself(walk_t *walk, client_t *client, const dir_ref_t *parent, const dir_ref_t *dir,
                                        globus_object_t **error, bool *stop)
{
    *error = nullptr;
    *stop = false;
    if (parent != nullptr && !directory_unchanged(walk, client, parent)) {
        *stop = true;
        return STEP_FAILED;
    }
    step_outcome_t outcome = step_path(client, dir->url, globus_ftp_client_rmdir, error);
    if (outcome == STEP_FAILED && says_not_a_directory(*error)) {
        step_forget(*error);
        *error = nullptr;
        report_changed(walk, dir->url, dir->named);
        *stop = true;
    }
    return outcome;
}

// Removes DIR and what it holds, one listing of one directory at a time:
// for what the tree's listing left out, and on servers without one. Each
// directory is swept once in a walk, again only while a sweep still
// removes something, and then what no listing showed is deleted by name.
static bool clear_and_remove(walk_t *walk, client_t *client, const dir_ref_t *parent, const dir_ref_t *dir)
{
    if (text_set_has(&walk->swept, dir->url))
        return false;
    text_set_add(&walk->swept, dir->url);
    int round = 0;
    for (; round < sweeps_per_directory; ++round) {
        bool removed_some = false;
        if (!sweep_once(walk, client, dir, &removed_some))
            return false;
        globus_object_t *error;
        bool stop;
        step_outcome_t outcome = remove_dir_itself(walk, client, parent, dir, &error, &stop);
        if (outcome != STEP_FAILED || stop)
            return outcome == STEP_OK;
        step_forget(error);
        if (!removed_some)
            break;
    }
    if (round == sweeps_per_directory) {
        keep_entry(walk, dir->url, dir->named, "the directory still holds entries after 100 sweeps that each "
                                         "removed some: it is left in place");
        return false;
    }
    delete_unlisted(walk, client, dir);
    if (walk_stopped(walk))
        return false;
    globus_object_t *error;
    bool stop;
    step_outcome_t outcome = remove_dir_itself(walk, client, parent, dir, &error, &stop);
    if (outcome == STEP_FAILED && !stop) {
        step_report(dir->named, error);
        text_set_add(&walk->unremoved, dir->url);
    }
    return outcome == STEP_OK;
}

// Removes DIR after what it holds. A failed removal that the walk didn't
// foresee (an entry the listing left out) is swept up, DIR made sure of
// first.
static bool remove_directory(walk_t *walk, client_t *client, const dir_ref_t *parent, const dir_ref_t *dir)
{
    globus_object_t *error;
    bool stop;
    step_outcome_t outcome = remove_dir_itself(walk, client, parent, dir, &error, &stop);
    if (outcome != STEP_FAILED || stop)
        return outcome == STEP_OK;
    step_forget(error);
    return clear_and_remove(walk, client, parent, dir);
}

// A directory of the tree, from when the walk enters it until its removal
// has been decided.
enum dir_state_t : unsigned char {
    DIR_LISTED,   // as listed: what it holds goes once it is made sure of
    DIR_GONE,     // a link listed as a directory, removed by its delete
    DIR_CHANGED,  // replaced since it was listed: left alone, with what it holds
    DIR_FAILED,   // its facts couldn't be had: left alone
};

struct tree_dir_t {
    char *url;
    char *unique;        // "" for none
    tree_dir_t *parent;  // null for the top
    dir_state_t state;
    bool kept;           // it keeps an entry that couldn't be removed
    // So, an entry of its own (a file, a link, a directory left alone), not
    // only what a directory within it keeps: only such a directory is swept
    // for what its listing left out, once the walk is done.
    bool holds_kept;
    bool said;           // that it is left alone has been said
    bool to_sweep;       // its removal failed, or one within it: swept once the walk is done
    bool unlisted;       // its listing failed, which was said
    bool rechecked;      // its parent made sure of again, just before its removal
    unsigned long check_added;  // the batch that makes sure of it before what it holds goes
    unsigned long checked;      // the batch in which that found it as listed
    // Where its items stand in the batch INDEXED (see index_batch): its
    // check's, its delete's and its parent's recheck's places (none: the
    // batch's length), and how many items within it, before its recheck,
    // are still to complete.
    unsigned long indexed;
    size_t check_at;
    size_t guard_at;
    size_t recheck_at;
    size_t pending_within;
    tree_dir_t *next_done;
};

// What error lines name DIR by: its URL, or null for the operand itself.
static const char *dir_named(const tree_dir_t *dir)
{
    return dir->parent != nullptr ? dir->url : nullptr;
}

// The removals of a tree, side by side (see step_batch): each batch holds
// what the walk found since the one before. Each directory is made sure of
// (MLST) just before what it holds goes, a directory it holds first by its
// delete (which removes a link some server lists as a directory, and fails
// on a real one); once its tree is done, its parent is made sure of again
// and it is removed.
enum item_kind_t : unsigned char {
    ITEM_CHECK,    // DIR made sure of, before what it holds goes
    ITEM_DELETE,   // the entry URL of DIR, of the kind KIND
    ITEM_GUARD,    // the delete of the directory DIR
    ITEM_RECHECK,  // DIR's parent made sure of again, just before DIR is removed
    ITEM_REMOVE,   // DIR removed
};

struct tree_item_t {
    item_kind_t kind;
    char entry_kind;
    bool completed;  // in its batch
    tree_dir_t *dir;
    char *url;  // an entry's
};

// A directory whose removal is left to a sweep once the walk is done: its
// URL and Unique fact, and its parent's. One that keeps an entry is only
// cleared of what no machine listing showed.
struct left_dir_t {
    char *url;
    char *unique;
    char *parent_url;
    char *parent_unique;
    bool parent_is_top;
    bool kept;
};

struct tree_run_t {
    walk_t *walk;
    client_t *client;
    const char *given;    // the operand, as given
    const char *top_url;  // and as the library is given it
    tree_dir_t *top;
    bool top_removed;  // the operand, no directory or a link, went by its delete
    bool failed;       // something was said of the operand
    tree_item_t *items;
    size_t items_count;
    size_t items_room;
    unsigned long batch;  // from 1
    tree_dir_t *done;     // left by the walk: freed once the batch is done
    left_dir_t *sweeps;   // in the order they are to go
    size_t sweeps_count;
    size_t sweeps_room;
    step_batch_t batch_calls;
    batch_job_t *batch_job;  // the batch under way, or null
    // The top's delete under way, or null: of a file or a link (its URL in
    // top_url_deleted), or the guard of a directory (top).
    step_one_job_t *top_delete;
    char *top_url_deleted;
};

// DIR keeps what couldn't be removed: neither can any directory that
// holds it, up to the top.
static void keep_dir(tree_dir_t *dir)
{
    for (; dir != nullptr; dir = dir->parent)
        dir->kept = true;
}

// DIR keeps an entry of its own that couldn't be removed.
static void keep_in(tree_dir_t *dir)
{
    if (dir == nullptr)
        return;
    dir->holds_kept = true;
    keep_dir(dir);
}

static void add_item(tree_run_t *run, item_kind_t kind, tree_dir_t *dir, char *url, char entry_kind)
{
    if (run->items_count == run->items_room) {
        run->items_room = run->items_room == 0 ? 256 : 2 * run->items_room;
        run->items = static_cast<tree_item_t *>(xrealloc(run->items, run->items_room * sizeof(tree_item_t)));
    }
    run->items[run->items_count++] = tree_item_t{kind, entry_kind, false, dir, url};
}

// An item within DIR, which the batch makes sure of first.
static void add_within(tree_run_t *run, tree_dir_t *dir, item_kind_t kind, tree_dir_t *item_dir, char *url,
                       char entry_kind)
{
    if (dir->check_added != run->batch) {
        dir->check_added = run->batch;
        add_item(run, ITEM_CHECK, dir, nullptr, 0);
    }
    add_item(run, kind, item_dir, url, entry_kind);
}

// A copy of the Unique fact of FACTS, "" for none or one too long to keep.
static char *unique_of(const entry_facts_t *facts)
{
    bool kept = unique_kept(facts);
    size_t length = kept ? facts->unique_length : 0;
    char *unique = static_cast<char *>(xmalloc(length + 1));
    std::memcpy(unique, kept ? facts->unique : "", length);
    unique[length] = '\0';
    return unique;
}

static tree_dir_t *new_dir(const char *url, const entry_facts_t *facts, tree_dir_t *parent)
{
    tree_dir_t *dir = static_cast<tree_dir_t *>(xcalloc(1, sizeof(tree_dir_t)));
    dir->url = xstrdup(url);
    dir->unique = unique_of(facts);
    dir->parent = parent;
    return dir;
}

// Whether DIR and every directory that holds it stand as they were listed.
static bool standing(const tree_dir_t *dir)
{
    for (; dir != nullptr; dir = dir->parent)
        if (dir->state != DIR_LISTED)
            return false;
    return true;
}

static void free_dir(tree_dir_t *dir)
{
    std::free(dir->url);
    std::free(dir->unique);
    std::free(dir);
}

// The operand itself: only a directory has a tree to remove; a file, or a
// link to whatever, goes by one delete, and so does a link that the server
// gives as a directory. An entry within: a directory is entered, each
// other entry is to go in the next batch.
static bool take_tree_entry(void *arg, const walk_entry_t *entry, void *parent_record, void **record)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    walk_t *walk = run->walk;
    const entry_facts_t &facts = entry->facts;
    bool directory = (facts.type == ENTRY_DIR || facts.type == ENTRY_SELF) && !facts.link;
    if (entry->depth == 0) {
        // The removals go on the walk's pipelined session where it has one;
        // else, for a directory, theirs logs in while the top is listed,
        // where the first reply has shown the server far.
        if ((directory || steps_pipe_held()) && !walk->dry)
            step_pipe_start(&walk->pipe, run->client, 0);
        if (!directory && walk->dry) {
            run->top_removed = dry_run_write(run->given, entry->url, entry->url) == DATA_OK;
            run->failed = !run->top_removed;
            return false;
        }
        // The top's delete goes before anything else, a job the walk
        // waits for (see turn_tree_batch): a file's or a link's removal,
        // or a directory's guard.
        if (!walk->dry)
            run->top_delete = step_one_begin(run->client, &walk->pipe, entry->url, globus_ftp_client_delete);
        if (!directory) {
            run->top_url_deleted = xstrdup(entry->url);
            return false;
        }
        run->top = new_dir(entry->url, &facts, nullptr);
        *record = run->top;
        return true;
    }
    tree_dir_t *parent = static_cast<tree_dir_t *>(parent_record);
    if (!standing(parent))
        return false;  // within a directory left alone
    const char *name = entry->name;
    size_t length = entry->name_length;
    char kind = KIND_FILE;
    if (std::memchr(name, '\r', length) != nullptr || std::memchr(name, '\n', length) != nullptr ||
        std::memchr(name, '\0', length) != nullptr)
        kind = KIND_UNSENDABLE;
    else if (!name_is_safe(name, length))
        kind = KIND_UNSAFE;
    else if (directory)
        kind = KIND_DIR;
    if (kind == KIND_DIR && entry->enterable) {
        tree_dir_t *dir = new_dir(entry->url, &facts, parent);
        add_within(run, parent, ITEM_GUARD, dir, nullptr, KIND_DIR);
        *record = dir;
        return true;
    }
    // A directory not entered (its path too long, or seen before in the
    // tree) goes by its delete if it is a link.
    add_within(run, parent, ITEM_DELETE, parent, xstrdup(entry->url), kind);
    return false;
}

// The tree of DIR is done: its parent is made sure of again, and it is
// removed, once what it holds has gone; one that couldn't be listed keeps
// what it holds.
static void leave_tree_dir(void *arg, void *record, const char *, bool listed)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    tree_dir_t *dir = static_cast<tree_dir_t *>(record);
    if (!listed) {
        dir->unlisted = true;
        keep_dir(dir);
    }
    if (dir->parent == nullptr)
        return;  // the top goes once the walk is done
    add_item(run, ITEM_RECHECK, dir, nullptr, 0);
    add_item(run, ITEM_REMOVE, dir, nullptr, 0);
    dir->next_done = run->done;
    run->done = dir;
}

// A directory is listed only while it and those that hold it stand as
// they were found (not once its delete has removed it as a link), and
// while the operand goes on.
static bool tree_dir_to_list(void *arg, void *record)
{
    return standing(static_cast<tree_dir_t *>(record)) && !walk_stopped(static_cast<tree_run_t *>(arg)->walk);
}

// The directory that holds what ITEM works on, and is made sure of first.
static const tree_dir_t *item_holder(const tree_item_t *item)
{
    return item->kind == ITEM_GUARD ? item->dir->parent : item->dir;
}

static bool checked_now(const tree_run_t *run, const tree_dir_t *dir)
{
    return dir->state == DIR_LISTED && dir->checked == run->batch;
}

static const char *tree_item_url(void *arg, size_t index, path_call_t *call)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    tree_item_t *item = &run->items[index];
    tree_dir_t *dir = item->dir;
    switch (item->kind) {
    case ITEM_CHECK:
        if (dir->state != DIR_LISTED)
            return nullptr;
        *call = nullptr;
        return dir->url;
    case ITEM_DELETE:
        if (!checked_now(run, dir) || !sendable(item->url, item->entry_kind))
            return nullptr;
        *call = globus_ftp_client_delete;
        return item->url;
    case ITEM_GUARD:
        if (!checked_now(run, dir->parent))
            return nullptr;
        *call = globus_ftp_client_delete;
        return dir->url;
    case ITEM_RECHECK:
        if (dir->state != DIR_LISTED || dir->kept || dir->to_sweep || dir->parent->state != DIR_LISTED)
            return nullptr;
        *call = nullptr;
        return dir->parent->url;
    case ITEM_REMOVE:
        if (!dir->rechecked || dir->kept || dir->to_sweep)
            return nullptr;
        *call = globus_ftp_client_rmdir;
        return dir->url;
    }
    return nullptr;
}

// DIR's places in the batch, reset when the batch is new to it.
static tree_dir_t *indexed_dir(tree_run_t *run, tree_dir_t *dir)
{
    if (dir->indexed != run->batch) {
        dir->indexed = run->batch;
        dir->check_at = dir->guard_at = dir->recheck_at = run->items_count;
        dir->pending_within = 0;
    }
    return dir;
}

// Counts item INDEX, of directory DIR, as to complete (STEP 1) or completed
// (STEP -1) in every directory that holds it and whose recheck comes after
// it: a recheck waits for what is within its directory.
static void count_within(tree_run_t *run, size_t index, tree_dir_t *dir, int step)
{
    const tree_item_t *item = &run->items[index];
    for (tree_dir_t *up = dir; up != nullptr; up = up->parent) {
        indexed_dir(run, up);
        if (up == dir && (item->kind == ITEM_RECHECK || item->kind == ITEM_REMOVE))
            continue;  // its own recheck and removal are no part of what it holds
        if (index < up->recheck_at)
            up->pending_within += step;
    }
}

// Where each item of the batch, now in its order, stands: what waits for
// what is then looked up, not searched for (see tree_item_waits).
static void index_batch(tree_run_t *run)
{
    for (size_t index = 0; index < run->items_count; ++index) {
        tree_item_t *item = &run->items[index];
        tree_dir_t *dir = indexed_dir(run, item->dir);
        if (item->kind == ITEM_CHECK)
            dir->check_at = index;
        else if (item->kind == ITEM_GUARD)
            dir->guard_at = index;
        else if (item->kind == ITEM_RECHECK)
            dir->recheck_at = index;
    }
    for (size_t index = 0; index < run->items_count; ++index)
        count_within(run, index, run->items[index].dir, 1);
}

// Whether the item at AT (the batch's length: none) comes before INDEX and
// is still to complete.
static bool pending_before(const tree_run_t *run, size_t at, size_t index)
{
    return at < index && !run->items[at].completed;
}

static bool tree_item_waits(void *arg, size_t index)
{
    const tree_run_t *run = static_cast<const tree_run_t *>(arg);
    const tree_item_t *item = &run->items[index];
    switch (item->kind) {
    case ITEM_CHECK:  // after its delete, which removes a link
        return pending_before(run, item->dir->guard_at, index);
    case ITEM_DELETE:
    case ITEM_GUARD: {  // after the check of what holds it
        const tree_dir_t *holder = item_holder(item);
        return holder->indexed == run->batch && pending_before(run, holder->check_at, index);
    }
    case ITEM_RECHECK:  // after all within the directory
        return item->dir->pending_within > 0;
    case ITEM_REMOVE:
        return pending_before(run, item->dir->recheck_at, index);
    }
    return false;
}

static void tree_item_completed(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error,
                                const char *facts, size_t length)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    tree_item_t *item = &run->items[index];
    tree_dir_t *dir = item->dir;
    item->completed = true;
    count_within(run, index, dir, -1);
    switch (item->kind) {
    case ITEM_CHECK:
        if (outcome == STEP_OK && same_directory(facts, length, dir->unique))
            dir->checked = run->batch;
        else if (outcome == STEP_OK || error != nullptr)
            dir->state = outcome == STEP_OK ? DIR_CHANGED : DIR_FAILED;
        if (dir->state != DIR_LISTED)
            keep_in(dir->parent);
        return;
    case ITEM_GUARD:
        if (outcome == STEP_OK)
            dir->state = DIR_GONE;
        return;
    case ITEM_RECHECK:
        if (outcome == STEP_OK && same_directory(facts, length, dir->parent->unique)) {
            dir->rechecked = true;
        } else if (outcome == STEP_OK || error != nullptr) {
            dir->parent->state = outcome == STEP_OK ? DIR_CHANGED : DIR_FAILED;
            keep_in(dir->parent->parent);
            keep_in(dir);
        }
        return;
    case ITEM_REMOVE:
        if (outcome != STEP_FAILED || error == nullptr)
            return;
        if (says_not_a_directory(error)) {
            dir->state = DIR_CHANGED;
            keep_in(dir->parent);
            return;
        }
        // What its listing left out: it is swept, and so is each directory
        // that holds it, after it.
        for (tree_dir_t *up = dir; up->parent != nullptr; up = up->parent)
            up->to_sweep = true;
        return;
    case ITEM_DELETE:
        return;
    }
}

// Says once that DIR is left alone, with what it holds: it changed, or its
// facts couldn't be had, for ERROR (which goes).
static void say_left_alone(tree_run_t *run, tree_dir_t *dir, globus_object_t *error)
{
    walk_t *walk = run->walk;
    run->failed = true;
    if (dir->said) {
        step_forget(error);
        return;
    }
    dir->said = true;
    if (dir->state == DIR_CHANGED) {
        report_changed(walk, dir->url, dir_named(dir));
        step_forget(error);
    } else {
        step_report(dir_named(dir), error);
        text_set_add(&walk->unremoved, dir->url);
    }
}

static void add_sweep(tree_run_t *run, const tree_dir_t *dir)
{
    if (run->sweeps_count == run->sweeps_room) {
        run->sweeps_room = run->sweeps_room == 0 ? 16 : 2 * run->sweeps_room;
        run->sweeps = static_cast<left_dir_t *>(xrealloc(run->sweeps, run->sweeps_room * sizeof(left_dir_t)));
    }
    run->sweeps[run->sweeps_count++] = left_dir_t{xstrdup(dir->url), xstrdup(dir->unique), xstrdup(dir->parent->url),
                                                  xstrdup(dir->parent->unique), dir->parent->parent == nullptr,
                                                  dir->kept};
}

static void tree_item_ended(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    walk_t *walk = run->walk;
    tree_item_t *item = &run->items[index];
    tree_dir_t *dir = item->dir;
    bool sent = outcome == STEP_OK || (outcome == STEP_FAILED && error != nullptr);
    if (outcome == STEP_TIMED_OUT) {
        step_forget(error);
        return;
    }
    switch (item->kind) {
    case ITEM_CHECK:
        if (sent && (dir->state == DIR_CHANGED || (dir->state == DIR_FAILED && error != nullptr)))
            say_left_alone(run, dir, error);
        else
            step_forget(error);
        return;
    case ITEM_RECHECK: {
        tree_dir_t *parent = dir->parent;
        if (sent && !dir->rechecked && parent->state != DIR_LISTED)
            say_left_alone(run, parent, error);
        else
            step_forget(error);
        return;
    }
    case ITEM_GUARD:  // fails on a directory, unless it was a link
        step_forget(error);
        return;
    case ITEM_REMOVE:
        if (sent && outcome == STEP_FAILED && dir->state == DIR_CHANGED) {
            run->failed = true;
            report_changed(walk, dir->url, dir->url);
        }
        step_forget(error);
        if (dir->state != DIR_LISTED || dir->unlisted)
            return;
        // A directory kept is swept once at most: the sweep of the top
        // enters it no more. One kept only for what a directory within it
        // keeps is left as the walk found it, so that a tree endless in
        // depth costs one listing a level.
        if (dir->kept)
            text_set_add(&walk->swept, dir->url);
        if (dir->holds_kept || (dir->to_sweep && !dir->kept))
            add_sweep(run, dir);
        return;
    case ITEM_DELETE:
        break;
    }
    if (outcome == STEP_OK || !checked_now(run, dir)) {
        step_forget(error);  // gone, or within a directory left alone
        return;
    }
    run->failed = true;
    keep_in(dir);
    if (error != nullptr && item->entry_kind == KIND_DIR) {
        step_forget(error);
        keep_entry(walk, item->url, item->url, "the directory was found before in the tree (its Unique fact is "
                                         "that of another): it is left in place");
    } else if (error != nullptr) {
        step_report(item->url, error);
        text_set_add(&walk->unremoved, item->url);
    } else {
        can_be_sent(walk, item->url, item->entry_kind);  // says why it stays
    }
}

// Where an item goes in its batch: the checks first, then the deletes,
// then the removals of directories, each kind in the order the walk found
// them. Each item still comes after those it waits for: a directory's
// delete never shares a batch with its check, as the walk lists nothing
// while a batch waits.
static int item_phase(const tree_item_t *item)
{
    return item->kind == ITEM_CHECK ? 0 : item->kind == ITEM_DELETE || item->kind == ITEM_GUARD ? 1 : 2;
}

// The facts line of a directory of the Unique fact UNIQUE ("" for none),
// as the check of a rehearsal finds it: unchanged. Allocated.
static char *facts_as_listed(const char *unique)
{
    size_t length = std::strlen(unique) + 32;
    char *line = static_cast<char *>(xmalloc(length));
    if (*unique != '\0')
        std::snprintf(line, length, "Type=dir;Unique=%s; d", unique);
    else
        std::snprintf(line, length, "Type=dir; d");
    return line;
}

// The batch of a rehearsal, told as step_batch tells it, nothing sent:
// each check finds its directory as listed, a directory's delete finds a
// directory (the rehearsal can't tell a link that a server lists as a
// directory): that of one entered fails as the guard it is, that of one
// not entered (seen before in the tree) fails as the real run's does, and
// keeps what holds it. Every other delete and removal succeeds, each
// written as it goes. What can't be sent is said, as the real run says it.
static void dry_batch(tree_run_t *run)
{
    walk_t *walk = run->walk;
    for (size_t index = 0; index < run->items_count; ++index) {
        tree_item_t *item = &run->items[index];
        path_call_t call = nullptr;
        const char *url = tree_item_url(run, index, &call);
        bool directory_deleted = item->kind == ITEM_DELETE && item->entry_kind == KIND_DIR;
        step_outcome_t outcome =
            url == nullptr || item->kind == ITEM_GUARD || directory_deleted ? STEP_FAILED : STEP_OK;
        globus_object_t *error = url != nullptr && directory_deleted
                                     ? globus_error_construct_string(nullptr, nullptr, "a directory")
                                     : nullptr;
        char *facts = nullptr;
        if (url != nullptr && (item->kind == ITEM_CHECK || item->kind == ITEM_RECHECK))
            facts = facts_as_listed(item->kind == ITEM_CHECK ? item->dir->unique : item->dir->parent->unique);
        tree_item_completed(run, index, outcome, error, facts, facts != nullptr ? std::strlen(facts) : 0);
        std::free(facts);
        tree_item_ended(run, index, outcome, error);
        if (outcome == STEP_OK && (item->kind == ITEM_DELETE || item->kind == ITEM_REMOVE) &&
            dry_run_write(run->given, run->top_url, url) == DATA_STOP)
            walk->over = true;
    }
}

// The batch under way is done: its items go, and the directories whose
// trees are done are let go.
static void batch_done(tree_run_t *run)
{
    for (size_t k = 0; k < run->items_count; ++k)
        std::free(run->items[k].url);
    run->items_count = 0;
    ++run->batch;
    // A directory is left by the walk after every one it holds.
    while (run->done != nullptr) {
        tree_dir_t *dir = run->done;
        run->done = dir->next_done;
        free_dir(dir);
    }
}

// The top's delete has ended. A file's or a link's is the operand's
// removal, its failure said; a directory's succeeds only for a link that
// the server gave as a directory, now removed, and nothing is listed.
static void top_deleted(tree_run_t *run)
{
    globus_object_t *error;
    step_outcome_t outcome = step_one_end(run->top_delete, &error, nullptr, nullptr);
    run->top_delete = nullptr;
    if (run->top != nullptr) {
        step_forget(error);
        if (outcome == STEP_OK) {
            run->top->state = DIR_GONE;
            run->top_removed = true;
        }
        return;
    }
    if (outcome == STEP_FAILED) {
        step_report(nullptr, error);
        text_set_add(&run->walk->unremoved, run->top_url_deleted);
    } else {
        step_forget(error);
    }
    run->top_removed = outcome == STEP_OK;
    run->failed = !run->top_removed;
}

// The removals found since the last batch, side by side, so that a
// window's checks go at once, and so do its deletes: a turn of the batch
// under way, begun here when there is none (see walk_calls_t's settle).
static job_next_t turn_tree_batch(void *arg)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    walk_t *walk = run->walk;
    if (run->top_delete != nullptr) {
        job_next_t next = step_one_turn(run->top_delete);
        if (next != JOB_OVER)
            return next;
        top_deleted(run);
        return JOB_AGAIN;
    }
    if (run->batch_job == nullptr) {
        if (run->items_count == 0)
            return JOB_OVER;
        std::stable_sort(run->items, run->items + run->items_count,
                         [](const tree_item_t &a, const tree_item_t &b) { return item_phase(&a) < item_phase(&b); });
        index_batch(run);
        if (walk->dry) {
            dry_batch(run);
            batch_done(run);
            return JOB_AGAIN;
        }
        step_pipe_start(&walk->pipe, run->client, run->items_count);
        run->batch_calls = {run->items_count, tree_item_url, tree_item_waits, tree_item_completed, tree_item_ended,
                            run};
        run->batch_job = batch_begin(run->client, &run->batch_calls, &walk->pipe);
    }
    job_next_t next = batch_turn(run->batch_job);
    if (next != JOB_OVER)
        return next;
    batch_end(run->batch_job);
    run->batch_job = nullptr;
    batch_done(run);
    return JOB_AGAIN;
}

// The walk lists on while nothing waits to go: a directory found is
// listed only once its delete has shown it no link. Nor while the
// operand, after the first, holds much of its output.
static bool tree_batch_waiting(void *arg)
{
    const tree_run_t *run = static_cast<const tree_run_t *>(arg);
    return run->items_count > 0 || run->top_delete != nullptr || capture_held() > capture_held_most;
}

// What the removals side by side left (a directory that still held what
// its listing left out, and those that hold it) is swept in turn, each
// made sure of before its listing. False when one stays.
static bool sweep_left(tree_run_t *run)
{
    walk_t *walk = run->walk;
    bool removed = true;
    for (size_t k = 0; k < run->sweeps_count; ++k) {
        left_dir_t *left = &run->sweeps[k];
        const dir_ref_t parent = {left->parent_url, left->parent_unique, left->parent_is_top ? nullptr : left->parent_url};
        const dir_ref_t self = {left->url, left->unique, left->url};
        // A rehearsal sends nothing that removes: what is kept stays, unswept.
        bool going_on = !walk_stopped(walk) && !walk->dry;
        if (left->kept && going_on)
            delete_unlisted(walk, run->client, &self);
        else if (going_on && !remove_directory(walk, run->client, &parent, &self)) {
            removed = false;
            keep_in(run->top);
        }
        std::free(left->url);
        std::free(left->unique);
        std::free(left->parent_url);
        std::free(left->parent_unique);
    }
    std::free(run->sweeps);
    run->sweeps = nullptr;
    run->sweeps_count = 0;
    return removed;
}

// The removal of one operand as a job: the walk with its batches, the
// last batch, the sweeps, and the top's own removal.
enum removal_phase_t {
    REMOVAL_WALK,
    REMOVAL_LAST_BATCH,
    REMOVAL_TOP,  // the top's removal on the pipelined session under way
    REMOVAL_OVER,
};

struct tree_removal_t {
    walk_t walk;
    tree_run_t run;
    walk_calls_t calls;
    walk_job_t *walker;
    char *url;
    char *given;
    removal_phase_t phase;
    bool walked;
    bool removed;
    one_job_t *top_removal;
};

// Whether the operand had no tree to walk: a file, or a link (one the
// server gave as a directory too, removed by its guard).
static bool no_tree(const tree_run_t *run)
{
    return run->top == nullptr || run->top->state == DIR_GONE;
}

// The walk and its batches are done: the sweeps go, and the top, unless
// what it holds stays. True when the top's removal is under way as a job.
static bool finish_tree(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    walk_t *walk = &job->walk;
    if (no_tree(run)) {
        job->removed = job->walked && run->top_removed;
        return false;
    }
    job->removed = job->walked && !run->failed;
    if (!sweep_left(run))
        job->removed = false;
    // A directory that keeps an entry may also hold what the listing left
    // out; the sweep of the top finds it, and stays clear of what was said
    // and of the directories swept before.
    const dir_ref_t top = {run->top->url, run->top->unique, nullptr};
    bool removed_some = false;
    if (run->top->state != DIR_LISTED || run->top->unlisted || walk_stopped(walk)) {
        job->removed = false;
    } else if (!run->top->kept && walk->dry) {
        job->removed = dry_run_write(job->given, job->url, run->top->url) == DATA_OK && job->removed;
    } else if (!run->top->kept && walk->pipe.session != nullptr && !walk->pipe.given_up) {
        // On the removals' pipelined session, as they went; where that
        // fails, as remove_directory does.
        job->top_removal = one_begin(run->client, &walk->pipe, run->top->url, globus_ftp_client_rmdir);
        return true;
    } else if (!run->top->kept) {
        job->removed = remove_directory(walk, run->client, nullptr, &top) && job->removed;
    } else if (!walk->dry && run->top->holds_kept &&
               (sweep_once(walk, run->client, &top, &removed_some) || !walk_stopped(walk))) {
        delete_unlisted(walk, run->client, &top);
    }
    return false;
}

tree_removal_t *tree_remove_begin(client_t *client, const char *url, const char *given, bool dry)
{
    tree_removal_t *job = static_cast<tree_removal_t *>(xcalloc(1, sizeof(tree_removal_t)));
    job->url = xstrdup(url);
    job->given = xstrdup(given);
    job->walk.dry = dry;
    tree_run_t &run = job->run;
    run.walk = &job->walk;
    run.client = client;
    run.given = job->given;
    run.top_url = job->url;
    run.batch = 1;
    job->calls = {take_tree_entry, leave_tree_dir, &run, false, -1,
                  true, tree_batch_waiting, turn_tree_batch, tree_dir_to_list};
    job->walker = walk_begin(client, job->url, job->given, &job->calls);
    return job;
}

job_next_t tree_remove_turn(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    job_next_t next = JOB_AGAIN;
    switch (job->phase) {
    case REMOVAL_WALK:
        next = walk_turn(job->walker);
        if (next == JOB_OVER) {
            job->walked = walk_end(job->walker);
            job->walker = nullptr;
            job->phase = REMOVAL_LAST_BATCH;
            next = JOB_AGAIN;
        }
        break;
    case REMOVAL_LAST_BATCH:
        next = turn_tree_batch(run);
        if (next == JOB_OVER) {
            job->phase = finish_tree(job) ? REMOVAL_TOP : REMOVAL_OVER;
            next = job->phase == REMOVAL_OVER ? JOB_OVER : JOB_AGAIN;
        }
        break;
    case REMOVAL_TOP: {
        next = one_turn(job->top_removal);
        if (next != JOB_OVER)
            break;
        globus_object_t *error;
        step_outcome_t outcome = one_end(job->top_removal, &error, nullptr, nullptr);
        job->top_removal = nullptr;
        step_forget(error);
        const dir_ref_t top = {run->top->url, run->top->unique, nullptr};
        if (outcome != STEP_OK)
            job->removed = remove_directory(&job->walk, run->client, nullptr, &top) && job->removed;
        job->phase = REMOVAL_OVER;
        break;
    }
    case REMOVAL_OVER:
        next = JOB_OVER;
        break;
    }
    return next;
}

data_outcome_t tree_remove_end(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    walk_t *walk = &job->walk;
    bool removed = job->removed && (no_tree(run) || !walk_stopped(walk));
    if (run->top != nullptr)
        free_dir(run->top);
    std::free(run->items);
    std::free(run->top_url_deleted);
    step_pipe_close(&walk->pipe);
    text_set_clear(&walk->unremoved);
    text_set_clear(&walk->swept);
    std::free(job->url);
    std::free(job->given);
    std::free(job);
    return removed ? DATA_OK : DATA_FAILED;
}
