/*
 * Turns the words of a find command line into a tree of nodes, then runs that tree against one
 * directory entry at a time. find_parse drives a recursive descent in which parse_or calls
 * parse_and, which calls parse_primary, which comes back to parse_or for a parenthesis; all of
 * them share one parser_t, whose position moves forward only. The first fault is kept there while
 * null results unwind the descent. A finished tree goes to find_evaluate, which walks it left to
 * right and stops as soon as an operator's result is settled, so the order of the words decides
 * which actions run. The nodes point into the caller's words instead of copying them, so those
 * words must outlive the tree until find_free.
 */
#include "find_expression.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fnmatch.h>

#include "die.h"
#include "entry_format.h"

enum node_kind_t {
    NODE_AND, NODE_OR, NODE_NOT,
    NODE_NAME, NODE_PATH, NODE_TYPE, NODE_SIZE, NODE_MTIME, NODE_MMIN, NODE_NEWER, NODE_EMPTY,
    NODE_PRUNE, NODE_TRUE, NODE_FALSE,
    NODE_PRINT, NODE_PRINT0, NODE_PRINTF,
};

// How a number compares: "+N" more, "-N" less, "N" exactly.
enum compare_t { COMPARE_EXACT, COMPARE_MORE, COMPARE_LESS };

// One node of the tree. Only the fields its kind needs are set, and the others stay zero. The node
// owns what LEFT and NEXT lead to, but not the strings behind TEXT and TYPES.
struct find_node_t {
    node_kind_t kind;
    // The operands of an operator, the first of a list joined by NEXT: all
    // of an -a chain, of an -o chain, so that a long chain nests no deeper;
    // NOT's one.
    find_node_t *left;
    // The following operand under the same parent operator, null for the last one.
    find_node_t *next;
    const char *text;           // a pattern, a format
    bool fold;                  // -iname, -ipath
    const char *types;          // -type: the letters
    compare_t compare;
    long long number;
    long long unit;             // -size
    double time;                // -newermt
};

// State shared by the parse functions. AT is the index of the next unread word, and a null FAULT
// means that nothing has gone wrong so far.
struct parser_t {
    const char *tool;
    char *const *words;
    int count;
    int at;
    find_expression_t *expression;
    // Set by the printing primaries wherever they stand, even in a branch that may never be
    // reached; find_parse adds its own print only when this is still false.
    bool has_action;
    const char *fault;
    const char *word;
    int depth;  // of '(' and '!' around the word being read
};

// The parser and the evaluation nest a level for each '(' and '!': deeper
// than this, an expression is refused, not a stack overflowed.
const int deepest_nesting = 4096;

// Relies on zeroed memory: NEXT starts null, so a new node is already a list of one, and FOLD
// starts false.
static find_node_t *node(node_kind_t kind, find_node_t *left = nullptr)
{
    find_node_t *made = static_cast<find_node_t *>(xcalloc(1, sizeof(find_node_t)));
    made->kind = kind;
    made->left = left;
    return made;
}

// Keeps the first fault, the one nearest the cause. The constant false lets a bool function return
// the call directly, while functions returning a node write "return fail(...), nullptr".
static bool fail(parser_t *parser, const char *fault, const char *word)
{
    if (parser->fault == nullptr) {
        parser->fault = fault;
        parser->word = word;
    }
    return false;
}

static const char *peek(const parser_t *parser)
{
    return parser->at < parser->count ? parser->words[parser->at] : nullptr;
}

// Accepts the null that peek gives at the end of the words, so callers can compare without
// checking first.
static bool is(const char *word, const char *name)
{
    return word != nullptr && std::strcmp(word, name) == 0;
}

// The argument of the primary just read, or null (said).
static const char *argument(parser_t *parser, const char *primary)
{
    // Whatever word comes next is taken, even one that looks like an operator: in "-name -o" the
    // pattern is "-o".
    if (parser->at >= parser->count) {
        fail(parser, "the primary needs an argument", primary);
        return nullptr;
    }
    return parser->words[parser->at++];
}

// "[+-]N": a whole number, with its comparison.
static bool read_compared(const char *text, compare_t *compare, long long *number, const char **rest)
{
    *compare = COMPARE_EXACT;
    if (*text == '+' || *text == '-') {
        *compare = *text == '+' ? COMPARE_MORE : COMPARE_LESS;
        ++text;
    }
    // strtoll would itself skip spaces and take a sign, so "+-5" or "+ 5" would pass without this
    // check for a digit.
    if (*text < '0' || *text > '9')
        return false;
    char *end;
    // strtoll reports overflow through errno and doesn't clear it on success, so a value left from
    // earlier would look like a failure.
    errno = 0;
    *number = std::strtoll(text, &end, 10);
    if (errno != 0)
        return false;
    *rest = end;
    return true;
}

