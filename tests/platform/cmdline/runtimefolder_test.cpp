// The runtime folder a program makes for itself when it was started without one.
#include "platform/cmdline/runtimefolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Starts each test with XDG_RUNTIME_DIR unset and the expected folder absent, and afterwards puts
// the caller's value back.
class RuntimeFolder : public testing::Test {
protected:
    void SetUp() override {
        if (const char* set = std::getenv("XDG_RUNTIME_DIR")) saved_ = set;
        ::unsetenv("XDG_RUNTIME_DIR");
        ::mkdir(parent_.c_str(), 0700);
        ::rmdir(expected_.c_str());
    }
    void TearDown() override {
        ::rmdir(expected_.c_str());
        ::rmdir(parent_.c_str());
        // An empty saved_ means the variable was unset or empty before; both end as unset.
        if (saved_.empty()) {
            ::unsetenv("XDG_RUNTIME_DIR");
        } else {
            ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        }
    }
    static unsigned Mode(const std::string& path) {
        struct stat info {};
        // lstat() looks at a link itself, not its target. A path that cannot be read gives 0,
        // which no expected mode equals.
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    std::string saved_;
    // A parent of this test's own: the programs on this machine use /tmp's.
    const std::string parent_ = testing::TempDir() + "runtimefolder_test-" + std::to_string(::getpid());
    // Built from parent_, so it has to stay declared after it: members are initialised in that
    // order.
    const std::string expected_ = parent_ + "/tq5-runtime-" + std::to_string(::getuid());
};

TEST_F(RuntimeFolder, WithoutOneAPrivateFolderIsMadeAndSet) {
    EXPECT_EQ(cmdline::UsePrivateRuntimeFolder(parent_), expected_);
    EXPECT_EQ(Mode(expected_), 0700u);
    ASSERT_NE(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), expected_);
    EXPECT_EQ(cmdline::UsePrivateRuntimeFolder(parent_), "") << "set now: left alone";
}

TEST_F(RuntimeFolder, AnOpenFolderOfOursIsClosedAndALinkIsRefused) {
    ASSERT_EQ(::mkdir(expected_.c_str(), 0755), 0);
    // mkdir() applies the umask: under 077 the folder would start out as 0700 and the test would
    // prove nothing. chmod() sets 0755 regardless.
    ASSERT_EQ(::chmod(expected_.c_str(), 0755), 0);
    EXPECT_EQ(cmdline::UsePrivateRuntimeFolder(parent_), expected_);
    EXPECT_EQ(Mode(expected_), 0700u);

    ::rmdir(expected_.c_str());
    ::unsetenv("XDG_RUNTIME_DIR");
    // The target is a real directory, so a check that followed the link would accept it.
    ASSERT_EQ(::symlink("/tmp", expected_.c_str()), 0);
    EXPECT_EQ(cmdline::UsePrivateRuntimeFolder(parent_), "");
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    ::unlink(expected_.c_str());
}

TEST_F(RuntimeFolder, OneThatIsSetIsKept) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(cmdline::UsePrivateRuntimeFolder(parent_), "");
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), "/run/user/1000");
}

}  // namespace
