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
#include "text_list.h"

// Kinds of the entries of a tree, the first byte of each.
const char KIND_FILE = 'f';     // removed by a delete: a file, a link, a device
const char KIND_DIR = 'd';      // a directory (never a link to one)
const char KIND_KEPT = 'k';     // a directory that keeps an entry that couldn't be removed
const char KIND_SKIPPED = 'x';  // not in a directory of the tree as listed: left alone
const char KIND_UNSENDABLE = 'u';  // its name holds a CR, LF or NUL: it can't go in a command

// Whether NAME, as a listing gives it, names an entry inside the listed
// directory: no empty, "." or ".." step, and, in a listing of one
// directory (FLAT), no step but itself.
static bool inside(const char *name, size_t length, bool flat)
{
    for (size_t start = 0; start <= length;) {
        const char *slash = static_cast<const char *>(std::memchr(name + start, '/', length - start));
        size_t step = slash != nullptr ? slash - (name + start) : length - start;
        if (step == 0 || (step == 1 && name[start] == '.') ||
            (step == 2 && name[start] == '.' && name[start + 1] == '.'))
            return false;
        if (slash != nullptr && flat)
            return false;
        start += step + 1;
    }
    return true;
}

// Turns the machine listing TEXT of a directory, in place, into its
// entries: "<kind><name>" and a NUL each, in the listing's order; the
// directory itself and its parent are left out. Returns their size. A line
// that names no entry is reported under NAMED (see remove_reported), and
// *FAILED set.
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
        } else if (facts.type != ENTRY_SELF && inside(facts.name, facts.name_length, flat)) {
            // The entry takes no more room than its line did: the kind and the
            // NUL stand where the facts' "; " did.
            size_t name_length = facts.name_length;
            if (std::memchr(facts.name, '\r', name_length) != nullptr ||
                std::memchr(facts.name, '\n', name_length) != nullptr ||
                std::memchr(facts.name, '\0', name_length) != nullptr) {
                text[out] = KIND_UNSENDABLE;
                name_length = strnlen(facts.name, name_length);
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

// Removes the entry at URL of the kind KIND (a file or a directory; see
// remove_reported); an entry whose name would end the command it went in
// stays, and is reported.
static bool remove_entry(client_t *client, const char *url, char kind);

// The URLs of the operand's entries that have been reported as not
// removed: what a later sweep finds of them again is left alone, unsaid.
static text_list_t *unremoved;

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
        text_list_add(&unremoved, url);
    }
    return outcome == STEP_OK;
}

// Removes the directory at URL and what it holds, one listing of one
// directory at a time: for what the tree's listing left out.
static bool sweep(client_t *client, const char *url, const char *named)
{
    char *text;
    size_t length;
    globus_object_t *error;
    step_outcome_t listed = step_listing(client, url, false, &text, &length, &error);
    if (listed == STEP_FAILED) {
        step_report(named, error);
        text_list_add(&unremoved, url);
    }
    bool swept = listed == STEP_OK;
    size_t size = swept ? read_entries(text, length, true, named, &swept) : 0;
    for (size_t at = 0; at < size && !steps_timed_out(); at += std::strlen(text + at) + 1) {
        char *entry_url = url_with_name(url, text + at + 1, std::strlen(text + at + 1));
        bool removed;
        if (text_list_has(unremoved, entry_url))
            removed = false;
        else if (text[at] == KIND_DIR)
            removed = sweep(client, entry_url, entry_url) && remove_entry(client, entry_url, KIND_DIR);
        else
            removed = remove_entry(client, entry_url, text[at]);
        swept = swept && removed;
        std::free(entry_url);
    }
    std::free(text);
    return swept && !steps_timed_out();
}

