// The operands of a run: those on the command line, then, with -f, one a
// line of a file, read as the run goes so that memory stays flat in its
// length.
#ifndef DRAVEL_OPERAND_SOURCE_H
#define DRAVEL_OPERAND_SOURCE_H

#include <cstddef>
#include <cstdio>

// -f FILE: a file the operands after the command line's come from, one a
// line; "-" is standard input. --files0-from=FILE: each ended by a NUL
// (SEPARATOR '\0'), as find -print0 writes them, a line end part of it.
// Given more than once, the files are read in the order given, as if they
// were one. Set before the run starts.
void operand_file_add(const char *path, char separator = '\n');
// Whether -f was given.
bool operand_file_given();

enum operand_kind_t {
    OPERAND_END,     // no more operands
    OPERAND_GIVEN,   // an operand of the command line
    OPERAND_LINE,    // a line of the file
    OPERAND_BAD,     // a line that can't be an operand: its fault is said
    OPERAND_FAILED,  // the file couldn't be read on: said; no more operands
};

// Operands a tool reads itself, after those of the command line and of -f
// (dravel-sum -c's checksum lines, each a URL and its note). next gives the
// next one as operand_next does (TEXTS valid until the next call); count
// how many there are ahead, or -1 (see operand_source_count); ready whether
// the next can be had without waiting (see operand_source_ready).
struct operand_feed_t {
    operand_kind_t (*next)(void *arg, char **texts, const char **name, const char **fault);
    long (*count)(const void *arg);
    bool (*ready)(const void *arg);
    void *arg;
};

// Whether FILE's stream holds a whole line ended by SEPARATOR, or its
// descriptor has something (or the end) to read; and how many lines a
// regular FILE holds that hold more than their end, counted from its start
// without moving its stream on (-1: not regular, or not readable).
bool stream_ready(FILE *file, char separator);
long lines_in_file(FILE *file, char separator);

struct operand_source_t {
    char *const *given;  // the command line's
    int given_count;
    int urls;            // per operand: 1, or 2 (a source and a destination)
    int next_given;
    FILE **files;        // one for each -f, opened at the start
    int file_count;
    int next_file;       // the one being read
    long line;           // the number of the last line read in it
    char *buffer;        // the last line read (or operand, NUL-separated)
    size_t capacity;
    char *name;          // "FILE:LINE" of the last line read
    const operand_feed_t *feed;  // after the files, or null
};

// The operands: COUNT texts at GIVEN, URLS to an operand, then the file's
// lines, file after file, then FEED's (null: none). The files are opened
// here: one that can't be ends the run before anything is sent.
void operand_source_open(operand_source_t *source, char *const *given, int count, int urls,
                         const operand_feed_t *feed);

// The next operand: its texts into TEXTS (URLS of them, valid until the
// next call). For a line: *NAME gets "FILE:LINE"; for a bad line, *FAULT
// says what is wrong with it.
operand_kind_t operand_next(operand_source_t *source, char **texts, const char **name, const char **fault);

// How many operands the run has, the files' lines counted ahead (the
// empty ones aside), without moving on in them; -1 when a file isn't a
// regular one (standard input, a pipe) or can't be counted.
long operand_source_count(const operand_source_t *source);

// Whether the next operand (or the end) can be had without waiting for
// input that hasn't come: lines of a pipe are worked on as they come.
bool operand_source_ready(const operand_source_t *source);

void operand_source_close(operand_source_t *source);

#endif
