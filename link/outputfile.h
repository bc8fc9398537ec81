// A file a program writes its result to, without ever losing what the user
// had there:
//
//   "-"                      standard output, as a stream
//   /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N (or a link to one)
//                            that descriptor of this process itself, so the
//                            shell's redirection (>>, >, a pipe) decides
//   a FIFO, a device, ...    opened for writing as it is, never replaced; a
//                            FIFO that nobody reads is refused, not waited for
//   a regular file           replaced whole and atomically, keeping its
//                            permissions (and owner and group when allowed);
//                            a link to one stays a link, its target replaced
//                            (or made, when the link points at nothing yet)
//   a new file               created with 0666 less the umask
//
// A folder, a read-only regular file (no write bit for anyone, so also for
// root) or one this process may not write is refused when the OutputFile is
// made, before the program does any work for it.
#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>

namespace tq5 {

// "cannot write 'PATH': REASON".
class OutputFileError : public std::runtime_error {
public:
    OutputFileError(const std::string& path, const std::string& reason);
};

class OutputFile {
public:
    // Checks and opens path (a regular file: its temporary beside it); throws
    // OutputFileError when it cannot be written.
    explicit OutputFile(std::string path);
    // A regular file that was not written is left as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Writes all of text and finishes: a regular file is replaced, a stream
    // has had everything. Once only (std::logic_error after that); throws
    // OutputFileError with the system's reason when the write fails.
    void Write(const std::string& text);

    // As given.
    const std::string& Path() const { return path_; }
    // Written as it is rather than replaced.
    bool IsStream() const { return stream_; }
    // The stream is this process's standard output (also by another name,
    // such as /dev/stdout), so nothing else should be printed there.
    bool IsStandardOutput() const { return standardOutput_; }

private:
    [[noreturn]] void Refuse(const std::string& reason) const;
    [[noreturn]] void Fail(int error);
    void OpenDescriptor(int fd);
    void OpenStream(const std::string& name);
    // Temporaries beside the target that a killed writer left.
    static void RemoveAbandonedTemporaries(const std::string& prefix);
    void OpenReplacement(const std::string& target, const struct stat* kept);
    void Discard();

    std::string path_;
    int fd_ = -1;
    bool stream_ = false;
    bool standardOutput_ = false;
    bool written_ = false;
    std::string target_;     // the regular file replaced
    std::string temporary_;  // beside target_ until it is renamed over it
};

}  // namespace tq5
