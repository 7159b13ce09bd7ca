// dravel-rm: deletes each file given on a GridFTP server; with -r, a
// directory with its whole tree. A symbolic link is removed as a link,
// never followed.
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "facts.h"
#include "frame.h"
#include "operand_url.h"
#include "steps.h"
#include "text_set.h"

// Kinds of the entries of a tree, the first byte of each.
const char KIND_FILE = 'f';     // removed by a delete: a file, a link, a device
const char KIND_DIR = 'd';      // a directory (never a link to one)
const char KIND_KEPT = 'k';     // a directory that keeps an entry that couldn't be removed
const char KIND_SKIPPED = 'x';  // gone, or not in a directory of the tree as listed: left alone
const char KIND_UNSENDABLE = 'u';  // its name holds a CR, LF or NUL: it can't go in a command
const char KIND_UNSENDABLE_NUL = 'n';  // so, with a NUL in its last step, kept percent-encoded
const char KIND_UNSAFE = 'w';   // its name would name another entry (see name_is_safe)

// The longest path a server can act on: Linux's PATH_MAX, less its NUL. No
// tree goes deeper than that.
const size_t longest_path = 4095;
// How often a directory is listed and swept while each sweep still removes
// something: some servers cut a long listing short (pure-ftpd at 10,000
// entries).
const int sweeps_per_directory = 100;
// Listings of single directories one operand may take.
const long listings_per_operand = 100000;

// What the walk of one operand keeps.
struct walk_t {
    // The URLs of entries reported as not removed: what a later sweep finds
    // of them again is left alone, unsaid.
    text_set_t unremoved;
    text_set_t swept;  // the directories swept, each once
    long listings;
    bool over;           // it ran past its limit of work, which was said
};
static walk_t walk;