// "YYYY-MM-DD[THH:MM[:SS]]" (or a space for T), UTC.
static bool read_date(const char *text, double *seconds)
{
    int year, month, day, hour = 0, minute = 0, second = 0, used = 0;
    // %n isn't counted in sscanf's result, hence 3 for three numbers. USED receives the characters
    // read, 10 for "2024-03-05", so REST starts right after the date.
    if (std::sscanf(text, "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3)
        return false;
    const char *rest = text + used;
    if (*rest == 'T' || *rest == ' ') {
        int more = 0;
        if (std::sscanf(rest + 1, "%2d:%2d%n", &hour, &minute, &more) != 2)
            return false;
        // The 1 is for the separator: for "T12:30" MORE is 5 and REST moves on by 6, to the end or
        // to the colon before the seconds.
        rest += 1 + more;
        if (*rest == ':') {
            if (std::sscanf(rest + 1, "%2d%n", &second, &more) != 1)
                return false;
            rest += 1 + more;
        }
    }
    // Text left over after the last part read is refused here too. A second of 60 is let through
    // for leap seconds.
    if (*rest != '\0' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    // tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. timegm
    // reads the fields as UTC whatever the local time zone.
    tm time = {};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    *seconds = static_cast<double>(timegm(&time));
    return true;
}

// Frees MADE and the operands after it in its list.
static void free_node(find_node_t *made)
{
    // Siblings are freed by the loop and only LEFT recurses, so the stack grows with the nesting
    // and not with the length of a chain.
    while (made != nullptr) {
        find_node_t *next = made->next;
        free_node(made->left);
        std::free(made);
        made = next;
    }
}

static find_node_t *parse_or(parser_t *parser);

// A primary, or a parenthesised expression, or a negation.
static find_node_t *parse_primary(parser_t *parser)
{
    const char *word = peek(parser);
    if (word == nullptr) {
        fail(parser, "an expression is missing after", parser->at > 0 ? parser->words[parser->at - 1] : nullptr);
        return nullptr;
    }
    // The word is consumed before it is recognised, so argument() finds the one after it.
    ++parser->at;
    bool nests = is(word, "!") || is(word, "-not") || is(word, "(");
    // DEPTH counts the levels already open, so the 4096th is accepted and the next refused. The
    // limit also bounds the recursion of evaluate and free_node, which follow the same tree.
    if (nests && parser->depth >= deepest_nesting)
        return fail(parser, "the expression nests too deeply ('(' and '!' 4096 levels at most)", nullptr), nullptr;
    if (is(word, "!") || is(word, "-not")) {
        ++parser->depth;
        // A negation takes a single primary, so it binds tighter than the joins: "! -name a -name
        // b" negates only the first test.
        find_node_t *operand = parse_primary(parser);
        --parser->depth;
        return operand != nullptr ? node(NODE_NOT, operand) : nullptr;
    }
    if (is(word, "(")) {
        ++parser->depth;
        find_node_t *inner = parse_or(parser);
        --parser->depth;
        if (inner == nullptr)
            return nullptr;
        // parse_or stops in front of a ")" without consuming it, so the closing word is checked
        // and skipped here.
        if (!is(peek(parser), ")")) {
            free_node(inner);
            fail(parser, "a '(' is not closed", nullptr);
            return nullptr;
        }
        ++parser->at;
        return inner;
    }
    if (is(word, ")") || is(word, "-a") || is(word, "-and") || is(word, "-o") || is(word, "-or")) {
        fail(parser, "an expression is missing before", word);
        return nullptr;
    }
    if (is(word, "-name") || is(word, "-iname") || is(word, "-path") || is(word, "-ipath")) {
        const char *pattern = argument(parser, word);
        if (pattern == nullptr)
            return nullptr;
        // "name" occurs in "-name" and "-iname" but in neither path primary, and only the
        // case-folding forms have "i" as their second character.
        find_node_t *made = node(std::strstr(word, "name") != nullptr ? NODE_NAME : NODE_PATH);
        made->text = pattern;
        made->fold = word[1] == 'i';
        return made;
    }
    if (is(word, "-type")) {
        const char *types = argument(parser, word);
        if (types == nullptr)
            return nullptr;
        // "f", or a comma list: "f,d,l".
        for (const char *at = types;; at += 2) {
            // The end of the string is tested first because strchr would find the terminator as if
            // it were one of the letters. This refuses an empty list and a trailing comma, as in
            // "f,".
            if (*at == '\0' || std::strchr("bcdpflsD", *at) == nullptr)
                return fail(parser, "the type must be a letter of b, c, d, p, f, l, s and D, or a comma list of them", types), nullptr;
            if (at[1] == '\0')
                break;
            if (at[1] != ',')
                return fail(parser, "the type must be a letter of b, c, d, p, f, l, s and D, or a comma list of them", types), nullptr;
        }
        find_node_t *made = node(NODE_TYPE);
        made->types = types;
        return made;
    }
    if (is(word, "-size")) {
        const char *text = argument(parser, word);
        if (text == nullptr)
            return nullptr;
        find_node_t *made = node(NODE_SIZE);
        const char *rest;
        // At most one character may follow the number, so "10k" passes and "10kb" doesn't. The
        // node has no operands yet, so a plain free is enough on failure.
        if (!read_compared(text, &made->compare, &made->number, &rest) || std::strlen(rest) > 1 ||
            (*rest != '\0' && std::strchr("bcwkMG", *rest) == nullptr)) {
            std::free(made);
            return fail(parser, "the size must be [+-]N, with a unit of c, w, b, k, M or G if any", text), nullptr;
        }
        static const struct {
            char letter;
            long long unit;
        } units[] = {{'\0', 512}, {'b', 512}, {'c', 1}, {'w', 2}, {'k', 1024}, {'M', 1048576}, {'G', 1073741824}};
        // The suffix has been checked above, so one row always matches and UNIT is never left at
        // 0, by which size_holds would divide.
        for (const auto &unit : units)
            if (*rest == unit.letter)
                made->unit = unit.unit;
        return made;
    }
    if (is(word, "-mtime") || is(word, "-mmin")) {
        const char *text = argument(parser, word);
        if (text == nullptr)
            return nullptr;
        find_node_t *made = node(word[2] == 't' ? NODE_MTIME : NODE_MMIN);
        const char *rest;
        if (!read_compared(text, &made->compare, &made->number, &rest) || *rest != '\0') {
            std::free(made);
            return fail(parser, word[2] == 't' ? "the days must be a whole number, with + or - before it if any" : "the minutes must be a whole number, with + or - before it if any", text),
                   nullptr;
        }
        return made;
    }
    if (is(word, "-newermt")) {
        const char *text = argument(parser, word);
        if (text == nullptr)
            return nullptr;
        find_node_t *made = node(NODE_NEWER);
        if (!read_date(text, &made->time)) {
            std::free(made);
            return fail(parser, "the date and time must be YYYY-MM-DD[THH:MM[:SS]], in UTC", text), nullptr;
        }
        return made;
    }
    // The depths are settings of the whole expression, not tests: they apply wherever they stand,
    // even after "!", and a later one replaces an earlier one. The true node returned only fills
    // the place in the chain.
    if (is(word, "-mindepth") || is(word, "-maxdepth")) {
        const char *text = argument(parser, word);
        if (text == nullptr)
            return nullptr;
        char *end;
        errno = 0;
        long depth = std::strtol(text, &end, 10);
        // The digit check refuses a sign or a leading space, which strtol would accept. The bound
        // keeps the cast to int from losing bits.
        if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || depth > INT_MAX)
            return fail(parser, word[2] == 'i' ? "the least depth must be a whole number" : "the greatest depth must be a whole number",
                        text),
                   nullptr;
        if (word[2] == 'i')
            parser->expression->mindepth = static_cast<int>(depth);
        else
            parser->expression->maxdepth = static_cast<int>(depth);
        return node(NODE_TRUE);
    }
    if (is(word, "-printf")) {
        const char *format = argument(parser, word);
        if (format == nullptr)
            return nullptr;
        format_check(parser->tool, format);
        find_node_t *made = node(NODE_PRINTF);
        made->text = format;
        parser->has_action = true;
        return made;
    }
    static const struct {
        const char *name;
        node_kind_t kind;
        bool action;
    } plain[] = {{"-empty", NODE_EMPTY, false}, {"-prune", NODE_PRUNE, false}, {"-true", NODE_TRUE, false},
                 {"-false", NODE_FALSE, false}, {"-print", NODE_PRINT, true}, {"-print0", NODE_PRINT0, true}};
    for (const auto &known : plain) {
        if (is(word, known.name)) {
            parser->has_action = parser->has_action || known.action;
            // Noted while parsing, since the walk must know before it starts whether directories
            // have to be listed before they are looked at.
            if (known.kind == NODE_EMPTY)
                parser->expression->needs_empty = true;
            return node(known.kind);
        }
    }
    fail(parser, word[0] == '-' ? "unknown primary or operator" : "paths must come before the expression", word);
    return nullptr;
}

// FIRST and the operands after it as KIND's list: FIRST alone stands for
// itself.
static find_node_t *joined(node_kind_t kind, find_node_t *first)
{
    // Either way the result has a null NEXT: a lone operand has none, and a list is put under a
    // new node. Callers depend on this when they link the result into a list of their own.
    return first->next != nullptr ? node(kind, first) : first;
}

// Primaries one after another, or joined by -a: all must hold.
static find_node_t *parse_and(parser_t *parser)
{
    find_node_t *first = parse_primary(parser);
    for (find_node_t *last = first; last != nullptr; last = last->next) {
        const char *word = peek(parser);
        // The stopping word is left unread for parse_or or for the parenthesis that is open. Any
        // other word starts a further operand, with or without "-a" before it.
        if (word == nullptr || is(word, ")") || is(word, "-o") || is(word, "-or"))
            break;
        if (is(word, "-a") || is(word, "-and"))
            ++parser->at;
        last->next = parse_primary(parser);
        // Freeing from FIRST releases the operands already linked; parse_primary has freed its own
        // partial work.
        if (last->next == nullptr) {
            free_node(first);
            return nullptr;
        }
    }
    return first != nullptr ? joined(NODE_AND, first) : nullptr;
}

static find_node_t *parse_or(parser_t *parser)
{
    // Each operand is a whole -a chain, which gives -a the higher precedence: "-name a -o -name b
    // -print" becomes OR(a, AND(b, print)) and prints only what matches b.
    find_node_t *first = parse_and(parser);
    for (find_node_t *last = first; last != nullptr && (is(peek(parser), "-o") || is(peek(parser), "-or"));
         last = last->next) {
        ++parser->at;
        last->next = parse_and(parser);
        if (last->next == nullptr) {
            free_node(first);
            return nullptr;
        }
    }
    return first != nullptr ? joined(NODE_OR, first) : nullptr;
}

bool find_parse(const char *tool, char *const *words, int count, find_expression_t *expression,
                const char **fault, const char **word)
{
    *expression = find_expression_t{};
    // 0 is a real limit, the starting points alone, so "no limit" needs a value of its own.
    expression->maxdepth = -1;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Read once, so all entries are aged against the same moment however long the walk takes.
    expression->now = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
    parser_t parser = {tool, words, count, 0, expression, false, nullptr, nullptr, 0};
    find_node_t *root = count > 0 ? parse_or(&parser) : node(NODE_TRUE);
    // At the top level a ")" ends parse_or too, and one found here was never opened.
    if (root != nullptr && parser.at < count)
        fail(&parser, is(words[parser.at], ")") ? "a ')' has no '('" : "the expression goes on after its end",
             is(words[parser.at], ")") ? nullptr : words[parser.at]);
    if (parser.fault != nullptr) {
        // ROOT is null when the parse itself failed and a whole tree when only a leftover word was
        // at fault; free_node takes both. The caller's expression keeps a null root.
        free_node(root);
        *fault = parser.fault;
        *word = parser.word;
        return false;
    }
    // Without an action, what holds is printed.
    if (!parser.has_action) {
        // The print is joined to the finished tree, not to its last operand: "-name a -o -name b"
        // becomes AND(OR(a, b), print), so matches of either name are printed. -prune doesn't
        // count as an action, so it gets this print as well.
        root->next = node(NODE_PRINT);
        root = node(NODE_AND, root);
    }
    expression->root = root;
    return true;
}

// Clearing the root makes a second call harmless.
void find_free(find_expression_t *expression)
{
    free_node(expression->root);
    expression->root = nullptr;
}

static bool size_holds(const find_node_t *test, long long bytes)
{
    // A negative size satisfies no comparison, not even "-N", which it would otherwise pass.
    if (bytes < 0)
        return false;
    // Rounded up to whole units, as find counts them.
    long long units = (bytes + test->unit - 1) / test->unit;
    // With unit k, 1025 bytes count as 2 and a single byte as 1, so "-size -1k" holds only for
    // empty entries.
    return test->compare == COMPARE_MORE   ? units > test->number
           : test->compare == COMPARE_LESS ? units < test->number
                                           : units == test->number;
}

// -mtime counts whole days of age, rounded down; -mmin minutes, as find.
static bool age_holds(const find_expression_t *expression, const find_node_t *test, const entry_facts_t *facts)
{
    // Without a modification time every comparison is false, "-N" included; a "!" around the test
    // then makes it true.
    if (!facts->has_modify)
        return false;
    double age = expression->now - (static_cast<double>(facts->modify) + facts->modify_nanoseconds / 1e9);
    double n = static_cast<double>(test->number);
    if (test->kind == NODE_MTIME) {
        // An age of 36 hours is 1 day: "-mtime 1" holds, and "-mtime +1" only from 48 hours on.
        double days = std::floor(age / 86400);
        return test->compare == COMPARE_MORE ? days > n : test->compare == COMPARE_LESS ? days < n : days == n;
    }
    double minutes = age / 60;
    // Minutes stay fractional, and an exact N covers the minute that ends at N. At an age of 4.5
    // minutes both "-mmin 5" and "-mmin -5" hold.
    return test->compare == COMPARE_MORE   ? minutes > n
           : test->compare == COMPARE_LESS ? minutes < n
                                           : minutes > n - 1 && minutes <= n;
}

static bool type_holds(const char *types, char kind)
{
    // Steps over a letter and its comma together, and by one after the last letter so as to land
    // on the terminator. It relies on the list's form having been checked by parse_primary.
    for (const char *at = types; *at != '\0'; at += at[1] != '\0' ? 2 : 1)
        if (*at == kind)
            return true;
    return false;
}

// Returns whether TEST holds for ENTRY, and writes or sets *PRUNE on the way. Operands after the
// deciding one are not evaluated, so their actions don't happen: in "-name x -prune -o -print" an
// entry named x is pruned and not printed.
static bool evaluate(const find_expression_t *expression, const find_node_t *test, const walk_entry_t *entry,
                     FILE *out, bool *prune)
{
    const entry_facts_t *facts = &entry->facts;
    switch (test->kind) {
    case NODE_AND:
        for (const find_node_t *operand = test->left; operand != nullptr; operand = operand->next)
            if (!evaluate(expression, operand, entry, out, prune))
                return false;
        return true;
    case NODE_OR:
        for (const find_node_t *operand = test->left; operand != nullptr; operand = operand->next)
            if (evaluate(expression, operand, entry, out, prune))
                return true;
        return false;
    case NODE_NOT:
        return !evaluate(expression, test->left, entry, out, prune);
    case NODE_NAME:
        // fnmatch gives 0 for a match, so an error counts as no match. Without FNM_PATHNAME or
        // FNM_PERIOD, "*" also matches a slash and a leading dot; in a path pattern it therefore
        // spans directories.
        return fnmatch(test->text, entry->name, test->fold ? FNM_CASEFOLD : 0) == 0;
    case NODE_PATH:
        return fnmatch(test->text, entry->path, test->fold ? FNM_CASEFOLD : 0) == 0;
    case NODE_TYPE:
        return type_holds(test->types, facts->kind);
    case NODE_SIZE:
        return size_holds(test, entry_size(entry));
    case NODE_MTIME:
    case NODE_MMIN:
        return age_holds(expression, test, facts);
    case NODE_NEWER:
        // Strictly later: an entry modified at exactly the given time doesn't hold.
        return facts->has_modify &&
               static_cast<double>(facts->modify) + facts->modify_nanoseconds / 1e9 > test->time;
    case NODE_EMPTY:
        // Directories rely on the walk having filled in EMPTY, which is what needs_empty asks for.
        // Kinds other than directories and regular files are never empty here.
        return facts->kind == 'd' ? entry->empty : facts->kind == 'f' && facts->size == 0;
    case NODE_PRUNE:
        *prune = true;
        // The flag stays set whatever the rest of the expression gives, even under a "!".
        return true;
    case NODE_TRUE:
        return true;
    case NODE_FALSE:
        return false;
    // The actions are true whether or not the write succeeded, so primaries after them still run;
    // a failure shows only in the stream's own error state.
    case NODE_PRINT:
        std::fputs(entry->path, out);
        std::fputc('\n', out);
        return true;
    case NODE_PRINT0:
        std::fputs(entry->path, out);
        std::fputc('\0', out);
        return true;
    case NODE_PRINTF:
        format_entry(out, test->text, entry);
        return true;
    }
    return false;
}

void find_evaluate(const find_expression_t *expression, const walk_entry_t *entry, FILE *out, bool *prune)
{
    *prune = false;
    // The result of the whole expression is dropped, since find_parse makes sure that an action in
    // the tree does the printing.
    evaluate(expression, expression->root, entry, out, prune);
}
