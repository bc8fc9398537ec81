// What each kind of output name gets: descriptors and FIFOs are written as
// they are, regular files are replaced whole, and what must not change is
// refused with everything left as it was. Every file, FIFO and descriptor is
// the test's own, in its own folder, so that a fault here can never replace a
// file of the system.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/outputfile.h"

namespace {

namespace fs = std::filesystem;
using tq5::OutputFile;
using tq5::OutputFileError;

// Its 22 bytes matter below: longer than the 3-byte "old" that it replaces and than the 4-byte
// file size limit of the failing write, so neither can pass by chance.
const std::string kText = "{\n  \"output\": \"can\"\n}\n";
const std::string kEarlier = "line 1\nline 2\n";

// A file that cannot be opened gives a marker text instead of an error, so a comparison with the
// expected content fails and shows why. A read error ends the loop just as the end of the file
// does. Use it on regular files: opening a FIFO this way waits for a writer.
std::string ReadAll(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(cannot open)";
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The assertions return from this helper alone, so the calling test goes on after a failure here.
// A read-only mode such as 0444 does not hinder the write, because permissions are checked at open
// and the file is being created then.
void WriteAll(const fs::path& path, const std::string& text, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    // The mode given to open is cut by the umask (0666 under 022 becomes 0644) and ignored for a
    // file that exists. Setting it again makes it exact.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// On failure the mode is 0, for which S_ISREG, S_ISLNK and S_ISFIFO are all false, so callers need
// no separate error check. With follow false a link is examined itself, not what it points to.
struct stat StatusOf(const fs::path& path, bool follow = true) {
    struct stat status {};
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) status.st_mode = 0;
    return status;
}

// Keeps the set-id and sticky bits next to the permissions, which the 02664 case needs; a missing
// file gives 0.
mode_t ModeOf(const fs::path& path) { return StatusOf(path).st_mode & 07777; }

// Everything under a folder: each entry's kind, mode and content (a link's
// text), to tell that nothing was made, replaced or changed.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Links are not followed, so a dangling link or a loop of links is recorded like any other
        // entry.
        const struct stat status = StatusOf(entry.path(), false);
        std::string& seen = entries[entry.path().lexically_relative(dir).string()];
        // The inode number tells a replaced file from an untouched one even when mode and text are
        // the same, since a rename over the name brings in another inode.
        seen = std::to_string(status.st_mode) + " " + std::to_string(status.st_ino) + " ";
        // Content is read from regular files alone; opening a FIFO here would block.
        if (S_ISREG(status.st_mode)) seen += ReadAll(entry.path());
        if (S_ISLNK(status.st_mode)) seen += fs::read_symlink(entry.path()).string();
    }
    return entries;
}

// The folder the test's files live in, and descriptors closed at the end.
class Scratch {
public:
    Scratch() {
        // mkdtemp writes the chosen name over the six X in place, so it needs this string's own
        // writable buffer.
        std::string name = (fs::temp_directory_path() / "outputfile-XXXXXX").string();
        if (!::mkdtemp(name.data())) throw std::runtime_error("no temporary folder");
        dir_ = name;
    }
    ~Scratch() {
        for (const int fd : fds_) ::close(fd);
        std::error_code ignored;
        // The overload with an error code does not throw on a failed removal, which in a
        // destructor would end the program.
        fs::remove_all(dir_, ignored);
    }
    const fs::path& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // A descriptor on a file of the folder, kept open until the end.
    int Open(const std::string& name, int flags) {
        const int fd = ::open(Path(name).c_str(), flags | O_CLOEXEC, 0644);
        if (fd >= 0) fds_.push_back(fd);
        return fd;
    }

private:
    fs::path dir_;
    std::vector<int> fds_;
};

