#include "tree_removal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "control_session.h"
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
const char KIND_UNSAFE = 'w';   // its name would name another entry (see name_is_safe)

// How often a directory is listed and swept while each sweep still removes
// something: some servers cut a long listing short (pure-ftpd at 10,000
// entries).
const int sweeps_per_directory = 100;

// What the removal of one operand keeps, its sweeps' walks too.
struct walk_t {
    // The URLs of entries reported as not removed: what a later sweep finds
    // of them again is left alone, unsaid.
    text_set_t unremoved;
    text_set_t swept;  // the directories swept, each once
    bool over;         // a rehearsal's writing failed: nothing more is done
    step_pipe_t pipe;    // the removals' pipelined session, far off
    // --dry-run: nothing that removes is sent, and what would go is
    // written, in the order it would go (see dry_stream).
    bool dry;
};

static bool walk_stopped(const walk_t *walk)
{
    return walk->over || steps_timed_out() || steps_refused();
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
    if (kind == KIND_UNSENDABLE)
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
    return kind != KIND_UNSENDABLE && kind != KIND_UNSAFE &&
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
static bool same_dir_facts(const entry_facts_t *facts, const char *unique)
{
    if (facts->type != ENTRY_DIR || facts->link)
        return false;
    size_t unique_length = std::strlen(unique);
    return unique_length == 0 || facts->unique == nullptr ||
           (facts->unique_length == unique_length && std::memcmp(facts->unique, unique, unique_length) == 0);
}

static bool same_directory(const char *line, size_t length, const char *unique)
{
    entry_facts_t facts;
    return line != nullptr && read_facts(line, length, &facts) && same_dir_facts(&facts, unique);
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
    // Its delete (the guard) has answered, or it has none (the top of a
    // sweep); else, once sent on the pipelined session GUARD_ON, its
    // listing may follow it there.
    bool guarded;
    const control_session_t *guard_on;
    // Its check is in the stream; its listing was sent on LISTING_ON (null:
    // on a client, or not yet), and has come (or none is to).
    bool check_added;
    bool check_awaits_listing;  // added as its listing went: it waits for that
    const control_session_t *listing_on;
    bool listing_come;
    bool check_done;    // its check has answered,
    bool checked;       // finding it as listed
    bool recheck_done;  // its parent's check before its removal has answered,
    bool rechecked;     // finding that as listed
    // Of the items within it (its own guard and check, what it holds and
    // their trees; not its own recheck and removal), how many are still to
    // go out, and how many to complete.
    size_t unsent_within;
    size_t pending_within;
};

// The removals of a tree, in one stream of calls on the walk's pipelined
// session, beside its listings, each as soon as what it waits for allows
// (see turn_stream). A directory's delete (its guard, which removes a link
// some server lists as a directory and fails on a real one) goes before its
// listing, once the directory that holds it has been made sure of; its
// check (MLST) right behind its listing; what it holds once that check has
// found it as listed. Once its tree is done, its parent is made sure of
// again right behind what it held, and it is removed once all that has
// answered. The top's removal follows the last of them, unless something
// is known to stay.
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
    bool sent;  // gone out, or completed without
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
    // The stream: its items from ITEMS_BASE (those told long ago give their
    // room back) to ITEMS_COUNT, each known by its place from the first.
    tree_item_t *items;
    size_t items_base;
    size_t items_count;
    size_t items_room;
    size_t items_told;
    // The batch under way, or null, and the place of its first item: one
    // on the pipelined session takes each item as it comes; one on the
    // clients takes those there when it began.
    batch_job_t *batch_job;
    size_t batch_at;
    step_batch_t batch_calls;
    size_t dry_at;          // a rehearsal's next item
    unsigned long changes;  // items added, sent or completed: what a turn looks at
    size_t checks_awaiting;  // checks whose listing is still to come
    walk_job_t *walker;     // the walk under way, or null
    left_dir_t *sweeps;   // in the order they are to go
    size_t sweeps_count;
    size_t sweeps_room;
    // The operand's delete is the stream's first item, ahead of its facts
    // where its listing goes behind it (see before_start): the removal of a
    // file or a link, the guard of a directory. What it says waits until
    // the facts tell which (TOP_GUARD_*).
    bool top_ahead;        // the top was made before its facts, for that delete
    bool top_guard_may_go; // its delete may go ahead of the facts
    bool top_known;        // the facts have told what the top is
    bool top_no_tree;      // a file or a link, removed by that delete
    bool top_checked_by_facts;  // its facts came behind its listing
    bool top_guard_told;
    step_outcome_t top_guard_outcome;
    globus_object_t *top_guard_error;
    // Its facts failed, with this error: its delete tells whether it went
    // (a dangling link, or one a server's facts follow) or is to be said.
    bool top_facts_failed;
    globus_object_t *top_facts_error;
    // Walked anew as a sweep (see tree_sweep_begin): the Unique fact the
    // top was listed with, which its facts must still show, and what error
    // lines name it by; null for the operand's own walk.
    const char *sweep_unique;
    const char *top_named;
    bool removed_some;  // an entry of the top's own went
    bool top_gone;      // the top's removal behind the stream succeeded
};

// What error lines name DIR by: its URL, or, for the top, what the walk's
// start is named by (null: the operand itself).
static const char *dir_named(const tree_run_t *run, const tree_dir_t *dir)
{
    return dir->parent != nullptr ? dir->url : run->top_named;
}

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

static tree_item_t *item_at(const tree_run_t *run, size_t at)
{
    return &run->items[at - run->items_base];
}

// The directory whose tree ITEM counts as within: its own for a guard, a
// check or a delete; its parent's for its recheck and its removal.
static tree_dir_t *counted_in(const tree_item_t *item)
{
    return item->kind == ITEM_RECHECK || item->kind == ITEM_REMOVE ? item->dir->parent : item->dir;
}

static void add_item(tree_run_t *run, item_kind_t kind, tree_dir_t *dir, char *url, char entry_kind)
{
    size_t held = run->items_count - run->items_base;
    if (held == run->items_room) {
        run->items_room = run->items_room == 0 ? 256 : 2 * run->items_room;
        run->items = static_cast<tree_item_t *>(xrealloc(run->items, run->items_room * sizeof(tree_item_t)));
    }
    tree_item_t *item = &run->items[held];
    *item = tree_item_t{kind, entry_kind, false, dir, url};
    ++run->items_count;
    ++run->changes;
    for (tree_dir_t *up = counted_in(item); up != nullptr; up = up->parent) {
        ++up->unsent_within;
        ++up->pending_within;
    }
}

// ITEM has gone out, or completed without.
static void mark_sent(tree_run_t *run, tree_item_t *item)
{
    if (item->sent)
        return;
    item->sent = true;
    ++run->changes;
    for (tree_dir_t *up = counted_in(item); up != nullptr; up = up->parent)
        --up->unsent_within;
}

