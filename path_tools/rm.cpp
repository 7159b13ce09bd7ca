// dravel-rm: deletes each file given on a GridFTP server; with -r, a
// directory with its whole tree. A symbolic link is removed as a link,
// never followed, and a directory is made sure of just before anything in
// it is removed: one replaced meanwhile (by a link, say) is left alone.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "facts.h"
#include "frame.h"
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
};
static walk_t walk;

static bool walk_stopped()
{
    return walk.over || steps_timed_out() || steps_refused();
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

// Whether the name of LENGTH bytes, as a listing gives it, is the listed
// directory itself or its parent: "." or "..", or in a listing of the tree
// (not FLAT) a directory's own "sub/." or "sub/..".
static bool names_self(const char *name, size_t length, bool flat)
{
    size_t start = length;
    while (start > 0 && name[start - 1] != '/')
        --start;
    size_t step = length - start;
    if (!(step == 1 || step == 2) || std::memcmp(name + start, "..", step) != 0)
        return false;
    return start == 0 || (!flat && name_is_safe(name, start - 1));
}

// An entry whose name holds a NUL can't be kept as a string of its own:
// its last step is kept percent-encoded, so that it is reported as it
// came, at TEXT + *OUT, which moves past it; its line ends at NEXT. False
// when the NUL is in a parent's step (the parent is reported), or the line
// has no room for it.
static bool keep_encoded(char *text, size_t *out, size_t next, const char *name, size_t length)
{
    const char *slash = static_cast<const char *>(memrchr(name, '/', length));
    size_t prefix = slash != nullptr ? slash + 1 - name : 0;
    if (std::memchr(name, '\0', prefix) != nullptr)
        return false;
    char *encoded = static_cast<char *>(xmalloc(prefix + 3 * (length - prefix) + 1));
    std::memcpy(encoded, name, prefix);
    size_t size = prefix + url_encode_name(encoded + prefix, name + prefix, length - prefix);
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
// directory itself and its parent are left out, and in a listing of one
// directory (FLAT) every name that is not one step. Returns their size.
// The Unique fact of each directory ("" for none) goes into UNIQUES, in the
// same order. A line that names no entry is reported under NAMED (see
// remove_reported), and *FAILED set.
static size_t read_entries(char *text, size_t length, bool flat, const char *named, bool *failed,
                           text_run_t *uniques)
{
    // Lines end in CR LF, so a name may hold a lone LF or CR; a listing
    // without one CR LF has its lines end in LF.
    const char *line_end = memmem(text, length, "\r\n", 2) != nullptr ? "\r\n" : "\n";
    size_t end_length = std::strlen(line_end);
    size_t out = 0;
    for (size_t start = 0; start < length;) {
        const char *end = static_cast<const char *>(memmem(text + start, length - start, line_end, end_length));
        size_t line_length = (end != nullptr ? end - text : length) - start;
        size_t next = start + line_length + end_length;
        entry_facts_t facts;
        if (!read_facts(text + start, line_length, &facts)) {
            if (line_length > 0) {
                step_report_text(named, "the listing holds a line that names no entry");
                *failed = true;
            }
        } else if (facts.type != ENTRY_SELF && !names_self(facts.name, facts.name_length, flat) &&
                   !(flat && std::memchr(facts.name, '/', facts.name_length) != nullptr)) {
            // The entry takes no more room than its line did: the kind and the
            // NUL stand where the facts' "; " did.
            size_t name_length = facts.name_length;
            if (std::memchr(facts.name, '\0', name_length) != nullptr &&
                keep_encoded(text, &out, next, facts.name, name_length)) {
                start = next;
                continue;
            }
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
                bool kept = facts.unique != nullptr && facts.unique_length <= longest_unique &&
                            std::memchr(facts.unique, '\0', facts.unique_length) == nullptr;
                text_run_add(uniques, kept ? facts.unique : "", kept ? facts.unique_length : 0);
            }
            std::memmove(text + out + 1, facts.name, name_length);
            out += 1 + name_length;
            text[out++] = '\0';
        }
        start = next;
    }
    return out;
}

// The URL of the entry NAME, of the kind KIND, within the directory at
// BASE. Allocated; the caller frees it.
static char *entry_url_of(const char *base, char kind, const char *name)
{
    if (kind != KIND_UNSENDABLE_NUL)
        return url_with_name(base, name, std::strlen(name));
    // A parent's steps as any name's, the last step as it is kept.
    const char *last = std::strrchr(name, '/');
    size_t prefix = last != nullptr ? last + 1 - name : 0;
    char *parent = url_with_name(base, name, prefix);
    size_t parent_length = std::strlen(parent);
    char *url = static_cast<char *>(xrealloc(parent, parent_length + std::strlen(name + prefix) + 1));
    std::strcpy(url + parent_length, name + prefix);
    return url;
}

// Says that the entry at URL is left in place, for WHY, in a line that
// names NAMED (see remove_reported).
static void keep_entry(const char *url, const char *named, const char *why)
{
    step_report_text(named, why);
    text_set_add(&walk.unremoved, url);
}

// Whether the entry at URL, of the kind KIND, can be named in a command
// that removes it; if not, it is reported and left in place.
static bool can_be_sent(const char *url, char kind)
{
    if (kind == KIND_UNSENDABLE || kind == KIND_UNSENDABLE_NUL)
        keep_entry(url, url, "the name holds a line break (CR or LF) or a NUL, which would end "
                        "the command sent to the server: it is left in place");
    else if (kind == KIND_UNSAFE)
        keep_entry(url, url, "the name has a step that reads as empty, '.' or '..', as sent or without "
                        "its bytes outside printable ASCII, which some servers drop: it is left in place");
    else if (url_path_bytes(url) > longest_path)
        keep_entry(url, url, "the path is longer than a server can act on (4095 bytes): it is left in place");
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
static void report_changed(const char *url, const char *named)
{
    keep_entry(url, named, "the directory was replaced (by a link or another directory) while the tree "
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
static bool directory_unchanged(client_t *client, const dir_ref_t *dir)
{
    if (text_set_has(&walk.unremoved, dir->url))
        return false;
    globus_byte_t *line;
    globus_size_t length;
    globus_object_t *error;
    step_outcome_t found = step_facts(client, dir->url, &line, &length, &error);
    if (found == STEP_FAILED) {
        step_report(dir->named, error);
        text_set_add(&walk.unremoved, dir->url);
    }
    if (found != STEP_OK)
        return false;
    bool same = same_directory(reinterpret_cast<const char *>(line), length, dir->unique);
    std::free(line);
    if (!same)
        report_changed(dir->url, dir->named);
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

// Removes the entry at URL with CALL (a delete, or the removal of a
// directory); a failure is reported. Error lines name NAMED: the entry's
// URL inside the tree, null for the operand itself (named as every tool
// names its operand).
static bool remove_reported(client_t *client, const char *url, path_call_t call, const char *named)
{
    globus_object_t *error;
    step_outcome_t outcome = step_path(client, url, call, &error);
    if (outcome == STEP_FAILED) {
        step_report(named, error);
        text_set_add(&walk.unremoved, url);
    }
    return outcome == STEP_OK;
}

// Whether the entry at URL, which a listing gives as a directory, was a
// link after all, now deleted: some servers list a link as what it points
// to. A delete removes a link, never follows one, and fails on a
// directory.
static bool deleted_as_link(client_t *client, const char *url)
{
    globus_object_t *error;
    step_outcome_t outcome = step_path(client, url, globus_ftp_client_delete, &error);
    step_forget(error);
    return outcome == STEP_OK;
}

// Deletes by name what no machine listing of DIR showed: links some
// servers leave out of MLSD, dangling ones among them. A delete never
// follows a link and never removes a directory; what fails here is said by
// the removal of the directory that follows.
static void delete_unlisted(client_t *client, const dir_ref_t *dir)
{
    if (!directory_unchanged(client, dir))
        return;
    char *text;
    size_t length;
    globus_object_t *error;
    step_outcome_t listed = step_listing(client, dir->url, LISTING_NAMES, &text, &length, &error);
    step_forget(error);
    for (size_t start = 0; listed == STEP_OK && start < length && !walk_stopped();) {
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
        if (!text_set_has(&walk.unremoved, entry_url) && url_path_bytes(entry_url) <= longest_path)
            deleted_as_link(client, entry_url);
        std::free(entry_url);
    }
    std::free(text);
}

static bool clear_and_remove(client_t *client, const dir_ref_t *parent, const dir_ref_t *dir);

// The deletes of a run of a listing's entries that are no directories,
// side by side (see step_batch): the entries of DIR's listing TEXT that
// start at STARTS.
struct file_run_t {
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
    const char *entry = run->text + run->starts[index];
    std::free(run->url);
    run->url = entry_url_of(run->dir->url, entry[0], entry + 1);
    if (text_set_has(&walk.unremoved, run->url) || !sendable(run->url, entry[0]))
        return nullptr;
    *call = globus_ftp_client_delete;
    return run->url;
}

// What is said of a delete that failed, or of an entry not sent (why it
// stays, unless it was said before), in the listing's order.
static void file_item_ended(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error)
{
    file_run_t *run = static_cast<file_run_t *>(arg);
    if (outcome == STEP_OK) {
        run->removed_some = true;
        return;
    }
    run->swept = false;
    const char *entry = run->text + run->starts[index];
    char *url = entry_url_of(run->dir->url, entry[0], entry + 1);
    if (outcome == STEP_FAILED && error != nullptr) {
        step_report(url, error);
        text_set_add(&walk.unremoved, url);
    } else if (outcome == STEP_FAILED && !text_set_has(&walk.unremoved, url)) {
        can_be_sent(url, entry[0]);
    } else {
        step_forget(error);
    }
    std::free(url);
}

// Deletes the run of entries of DIR's listing TEXT (SIZE bytes) that are
// no directories, from AT on; returns where the run ends. *SWEPT is
// cleared when one stays, *REMOVED_SOME set when one goes.
static size_t delete_files(client_t *client, const dir_ref_t *dir, const char *text, size_t size, size_t at,
                           bool *swept, bool *removed_some)
{
    size_t count = 0;
    size_t end = at;
    for (; end < size && text[end] != KIND_DIR; end += std::strlen(text + end) + 1)
        ++count;
    size_t *starts = static_cast<size_t *>(xmalloc(count * sizeof(size_t)));
    count = 0;
    for (size_t start = at; start < end; start += std::strlen(text + start) + 1)
        starts[count++] = start;
    file_run_t run = {dir, text, starts, nullptr, true, false};
    const step_batch_t files = {count, file_item_url, nullptr, nullptr, file_item_ended, &run};
    step_batch(client, &files, &walk.pipe);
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
static bool sweep_once(client_t *client, const dir_ref_t *dir, bool *removed_some)
{
    if (++walk.listings > listings_per_operand) {
        if (!walk.over)
            step_report_text(dir->named, "the tree has taken 100000 listings of single directories and "
                                         "is still not removed: the walk stops here");
        walk.over = true;
        return false;
    }
    if (!directory_unchanged(client, dir))
        return false;
    char *text;
    size_t length;
    globus_object_t *error;
    step_outcome_t listed = step_listing(client, dir->url, LISTING_DIRECTORY, &text, &length, &error);
    if (listed == STEP_FAILED) {
        step_report(dir->named, error);
        text_set_add(&walk.unremoved, dir->url);
    }
    bool swept = listed == STEP_OK;
    text_run_t uniques = {};
    size_t size = swept ? read_entries(text, length, true, dir->named, &swept, &uniques) : 0;
    bool fresh = true;  // nothing but removals within DIR since it was made sure of
    size_t unique_at = 0;
    for (size_t at = 0; at < size && !walk_stopped();) {
        if (!fresh && !directory_unchanged(client, dir)) {
            swept = false;
            break;
        }
        if (text[at] != KIND_DIR) {
            // A run of files (and links) goes side by side, right after DIR
            // was made sure of.
            at = delete_files(client, dir, text, size, at, &swept, removed_some);
            fresh = true;
            continue;
        }
        const char *unique = uniques.bytes + unique_at;
        unique_at += std::strlen(unique) + 1;
        char *entry_url = entry_url_of(dir->url, text[at], text + at + 1);
        bool removed = false;
        if (!text_set_has(&walk.unremoved, entry_url)) {
            const dir_ref_t entry = {entry_url, unique, entry_url};
            removed = can_be_sent(entry_url, KIND_DIR) &&
                      (deleted_as_link(client, entry_url) || clear_and_remove(client, dir, &entry));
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
    return swept && !walk_stopped();
}

// Removes DIR itself, after what it holds: a removal within PARENT, made
// sure of first (null for the operand, which was asked for by its path).
// *STOP is set when DIR is no directory now: nothing in it is listed.
static step_outcome_t remove_dir_itself(client_t *client, const dir_ref_t *parent, const dir_ref_t *dir,
                                        globus_object_t **error, bool *stop)
{
    *error = nullptr;
    *stop = false;
    if (parent != nullptr && !directory_unchanged(client, parent)) {
        *stop = true;
        return STEP_FAILED;
    }
    step_outcome_t outcome = step_path(client, dir->url, globus_ftp_client_rmdir, error);
    if (outcome == STEP_FAILED && says_not_a_directory(*error)) {
        step_forget(*error);
        *error = nullptr;
        report_changed(dir->url, dir->named);
        *stop = true;
    }
    return outcome;
}

// Removes DIR and what it holds, one listing of one directory at a time:
// for what the tree's listing left out, and on servers without one. Each
// directory is swept once in a walk, again only while a sweep still
// removes something, and then what no listing showed is deleted by name.
static bool clear_and_remove(client_t *client, const dir_ref_t *parent, const dir_ref_t *dir)
{
    if (text_set_has(&walk.swept, dir->url))
        return false;
    text_set_add(&walk.swept, dir->url);
    int round = 0;
    for (; round < sweeps_per_directory; ++round) {
        bool removed_some = false;
        if (!sweep_once(client, dir, &removed_some))
            return false;
        globus_object_t *error;
        bool stop;
        step_outcome_t outcome = remove_dir_itself(client, parent, dir, &error, &stop);
        if (outcome != STEP_FAILED || stop)
            return outcome == STEP_OK;
        step_forget(error);
        if (!removed_some)
            break;
    }
    if (round == sweeps_per_directory) {
        keep_entry(dir->url, dir->named, "the directory still holds entries after 100 sweeps that each "
                                         "removed some: it is left in place");
        return false;
    }
    delete_unlisted(client, dir);
    if (walk_stopped())
        return false;
    globus_object_t *error;
    bool stop;
    step_outcome_t outcome = remove_dir_itself(client, parent, dir, &error, &stop);
    if (outcome == STEP_FAILED && !stop) {
        step_report(dir->named, error);
        text_set_add(&walk.unremoved, dir->url);
    }
    return outcome == STEP_OK;
}

// Removes DIR after what it holds. A failed removal that the walk didn't
// foresee (an entry the listing left out) is swept up, DIR made sure of
// first.
static bool remove_directory(client_t *client, const dir_ref_t *parent, const dir_ref_t *dir)
{
    globus_object_t *error;
    bool stop;
    step_outcome_t outcome = remove_dir_itself(client, parent, dir, &error, &stop);
    if (outcome != STEP_FAILED || stop)
        return outcome == STEP_OK;
    step_forget(error);
    return clear_and_remove(client, parent, dir);
}

// A directory of a tree, as its recursive listing gives it, and where its
// removal stands.
enum dir_state_t : unsigned char {
    DIR_LISTED,      // not made sure of yet
    DIR_GONE,        // a link listed as a directory, removed by its delete
    DIR_CHECKED,     // made sure of: what it holds may be removed
    // A directory, no link, but of another Unique fact than the listing
    // gave: the Globus server's MLSR gives a directory the facts of its first
    // entry when that sorts before "." (and leaves that entry out). It is
    // made sure of by its parent's facts, made sure of again after it: it
    // was reached through the directory checked before.
    DIR_DOUBTFUL,
    DIR_CHANGED,     // replaced since it was listed: left alone, with what it holds
    DIR_FAILED,      // its facts couldn't be had, or its name can't be sent: left alone
    DIR_UNSENDABLE,  // so, for its name, which is said in its turn
    DIR_SKIPPED,     // within a directory left alone
};

struct tree_dir_t {
    char *name;          // within the tree's entries
    const char *unique;  // "" for none
    size_t group;        // the group of the directory that holds it (see tree_t)
    size_t guard_item;   // the item of its delete, among the removals within its parent
    dir_state_t state;
    bool kept;           // it keeps an entry that couldn't be removed
    bool left;           // its removal failed: it is swept once the batch is done
    bool rechecked;      // made sure of again, just before the removals of the directories it holds
};

// A directory tree, as its recursive listing gives it. Its directories
// form groups: group 0 is the top, group K + 1 the directory dirs[K].
struct tree_t {
    char *entries;     // see read_entries
    size_t size;
    text_run_t uniques;
    tree_dir_t *dirs;  // sorted by name
    size_t dir_count;
    dir_ref_t top;
    dir_state_t top_state;
    bool top_kept;     // the top directory keeps an entry
    bool top_rechecked;
};

static int compare_dirs(const void *a, const void *b)
{
    return std::strcmp(static_cast<const tree_dir_t *>(a)->name, static_cast<const tree_dir_t *>(b)->name);
}

// How NAME of LENGTH bytes sorts against the name DIR, as strcmp sorts them.
static int compare_name(const char *name, size_t length, const char *dir)
{
    size_t at = 0;
    for (; at < length && dir[at] != '\0'; ++at)
        if (name[at] != dir[at])
            return static_cast<unsigned char>(name[at]) < static_cast<unsigned char>(dir[at]) ? -1 : 1;
    return at < length ? 1 : dir[at] != '\0' ? -1 : 0;
}

// The group of the directory NAME (LENGTH bytes) of the tree, or SIZE_MAX
// when it is no directory of the tree as listed. NAME is not changed: it
// may be a directory's own.
static size_t group_named(const tree_t *tree, const char *name, size_t length)
{
    if (length == 0)
        return 0;
    size_t low = 0, high = tree->dir_count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        int order = compare_name(name, length, tree->dirs[middle].name);
        if (order == 0)
            return middle + 1;
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return SIZE_MAX;
}

// The group of the directory that holds the entry NAME.
static size_t parent_group(const tree_t *tree, const char *name)
{
    const char *slash = std::strrchr(name, '/');
    return group_named(tree, name, slash != nullptr ? static_cast<size_t>(slash - name) : 0);
}

static void index_dirs(tree_t *tree)
{
    tree->dir_count = 0;
    for (size_t at = 0; at < tree->size; at += std::strlen(tree->entries + at) + 1)
        tree->dir_count += tree->entries[at] == KIND_DIR;
    tree->dirs = static_cast<tree_dir_t *>(xcalloc(tree->dir_count + 1, sizeof *tree->dirs));
    size_t k = 0;
    size_t unique_at = 0;
    for (size_t at = 0; at < tree->size; at += std::strlen(tree->entries + at) + 1) {
        if (tree->entries[at] != KIND_DIR)
            continue;
        tree->dirs[k].name = tree->entries + at + 1;
        tree->dirs[k].guard_item = SIZE_MAX;
        tree->dirs[k].unique = tree->uniques.bytes + unique_at;
        unique_at += std::strlen(tree->dirs[k].unique) + 1;
        ++k;
    }
    std::qsort(tree->dirs, tree->dir_count, sizeof *tree->dirs, compare_dirs);
    for (k = 0; k < tree->dir_count; ++k)
        tree->dirs[k].group = parent_group(tree, tree->dirs[k].name);
}

static dir_state_t *group_state(tree_t *tree, size_t group)
{
    return group == 0 ? &tree->top_state : &tree->dirs[group - 1].state;
}

// What holds the entry in GROUP couldn't be removed: neither can any
// directory that holds it, up to the top.
static void keep_group(tree_t *tree, size_t group)
{
    tree->top_kept = true;
    for (; group != 0 && group != SIZE_MAX; group = tree->dirs[group - 1].group)
        tree->dirs[group - 1].kept = true;
}

// The directory of GROUP and every one that holds it are to be swept once
// the batches are done: what it holds didn't all go.
static void mark_left(tree_t *tree, size_t group)
{
    for (; group != 0 && group != SIZE_MAX; group = tree->dirs[group - 1].group)
        tree->dirs[group - 1].left = true;
}

// The URL of the directory of GROUP; allocated.
static char *group_url(const tree_t *tree, size_t group)
{
    if (group == 0)
        return xstrdup(tree->top.url);
    const char *name = tree->dirs[group - 1].name;
    return url_with_name(tree->top.url, name, std::strlen(name));
}

// The removals of a tree side by side (see step_batch), in two batches.
// The first goes group by group: each directory is made sure of (MLST),
// then every entry it holds goes, a directory by its delete (which
// removes a link some server lists as a directory, and fails on a real
// one), and each directory held is made sure of in its group after that.
// The second goes the other way, deepest first: each directory that holds
// directories is made sure of again, then they are removed.
struct tree_work_t {
    tree_t *tree;
    // What each item works on: in the first batch the entry, where it
    // starts; in the second the directory, its index; or a check (see
    // no_entry and holder_check).
    size_t *item_entry;
    uint32_t *item_group;  // the group each item belongs to
    size_t items;
    char *url;             // the URL of the last item looked at
    bool removed;
};

// Items that are no entry: a directory's check, and the check of the
// directory that holds it, for one found doubtful.
const size_t no_entry = SIZE_MAX;
const size_t holder_check = SIZE_MAX - 1;

static const char *keep_url(tree_work_t *work, char *url)
{
    std::free(work->url);
    work->url = url;
    return url;
}

// The first batch's items: for each group in turn, its check, the check of
// its parent (sent only for a doubtful directory), then its entries in the
// listing's order.
static void plan_entries(tree_work_t *work)
{
    tree_t *tree = work->tree;
    size_t groups = tree->dir_count + 1;
    size_t *starts = static_cast<size_t *>(xcalloc(groups + 1, sizeof(size_t)));
    for (size_t at = 0; at < tree->size; at += std::strlen(tree->entries + at) + 1) {
        size_t group = parent_group(tree, tree->entries + at + 1);
        if (group != SIZE_MAX)
            ++starts[group + 1];
    }
    for (size_t group = 0; group < groups; ++group)
        starts[group + 1] += starts[group] + 2;  // and the group's two checks
    work->items = starts[groups];
    work->item_entry = static_cast<size_t *>(xmalloc((work->items + 1) * sizeof(size_t)));
    work->item_group = static_cast<uint32_t *>(xmalloc((work->items + 1) * sizeof(uint32_t)));
    for (size_t group = 0; group < groups; ++group) {
        work->item_entry[starts[group]] = no_entry;
        work->item_entry[starts[group] + 1] = holder_check;
        work->item_group[starts[group]] = static_cast<uint32_t>(group);
        work->item_group[starts[group] + 1] = static_cast<uint32_t>(group);
        starts[group] += 2;
    }
    // What is not within a directory of the tree as listed (within a link's
    // target, or a directory left out) is left alone.
    for (size_t at = 0; at < tree->size; at += std::strlen(tree->entries + at) + 1) {
        size_t group = parent_group(tree, tree->entries + at + 1);
        if (group == SIZE_MAX)
            continue;
        size_t item = starts[group]++;
        work->item_entry[item] = at;
        work->item_group[item] = static_cast<uint32_t>(group);
        if (tree->entries[at] == KIND_DIR) {
            size_t dir = group_named(tree, tree->entries + at + 1, std::strlen(tree->entries + at + 1)) - 1;
            tree->dirs[dir].guard_item = item;
        }
    }
    std::free(starts);
}

// The directory DIR (an index of dirs) that the entry at AT is, or SIZE_MAX.
static size_t dir_of_entry(const tree_t *tree, size_t at)
{
    if (tree->entries[at] != KIND_DIR)
        return SIZE_MAX;
    char *name = tree->entries + at + 1;
    return group_named(tree, name, std::strlen(name)) - 1;
}

static const char *entry_item_url(void *arg, size_t index, path_call_t *call)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    tree_t *tree = work->tree;
    size_t group = work->item_group[index];
    size_t at = work->item_entry[index];
    if (at == no_entry) {
        // A directory's check: the top's, or one whose delete failed (no
        // link) and whose parent was made sure of.
        if (group != 0) {
            tree_dir_t *dir = &tree->dirs[group - 1];
            if (dir->state != DIR_LISTED)
                return nullptr;
            if (dir->group == SIZE_MAX || *group_state(tree, dir->group) != DIR_CHECKED) {
                dir->state = DIR_SKIPPED;
                return nullptr;
            }
        }
        *call = nullptr;
        return keep_url(work, group_url(tree, group));
    }
    if (at == holder_check) {
        if (group == 0 || tree->dirs[group - 1].state != DIR_DOUBTFUL)
            return nullptr;
        if (*group_state(tree, tree->dirs[group - 1].group) != DIR_CHECKED) {
            tree->dirs[group - 1].state = DIR_SKIPPED;
            return nullptr;
        }
        *call = nullptr;
        return keep_url(work, group_url(tree, tree->dirs[group - 1].group));
    }
    if (*group_state(tree, group) != DIR_CHECKED)
        return nullptr;
    char kind = tree->entries[at];
    const char *url = keep_url(work, entry_url_of(tree->top.url, kind, tree->entries + at + 1));
    if (!sendable(url, kind)) {
        size_t dir = dir_of_entry(tree, at);
        if (dir != SIZE_MAX)
            tree->dirs[dir].state = DIR_UNSENDABLE;
        return nullptr;
    }
    *call = globus_ftp_client_delete;
    return url;
}

static bool entry_item_waits(void *arg, size_t index, size_t earlier)
{
    const tree_work_t *work = static_cast<const tree_work_t *>(arg);
    size_t group = work->item_group[index];
    size_t at = work->item_entry[index];
    // A directory's check waits for its delete.
    if (at == no_entry)
        return group != 0 && work->tree->dirs[group - 1].guard_item == earlier;
    // The rest of its group waits for its checks.
    size_t earlier_at = work->item_entry[earlier];
    return (earlier_at == no_entry || (earlier_at == holder_check && at != holder_check)) &&
           work->item_group[earlier] == group;
}

static void entry_item_completed(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error,
                                 const char *facts, size_t length)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    tree_t *tree = work->tree;
    size_t group = work->item_group[index];
    size_t at = work->item_entry[index];
    if (at == no_entry) {
        dir_state_t *state = group_state(tree, group);
        const char *unique = group == 0 ? tree->top.unique : tree->dirs[group - 1].unique;
        if (outcome == STEP_OK && same_directory(facts, length, unique))
            *state = DIR_CHECKED;
        else if (outcome == STEP_OK && group != 0 && same_directory(facts, length, ""))
            *state = DIR_DOUBTFUL;
        else if (outcome == STEP_OK)
            *state = DIR_CHANGED;
        else if (*state == DIR_LISTED)
            *state = DIR_FAILED;
        if (*state == DIR_CHANGED || *state == DIR_FAILED)
            keep_group(tree, group == 0 ? 0 : tree->dirs[group - 1].group);
        return;
    }
    if (at == holder_check) {
        if (group == 0 || tree->dirs[group - 1].state != DIR_DOUBTFUL)
            return;
        // Its parent is as it was made sure of: the directory was reached
        // through it, and is taken for the one listed, its Unique fact for
        // unknown.
        tree_dir_t *dir = &tree->dirs[group - 1];
        size_t parent = dir->group;
        const char *parent_unique = parent == 0 ? tree->top.unique : tree->dirs[parent - 1].unique;
        if (outcome == STEP_OK && same_directory(facts, length, parent_unique)) {
            dir->state = DIR_CHECKED;
            dir->unique = "";
        } else {
            dir->state = DIR_SKIPPED;
            if (outcome == STEP_OK || error != nullptr) {
                *group_state(tree, parent) = outcome == STEP_OK ? DIR_CHANGED : DIR_FAILED;
                keep_group(tree, parent == 0 ? 0 : tree->dirs[parent - 1].group);
            }
        }
        return;
    }
    size_t dir = dir_of_entry(tree, at);
    if (dir != SIZE_MAX && outcome == STEP_OK)
        tree->dirs[dir].state = DIR_GONE;
}

// Says that the directory of GROUP is left alone, with what it holds: it
// CHANGED, or its facts couldn't be had, for ERROR (which goes).
static void say_left_alone(tree_work_t *work, size_t group, bool changed, globus_object_t *error)
{
    char *url = group_url(work->tree, group);
    const char *named = group == 0 ? nullptr : url;
    if (changed) {
        report_changed(url, named);
        step_forget(error);
    } else {
        step_report(named, error);
        text_set_add(&walk.unremoved, url);
    }
    std::free(url);
    work->removed = false;
}

static void entry_item_ended(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    tree_t *tree = work->tree;
    size_t group = work->item_group[index];
    size_t at = work->item_entry[index];
    if (outcome == STEP_TIMED_OUT || (at == holder_check && group == 0)) {
        step_forget(error);
        return;
    }
    if (at == no_entry || at == holder_check) {
        // A directory left alone is said by the check that found it so.
        size_t concerned = at == holder_check ? tree->dirs[group - 1].group : group;
        dir_state_t state = *group_state(tree, concerned);
        bool sent = outcome == STEP_OK || error != nullptr;
        if (!sent || !(state == DIR_CHANGED || (state == DIR_FAILED && error != nullptr))) {
            step_forget(error);
            return;
        }
        say_left_alone(work, concerned, state == DIR_CHANGED, error);
        return;
    }
    if (outcome == STEP_OK)
        return;
    size_t dir = dir_of_entry(tree, at);
    if (dir != SIZE_MAX) {
        // A directory's delete fails, unless it was a link.
        step_forget(error);
        if (tree->dirs[dir].state != DIR_UNSENDABLE)
            return;
        tree->dirs[dir].state = DIR_FAILED;
    } else if (*group_state(tree, group) != DIR_CHECKED) {
        return;  // within a directory left alone
    }
    char kind = tree->entries[at];
    char *url = entry_url_of(tree->top.url, kind, tree->entries + at + 1);
    if (error != nullptr) {
        step_report(url, error);
        text_set_add(&walk.unremoved, url);
    } else {
        can_be_sent(url, kind);  // says why it stays
    }
    std::free(url);
    work->removed = false;
    keep_group(tree, group);
}

// The second batch's items: for each directory that holds directories,
// deepest first and the top last, its check again and then the removal of
// each directory it holds. A directory sorts after every one that holds
// it, so going backwards what a directory holds comes before it.
static void plan_directories(tree_work_t *work)
{
    tree_t *tree = work->tree;
    size_t groups = tree->dir_count + 1;
    // The directories each group holds, by counting.
    size_t *starts = static_cast<size_t *>(xcalloc(groups + 1, sizeof(size_t)));
    for (size_t k = 0; k < tree->dir_count; ++k)
        if (tree->dirs[k].group != SIZE_MAX)
            ++starts[tree->dirs[k].group + 1];
    work->items = 0;
    for (size_t group = 0; group < groups; ++group) {
        work->items += starts[group + 1] > 0 ? starts[group + 1] + 1 : 0;
        starts[group + 1] += starts[group];
    }
    size_t *held = static_cast<size_t *>(xmalloc((tree->dir_count + 1) * sizeof(size_t)));
    size_t *next = static_cast<size_t *>(xmalloc((groups + 1) * sizeof(size_t)));
    std::memcpy(next, starts, (groups + 1) * sizeof(size_t));
    for (size_t k = 0; k < tree->dir_count; ++k)
        if (tree->dirs[k].group != SIZE_MAX)
            held[next[tree->dirs[k].group]++] = k;
    work->item_entry = static_cast<size_t *>(xmalloc((work->items + 1) * sizeof(size_t)));
    work->item_group = static_cast<uint32_t *>(xmalloc((work->items + 1) * sizeof(uint32_t)));
    size_t item = 0;
    for (size_t step = 0; step < groups; ++step) {
        size_t group = step < tree->dir_count ? tree->dir_count - step : 0;
        if (starts[group + 1] == starts[group])
            continue;
        work->item_entry[item] = no_entry;
        work->item_group[item++] = static_cast<uint32_t>(group);
        for (size_t k = starts[group]; k < starts[group + 1]; ++k) {
            work->item_entry[item] = held[k];
            work->item_group[item++] = static_cast<uint32_t>(group);
        }
    }
    std::free(starts);
    std::free(next);
    std::free(held);
}

// Whether the directory K of the tree is to be removed: made sure of, and
// holding nothing that stays.
static bool dir_removable(const tree_t *tree, size_t k)
{
    const tree_dir_t *dir = &tree->dirs[k];
    return dir->state == DIR_CHECKED && !dir->kept && !dir->left;
}

static bool *group_rechecked(tree_t *tree, size_t group)
{
    return group == 0 ? &tree->top_rechecked : &tree->dirs[group - 1].rechecked;
}

static const char *dir_item_url(void *arg, size_t index, path_call_t *call)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    tree_t *tree = work->tree;
    size_t group = work->item_group[index];
    size_t k = work->item_entry[index];
    if (k == no_entry) {
        if (*group_state(tree, group) != DIR_CHECKED)
            return nullptr;
        bool any = false;
        for (size_t next = index + 1; next < work->items && work->item_group[next] == group; ++next)
            any = any || dir_removable(tree, work->item_entry[next]);
        if (!any)
            return nullptr;
        *call = nullptr;
        return keep_url(work, group_url(tree, group));
    }
    if (!*group_rechecked(tree, group) || !dir_removable(tree, k))
        return nullptr;
    *call = globus_ftp_client_rmdir;
    return keep_url(work, group_url(tree, k + 1));
}

static bool dir_item_waits(void *arg, size_t index, size_t earlier)
{
    const tree_work_t *work = static_cast<const tree_work_t *>(arg);
    const tree_t *tree = work->tree;
    size_t group = work->item_group[index];
    size_t k = work->item_entry[index];
    size_t earlier_group = work->item_group[earlier];
    // The removal of a directory waits for its parent's check, and for the
    // removals of what it holds.
    if (k != no_entry)
        return (work->item_entry[earlier] == no_entry && earlier_group == group) || earlier_group == k + 1;
    // A check waits for the removals within the directories it holds.
    return earlier_group != 0 && tree->dirs[earlier_group - 1].group == group;
}

static void dir_item_completed(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error,
                               const char *facts, size_t length)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    tree_t *tree = work->tree;
    size_t group = work->item_group[index];
    size_t k = work->item_entry[index];
    if (k == no_entry) {
        const char *unique = group == 0 ? tree->top.unique : tree->dirs[group - 1].unique;
        if (outcome == STEP_OK && same_directory(facts, length, unique)) {
            *group_rechecked(tree, group) = true;
        } else if (outcome == STEP_OK || error != nullptr) {
            *group_state(tree, group) = outcome == STEP_OK ? DIR_CHANGED : DIR_FAILED;
            keep_group(tree, group == 0 ? 0 : tree->dirs[group - 1].group);
        }
        return;
    }
    if (outcome != STEP_FAILED || error == nullptr)
        return;
    if (says_not_a_directory(error)) {
        tree->dirs[k].state = DIR_CHANGED;
        keep_group(tree, tree->dirs[k].group);
        return;
    }
    mark_left(tree, k + 1);
}

static void dir_item_ended(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    tree_t *tree = work->tree;
    size_t group = work->item_group[index];
    size_t k = work->item_entry[index];
    size_t concerned = k == no_entry ? group : k + 1;  // the directory it concerns
    dir_state_t state = *group_state(tree, concerned);
    // What was not sent says nothing: it was said where it was decided.
    bool sent = outcome == STEP_OK || (outcome == STEP_FAILED && error != nullptr);
    if (!sent || (state != DIR_CHANGED && !(k == no_entry && outcome == STEP_FAILED))) {
        step_forget(error);
        return;
    }
    say_left_alone(work, concerned, state == DIR_CHANGED, error);
}

// The URL and Unique fact of the directory of GROUP, as the walk names it;
// the URL allocated into *URL.
static dir_ref_t group_ref(const tree_t *tree, size_t group, char **url)
{
    if (group == 0) {
        *url = nullptr;
        return tree->top;
    }
    *url = group_url(tree, group);
    return dir_ref_t{*url, tree->dirs[group - 1].unique, *url};
}

static void free_plan(tree_work_t *work)
{
    std::free(work->item_entry);
    std::free(work->item_group);
    work->item_entry = nullptr;
    work->item_group = nullptr;
    work->items = 0;
}

// Removes the tree of the directory TOP: its recursive listing, read whole
// first; then each directory, from the top down, is made sure of, and what
// it holds goes (a directory it holds first by its delete, which removes a
// link listed as a directory); then the directories, deepest first, each
// after its parent is made sure of again; last the directory itself. What
// the listing left out is swept up.
static bool remove_tree(client_t *client, const dir_ref_t *top)
{
    tree_t tree = {};
    tree.top = *top;
    size_t length;
    globus_object_t *error;
    bool removed = true;
    // The removals' session logs in while the tree is listed.
    step_pipe_start(&walk.pipe, client);
    step_outcome_t listed = step_listing(client, top->url, LISTING_TREE, &tree.entries, &length, &error);
    if (listed == STEP_TIMED_OUT || listed == STEP_REFUSED) {
        std::free(tree.entries);
        return false;
    }
    // A server without the recursive listing has the tree swept instead.
    step_forget(error);
    tree.size = read_entries(tree.entries, length, false, nullptr, &removed, &tree.uniques);
    // Kinds and names alone are kept while the entries go.
    char *kept = static_cast<char *>(std::realloc(tree.entries, tree.size + 1));
    if (kept != nullptr)
        tree.entries = kept;
    tree.top_kept = !removed;
    index_dirs(&tree);
    tree_work_t work = {&tree, nullptr, nullptr, 0, nullptr, true};
    if (tree.size > 0 && !walk_stopped()) {
        plan_entries(&work);
        const step_batch_t entries = {work.items, entry_item_url, entry_item_waits, entry_item_completed,
                                      entry_item_ended, &work};
        step_batch(client, &entries, &walk.pipe);
        free_plan(&work);
    }
    if (tree.dir_count > 0 && !walk_stopped()) {
        plan_directories(&work);
        const step_batch_t directories = {work.items, dir_item_url, dir_item_waits, dir_item_completed,
                                          dir_item_ended, &work};
        step_batch(client, &directories, &walk.pipe);
        free_plan(&work);
    }
    std::free(work.url);
    // What the removals side by side left (a directory that still held
    // what its listing left out, and those that hold it) is swept in turn,
    // each made sure of before its listing.
    for (size_t k = tree.dir_count; k > 0 && !walk_stopped(); --k) {
        tree_dir_t *dir = &tree.dirs[k - 1];
        if (!dir->left || dir->kept || dir->state != DIR_CHECKED)
            continue;
        char *parent_url;
        char *dir_url;
        dir_ref_t parent = group_ref(&tree, dir->group, &parent_url);
        dir_ref_t self = group_ref(&tree, k, &dir_url);
        if (!remove_directory(client, &parent, &self)) {
            work.removed = false;
            keep_group(&tree, dir->group);
        }
        std::free(parent_url);
        std::free(dir_url);
    }
    removed = removed && work.removed;
    // A directory that keeps an entry may also hold what the listing left
    // out; the sweep of the top finds it, and stays clear of what was said.
    bool removed_some = false;
    if (!tree.top_kept && !walk_stopped())
        removed = remove_directory(client, nullptr, &tree.top) && removed;
    else if (!walk_stopped())
        sweep_once(client, &tree.top, &removed_some);
    std::free(tree.dirs);
    std::free(tree.uniques.bytes);
    std::free(tree.entries);
    return removed && !walk_stopped();
}

// The operand itself is looked at first: only a directory has a tree to
// remove; a file, or a link to whatever, goes by one delete, and so does
// a link that the server gives as a directory.
static data_outcome_t run_remove(client_t *client, const char *url, const char *, void *)
{
    globus_byte_t *line;
    globus_size_t length;
    if (step_operand_facts(client, url, &line, &length) != STEP_OK)
        return DATA_FAILED;
    entry_facts_t facts;
    bool directory = read_facts(reinterpret_cast<const char *>(line), length, &facts) &&
                     (facts.type == ENTRY_DIR || facts.type == ENTRY_SELF) && !facts.link;
    char unique[longest_unique + 1] = "";
    if (directory && facts.unique != nullptr && facts.unique_length <= longest_unique &&
        std::memchr(facts.unique, '\0', facts.unique_length) == nullptr) {
        std::memcpy(unique, facts.unique, facts.unique_length);
        unique[facts.unique_length] = '\0';
    }
    std::free(line);
    walk = walk_t{};
    const dir_ref_t top = {url, unique, nullptr};
    bool removed = directory ? deleted_as_link(client, url) || remove_tree(client, &top)
                             : remove_reported(client, url, globus_ftp_client_delete, nullptr);
    step_pipe_close(&walk.pipe);
    text_set_clear(&walk.unremoved);
    text_set_clear(&walk.swept);
    return removed ? DATA_OK : DATA_FAILED;
}

// The root first: "/a/.." is refused as the root.
static const char *refuse_root_or_dot(const globus_url_t *url)
{
    return url_names_root(url) ? "refusing to remove the server's root directory." : refuse_dot(url);
}

int main(int argc, char **argv)
{
    int recursive = 0;
    const flag_option_t flags[] = {{'r', &recursive, "remove a directory with its whole tree; links are removed,\n"
                                                     "never followed; the server's root is refused"},
                                   {}};
    command_line_t line =
        command_line("dravel-rm", "[-r] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <gsiftp URL>...", "Deletes each file.");
    line.flags = flags;
    int first = read_command_line(&line, argc, argv);
    operation_t op = make_operation(recursive ? OPERATION_STEPS : OPERATION_PATH, "delete");
    op.path_call = globus_ftp_client_delete;
    op.steps.run = run_remove;
    op.refusal = recursive ? refuse_root_or_dot : refuse_dot;
    op.client.data_channel = recursive;  // the listings of the tree
    op.retry_goal = GOAL_GONE;
    op.verb = recursive ? nullptr : "DELE";
    // A tree's output is written as it is removed, not held.
    op.one_at_a_time = recursive;
    op.progress_steps = recursive ? "removed" : nullptr;
    return run_operation(&op, argv + first, argc - first);
}