static bool walk_stopped()
{
    return walk.over || steps_timed_out();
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
// directory (FLAT) every name that is not one step. Returns their size. A
// line that names no entry is reported under NAMED (see remove_reported),
// and *FAILED set.
static size_t read_entries(char *text, size_t length, bool flat, const char *named, bool *failed)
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

// Removes the entry at URL of the kind KIND, a file or an empty directory.
static bool remove_entry(client_t *client, const char *url, char kind)
{
    if (!can_be_sent(url, kind))
        return false;
    return remove_reported(client, url, kind == KIND_DIR ? globus_ftp_client_rmdir : globus_ftp_client_delete,
                           url);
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

// Deletes by name what no machine listing of the directory at URL showed:
// links some servers leave out of MLSD, dangling ones among them. A delete
// never follows a link and never removes a directory; what fails here is
// said by the removal of the directory that follows.
static void delete_unlisted(client_t *client, const char *url)
{
    char *text;
    size_t length;
    globus_object_t *error;
    step_outcome_t listed = step_listing(client, url, LISTING_NAMES, &text, &length, &error);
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
        char *entry_url = url_with_name(url, name, name_length);
        if (!text_set_has(&walk.unremoved, entry_url) && url_path_bytes(entry_url) <= longest_path)
            deleted_as_link(client, entry_url);
        std::free(entry_url);
    }
    std::free(text);
}

static bool clear_and_remove(client_t *client, const char *url, const char *named);

// Lists the directory at URL once and removes what it holds; *REMOVED_SOME
// tells whether anything went. False when something was left in place.
static bool sweep_once(client_t *client, const char *url, const char *named, bool *removed_some)
{
    if (++walk.listings > listings_per_operand) {
        if (!walk.over)
            step_report_text(named, "the tree has taken 100000 listings of single directories and "
                                    "is still not removed: the walk stops here");
        walk.over = true;
        return false;
    }
    char *text;
    size_t length;
    globus_object_t *error;
    step_outcome_t listed = step_listing(client, url, LISTING_DIRECTORY, &text, &length, &error);
    if (listed == STEP_FAILED) {
        step_report(named, error);
        text_set_add(&walk.unremoved, url);
    }
    bool swept = listed == STEP_OK;
    size_t size = swept ? read_entries(text, length, true, named, &swept) : 0;
    for (size_t at = 0; at < size && !walk_stopped(); at += std::strlen(text + at) + 1) {
        char *entry_url = entry_url_of(url, text[at], text + at + 1);
        bool removed;
        if (text_set_has(&walk.unremoved, entry_url))
            removed = false;
        else if (text[at] == KIND_DIR)
            removed = can_be_sent(entry_url, KIND_DIR) &&
                      (deleted_as_link(client, entry_url) || clear_and_remove(client, entry_url, entry_url));
        else
            removed = remove_entry(client, entry_url, text[at]);
        swept = swept && removed;
        *removed_some = *removed_some || removed;
        std::free(entry_url);
    }
    std::free(text);
    return swept && !walk_stopped();
}

// Removes the directory at URL and what it holds, one listing of one
// directory at a time: for what the tree's listing left out, and on
// servers without one. Each directory is swept once in a walk, again only
// while a sweep still removes something, and then what no listing showed
// is deleted by name.
static bool clear_and_remove(client_t *client, const char *url, const char *named)
{
    if (text_set_has(&walk.swept, url))
        return false;
    text_set_add(&walk.swept, url);
    int round = 0;
    for (; round < sweeps_per_directory; ++round) {
        bool removed_some = false;
        if (!sweep_once(client, url, named, &removed_some))
            return false;
        globus_object_t *error;
        step_outcome_t outcome = step_path(client, url, globus_ftp_client_rmdir, &error);
        if (outcome != STEP_FAILED)
            return outcome == STEP_OK;
        step_forget(error);
        if (!removed_some)
            break;
    }
    if (round == sweeps_per_directory) {
        keep_entry(url, named, "the directory still holds entries after 100 sweeps that each removed "
                               "some: it is left in place");
        return false;
    }
    delete_unlisted(client, url);
    return !walk_stopped() && remove_reported(client, url, globus_ftp_client_rmdir, named);
}

// Removes the directory at URL after what it holds. A failed removal that
// the walk didn't foresee (an entry the listing left out) is swept up.
static bool remove_directory(client_t *client, const char *url, const char *named)
{
    globus_object_t *error;
    step_outcome_t outcome = step_path(client, url, globus_ftp_client_rmdir, &error);
    if (outcome != STEP_FAILED)
        return outcome == STEP_OK;
    step_forget(error);
    return clear_and_remove(client, url, named);
}

// A directory tree, as its recursive listing gives it.
struct tree_t {
    char *entries;     // see read_entries
    size_t size;
    char **dirs;       // the names of its directories, sorted
    size_t dir_count;
    bool top_kept;     // the top directory keeps an entry
};

static int compare_names(const void *a, const void *b)
{
    return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

static char *find_dir(const tree_t *tree, const char *name)
{
    char *const *found = static_cast<char *const *>(
        std::bsearch(&name, tree->dirs, tree->dir_count, sizeof *tree->dirs, compare_names));
    return found != nullptr ? *found : nullptr;
}

// Whether the parent of the entry NAME is a directory of the tree as
// listed; every entry of a link's target, or of a directory left out, is
// left alone. The listing names each directory before what it holds.
static bool in_tree(const tree_t *tree, char *name)
{
    char *slash = std::strrchr(name, '/');
    if (slash == nullptr)
        return true;
    *slash = '\0';
    const char *parent = find_dir(tree, name);
    *slash = '/';
    return parent != nullptr && (parent[-1] == KIND_DIR || parent[-1] == KIND_KEPT);
}

// NAME couldn't be removed: none of the directories that hold it can be.
static void keep_parents(tree_t *tree, char *name)
{
    tree->top_kept = true;
    for (char *slash = std::strchr(name, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/')) {
        *slash = '\0';
        char *parent = find_dir(tree, name);
        *slash = '/';
        if (parent != nullptr)
            parent[-1] = KIND_KEPT;
    }
}

static void index_dirs(tree_t *tree)
{
    tree->dir_count = 0;
    for (size_t at = 0; at < tree->size; at += std::strlen(tree->entries + at) + 1)
        tree->dir_count += tree->entries[at] == KIND_DIR;
    tree->dirs = static_cast<char **>(xmalloc((tree->dir_count + 1) * sizeof *tree->dirs));
    size_t k = 0;
    for (size_t at = 0; at < tree->size; at += std::strlen(tree->entries + at) + 1)
        if (tree->entries[at] == KIND_DIR)
            tree->dirs[k++] = tree->entries + at + 1;
    std::qsort(tree->dirs, tree->dir_count, sizeof *tree->dirs, compare_names);
}

// A tree's removals side by side (see step_batch): the tree, the URL of
// its top, the URL of each entry under way, by its place, and whether
// everything went.
struct tree_work_t {
    tree_t *tree;
    const char *top;
    size_t *offsets;        // where each entry of the tree starts
    size_t entry_count;
    char **urls;
    unsigned char *faults;  // an entry that couldn't be sent, said when its turn comes
    bool removed;
};

// A directory whose removal failed where a sweep may still find what it
// holds: it and those that hold it are swept in turn after the batch.
const char KIND_DIR_LEFT = 'l';

static char *keep_url(tree_work_t *work, size_t index, char *url)
{
    std::free(work->urls[index]);
    work->urls[index] = url;
    return url;
}

static void forget_url(tree_work_t *work, size_t index)
{
    std::free(work->urls[index]);
    work->urls[index] = nullptr;
}

// Whether NAME is within the directory HOLDER.
static bool name_within(const char *name, const char *holder)
{
    size_t length = std::strlen(holder);
    return std::strncmp(name, holder, length) == 0 && name[length] == '/';
}

// The directories as listed are made sure of: a link some server lists as a
// directory goes by its delete, and what it holds is left alone.
static const char *probe_url(void *arg, size_t index, path_call_t *call)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    char *name = work->tree->dirs[index];
    if (!in_tree(work->tree, name)) {
        name[-1] = KIND_SKIPPED;
        return nullptr;
    }
    char *entry_url = keep_url(work, index, url_with_name(work->top, name, std::strlen(name)));
    if (!can_be_sent(entry_url, KIND_DIR)) {
        work->removed = false;
        keep_parents(work->tree, name);
        name[-1] = KIND_SKIPPED;
        return nullptr;
    }
    *call = globus_ftp_client_delete;
    return entry_url;
}

static bool holds_dir(void *arg, size_t index, size_t earlier)
{
    const tree_work_t *work = static_cast<const tree_work_t *>(arg);
    return name_within(work->tree->dirs[index], work->tree->dirs[earlier]);
}

static void probe_ended(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    step_forget(error);
    if (outcome == STEP_OK)
        work->tree->dirs[index][-1] = KIND_SKIPPED;
    forget_url(work, index);
}

// Every file and link of the tree, in the listing's order.
static const char *file_url(void *arg, size_t index, path_call_t *call)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    size_t at = work->offsets[index];
    char *name = work->tree->entries + at + 1;
    char kind = work->tree->entries[at];
    if (kind == KIND_DIR || kind == KIND_KEPT || kind == KIND_SKIPPED)
        return nullptr;
    if (!in_tree(work->tree, name)) {
        work->tree->entries[at] = KIND_SKIPPED;
        return nullptr;
    }
    char *entry_url = keep_url(work, index, entry_url_of(work->top, kind, name));
    if (kind == KIND_UNSENDABLE || kind == KIND_UNSENDABLE_NUL || kind == KIND_UNSAFE ||
        url_path_bytes(entry_url) > longest_path) {
        work->faults[index] = 1;
        return nullptr;
    }
    *call = globus_ftp_client_delete;
    return entry_url;
}

static void file_ended(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    const char *entry_url = work->urls[index];
    char *name = work->tree->entries + work->offsets[index] + 1;
    bool failed = false;
    if (work->faults[index]) {
        // Said in its turn: can_be_sent says why it stays.
        can_be_sent(entry_url, name[-1]);
        failed = true;
    } else if (outcome == STEP_FAILED && error != nullptr) {
        step_report(entry_url, error);
        text_set_add(&walk.unremoved, entry_url);
        failed = true;
    }
    if (failed) {
        work->removed = false;
        keep_parents(work->tree, name);
    }
    forget_url(work, index);
}

// The directories, deepest first: each after those it holds.
static const char *dir_url(void *arg, size_t index, path_call_t *call)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    char *name = work->tree->dirs[work->tree->dir_count - 1 - index];
    if (name[-1] != KIND_DIR)
        return nullptr;
    *call = globus_ftp_client_rmdir;
    return keep_url(work, index, url_with_name(work->top, name, std::strlen(name)));
}

