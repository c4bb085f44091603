// Reading files that come from outside (settings hives, skins, language files, their
// external entities, songs, tags, the song-information cache). The check that it is a
// plain file and the read use one open descriptor, opened without blocking, so a name
// swapped for a FIFO or a device between a check and the open can never hang or feed
// the reader for ever.
//
// Also the one place where a file problem the user must hear of (a damaged settings
// file kept aside, a cache that cannot be read) is told, once per message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The whole contents of a regular file of at most maxBytes bytes; false (out
// untouched) for anything else or on any error.
bool ReadRegularFile(const std::string &path, std::string &out, uint64_t maxBytes);

// The file opened for reading when it is a regular file; nullptr for a folder, FIFO,
// device or socket (never blocking on one) and when it cannot be opened.
std::FILE *OpenRegularFileForReading(const std::string &path);

// What stands at a path (links followed).
enum class TPathKind { Missing, Regular, Other };
TPathKind PathKind(const std::string &path);

// Tells the user of a file problem: once per distinct message for the whole run.
// The message names the file and what to do. Without a handler it goes to stderr.
void ReportFileProblemOnce(const std::string &message);
// The messages count as told: the shut-down said them in its own way (in its question,
// or in the log of a program ended from outside), and a later report of the same text
// (the settings store's last try as it closes) says nothing more.
void MarkFileProblemsTold(const std::vector<std::string> &messages);
// The program's window shows the messages; tests collect them. An empty handler goes
// back to stderr.
void SetFileProblemHandler(std::function<void(const std::string &)> handler);

// While one lives, every file problem reported goes to it instead of the handler, each
// message in full even when it was told before: the shut-down's saves say what failed
// in the question they ask. One at a time, on any thread.
class TFileProblemCollector {
public:
    TFileProblemCollector();
    ~TFileProblemCollector();
    TFileProblemCollector(const TFileProblemCollector &) = delete;
    TFileProblemCollector &operator=(const TFileProblemCollector &) = delete;
    // The messages so far, in their order; the collector starts empty again.
    std::vector<std::string> Take();

private:
    std::vector<std::string> collected_;
};