// Puts to on descriptor fd until the end of the scope.
class Redirected {
public:
    Redirected(int fd, int to) : fd_(fd), saved_(::dup(fd)) {
        // Text still in stdout's buffer belongs to the old target. Flushed after the switch, it
        // would land in the test's file.
        std::fflush(stdout);
        ::dup2(to, fd_);
    }
    ~Redirected() {
        // The same in reverse: what was printed within the scope must reach the redirected file
        // before the old descriptor returns.
        std::fflush(stdout);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    bool Ok() const { return saved_ >= 0; }

private:
    int fd_;
    int saved_;
};

// The refusal's message; empty when path was written.
std::string RefusalOf(const std::string& path) {
    // Both the constructor and Write may refuse, so both are inside the try. Any other exception
    // type passes through and fails the test that called.
    try {
        OutputFile output(path);
        output.Write(kText);
    } catch (const OutputFileError& e) {
        return e.what();
    }
    return "";
}

// ---- Descriptors: the shell's open file takes the text -------------------

struct DescriptorCase {
    const char* name;
    bool onStandardOutput;  // the file is put on descriptor 1 around the call
    // Gives the output name to test for descriptor fd, and may first make a link in the scratch
    // folder.
    std::string (*path)(const Scratch& scratch, int fd);
};

class ToADescriptor : public testing::TestWithParam<DescriptorCase> {};

// printf 'line 1\nline 2\n' > station.log; tq5ctl get -o NAME >> station.log
TEST_P(ToADescriptor, AppendsToTheShellsOpenFile) {
    const DescriptorCase& c = GetParam();
    Scratch scratch;
    WriteAll(scratch.Path("station.log"), kEarlier);
    const int fd = scratch.Open("station.log", O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const ino_t before = StatusOf(scratch.Path("station.log")).st_ino;
    // Must run before the snapshot below, because two of the cases create out.json here and it has
    // to count among the files that were there before.
    const std::string path = c.path(scratch, c.onStandardOutput ? STDOUT_FILENO : fd);
    const std::map<std::string, std::string> files = [&] {
        // The log is left out since its content is meant to change; it is checked on its own
        // further down.
        auto all = Snapshot(scratch.Dir());
        all.erase("station.log");
        return all;
    }();

    // Results are kept in variables and checked after the redirection has ended, since a failed
    // expectation prints to standard output and would otherwise write into the log under test.
    std::string error;
    bool stream = false;
    {
        // For the cases that name the descriptor by number this puts descriptor 1 on itself, which
        // changes nothing, so both kinds run the same code.
        const Redirected redirected(STDOUT_FILENO, c.onStandardOutput ? fd : STDOUT_FILENO);
        ASSERT_TRUE(redirected.Ok());
        // Still in stdout's buffer: it must come out first.
        if (c.onStandardOutput) std::printf("before\n");
        try {
            OutputFile output(path);
            stream = output.IsStream();
            output.Write(kText);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    EXPECT_EQ(error, "");
    EXPECT_TRUE(stream);
    // The order is the point. If Write did not flush stdout first, "before" would come out of the
    // buffer when the redirection ends, behind kText instead of in front of it.
    EXPECT_EQ(ReadAll(scratch.Path("station.log")), kEarlier + (c.onStandardOutput ? "before\n" : "") + kText);
    EXPECT_EQ(StatusOf(scratch.Path("station.log")).st_ino, before) << "the user's file was replaced";
    auto after = Snapshot(scratch.Dir());
    after.erase("station.log");
    EXPECT_EQ(after, files);
}

// Cases marked true name descriptor 1, so the log has to be put there; the others carry the log's
// own descriptor number in the name or in the link's text.
INSTANTIATE_TEST_SUITE_P(
    Names, ToADescriptor,
    testing::Values(DescriptorCase{"dash", true, [](const Scratch&, int) { return std::string("-"); }},
                    DescriptorCase{"dev_stdout", true, [](const Scratch&, int) { return std::string("/dev/stdout"); }},
                    DescriptorCase{"dev_fd", false,
                                   [](const Scratch&, int fd) { return "/dev/fd/" + std::to_string(fd); }},
                    DescriptorCase{"proc_self_fd", false,
                                   [](const Scratch&, int fd) { return "/proc/self/fd/" + std::to_string(fd); }},
                    DescriptorCase{"proc_pid_fd", false,
                                   [](const Scratch&, int fd) {
                                       return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
                                   }},
                    DescriptorCase{"link_to_dev_fd", false,
                                   [](const Scratch& scratch, int fd) {
                                       fs::create_symlink("/dev/fd/" + std::to_string(fd), scratch.Path("out.json"));
                                       return scratch.Path("out.json");
                                   }},
                    DescriptorCase{"link_to_dev_stdout", true,
                                   [](const Scratch& scratch, int) {
                                       fs::create_symlink("/dev/stdout", scratch.Path("out.json"));
                                       return scratch.Path("out.json");
                                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- FIFOs: written as they are ------------------------------------------

TEST(OutputFile, FeedsAFifoAndLeavesItAFifo) {
    // More than a pipe holds, so the write goes on while the reader drains it.
    std::string text;
    while (text.size() < (1u << 20)) text += kText;
    // The loop above stops at 47663 copies of 22 bytes, 1048586 in all, against the 65536 a Linux
    // pipe holds by default.
    for (const bool viaLink : {false, true}) {
        SCOPED_TRACE(viaLink ? "through a link" : "by its own name");
        Scratch scratch;
        const std::string fifo = scratch.Path("pipe");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        if (viaLink) fs::create_symlink("pipe", scratch.Path("out.json"));
        // Open before the writer so that its open does not wait.
        const int reader = scratch.Open("pipe", O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);

        std::string received;
        std::string error;
        try {
            OutputFile output(viaLink ? scratch.Path("out.json") : fifo);
            EXPECT_TRUE(output.IsStream());
            // Reads must wait from here on. On an empty pipe with a writer a non-blocking read
            // returns -1, which would end the drain loop before the text arrived.
            ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
            // Reads until the writer closes its end.
            std::thread drain([&] {
                char buffer[65536];
                for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
                    received.append(buffer, static_cast<std::size_t>(n));
            });
            // Caught here rather than by the outer try, because the thread must be joined first:
            // destroying a std::thread that is still joinable terminates the program.
            try {
                output.Write(text);
            } catch (const std::exception& e) {
                error = e.what();
            }
            // The drain ends when every writing end is closed. The output object is still alive
            // here, so Write itself has to close its end, or this join waits forever.
            drain.join();
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(received.size(), text.size());
        // Compared as a bool so that a mismatch does not print a megabyte of text.
        EXPECT_TRUE(received == text);
        EXPECT_TRUE(S_ISFIFO(StatusOf(fifo, false).st_mode));
        if (viaLink) {
            EXPECT_EQ(fs::read_symlink(scratch.Path("out.json")), "pipe");
        }
        EXPECT_EQ(Snapshot(scratch.Dir()).size(), viaLink ? 2u : 1u);
    }
}

// A FIFO that nobody reads would hold the program before any of its work.
TEST(OutputFile, RefusesAFifoThatNobodyReadsAtOnce) {
    Scratch scratch;
    const std::string fifo = scratch.Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        // Write is not called, so the refusal has to come from the constructor.
        OutputFile output(fifo);
        ADD_FAILURE() << "accepted";
    } catch (const OutputFileError& e) {
        EXPECT_NE(std::string(e.what()).find("a FIFO that nobody reads"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(S_ISFIFO(StatusOf(fifo, false).st_mode));
}

// ---- Regular files: replaced whole ---------------------------------------

// A writer killed before its rename leaves its temporary; the next write of
// the same file removes it, never one that a living writer holds.
TEST(OutputFile, TheNextWriteRemovesWhatAKilledWriterLeft) {
    Scratch scratch;
    const auto make = [&](const std::string& name) {
        const int fd = scratch.Open(name, O_WRONLY | O_CREAT | O_EXCL);
        EXPECT_GE(fd, 0) << name;
        return fd;
    };
    const int abandoned = make(".a.json.Xk3pQ9");
    ::close(abandoned);
    const int held = make(".a.json.Hq7Zt2");
    // flock belongs to the open file description, not to the process. A second open of the same
    // file therefore meets this lock even within this process, and one test can play both writers.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);  // as a writer still at work holds it
    // Thirteen characters follow the last dot where the two names above have six, so sharing the
    // prefix is not enough to be removed.
    make(".a.json.notatemporary");
    make(".b.json.Xk3pQ9");

    OutputFile output(scratch.Path("a.json"));
    output.Write(kText);

    EXPECT_FALSE(fs::exists(scratch.Path(".a.json.Xk3pQ9"))) << "the abandoned one stays";
    EXPECT_TRUE(fs::exists(scratch.Path(".a.json.Hq7Zt2"))) << "a living writer's temporary went";
    EXPECT_TRUE(fs::exists(scratch.Path(".a.json.notatemporary")));
    EXPECT_TRUE(fs::exists(scratch.Path(".b.json.Xk3pQ9"))) << "another file's temporary went";
    EXPECT_EQ(ReadAll(scratch.Path("a.json")), kText);
}

class ReplacesAFile : public testing::TestWithParam<mode_t> {};

TEST_P(ReplacesAFile, KeepingItsMode) {
    Scratch scratch;
    const std::string file = scratch.Path("a.json");
    WriteAll(file, "old", GetParam());
    // Opened before: an atomic replace never shows it a half-written file.
    const int old = scratch.Open("a.json", O_RDONLY);
    ASSERT_GE(old, 0);
    // Under this mask a newly made file would lose bits: 0666 would become 0644 and 0620 would
    // become 0600. The mode survives only if it is set explicitly. The mask is process-wide, so it
    // is put back before anything is checked.
    const mode_t mask = ::umask(022);
    const std::string error = RefusalOf(file);
    ::umask(mask);
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadAll(file), kText);
    EXPECT_EQ(ModeOf(file), GetParam());
    char seen[8] = {};
    // The descriptor still refers to the replaced inode with its 3 bytes. Had the file been
    // rewritten in place, this would read 8 bytes of the new text.
    EXPECT_EQ(::pread(old, seen, sizeof seen, 0), 3);
    EXPECT_STREQ(seen, "old");
    EXPECT_EQ(Snapshot(scratch.Dir()).size(), 1u) << "a temporary file was left";
}

// Test names show the mode in decimal: 0640 appears as 416 and 02664 as 1460.
INSTANTIATE_TEST_SUITE_P(Modes, ReplacesAFile, testing::Values(0640, 0666, 0600, 0620, 0755, 02664),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(OutputFile, KeepsTheOwnerAndGroupWhereItMay) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
    Scratch scratch;
    const std::string file = scratch.Path("a.json");
    WriteAll(file, "old", 0640);
    // A file newly made by root would belong to id 0, so finding 65534 afterwards shows that the
    // ownership was carried over.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(RefusalOf(file), "");
    EXPECT_EQ(ReadAll(file), kText);
    EXPECT_EQ(StatusOf(file).st_uid, 65534u);
    EXPECT_EQ(StatusOf(file).st_gid, 65534u);
    EXPECT_EQ(ModeOf(file), 0640u);
}

struct NewFileCase {
    mode_t umask;
    // The mode expected is 0666 without the umask's bits, for example 0666 with 027 gives 0640.
    mode_t mode;
};

class CreatesAFile : public testing::TestWithParam<NewFileCase> {};

TEST_P(CreatesAFile, WithTheUmasksMode) {
    Scratch scratch;
    const std::string file = scratch.Path("new.json");
    const mode_t mask = ::umask(GetParam().umask);
    // Starts as true, so the check below passes only if IsStream was reached and said no.
    bool stream = true;
    std::string error;
    try {
        OutputFile output(file);
        stream = output.IsStream();
        output.Write(kText);
    } catch (const std::exception& e) {
        error = e.what();
    }
    ::umask(mask);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(stream);
    EXPECT_EQ(ReadAll(file), kText);
    EXPECT_EQ(ModeOf(file), GetParam().mode);
    EXPECT_EQ(Snapshot(scratch.Dir()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, CreatesAFile,
                         testing::Values(NewFileCase{022, 0644}, NewFileCase{027, 0640}, NewFileCase{0, 0666}),
                         [](const auto& info) { return std::to_string(info.param.umask); });

struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, what it points to; the first is written
    bool targetExists;
};

class ThroughALink : public testing::TestWithParam<LinkCase> {};

TEST_P(ThroughALink, ReplacesTheTargetAndKeepsTheLink) {
    const LinkCase& c = GetParam();
    Scratch scratch;
    // The target lies in another folder than the link, so a relative link resolves rightly only
    // against the folder of the link that holds it.
    fs::create_directory(scratch.Dir() / "keep");
    const std::string target = scratch.Path("keep/target.json");
    if (c.targetExists) WriteAll(target, "old", 0640);
    for (const auto& [name, to] : c.links) fs::create_symlink(to, scratch.Dir() / name);
    const std::string path = scratch.Path(c.links.front().first);

    EXPECT_EQ(RefusalOf(path), "");
    EXPECT_EQ(ReadAll(target), kText);
    if (c.targetExists) {
        EXPECT_EQ(ModeOf(target), 0640u);
    }
    for (const auto& [name, to] : c.links) {
        EXPECT_TRUE(fs::is_symlink(scratch.Dir() / name)) << name;
        EXPECT_EQ(fs::read_symlink(scratch.Dir() / name), to) << name;
    }
    // The links, the folder keep and the target in it: the chain case counts 2 + 2 = 4 entries.
    EXPECT_EQ(Snapshot(scratch.Dir()).size(), c.links.size() + 2) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Links, ThroughALink,
    testing::Values(LinkCase{"relative", {{"a.json", "keep/target.json"}}, true},
                    LinkCase{"chain", {{"a.json", "b.json"}, {"b.json", "keep/../keep/target.json"}}, true},
                    LinkCase{"dangling", {{"a.json", "keep/target.json"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFile, FollowsAnAbsoluteLink) {
    Scratch scratch;
    const std::string target = scratch.Path("target.json");
    WriteAll(target, "old", 0604);
    fs::create_symlink(target, scratch.Path("a.json"));
    EXPECT_EQ(RefusalOf(scratch.Path("a.json")), "");
    EXPECT_EQ(ReadAll(target), kText);
    EXPECT_EQ(ModeOf(target), 0604u);
    EXPECT_EQ(fs::read_symlink(scratch.Path("a.json")), target);
}

// ---- Refusals: nothing changes --------------------------------------------

struct RefusalCase {
    const char* name;
    // Makes what is refused; gives its name and the reason expected.
    std::function<std::pair<std::string, std::string>(Scratch&)> make;
};

class Refuses : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refuses, LeavingEverythingAsItWas) {
    Scratch scratch;
    // The case makes its files before the snapshot, so they are part of the state that must
    // survive.
    const auto [path, reason] = GetParam().make(scratch);
    const std::map<std::string, std::string> before = Snapshot(scratch.Dir());
    EXPECT_EQ(RefusalOf(path), "cannot write '" + path + "': " + reason);
    EXPECT_EQ(Snapshot(scratch.Dir()), before);
}

std::pair<std::string, std::string> ReadOnly(Scratch& scratch, mode_t mode) {
    WriteAll(scratch.Path("golden.json"), "golden", mode);
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return {scratch.Path("golden.json"), std::string("it is read-only (mode ") + text + ")"};
}

INSTANTIATE_TEST_SUITE_P(
    Names, Refuses,
    testing::Values(
        // Root too: the tests run as root here.
        RefusalCase{"read_only_0444", [](Scratch& s) { return ReadOnly(s, 0444); }},
        RefusalCase{"read_only_0400", [](Scratch& s) { return ReadOnly(s, 0400); }},
        RefusalCase{"read_only_0555", [](Scratch& s) { return ReadOnly(s, 0555); }},
        RefusalCase{"link_to_read_only",
                    [](Scratch& s) {
                        ReadOnly(s, 0444);
                        fs::create_symlink("golden.json", s.Path("a.json"));
                        // The message names the link as the caller gave it, while the reason is
                        // that of the target.
                        return std::pair{s.Path("a.json"), std::string("it is read-only (mode 0444)")};
                    }},
        RefusalCase{"missing_folder",
                    [](Scratch& s) {
                        return std::pair{s.Path("none/a.json"), std::string("No such file or directory")};
                    }},
        RefusalCase{"under_a_file",
                    [](Scratch& s) {
                        WriteAll(s.Path("file"), "mine");
                        return std::pair{s.Path("file/a.json"), std::string("Not a directory")};
                    }},
        RefusalCase{"folder",
                    [](Scratch& s) {
                        fs::create_directory(s.Dir() / "folder.json");
                        return std::pair{s.Path("folder.json"), std::string("it is a folder")};
                    }},
        RefusalCase{"link_to_folder",
                    [](Scratch& s) {
                        fs::create_directory(s.Dir() / "folder");
                        fs::create_symlink("folder", s.Path("a.json"));
                        return std::pair{s.Path("a.json"), std::string("it is a folder")};
                    }},
        RefusalCase{"link_loop",
                    [](Scratch& s) {
                        fs::create_symlink("b.json", s.Path("a.json"));
                        fs::create_symlink("a.json", s.Path("b.json"));
                        return std::pair{s.Path("a.json"), std::string("Too many levels of symbolic links")};
                    }},
        RefusalCase{
            "closed_descriptor",
            [](Scratch& s) {
                // A number that was open a moment ago and is free now.
                const int fd = ::open(s.Dir().c_str(), O_RDONLY | O_CLOEXEC);
                ::close(fd);
                // The number is still free when it is tried, because the snapshot taken in between
                // closes what it opens.
                return std::pair{"/dev/fd/" + std::to_string(fd), "descriptor " + std::to_string(fd) + " is not open"};
            }},
        RefusalCase{"descriptor_for_reading",
                    [](Scratch& s) {
                        WriteAll(s.Path("in.json"), "mine");
                        // The file itself is writable, and on Linux opening its /proc/self/fd name
                        // afresh for writing would succeed. The refusal must therefore rest on the
                        // access mode of the descriptor.
                        const int fd = s.Open("in.json", O_RDONLY);
                        return std::pair{"/proc/self/fd/" + std::to_string(fd),
                                         "descriptor " + std::to_string(fd) + " is open for reading only"};
                    }},
        RefusalCase{"empty",
                    [](Scratch&) {
                        return std::pair{std::string(), std::string("No such file or directory")};
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

// Another user's file in a folder anyone may write: the folder alone would
// let the file be replaced, the file's own permissions must not.
TEST(OutputFile, RefusesAFileThisUserMayNotWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Scratch scratch;
    // mkdtemp makes the folder with mode 0700, which would keep the other user out before the
    // file's own permissions came into play.
    ASSERT_EQ(::chmod(scratch.Dir().c_str(), 0777), 0);
    const std::string file = scratch.Path("root.json");
    WriteAll(file, "root's", 0644);
    const auto before = Snapshot(scratch.Dir());
    // Only the effective id changes; the saved id stays 0, which is what allows the switch back
    // below.
    ASSERT_EQ(::seteuid(65534), 0);
    const std::string refusal = RefusalOf(file);
    ASSERT_EQ(::seteuid(0), 0);
    EXPECT_EQ(refusal, "cannot write '" + file + "': Permission denied");
    EXPECT_EQ(Snapshot(scratch.Dir()), before);
}

// A write that fails on the way (here the file size limit) leaves the file
// as it was and, as soon as it fails, no temporary file behind.
TEST(OutputFile, AFailedWriteLeavesTheFileAsItWas) {
    Scratch scratch;
    const std::string file = scratch.Path("a.json");
    WriteAll(file, "old", 0640);
    const auto before = Snapshot(scratch.Dir());
    std::string error;
    std::map<std::string, std::string> failed;
    {
        OutputFile output(file);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Of the 22 bytes 4 fit, so the write fails after it has begun. Lowering the soft limit
        // alone lets it be raised again afterwards.
        small.rlim_cur = 4;
        // By default this signal kills the process. Ignored, it lets the write fail with the error
        // the message below reports, so it must be set before the limit and restored after it.
        const auto handler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        try {
            output.Write(kText);
        } catch (const OutputFileError& e) {
            error = e.what();
        }
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, handler);
        // Taken while the output object still lives, so the clean-up seen here is the work of the
        // failed Write and not of the destructor.
        failed = Snapshot(scratch.Dir());
    }
    EXPECT_EQ(error, "cannot write '" + file + "': File too large");
    EXPECT_EQ(failed, before);
}

TEST(OutputFile, OneLeftUnwrittenLeavesTheFileAsItWas) {
    Scratch scratch;
    const std::string file = scratch.Path("a.json");
    WriteAll(file, "old", 0640);
    const auto before = Snapshot(scratch.Dir());
    { const OutputFile output(file); }
    // Constructing and destroying without Write may neither truncate nor replace the file; the
    // inode, mode and text in the snapshot would show it.
    EXPECT_EQ(Snapshot(scratch.Dir()), before);
}

}  // namespace