static bool held_dir(void *arg, size_t index, size_t earlier)
{
    const tree_work_t *work = static_cast<const tree_work_t *>(arg);
    size_t count = work->tree->dir_count;
    return name_within(work->tree->dirs[count - 1 - earlier], work->tree->dirs[count - 1 - index]);
}

static void dir_ended(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error)
{
    tree_work_t *work = static_cast<tree_work_t *>(arg);
    char *name = work->tree->dirs[work->tree->dir_count - 1 - index];
    step_forget(error);
    // A removal that failed is tried again by a sweep, after the batch,
    // with every directory that holds it.
    if (outcome == STEP_FAILED && name[-1] == KIND_DIR) {
        name[-1] = KIND_DIR_LEFT;
        for (char *slash = std::strchr(name, '/'); slash != nullptr; slash = std::strchr(slash + 1, '/')) {
            *slash = '\0';
            char *parent = find_dir(work->tree, name);
            *slash = '/';
            if (parent != nullptr && parent[-1] == KIND_DIR)
                parent[-1] = KIND_DIR_LEFT;
        }
    }
    forget_url(work, index);
}

// Removes the tree of the directory at URL: its recursive listing, read
// whole first; then its directories, each after the one that holds it,
// are made sure of (a link listed as a directory goes by its delete, and
// what it holds is left alone); then every file and link goes, then the
// directories, each after those it holds, and last the directory itself.
static bool remove_tree(client_t *client, const char *url)
{
    tree_t tree = {};
    size_t length;
    globus_object_t *error;
    bool removed = true;
    step_outcome_t listed = step_listing(client, url, LISTING_TREE, &tree.entries, &length, &error);
    if (listed == STEP_TIMED_OUT) {
        std::free(tree.entries);
        return false;
    }
    // A server without the recursive listing has the tree swept instead.
    step_forget(error);
    tree.size = read_entries(tree.entries, length, false, nullptr, &removed);
    // Kinds and names alone are kept while the entries go.
    char *kept = static_cast<char *>(std::realloc(tree.entries, tree.size + 1));
    if (kept != nullptr)
        tree.entries = kept;
    tree.top_kept = !removed;
    index_dirs(&tree);
    tree_work_t work = {&tree, url, nullptr, 0, nullptr, nullptr, true};
    for (size_t at = 0; at < tree.size; at += std::strlen(tree.entries + at) + 1)
        ++work.entry_count;
    work.offsets = static_cast<size_t *>(xcalloc(work.entry_count + 1, sizeof(size_t)));
    size_t entry = 0;
    for (size_t at = 0; at < tree.size; at += std::strlen(tree.entries + at) + 1)
        work.offsets[entry++] = at;
    size_t most_items = work.entry_count > tree.dir_count ? work.entry_count : tree.dir_count;
    work.urls = static_cast<char **>(xcalloc(most_items + 1, sizeof(char *)));
    work.faults = static_cast<unsigned char *>(xcalloc(most_items + 1, 1));
    // Each directory is made sure of after the one that holds it (a
    // parent sorts before what it holds); then every file and link goes;
    // then the directories, each after those it holds.
    const step_batch_t probes = {tree.dir_count, probe_url, holds_dir, probe_ended, false, &work};
    const step_batch_t files = {work.entry_count, file_url, nullptr, file_ended, true, &work};
    const step_batch_t dirs = {tree.dir_count, dir_url, held_dir, dir_ended, true, &work};
    if (!walk_stopped())
        step_batch(client, &probes);
    if (!walk_stopped())
        step_batch(client, &files);
    if (!walk_stopped())
        step_batch(client, &dirs);
    // What the removals side by side left (a directory that still held
    // what its listing left out, and those that hold it) is swept in turn.
    for (size_t k = tree.dir_count; k > 0 && !walk_stopped(); --k) {
        char *name = tree.dirs[k - 1];
        if (name[-1] != KIND_DIR_LEFT)
            continue;
        name[-1] = KIND_DIR;
        char *entry_url = url_with_name(url, name, std::strlen(name));
        if (!remove_directory(client, entry_url, entry_url)) {
            work.removed = false;
            keep_parents(&tree, name);
        }
        std::free(entry_url);
    }
    removed = removed && work.removed;
    std::free(work.offsets);
    std::free(work.urls);
    std::free(work.faults);
    // A directory that keeps an entry may also hold what the listing left
    // out; the sweep of the top finds it, and stays clear of what was said.
    bool removed_some = false;
    if (!tree.top_kept && !walk_stopped())
        removed = remove_directory(client, url, nullptr) && removed;
    else if (!walk_stopped())
        sweep_once(client, url, nullptr, &removed_some);
    std::free(tree.dirs);
    std::free(tree.entries);
    return removed && !walk_stopped();
}

// The operand itself is looked at first: only a directory has a tree to
// remove; a file, or a link to whatever, goes by one delete, and so does
// a link that the server gives as a directory.
static data_outcome_t run_remove(client_t *client, const char *url, void *)
{
    globus_byte_t *line;
    globus_size_t length;
    globus_object_t *error;
    step_outcome_t found = step_facts(client, url, &line, &length, &error);
    if (found == STEP_FAILED)
        step_report(nullptr, error);
    if (found != STEP_OK)
        return DATA_FAILED;
    entry_facts_t facts;
    bool directory = read_facts(reinterpret_cast<const char *>(line), length, &facts) &&
                     (facts.type == ENTRY_DIR || facts.type == ENTRY_SELF) && !facts.link;
    std::free(line);
    walk = walk_t{};
    bool removed = directory ? deleted_as_link(client, url) || remove_tree(client, url)
                             : remove_reported(client, url, globus_ftp_client_delete, nullptr);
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
    op.done_on_retry = gone_on_retry;
    // A tree's output is written as it is removed, not held.
    op.one_at_a_time = recursive;
    op.progress_steps = recursive ? "removed" : nullptr;
    return run_operation(&op, argv + first, argc - first);
}