static bool remove_entry(client_t *client, const char *url, char kind)
{
    if (kind == KIND_UNSENDABLE) {
        step_report_text(url, "the name holds a line break (CR or LF) or a NUL, which would end "
                              "the command sent to the server: it is left in place");
        text_list_add(&unremoved, url);
        return false;
    }
    return remove_reported(client, url, kind == KIND_DIR ? globus_ftp_client_rmdir : globus_ftp_client_delete,
                           url);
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
    return sweep(client, url, named) && remove_reported(client, url, globus_ftp_client_rmdir, named);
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
    tree->dirs = static_cast<char **>(std::malloc((tree->dir_count + 1) * sizeof *tree->dirs));
    if (tree->dirs == nullptr)
        fail("Error: couldn't allocate memory\n", 0);
    size_t k = 0;
    for (size_t at = 0; at < tree->size; at += std::strlen(tree->entries + at) + 1)
        if (tree->entries[at] == KIND_DIR)
            tree->dirs[k++] = tree->entries + at + 1;
    std::qsort(tree->dirs, tree->dir_count, sizeof *tree->dirs, compare_names);
}

// Removes the tree of the directory at URL: its recursive listing, read
// whole first, then every file and link in it, then its directories, each
// after those it holds, and last the directory itself.
static bool remove_tree(client_t *client, const char *url)
{
    tree_t tree = {};
    size_t length;
    globus_object_t *error;
    bool removed = true;
    step_outcome_t listed = step_listing(client, url, true, &tree.entries, &length, &error);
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
    for (size_t at = 0; at < tree.size && !steps_timed_out(); at += std::strlen(tree.entries + at) + 1) {
        char *name = tree.entries + at + 1;
        if (!in_tree(&tree, name)) {
            tree.entries[at] = KIND_SKIPPED;
            continue;
        }
        if (tree.entries[at] != KIND_FILE && tree.entries[at] != KIND_UNSENDABLE)
            continue;
        char *entry_url = url_with_name(url, name, std::strlen(name));
        if (!remove_entry(client, entry_url, tree.entries[at])) {
            removed = false;
            keep_parents(&tree, name);
        }
        std::free(entry_url);
    }
    for (size_t k = tree.dir_count; k > 0 && !steps_timed_out(); --k) {
        char *name = tree.dirs[k - 1];
        if (name[-1] != KIND_DIR)
            continue;
        char *entry_url = url_with_name(url, name, std::strlen(name));
        if (!remove_directory(client, entry_url, entry_url)) {
            removed = false;
            keep_parents(&tree, name);
        }
        std::free(entry_url);
    }
    // A directory that keeps an entry may also hold what the listing left
    // out; the sweep of the top finds it, and stays clear of what was said.
    if (!tree.top_kept && !steps_timed_out())
        removed = remove_directory(client, url, nullptr) && removed;
    else if (!steps_timed_out())
        sweep(client, url, nullptr);
    std::free(tree.dirs);
    std::free(tree.entries);
    return removed && !steps_timed_out();
}

// The operand itself is looked at first: only a directory has a tree to
// remove; a file, or a link to whatever, goes by one delete.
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
    bool removed = directory ? remove_tree(client, url)
                             : remove_reported(client, url, globus_ftp_client_delete, nullptr);
    text_list_clear(&unremoved);
    return removed ? DATA_OK : DATA_FAILED;
}

static const char *refuse_root(const globus_url_t *url, void *)
{
    return url_names_root(url) ? "refusing to remove the server's root directory." : nullptr;
}

int main(int argc, char **argv)
{
    int recursive = 0;
    const flag_option_t flags[] = {{'r', &recursive}};
    const command_line_t line = {"Usage: dravel-rm [-r] [-t SECONDS] [-v] <gsiftp URL>...\n", flags, 1, 1, 0,
                                 nullptr, 0,
        "Deletes each file.\n"
        "\n"
        "  -r          remove a directory with its whole tree; links are removed,\n"
        "              never followed; the server's root is refused\n"};
    int first = read_command_line(&line, argc, argv);
    if (!recursive)
        return run_path_operation("delete", argv + first, argc - first, globus_ftp_client_delete, 0);
    steps_call_t steps = {refuse_root, run_remove, nullptr};
    operation_t op = {"delete", nullptr, 0, nullptr, nullptr, &steps};
    return run_operation(&op, argv + first, argc - first);
}
