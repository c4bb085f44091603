// What a save or a recording has put on the disk lasts through a power cut: a file
// rewritten through a temporary copy has its folder flushed after the rename, a save of
// the lists that went through the journal flushes the lists folder before the journal
// goes, and a recording is flushed when its take ends. Watched from outside: a child
// run of this program does the saves under strace, and the order of its calls is read.
#include "app/MainFormLists.h"
#include "app/MainFormRecordingFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/AtomicFile.h"
#include "skin/ZQLista.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using zorvex::test::TempDir;

namespace {

const char *const DirVariable = "ZORVEX_DURABLE_SAVES_DIR";

// One call the child made, with the file it concerned.
struct Call {
    std::string What; // "rename", "unlink", "fsync", "close"
    std::string Path;
};

// The first quoted text of a line from At on ("" when none), and where it ended.
std::string Quoted(const std::string &Line, size_t &At)
{
    const size_t open = Line.find('"', At);
    const size_t close = open == std::string::npos ? open : Line.find('"', open + 1);
    if (close == std::string::npos)
        return {};
    At = close + 1;
    return Line.substr(open + 1, close - open - 1);
}

// The calls of strace's log that succeeded, each with its file (descriptors followed
// from their open). A line reads: name(arguments)   = result.
std::vector<Call> ReadCalls(const fs::path &Log)
{
    std::map<long, std::string> fds;
    std::vector<Call> calls;
    std::ifstream in(Log);
    for (std::string line; std::getline(in, line);) {
        const size_t paren = line.find('('), equals = line.rfind(" = ");
        if (paren == std::string::npos || equals == std::string::npos || equals < paren)
            continue;
        const std::string name = line.substr(0, paren);
        const long result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
        if (result < 0)
            continue;
        // The last quoted argument: the target of a rename.
        std::string path;
        for (size_t at = paren; at < equals;) {
            const std::string q = Quoted(line, at);
            if (q.empty() || at > equals)
                break;
            path = q;
        }
        if (name == "open" || name == "openat") {
            fds[result] = path;
        } else if (name.rfind("rename", 0) == 0) {
            calls.push_back({"rename", path});
        } else if (name.rfind("unlink", 0) == 0) {
            calls.push_back({"unlink", path});
        } else if (name == "fsync" || name == "fdatasync" || name == "close") {
            const long fd = std::strtol(line.c_str() + paren + 1, nullptr, 10);
            calls.push_back({name == "close" ? "close" : "fsync", fds.count(fd) ? fds[fd] : "?"});
            if (name == "close")
                fds.erase(fd);
        }
    }
    return calls;
}

std::string Folder(const std::string &Path)
{
    return fs::path(Path).parent_path().string();
}

} // namespace

// The child's part: a file written atomically, a short take, and a save of the lists
// after a deletion (which goes through the journal). Run by the test below only.
TEST(DurableSaves, DISABLED_Child)
{
    const char *root = std::getenv(DirVariable);
    ASSERT_NE(root, nullptr);
    const fs::path dir = root;
    zorvex::test::TestApplication();
    const std::string text = "contents";
    ASSERT_TRUE(WriteFileAtomically((dir / "plain.txt").string(), text.data(), text.size()));

    TRecordingFile take;
    std::string error;
    ASSERT_TRUE(take.Create((dir / "take.wav").string(), error)) << error;
    const std::vector<uint8_t> audio(4000, 1);
    ASSERT_EQ(take.Append(audio.data(), int64_t(audio.size()), error), TRecordingFile::apWritten) << error;
    ASSERT_TRUE(take.Close(error)) << error;

    TListeZQ control;
    TMainFormLists lists(control, (dir / "data").string(), (dir / "program").string());
    lists.LoadAllLists();
    for (int i = control.ListCount() + 1; i <= 6; ++i)
        SetupDefaultList(*control.GetList(control.AddList()));
    ASSERT_TRUE(lists.SaveAllLists());
    control.DeleteList(6);
    ASSERT_TRUE(lists.SaveChangedLists());
    ASSERT_FALSE(fs::exists(dir / "data" / "lists" / "list6.lst"));
}

TEST(DurableSaves, RenamesRemovalsAndTakesAreFlushedBeforeWhatReliesOnThem)
{
    if (!fs::exists("/usr/bin/strace"))
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    fs::create_directories(dir / "program" / "lists");
    const fs::path log = dir / "strace.log";
    zorvex::test::ScopedEnv where(DirVariable, dir.path().string());
    zorvex::test::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
    // LeakSanitizer cannot run under a tracer.
    const char *asan = std::getenv("ASAN_OPTIONS");
    zorvex::test::ScopedEnv noLeakCheck("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv{"/usr/bin/strace", "-qq", "-s", "4096", "-o", log.string(),
                                  "-e", "trace=open,openat,rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync,close",
                                  self, "--gtest_filter=DurableSaves.DISABLED_Child", "--gtest_also_run_disabled_tests"};
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's saves failed; see its output above";

    const std::vector<Call> calls = ReadCalls(log);
    const std::string lists = (dir / "data" / "lists").string();
    int renames = 0;
    bool journalRemoved = false, takeFlushed = false, takeClosed = false;
    for (size_t k = 0; k < calls.size(); ++k) {
        const Call &c = calls[k];
        if (c.What == "rename" && c.Path.rfind(dir.path().string(), 0) == 0) {
            // Its folder is flushed before anything else is renamed or removed.
            ++renames;
            bool flushed = false;
            for (size_t n = k + 1; n < calls.size() && !flushed; ++n) {
                if (calls[n].What == "rename" || calls[n].What == "unlink")
                    break;
                flushed = calls[n].What == "fsync" && calls[n].Path == Folder(c.Path);
            }
            EXPECT_TRUE(flushed) << "no flush of the folder after the rename to " << c.Path;
        }
        if (c.What == "unlink" && c.Path == lists + "/lists.journal") {
            journalRemoved = true;
            // The removals of the save (list6.lst) are flushed before the journal goes.
            bool flushed = false;
            for (size_t n = k; n-- > 0 && !flushed;) {
                ASSERT_FALSE(calls[n].What == "unlink" && calls[n].Path == lists + "/list6.lst")
                    << "the journal went before the removal of list6.lst was flushed";
                flushed = calls[n].What == "fsync" && calls[n].Path == lists;
            }
            EXPECT_TRUE(flushed);
        }
        if (c.Path == (dir / "take.wav").string()) {
            takeFlushed = takeFlushed || c.What == "fsync";
            if (c.What == "close") {
                takeClosed = true;
                EXPECT_TRUE(takeFlushed) << "the take was closed unflushed";
            }
        }
    }
    EXPECT_GE(renames, 5); // plain.txt, the lists, the journal, the index
    EXPECT_TRUE(journalRemoved);
    EXPECT_TRUE(takeClosed);
}
