#include "netrc.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "die.h"
#include "error_text.h"
#include "redact.h"

// The file's bytes, read whole; a login file is small, and one beyond this
// is no login file.
static const size_t most_bytes = 1 << 20;

// Where the file is: NETRC's, else ~/.netrc; false when neither can be told.
static bool netrc_path(char *path, size_t size)
{
    const char *named = std::getenv("NETRC");
    if (named != nullptr && *named != '\0')
        return static_cast<size_t>(std::snprintf(path, size, "%s", named)) < size;
    const char *home = std::getenv("HOME");
    return home != nullptr && *home != '\0' &&
           static_cast<size_t>(std::snprintf(path, size, "%s/.netrc", home)) < size;
}

// The next token from *AT on, as BSD ftp reads them: apart by blanks, line
// ends and commas; "quoted" may hold them; a backslash takes the next byte
// as it is. Null at the end.
static char *next_token(const char **at, const char *end)
{
    const char *p = *at;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == ','))
        ++p;
    if (p == end) {
        *at = p;
        return nullptr;
    }
    char *token = static_cast<char *>(xmalloc(static_cast<size_t>(end - p) + 1));
    size_t length = 0;
    bool quoted = *p == '"';
    if (quoted)
        ++p;
    while (p < end) {
        char c = *p;
        if (quoted ? c == '"' : (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',')) {
            if (quoted)
                ++p;
            break;
        }
        if (c == '\\' && p + 1 < end)
            c = *++p;
        token[length++] = c;
        ++p;
    }
    token[length] = '\0';
    *at = p;
    return token;
}

static void add_entry(netrc_t *netrc, char *machine)
{
    netrc->entries = static_cast<netrc_entry_t *>(
        xrealloc(netrc->entries, static_cast<size_t>(netrc->count + 1) * sizeof *netrc->entries));
    netrc->entries[netrc->count++] = netrc_entry_t{machine, nullptr, nullptr};
}

// The entries of TEXT, LENGTH bytes; whether any holds a password.
static bool read_entries(netrc_t *netrc, const char *text, size_t length)
{
    const char *at = text, *end = text + length;
    bool passwords = false;
    char *token;
    while ((token = next_token(&at, end)) != nullptr) {
        netrc_entry_t *entry = netrc->count > 0 ? &netrc->entries[netrc->count - 1] : nullptr;
        char *value = nullptr;
        if (token[0] == '#') {
            // A comment, where a word of the file's is due, runs to the
            // line's end, as curl reads it; a value ("password #1") is no
            // comment.
            const char *line_end = static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
            at = line_end != nullptr ? line_end : end;
        } else if (std::strcmp(token, "machine") == 0) {
            value = next_token(&at, end);
            if (value != nullptr)
                add_entry(netrc, value);
            value = nullptr;
        } else if (std::strcmp(token, "default") == 0) {
            add_entry(netrc, nullptr);
        } else if (std::strcmp(token, "login") == 0 || std::strcmp(token, "password") == 0 ||
                   std::strcmp(token, "passwd") == 0) {
            value = next_token(&at, end);
            char **field = token[0] == 'l' ? (entry != nullptr ? &entry->login : nullptr)
                                           : (entry != nullptr ? &entry->password : nullptr);
            passwords = passwords || (token[0] == 'p' && value != nullptr);
            if (field != nullptr && *field == nullptr) {
                *field = value;
                value = nullptr;
            }
        } else if (std::strcmp(token, "account") == 0) {
            value = next_token(&at, end);
        } else if (std::strcmp(token, "macdef") == 0) {
            // A macro's name, then its lines, up to an empty line.
            value = next_token(&at, end);
            const char *blank = static_cast<const char *>(memmem(at, static_cast<size_t>(end - at), "\n\n", 2));
            at = blank != nullptr ? blank + 2 : end;
        }
        std::free(value);
        std::free(token);
    }
    return passwords;
}

// The file is not used: its refusal has been said; what was read of it goes.
static void refuse(netrc_t *netrc)
{
    error_text_end_report();
    netrc_release(netrc);
    netrc->read = true;
    netrc->refused = true;
}