// The room of the items told given back, once they are most of it.
static void give_back_items(tree_run_t *run)
{
    size_t told = run->items_told - run->items_base;
    size_t held = run->items_count - run->items_base;
    if (told < 1024 || 2 * told < held)
        return;
    std::memmove(run->items, run->items + told, (held - told) * sizeof(tree_item_t));
    run->items_base = run->items_told;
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

// An item within DIR, made sure of first: listed on a client, DIR gets its
// check with its first entry.
static void add_within(tree_run_t *run, tree_dir_t *dir, item_kind_t kind, tree_dir_t *item_dir, char *url,
                       char entry_kind)
{
    if (!dir->check_added) {
        dir->check_added = true;
        add_item(run, ITEM_CHECK, dir, nullptr, 0);
    }
    add_item(run, kind, item_dir, url, entry_kind);
}

// What the top's delete says, once it has been told and the facts have
// told what the top is, or failed: a file's or a link's removal, its
// failure said; a directory's guard, which fails unless the server gave a
// link as a directory (removed then, nothing listed). Where the facts
// failed, the delete removed what they couldn't tell, or their failure is
// said.
static void settle_top_guard(tree_run_t *run)
{
    if (!run->top_guard_told || (!run->top_known && !run->top_facts_failed))
        return;
    globus_object_t *error = run->top_guard_error;
    run->top_guard_error = nullptr;
    run->top_guard_told = false;
    bool removed = run->top_guard_outcome == STEP_OK;
    if (run->top_facts_failed) {
        step_forget(error);
        if (removed) {
            step_forget(run->top_facts_error);
        } else {
            step_report(nullptr, run->top_facts_error);
            run->failed = true;
        }
        run->top_facts_error = nullptr;
        run->top_removed = removed;
        return;
    }
    if (!run->top_no_tree) {
        step_forget(error);
        return;
    }
    if (!removed && error != nullptr) {
        step_report(nullptr, error);
        text_set_add(&run->walk->unremoved, run->top->url);
    } else {
        step_forget(error);
    }
    run->top_removed = removed;
    run->failed = !removed;
}

// The operand itself: only a directory has a tree to remove; a file, or a
// link to whatever, goes by one delete, and so does a link that the server
// gives as a directory (its guard, the stream's first item). An entry
// within: a directory is entered, its guard the next item; each other
// entry is to go by its delete.
static bool take_tree_entry(void *arg, const walk_entry_t *entry, void *parent_record, void **record)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    walk_t *walk = run->walk;
    const entry_facts_t &facts = entry->facts;
    bool directory = (facts.type == ENTRY_DIR || facts.type == ENTRY_SELF) && !facts.link;
    if (entry->depth == 0 && run->sweep_unique != nullptr) {
        // A directory swept is entered only while it is the one listed.
        if (!same_dir_facts(&facts, run->sweep_unique)) {
            report_changed(walk, entry->url, run->top_named);
            return false;
        }
        run->top = new_dir(entry->url, &facts, nullptr);
        run->top->guarded = true;
        *record = run->top;
        return true;
    }
    if (entry->depth == 0 && walk->dry) {
        if (!directory) {
            run->top_removed = dry_run_write(run->given, entry->url, entry->url) == DATA_OK;
            run->failed = !run->top_removed;
            return false;
        }
        run->top = new_dir(entry->url, &facts, nullptr);
        run->top->guarded = true;
        *record = run->top;
        return true;
    }
    if (entry->depth == 0) {
        // The removals go on the walk's pipelined session where it has one;
        // else, for a directory, theirs logs in while the top is listed,
        // where the first reply has shown the server far.
        if (directory || steps_pipe_held())
            step_pipe_start(&walk->pipe, run->client, 0);
        tree_dir_t *top = run->top;
        run->top_known = true;
        if (!directory) {
            // Its delete, ahead or now, is its removal.
            run->top_no_tree = true;
            top->state = DIR_GONE;
            settle_top_guard(run);
            return false;
        }
        std::free(top->unique);
        top->unique = unique_of(&facts);
        // Asked right behind its listing, its facts are its check, unless
        // it is listed anew (see tree_dir_to_list).
        if (walk_start_facts_behind_listing(run->walker)) {
            run->top_checked_by_facts = true;
            top->check_added = top->check_done = top->checked = true;
        }
        settle_top_guard(run);
        *record = top;
        return true;
    }
    tree_dir_t *parent = static_cast<tree_dir_t *>(parent_record);
    if (!standing(parent))
        return false;  // within a directory left alone
    // A sweep leaves alone, unsaid, what was said to stay, and a directory
    // swept before.
    if (run->sweep_unique != nullptr && (text_set_has(&walk->unremoved, entry->url) ||
                                         (directory && text_set_has(&walk->swept, entry->url)))) {
        keep_dir(parent);
        return false;
    }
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

// DIR's listing has come, or none is to.
static void listing_come(tree_run_t *run, tree_dir_t *dir)
{
    dir->listing_come = true;
    ++run->changes;
    if (dir->check_awaits_listing) {
        dir->check_awaits_listing = false;
        --run->checks_awaiting;
    }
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
    listing_come(run, dir);  // none is to come now
    if (dir->parent == nullptr)
        return;  // the top goes once the walk is done
    add_item(run, ITEM_RECHECK, dir, nullptr, 0);
    add_item(run, ITEM_REMOVE, dir, nullptr, 0);
}

// A directory is listed only while it and those that hold it stand as
// they were found (not once its delete has removed it as a link), and
// while the operand goes on; once its delete has answered, or right
// behind it on the session it went on. Its check follows its listing
// there; listed on a client, it follows once the listing has come.
static walk_wanted_t tree_dir_to_list(void *arg, void *record, const control_session_t *on)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    tree_dir_t *dir = static_cast<tree_dir_t *>(record);
    if (!standing(dir) || walk_stopped(run->walk))
        return WALK_SKIP;
    if (!dir->guarded && (on == nullptr || dir->guard_on != on))
        return WALK_WAIT;
    if (dir == run->top && run->top_checked_by_facts) {
        // Not by the listing its facts came behind: made sure of anew.
        run->top_checked_by_facts = false;
        dir->check_added = dir->check_done = dir->checked = false;
    }
    dir->listing_on = on;
    if (on == nullptr || dir->check_added)
        return WALK_LIST;
    dir->check_added = dir->check_awaits_listing = true;
    ++run->checks_awaiting;
    add_item(run, ITEM_CHECK, dir, nullptr, 0);
    return WALK_LIST_ALONE;  // its check right behind it
}

static void tree_dir_listed(void *arg, void *record)
{
    listing_come(static_cast<tree_run_t *>(arg), static_cast<tree_dir_t *>(record));
}

// The most items the stream holds, still to be told, before the walk lists
// more: what it keeps follows the directories under way, not the tree.
const size_t stream_ahead_most = 8 * control_widest_window;

// Whether the batch under way sends on the pipelined session ON, sound.
static bool sends_on(const tree_run_t *run, const control_session_t *on)
{
    return on != nullptr && run->batch_job != nullptr && batch_piped(run->batch_job) &&
           run->walk->pipe.session == on && !run->walk->pipe.given_up && control_sound(on);
}

static bool item_waits(const tree_run_t *run, size_t at)
{
    const tree_item_t *item = item_at(run, at);
    const tree_dir_t *dir = item->dir;
    switch (item->kind) {
    case ITEM_GUARD:  // after the check of what holds it; the top's, once it may go
        return dir->parent != nullptr ? !dir->parent->check_done
                                      : !run->top_known && !run->top_facts_failed && run->walker != nullptr &&
                                            !(run->top_guard_may_go && sends_on(run, run->walk->pipe.session));
    case ITEM_CHECK:  // behind its listing
        return !dir->listing_come && !sends_on(run, dir->listing_on);
    case ITEM_DELETE:
        return !dir->check_done;
    case ITEM_RECHECK:  // behind all within the directory
        return dir->unsent_within > 0;
    case ITEM_REMOVE:  // once all within has answered; the top behind it
        return dir->parent == nullptr ? dir->unsent_within > 0 : dir->pending_within > 0 || !dir->recheck_done;
    }
    return false;
}

// Whether DIR was found as listed, just before what it holds goes.
static bool checked_now(const tree_dir_t *dir)
{
    return dir->state == DIR_LISTED && dir->checked;
}

static const char *item_url(tree_run_t *run, size_t at, path_call_t *call)
{
    tree_item_t *item = item_at(run, at);
    tree_dir_t *dir = item->dir;
    switch (item->kind) {
    case ITEM_CHECK:
        if (dir->state != DIR_LISTED || dir->unlisted)
            return nullptr;
        *call = nullptr;
        return dir->url;
    case ITEM_DELETE:
        if (!checked_now(dir) || !sendable(item->url, item->entry_kind))
            return nullptr;
        *call = globus_ftp_client_delete;
        return item->url;
    case ITEM_GUARD:
        if (dir->parent != nullptr ? !checked_now(dir->parent) : !run->top_known && !run->top_guard_may_go)
            return nullptr;  // the top's: its facts failed, nothing went ahead of them
        *call = globus_ftp_client_delete;
        return dir->url;
    case ITEM_RECHECK:
        if (dir->state != DIR_LISTED || dir->kept || dir->to_sweep || dir->parent->state != DIR_LISTED)
            return nullptr;
        *call = nullptr;
        return dir->parent->url;
    case ITEM_REMOVE:
        if (dir->parent == nullptr) {
            // The top, right behind the last of the stream, while nothing
            // is known to stay: what fails of it is left to the end.
            if (dir->state != DIR_LISTED || dir->kept || dir->to_sweep || dir->unlisted || run->failed ||
                walk_stopped(run->walk))
                return nullptr;
        } else if (!dir->rechecked || dir->kept || dir->to_sweep || dir->state != DIR_LISTED) {
            return nullptr;
        }
        *call = globus_ftp_client_rmdir;
        return dir->url;
    }
    return nullptr;
}