// Reads the file once: its entries, or its refusal said.
static void read_netrc(netrc_t *netrc)
{
    netrc->read = true;
    char path[4096];
    if (!netrc_path(path, sizeof path))
        return;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return;  // no file: no logins
    struct stat status = {};
    char *text = nullptr;
    ssize_t length = -1;
    const char *why = nullptr;
    if (fd < 0 || fstat(fd, &status) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(status.st_mode) || static_cast<size_t>(status.st_size) > most_bytes)
        why = "it is no regular file of at most 1 MiB";
    if (why == nullptr) {
        text = static_cast<char *>(xmalloc(static_cast<size_t>(status.st_size) + 1));
        length = read(fd, text, static_cast<size_t>(status.st_size));
        if (length < 0)
            why = std::strerror(errno);
    }
    if (fd >= 0)
        close(fd);
    if (why != nullptr) {
        std::fprintf(stderr, "Error: couldn't read the login file %s: %s\n", path, why);
        std::free(text);
        refuse(netrc);
        return;
    }
    bool passwords = read_entries(netrc, text, static_cast<size_t>(length));
    std::free(text);
    // As BSD ftp: a password others may read, or change the file around,
    // is no secret.
    if (passwords && (status.st_mode & 077) != 0) {
        std::fprintf(stderr,
                     "Error: the login file %s holds a password and others than its owner may read or\n"
                     "  change it (mode %04o): it is not read; make it private with chmod 600 %s\n",
                     path, static_cast<unsigned>(status.st_mode & 07777), path);
        refuse(netrc);
        return;
    }
    // A line end in a login would end the command it is sent in, and begin
    // another.
    for (int k = 0; k < netrc->count; ++k) {
        const netrc_entry_t *entry = &netrc->entries[k];
        if ((entry->login != nullptr && entry->login[std::strcspn(entry->login, "\r\n")] != '\0') ||
            (entry->password != nullptr && entry->password[std::strcspn(entry->password, "\r\n")] != '\0')) {
            std::fprintf(stderr, "Error: a login or password of the login file %s holds a line end: it is not read\n",
                         path);
            refuse(netrc);
            return;
        }
    }
    for (int k = 0; k < netrc->count; ++k)
        if (netrc->entries[k].password != nullptr)
            redact_add_login("", netrc->entries[k].password);
}

// Whether MACHINE names HOST, letter case aside; an IPv6 literal with its
// brackets or without.
static bool names_host(const char *machine, const char *host)
{
    if (strcasecmp(machine, host) == 0)
        return true;
    size_t length = std::strlen(host);
    return length > 2 && host[0] == '[' && host[length - 1] == ']' && std::strlen(machine) == length - 2 &&
           strncasecmp(machine, host + 1, length - 2) == 0;
}

bool netrc_fill(netrc_t *netrc, globus_url_t *url)
{
    if (url->scheme_type != GLOBUS_URL_SCHEME_FTP || url->password != nullptr || url->host == nullptr)
        return true;
    if (!netrc->read)
        read_netrc(netrc);
    if (netrc->refused)
        return false;
    // The first entry for the host, else the default one; for a URL that
    // names its user, the first whose login is that user.
    const netrc_entry_t *found = nullptr;
    for (int pass = 0; pass < 2 && found == nullptr; ++pass) {
        for (int k = 0; k < netrc->count && found == nullptr; ++k) {
            const netrc_entry_t *entry = &netrc->entries[k];
            bool host = pass == 0 ? entry->machine != nullptr && names_host(entry->machine, url->host)
                                  : entry->machine == nullptr;
            if (host && (url->user == nullptr || (entry->login != nullptr && std::strcmp(url->user, entry->login) == 0)))
                found = entry;
        }
    }
    if (found == nullptr || found->login == nullptr)
        return true;
    if (url->user == nullptr)
        url->user = xstrdup(found->login);
    if (found->password != nullptr)
        url->password = xstrdup(found->password);
    return true;
}

void netrc_release(netrc_t *netrc)
{
    for (int k = 0; k < netrc->count; ++k) {
        std::free(netrc->entries[k].machine);
        std::free(netrc->entries[k].login);
        std::free(netrc->entries[k].password);
    }
    std::free(netrc->entries);
    *netrc = netrc_t{};
}