static void item_completed(tree_run_t *run, size_t at, step_outcome_t outcome, globus_object_t *error,
                           const char *facts, size_t length)
{
    tree_item_t *item = item_at(run, at);
    tree_dir_t *dir = item->dir;
    mark_sent(run, item);
    for (tree_dir_t *up = counted_in(item); up != nullptr; up = up->parent)
        --up->pending_within;
    if (outcome == STEP_OK && (item->kind == ITEM_DELETE ? dir == run->top
                               : (item->kind == ITEM_GUARD || item->kind == ITEM_REMOVE) && dir->parent == run->top))
        run->removed_some = true;
    switch (item->kind) {
    case ITEM_CHECK:
        dir->check_done = true;
        if (dir->state != DIR_LISTED)
            return;  // removed by its guard meanwhile, or found changed
        if (outcome == STEP_OK && same_directory(facts, length, dir->unique))
            dir->checked = true;
        else if (outcome == STEP_OK || error != nullptr)
            dir->state = outcome == STEP_OK ? DIR_CHANGED : DIR_FAILED;
        if (dir->state != DIR_LISTED)
            keep_in(dir->parent);
        return;
    case ITEM_GUARD:
        dir->guarded = true;
        if (outcome == STEP_OK) {
            dir->state = DIR_GONE;
            if (dir == run->top)
                run->top_removed = true;
        }
        return;
    case ITEM_RECHECK:
        dir->recheck_done = true;
        if (outcome == STEP_OK && same_directory(facts, length, dir->parent->unique)) {
            dir->rechecked = true;
        } else if (outcome == STEP_OK || error != nullptr) {
            dir->parent->state = outcome == STEP_OK ? DIR_CHANGED : DIR_FAILED;
            keep_in(dir->parent->parent);
            keep_in(dir);
        }
        return;
    case ITEM_REMOVE:
        if (dir->parent == nullptr) {
            run->top_gone = outcome == STEP_OK;
            return;
        }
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
        report_changed(walk, dir->url, dir_named(run, dir));
        step_forget(error);
    } else {
        step_report(dir_named(run, dir), error);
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

// What item AT says, in the stream's order.
static void say_item(tree_run_t *run, tree_item_t *item, step_outcome_t outcome, globus_object_t *error)
{
    walk_t *walk = run->walk;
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
        if (dir == run->top) {
            run->top_guard_told = true;
            run->top_guard_outcome = outcome;
            run->top_guard_error = error;
            settle_top_guard(run);
            return;
        }
        step_forget(error);
        return;
    case ITEM_REMOVE:
        step_forget(error);
        if (dir->parent == nullptr)
            return;  // the top's: what fails of it is left to the end
        if (sent && outcome == STEP_FAILED && dir->state == DIR_CHANGED) {
            run->failed = true;
            report_changed(walk, dir->url, dir->url);
        }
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
    if (outcome == STEP_OK || !checked_now(dir)) {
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

// Item AT has ended: it says what it says, and goes; a directory whose
// removal it was goes too, nothing after it being within.
static void item_ended(tree_run_t *run, size_t at, step_outcome_t outcome, globus_object_t *error)
{
    tree_item_t *item = item_at(run, at);
    say_item(run, item, outcome, error);
    if (item->kind == ITEM_REMOVE && item->dir->parent != nullptr)
        free_dir(item->dir);
    std::free(item->url);
    run->items_told = at + 1;
    give_back_items(run);
}

// The batch's calls, at its places from batch_at.
static const char *batch_item_url(void *arg, size_t index, path_call_t *call)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    return item_url(run, run->batch_at + index, call);
}

static bool batch_item_waits(void *arg, size_t index)
{
    const tree_run_t *run = static_cast<const tree_run_t *>(arg);
    return item_waits(run, run->batch_at + index);
}

static void batch_item_completed(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error,
                                 const char *facts, size_t length)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    item_completed(run, run->batch_at + index, outcome, error, facts, length);
}

static void batch_item_ended(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    item_ended(run, run->batch_at + index, outcome, error);
}

static void batch_item_sent(void *arg, size_t index, const control_session_t *on)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    tree_item_t *item = item_at(run, run->batch_at + index);
    mark_sent(run, item);
    if (item->kind == ITEM_GUARD)
        item->dir->guard_on = on;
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

// The stream of a rehearsal, told as the real one tells it, nothing sent:
// each check finds its directory as listed, a directory's delete finds a
// directory (the rehearsal can't tell a link that a server lists as a
// directory): that of one entered fails as the guard it is, that of one
// not entered (seen before in the tree) fails as the real run's does, and
// keeps what holds it. Every other delete and removal succeeds, each
// written as it goes. What can't be sent is said, as the real run says it.
static void dry_stream(tree_run_t *run)
{
    walk_t *walk = run->walk;
    while (run->dry_at < run->items_count && !walk->over) {
        size_t at = run->dry_at++;
        tree_item_t *item = item_at(run, at);
        item_kind_t kind = item->kind;
        tree_dir_t *dir = item->dir;
        path_call_t call = nullptr;
        const char *url = item_url(run, at, &call);
        bool directory_deleted = kind == ITEM_DELETE && item->entry_kind == KIND_DIR;
        step_outcome_t outcome = url == nullptr || kind == ITEM_GUARD || directory_deleted ? STEP_FAILED : STEP_OK;
        globus_object_t *error = url != nullptr && directory_deleted
                                     ? globus_error_construct_string(nullptr, nullptr, "a directory")
                                     : nullptr;
        char *facts = nullptr;
        if (url != nullptr && (kind == ITEM_CHECK || kind == ITEM_RECHECK))
            facts = facts_as_listed(kind == ITEM_CHECK ? dir->unique : dir->parent->unique);
        item_completed(run, at, outcome, error, facts, facts != nullptr ? std::strlen(facts) : 0);
        std::free(facts);
        // Written before the item goes: a removal's directory goes with it.
        bool written = outcome == STEP_OK && (kind == ITEM_DELETE || kind == ITEM_REMOVE);
        if (written && dry_run_write(run->given, run->top_url, url) == DATA_STOP)
            walk->over = true;
        item_ended(run, at, outcome, error);
    }
}

// The batch under way is done with: the next one's first item follows it.
static void end_batch(tree_run_t *run)
{
    batch_end(run->batch_job);
    run->batch_job = nullptr;
    run->batch_at += run->batch_calls.items;
}

// A turn of the stream: the batch under way, begun when items wait and
// none is; one on the pipelined session
// takes the items as they come, so that each goes as soon as it may,
// beside the walk's listings. JOB_OVER: every item so far has been told.
static job_next_t turn_stream(tree_run_t *run)
{
    walk_t *walk = run->walk;
    if (walk->dry) {
        dry_stream(run);
        return JOB_OVER;
    }
    // The session's clients are the walk's while it lists there: what
    // they list comes whole before the stream goes on.
    if (run->walker != nullptr && walk_on_clients(run->walker))
        return JOB_WAIT;
    for (;;) {
        if (run->batch_job == nullptr) {
            if (run->batch_at == run->items_count)
                return JOB_OVER;
            step_pipe_start(&walk->pipe, run->client, run->items_count - run->batch_at);
            run->batch_calls = {run->items_count - run->batch_at, batch_item_url, batch_item_waits,
                                batch_item_completed, batch_item_ended, run, batch_item_sent};
            run->batch_job = batch_begin(run->client, &run->batch_calls, &walk->pipe);
        } else if (batch_piped(run->batch_job)) {
            run->batch_calls.items = run->items_count - run->batch_at;
        }
        job_next_t next = batch_turn(run->batch_job);
        if (next != JOB_OVER)
            return next;
        if (batch_piped(run->batch_job) && run->batch_at + run->batch_calls.items == run->items_count)
            return JOB_OVER;  // it stays for what comes
        end_batch(run);
    }
}

// The walk lists beside the stream where both go on its pipelined
// session; else it lists on once the stream has told all it holds, its
// clients being the stream's meanwhile, or the walk's listings being there
// and what they found going in one piece. Nor while the operand, after the
// first, holds much of its output.
static bool tree_walk_held(void *arg)
{
    const tree_run_t *run = static_cast<const tree_run_t *>(arg);
    bool beside = run->walker != nullptr && walk_piped(run->walker);
    // Checks that wait for a listing to come wait for the walk.
    size_t to_tell = run->items_count - run->items_told - run->checks_awaiting;
    bool on_clients = run->batch_job != nullptr && batch_on_clients(run->batch_job);
    return (!run->walk->dry && (on_clients || (!beside && to_tell > 0) || to_tell > stream_ahead_most)) ||
           capture_held() > capture_held_most;
}

// A directory swept once the walk is done: walked anew (see
// tree_sweep_begin) and cleared of what it holds, then removed, each step a
// job the removal's turns drive.
enum sweep_mode_t {
    // Removed; where that fails for what it still holds, swept while a
    // sweep still removes something, then cleared of what no machine
    // listing showed, and removed once more.
    SWEEP_REMOVE,
    SWEEP_UNLISTED,  // only cleared of what no machine listing showed: it keeps an entry
    SWEEP_KEPT_TOP,  // the operand, which keeps an entry: swept once, then so cleared
};

enum sweep_phase_t {
    SWEEP_PARENT_CHECK,  // its parent made sure of, just before its removal
    SWEEP_RMD,
    SWEEP_ROUND,         // its walk anew
    SWEEP_CHECK,         // it made sure of, before what no listing showed goes
    SWEEP_LIST_TREE,     // MLSR, which shows some servers' dangling links
    SWEEP_LIST_NAMES,    // NLST
    SWEEP_DELETES,       // by name, one after another
    SWEEP_OVER,
};

// Which removal of the directory is under way.
enum removal_try_t { TRY_FIRST, TRY_AFTER_SWEEP, TRY_LAST };

struct tree_removal_t;
static tree_removal_t *tree_sweep_begin(walk_t *walk, client_t *client, const char *url, const char *unique,
                                        const char *named);
static bool tree_sweep_end(tree_removal_t *job, bool *removed_some);

struct sweep_job_t {
    walk_t *walk;
    client_t *client;
    sweep_mode_t mode;
    sweep_phase_t phase;
    char *url;
    char *unique;
    char *named;  // what error lines name it by: its URL, or null for the operand
    char *parent_url;  // null: none made sure of (the operand)
    char *parent_unique;
    char *parent_named;
    removal_try_t attempt;
    int rounds;
    bool removed_some;  // the last sweep removed an entry of its own
    bool removed;       // it went
    call_job_t *call;       // a check or the removal under way
    tree_removal_t *round;  // its walk anew under way
    call_job_t *list;       // the listing that names what no machine listing showed
    char **deletes;         // the URLs to delete by name, the one under way at DELETES_AT
    size_t deletes_count;
    size_t deletes_at;
    step_one_job_t *one;
};

static void sweep_over(sweep_job_t *job, bool removed)
{
    job->removed = removed;
    job->phase = SWEEP_OVER;
}

static char *copy_or_null(const char *text)
{
    return text != nullptr ? xstrdup(text) : nullptr;
}

// The check of URL (listed with UNIQUE; named NAMED) has ended: whether it
// is still the directory listed. One that has changed, or whose facts
// can't be had, is said, once, and left in place with what it holds.
static bool found_unchanged(walk_t *walk, call_job_t *check, const char *url, const char *unique, const char *named)
{
    globus_byte_t *line;
    globus_size_t length;
    globus_object_t *error;
    step_outcome_t found = call_end(check, &error, &line, &length);
    if (found == STEP_FAILED) {
        step_report(named, error);
        text_set_add(&walk->unremoved, url);
    } else {
        step_forget(error);
    }
    if (found != STEP_OK)
        return false;
    bool same = same_directory(reinterpret_cast<const char *>(line), length, unique);
    std::free(line);
    if (!same)
        report_changed(walk, url, named);
    return same;
}

// The removal of the directory itself, its parent made sure of first.
static void sweep_remove(sweep_job_t *job, removal_try_t attempt)
{
    job->attempt = attempt;
    if (job->parent_url == nullptr) {
        job->call = call_begin(job->client, job->url, globus_ftp_client_rmdir);
        job->phase = SWEEP_RMD;
    } else if (text_set_has(&job->walk->unremoved, job->parent_url)) {
        sweep_over(job, false);
    } else {
        job->call = call_begin(job->client, job->parent_url, nullptr);
        job->phase = SWEEP_PARENT_CHECK;
    }
}

// One more sweep: the directory walked anew, what it holds removed. A
// directory is swept once in a removal, again only while a sweep still
// removes something.
static void sweep_round(sweep_job_t *job)
{
    walk_t *walk = job->walk;
    if (job->mode == SWEEP_REMOVE && job->rounds == 0) {
        if (text_set_has(&walk->swept, job->url)) {
            sweep_over(job, false);
            return;
        }
        text_set_add(&walk->swept, job->url);
    }
    if (job->rounds == sweeps_per_directory) {
        keep_entry(walk, job->url, job->named, "the directory still holds entries after 100 sweeps that each "
                                               "removed some: it is left in place");
        sweep_over(job, false);
        return;
    }
    ++job->rounds;
    if (text_set_has(&walk->unremoved, job->url)) {
        sweep_over(job, false);
        return;
    }
    job->round = tree_sweep_begin(walk, job->client, job->url, job->unique, job->named);
    job->phase = SWEEP_ROUND;
}

// What no machine listing of the directory showed is deleted by name:
// links some servers leave out of MLSD, dangling ones among them; the
// Globus server shows those in its listing of the tree alone. A delete
// never follows a link and never removes a directory; what fails here is
// said by the removal that follows.
static void sweep_unlisted(sweep_job_t *job)
{
    if (text_set_has(&job->walk->unremoved, job->url)) {
        job->phase = SWEEP_DELETES;  // none
        return;
    }
    job->call = call_begin(job->client, job->url, nullptr);
    job->phase = SWEEP_CHECK;
}

static void add_delete(sweep_job_t *job, char *url)
{
    if (text_set_has(&job->walk->unremoved, url) || url_path_bytes(url) > longest_path) {
        std::free(url);
        return;
    }
    job->deletes = static_cast<char **>(xrealloc(job->deletes, (job->deletes_count + 1) * sizeof(char *)));
    job->deletes[job->deletes_count++] = url;
}

// What the listing of the tree (TEXT, LENGTH bytes) shows in the directory
// itself that is no directory; what it can't read goes unsaid, as what is
// left is said by the removal that follows.
static void deletes_of_tree(sweep_job_t *job, const char *text, size_t length)
{
    listing_lines_t lines;
    listing_line_t line;
    listing_lines_begin(&lines, text, length);
    while (listing_lines_next(&lines, &line)) {
        const entry_facts_t &facts = line.facts;
        const char *name = facts.name;
        size_t name_length = facts.name_length;
        if (!line.read || line.self || std::memchr(name, '/', name_length) != nullptr ||
            (facts.type == ENTRY_DIR && !facts.link) || std::memchr(name, '\0', name_length) != nullptr ||
            std::memchr(name, '\r', name_length) != nullptr || std::memchr(name, '\n', name_length) != nullptr ||
            !name_is_safe(name, name_length))
            continue;
        add_delete(job, url_with_name(job->url, name, name_length));
    }
}

// The names the directory's NLST (TEXT, LENGTH bytes) gives, each by its
// last step.
static void deletes_of_names(sweep_job_t *job, const char *text, size_t length)
{
    for (size_t start = 0; start < length;) {
        size_t line_length = strcspn(text + start, "\n");
        size_t next = start + line_length + 1;
        while (line_length > 0 && text[start + line_length - 1] == '\r')
            --line_length;
        const char *line = text + start;
        const char *slash = static_cast<const char *>(memrchr(line, '/', line_length));
        const char *name = slash != nullptr ? slash + 1 : line;
        size_t name_length = line + line_length - name;
        start = next;
        if (std::memchr(name, '\0', name_length) != nullptr || std::memchr(name, '\r', name_length) != nullptr ||
            !name_is_safe(name, name_length))
            continue;
        add_delete(job, url_with_name(job->url, name, name_length));
    }
}

// The deletes by name are done: the last removal follows.
static void unlisted_done(sweep_job_t *job)
{
    for (size_t k = 0; k < job->deletes_count; ++k)
        std::free(job->deletes[k]);
    std::free(job->deletes);
    job->deletes = nullptr;
    job->deletes_count = job->deletes_at = 0;
    if (job->mode != SWEEP_REMOVE || walk_stopped(job->walk))
        sweep_over(job, false);
    else
        sweep_remove(job, TRY_LAST);
}

// The removal has ended.
static void removal_ended(sweep_job_t *job)
{
    walk_t *walk = job->walk;
    globus_object_t *error;
    step_outcome_t outcome = call_end(job->call, &error, nullptr, nullptr);
    job->call = nullptr;
    if (outcome == STEP_FAILED && says_not_a_directory(error)) {
        step_forget(error);
        report_changed(walk, job->url, job->named);
        sweep_over(job, false);
    } else if (outcome != STEP_FAILED) {
        step_forget(error);
        sweep_over(job, outcome == STEP_OK);
    } else if (job->attempt == TRY_LAST) {
        step_report(job->named, error);
        text_set_add(&walk->unremoved, job->url);
        sweep_over(job, false);
    } else {
        step_forget(error);
        if (job->attempt == TRY_FIRST || job->removed_some)
            sweep_round(job);
        else
            sweep_unlisted(job);
    }
}

static void round_ended(sweep_job_t *job)
{
    bool clear = tree_sweep_end(job->round, &job->removed_some);
    job->round = nullptr;
    if (job->mode == SWEEP_KEPT_TOP) {
        if (clear || !walk_stopped(job->walk))
            sweep_unlisted(job);
        else
            sweep_over(job, false);
    } else if (!clear) {
        sweep_over(job, false);
    } else {
        sweep_remove(job, TRY_AFTER_SWEEP);
    }
}

static job_next_t sweep_turn(sweep_job_t *job)
{
    walk_t *walk = job->walk;
    for (;;) {
        job_next_t next;
        switch (job->phase) {
        case SWEEP_PARENT_CHECK:
        case SWEEP_CHECK: {
            next = call_turn(job->call);
            if (next != JOB_OVER)
                return next;
            bool parent = job->phase == SWEEP_PARENT_CHECK;
            bool same = parent ? found_unchanged(walk, job->call, job->parent_url, job->parent_unique,
                                                 job->parent_named)
                               : found_unchanged(walk, job->call, job->url, job->unique, job->named);
            job->call = nullptr;
            if (parent && !same) {
                sweep_over(job, false);
            } else if (parent) {
                job->call = call_begin(job->client, job->url, globus_ftp_client_rmdir);
                job->phase = SWEEP_RMD;
            } else if (!same) {
                job->phase = SWEEP_DELETES;  // none
            } else {
                bool tree = steps_offers_mlsr(job->client, job->url);
                job->list = list_begin(job->client, job->url, tree ? LISTING_TREE : LISTING_NAMES);
                job->phase = tree ? SWEEP_LIST_TREE : SWEEP_LIST_NAMES;
            }
            break;
        }
        case SWEEP_RMD:
            next = call_turn(job->call);
            if (next != JOB_OVER)
                return next;
            removal_ended(job);
            break;
        case SWEEP_ROUND:
            next = tree_remove_turn(job->round);
            if (next != JOB_OVER)
                return next;
            round_ended(job);
            break;
        case SWEEP_LIST_TREE:
        case SWEEP_LIST_NAMES: {
            next = call_turn(job->list);
            if (next != JOB_OVER)
                return next;
            char *text;
            size_t length;
            globus_object_t *error;
            step_outcome_t listed = list_end(job->list, &text, &length, &error);
            job->list = nullptr;
            step_forget(error);
            bool tree = job->phase == SWEEP_LIST_TREE;
            if (listed == STEP_OK)
                tree ? deletes_of_tree(job, text, length) : deletes_of_names(job, text, length);
            std::free(text);
            if (tree && listed == STEP_FAILED) {
                job->list = list_begin(job->client, job->url, LISTING_NAMES);
                job->phase = SWEEP_LIST_NAMES;
            } else {
                job->phase = SWEEP_DELETES;
            }
            break;
        }
        case SWEEP_DELETES:
            if (job->one != nullptr) {
                next = step_one_turn(job->one);
                if (next != JOB_OVER)
                    return next;
                globus_object_t *error;
                step_one_end(job->one, &error, nullptr, nullptr);
                step_forget(error);
                job->one = nullptr;
                ++job->deletes_at;
            }
            if (job->deletes_at < job->deletes_count && !walk_stopped(walk))
                job->one = step_one_begin(job->client, &walk->pipe, job->deletes[job->deletes_at],
                                          globus_ftp_client_delete);
            else
                unlisted_done(job);
            break;
        case SWEEP_OVER:
            return JOB_OVER;
        }
    }
}

static sweep_job_t *sweep_begin(walk_t *walk, client_t *client, sweep_mode_t mode, const char *url,
                                const char *unique, const char *named, const char *parent_url,
                                const char *parent_unique, const char *parent_named)
{
    sweep_job_t *job = static_cast<sweep_job_t *>(xcalloc(1, sizeof(sweep_job_t)));
    job->walk = walk;
    job->client = client;
    job->mode = mode;
    job->url = xstrdup(url);
    job->unique = xstrdup(unique);
    job->named = copy_or_null(named);
    job->parent_url = copy_or_null(parent_url);
    job->parent_unique = copy_or_null(parent_unique);
    job->parent_named = copy_or_null(parent_named);
    if (mode == SWEEP_REMOVE)
        sweep_remove(job, TRY_FIRST);
    else if (mode == SWEEP_UNLISTED)
        sweep_unlisted(job);
    else
        sweep_round(job);
    return job;
}

// The sweep is over: whether the directory went. Freed.
static bool sweep_end(sweep_job_t *job)
{
    bool removed = job->removed;
    std::free(job->url);
    std::free(job->unique);
    std::free(job->named);
    std::free(job->parent_url);
    std::free(job->parent_unique);
    std::free(job->parent_named);
    std::free(job);
    return removed;
}

// The removal of one operand as a job: the walk with its stream, the
// stream's last items, the sweeps, and the top's own removal. A sweep's
// walk anew is such a job too, without the top's removal.
enum removal_phase_t {
    REMOVAL_WALK,
    REMOVAL_LAST_BATCH,
    REMOVAL_SWEEPS,     // what the stream left, one sweep after another
    REMOVAL_TOP,        // the top's removal on the pipelined session under way
    REMOVAL_TOP_SWEEP,  // the top swept, or its removal after the pipelined one failed
    REMOVAL_OVER,
};

struct tree_removal_t {
    walk_t own;    // the operand's own walk
    walk_t *walk;  // that, or the one of the removal a sweep is part of
    tree_run_t run;
    walk_calls_t calls;
    walk_job_t *walker;
    char *url;
    char *given;
    char *named;   // a sweep's: what error lines name its top by
    char *unique;  // a sweep's: the Unique fact its top was listed with
    removal_phase_t phase;
    bool walked;
    bool removed;
    bool swept_all;     // every sweep of what the stream left removed it
    size_t sweep_at;    // the sweep under way, or the next
    sweep_job_t *sweep;
    one_job_t *top_removal;
};

// Whether the operand had no tree to walk: a file, or a link (one the
// server gave as a directory too, removed by its guard), or facts that
// failed.
static bool no_tree(const tree_run_t *run)
{
    return run->top == nullptr || run->top->state == DIR_GONE || (run->top_ahead && !run->top_known);
}

// Whether the operand went by its delete, and its facts then found
// nothing there: a file or a link.
static bool gone_ahead(const tree_run_t *run)
{
    return run->top_ahead && !run->top_known && run->top_facts_failed && run->top->state == DIR_GONE;
}

// The next sweep of what the stream left, begun; false when none is left.
// A rehearsal sends nothing that removes: what is kept stays, unswept.
static bool next_sweep(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    walk_t *walk = job->walk;
    while (job->sweep_at < run->sweeps_count) {
        left_dir_t *left = &run->sweeps[job->sweep_at];
        // Nothing is left of a top removed behind the stream.
        if (walk_stopped(walk) || walk->dry || run->top_gone) {
            ++job->sweep_at;
            continue;
        }
        job->sweep = sweep_begin(walk, run->client, left->kept ? SWEEP_UNLISTED : SWEEP_REMOVE, left->url,
                                 left->unique, left->url, left->parent_url, left->parent_unique,
                                 left->parent_is_top ? run->top_named : left->parent_url);
        return true;
    }
    return false;
}

// The sweep under way has ended.
static void sweep_ended(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    const left_dir_t *left = &run->sweeps[job->sweep_at++];
    bool removed = sweep_end(job->sweep);
    job->sweep = nullptr;
    if (left->kept)
        return;
    if (removed && left->parent_is_top)
        run->removed_some = true;
    if (!removed) {
        job->swept_all = false;
        keep_in(run->top);
    }
}

static void free_sweeps(tree_run_t *run)
{
    for (size_t k = 0; k < run->sweeps_count; ++k) {
        left_dir_t *left = &run->sweeps[k];
        std::free(left->url);
        std::free(left->unique);
        std::free(left->parent_url);
        std::free(left->parent_unique);
    }
    std::free(run->sweeps);
    run->sweeps = nullptr;
    run->sweeps_count = 0;
}

// The walk, its stream and the sweeps are done: the top goes, unless
// what it holds stays. The phase that follows.
static removal_phase_t finish_tree(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    walk_t *walk = job->walk;
    if (no_tree(run)) {
        job->removed = (job->walked || gone_ahead(run)) && run->top_removed;
        return REMOVAL_OVER;
    }
    job->removed = job->walked && !run->failed && job->swept_all;
    // A directory that keeps an entry may also hold what the listing left
    // out; the sweep of the top finds it, and stays clear of what was said
    // and of the directories swept before.
    tree_dir_t *top = run->top;
    if (run->top_gone)
        return REMOVAL_OVER;
    if (top->state != DIR_LISTED || top->unlisted || walk_stopped(walk)) {
        job->removed = false;
    } else if (!top->kept && walk->dry) {
        job->removed = dry_run_write(job->given, job->url, top->url) == DATA_OK && job->removed;
    } else if (!top->kept && walk->pipe.session != nullptr && !walk->pipe.given_up) {
        // On the removals' pipelined session, as they went; where that
        // fails, removed as a sweep removes a directory.
        job->top_removal = one_begin(run->client, &walk->pipe, top->url, globus_ftp_client_rmdir);
        return REMOVAL_TOP;
    } else if (!top->kept || (!walk->dry && top->holds_kept)) {
        job->sweep = sweep_begin(walk, run->client, top->kept ? SWEEP_KEPT_TOP : SWEEP_REMOVE, top->url,
                                 top->unique, nullptr, nullptr, nullptr, nullptr);
        return REMOVAL_TOP_SWEEP;
    }
    return REMOVAL_OVER;
}

static tree_removal_t *removal_begin(walk_t *walk, client_t *client, const char *url, const char *given)
{
    tree_removal_t *job = static_cast<tree_removal_t *>(xcalloc(1, sizeof(tree_removal_t)));
    job->walk = walk != nullptr ? walk : &job->own;
    job->url = xstrdup(url);
    job->given = xstrdup(given);
    job->swept_all = true;
    tree_run_t &run = job->run;
    run.walk = job->walk;
    run.client = client;
    run.given = job->given;
    run.top_url = job->url;
    return job;
}

// Just before the top's listing goes ahead of its facts: its delete goes
// first, on the same session.
static bool top_delete_ahead(void *arg, const control_session_t *on)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    step_pipe_t *pipe = &run->walk->pipe;
    step_pipe_start(pipe, run->client, 0);
    // Only there: on a client it would go beside the facts.
    if (pipe->session != on || pipe->given_up || (run->batch_job != nullptr && !batch_piped(run->batch_job)))
        return false;
    run->top_guard_may_go = true;
    turn_stream(run);
    return run->top->guard_on == on;
}

// Whether the facts' ERROR says nothing is at the path: a 550 that gives no
// errno, or ENOENT, from the library or in a pipelined reply's text.
static bool facts_say_missing(globus_object_t *error)
{
    if (step_says_missing(error))
        return true;
    if (error == nullptr || globus_error_ftp_error_get_code(error) != 0)
        return false;
    char *chain = globus_error_print_friendly(error);
    bool missing = chain != nullptr && (std::strncmp(chain, "550 ", 4) == 0 || std::strstr(chain, "\n550 ") != nullptr);
    globus_free(chain);
    int reply_errno = error_reply_errno(error);
    return missing && (reply_errno < 0 || reply_errno == ENOENT);
}

// The top's facts failed with ERROR: where they say nothing is there, its
// delete, ahead of them or now, tells what is said (a dangling link goes);
// any other failure the walk says.
static bool top_facts_failed(void *arg, globus_object_t *error)
{
    tree_run_t *run = static_cast<tree_run_t *>(arg);
    if (!facts_say_missing(error) || walk_stopped(run->walk))
        return false;
    run->top_facts_failed = true;
    run->top_facts_error = error;
    run->top_guard_may_go = true;
    settle_top_guard(run);
    return true;
}

static void removal_walk(tree_removal_t *job)
{
    bool ahead = job->run.top_ahead;
    job->calls = {take_tree_entry, leave_tree_dir, &job->run, false, -1, true, tree_walk_held, nullptr,
                  tree_dir_to_list, job->named, tree_dir_listed, ahead ? top_delete_ahead : nullptr,
                  ahead ? top_facts_failed : nullptr};
    job->walker = walk_begin(job->run.client, job->url, job->given, &job->calls);
    job->run.walker = job->walker;
}

tree_removal_t *tree_remove_begin(client_t *client, const char *url, const char *given, bool dry)
{
    tree_removal_t *job = removal_begin(nullptr, client, url, given);
    job->walk->dry = dry;
    if (!dry) {
        // The operand's delete is the stream's first item: it goes ahead
        // of the facts where the listing can go behind it, else once they
        // have come.
        tree_run_t *run = &job->run;
        entry_facts_t unknown = {};  // until the facts come
        run->top_ahead = true;
        run->top = new_dir(url, &unknown, nullptr);
        add_item(run, ITEM_GUARD, run->top, nullptr, KIND_DIR);
    }
    removal_walk(job);
    return job;
}

// DIR (at URL, listed with UNIQUE, named NAMED) walked anew within the
// removal of WALK: what it holds removed as the walk finds it, itself
// left in place.
static tree_removal_t *tree_sweep_begin(walk_t *walk, client_t *client, const char *url, const char *unique,
                                        const char *named)
{
    tree_removal_t *job = removal_begin(walk, client, url, url);
    job->named = copy_or_null(named);
    job->unique = xstrdup(unique);
    job->run.sweep_unique = job->unique;
    job->run.top_named = job->named;
    removal_walk(job);
    return job;
}

// A turn of the walk and of the stream beside it, each turned again while
// the other gives it something to do: JOB_OVER once the walk is.
static job_next_t turn_walk(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    for (int round = 0; round < 8; ++round) {
        unsigned long changes = run->changes;
        job_next_t stream = turn_stream(run);
        job_next_t walking = walk_turn(job->walker);
        if (walking == JOB_OVER)
            return JOB_OVER;
        if (stream != JOB_AGAIN && walking != JOB_AGAIN && run->changes == changes)
            return stream == JOB_OVER ? walking : job_next_of(stream, walking);
    }
    return JOB_AGAIN;
}

// The walk is done: the top's removal goes right behind the stream's last
// item, on its pipelined session, where nothing is known to stay; where
// it fails, the end tells what follows.
static void remove_top_behind(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    walk_t *walk = job->walk;
    tree_dir_t *top = run->top;
    if (!job->walked || run->sweep_unique != nullptr || walk->dry || top == nullptr || walk->pipe.session == nullptr ||
        walk->pipe.given_up || run->batch_job == nullptr || !batch_piped(run->batch_job))
        return;
    add_item(run, ITEM_REMOVE, top, nullptr, 0);
}

job_next_t tree_remove_turn(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    for (;;) {
        job_next_t next;
        switch (job->phase) {
        case REMOVAL_WALK:
            next = turn_walk(job);
            if (next != JOB_OVER)
                return next;
            job->walked = walk_end(job->walker);
            job->walker = nullptr;
            run->walker = nullptr;

            remove_top_behind(job);
            job->phase = REMOVAL_LAST_BATCH;
            break;
        case REMOVAL_LAST_BATCH:
            next = turn_stream(run);
            if (next != JOB_OVER)
                return next;
            if (run->batch_job != nullptr)
                end_batch(run);
            job->phase = REMOVAL_SWEEPS;
            if (!next_sweep(job)) {
                free_sweeps(run);
                job->phase = run->sweep_unique != nullptr ? REMOVAL_OVER : finish_tree(job);
            }
            break;
        case REMOVAL_SWEEPS:
            next = sweep_turn(job->sweep);
            if (next != JOB_OVER)
                return next;
            sweep_ended(job);
            if (!next_sweep(job)) {
                free_sweeps(run);
                job->phase = run->sweep_unique != nullptr ? REMOVAL_OVER : finish_tree(job);
            }
            break;
        case REMOVAL_TOP: {
            next = one_turn(job->top_removal);
            if (next != JOB_OVER)
                return next;
            globus_object_t *error;
            step_outcome_t outcome = one_end(job->top_removal, &error, nullptr, nullptr);
            job->top_removal = nullptr;
            step_forget(error);
            if (outcome == STEP_OK) {
                job->phase = REMOVAL_OVER;
                break;
            }
            job->sweep = sweep_begin(job->walk, run->client, SWEEP_REMOVE, run->top->url, run->top->unique, nullptr,
                                     nullptr, nullptr, nullptr);
            job->phase = REMOVAL_TOP_SWEEP;
            break;
        }
        case REMOVAL_TOP_SWEEP: {
            next = sweep_turn(job->sweep);
            if (next != JOB_OVER)
                return next;
            bool kept_top = job->sweep->mode == SWEEP_KEPT_TOP;
            bool removed = sweep_end(job->sweep);
            job->sweep = nullptr;
            if (!kept_top)
                job->removed = removed && job->removed;
            job->phase = REMOVAL_OVER;
            break;
        }
        case REMOVAL_OVER:
            return JOB_OVER;
        }
    }
}

static void removal_free(tree_removal_t *job)
{
    tree_run_t *run = &job->run;
    // What a rehearsal stopped short of.
    for (size_t at = run->items_told; at < run->items_count; ++at) {
        tree_item_t *item = item_at(run, at);
        if (item->kind == ITEM_REMOVE && item->dir->parent != nullptr)
            free_dir(item->dir);
        std::free(item->url);
    }
    if (run->top != nullptr)
        free_dir(run->top);
    std::free(run->items);
    step_forget(run->top_guard_error);
    step_forget(run->top_facts_error);
    free_sweeps(run);
    std::free(job->url);
    std::free(job->given);
    std::free(job->named);
    std::free(job->unique);
    std::free(job);
}

// The sweep's walk is over: whether the directory holds nothing now, as
// far as its listing showed, and in *REMOVED_SOME whether an entry of its
// own went. Freed.
static bool tree_sweep_end(tree_removal_t *job, bool *removed_some)
{
    tree_run_t *run = &job->run;
    bool clear = job->walked && run->top != nullptr && run->top->state == DIR_LISTED && !run->top->kept &&
                 !run->top->unlisted && job->swept_all && !walk_stopped(job->walk);
    // Its facts couldn't be had (said by the walk): it stays.
    if (run->top == nullptr && !job->walked)
        text_set_add(&job->walk->unremoved, job->url);
    *removed_some = run->removed_some;
    removal_free(job);
    return clear;
}

data_outcome_t tree_remove_end(tree_removal_t *job)
{
    walk_t *walk = job->walk;
    bool removed = job->removed && (no_tree(&job->run) || !walk_stopped(walk));
    step_pipe_close(&walk->pipe);
    text_set_clear(&walk->unremoved);
    text_set_clear(&walk->swept);
    removal_free(job);
    return removed ? DATA_OK : DATA_FAILED;
}
