/*
 * Exercises the platform layer's directory search and file operations on real temporary folders,
 * reached through drive-letter paths with backslashes that t.Engine builds. A shared fixture makes
 * one entry of each kind, and SearchAll drains a TFileSearch into a name-keyed map so each case
 * compares a sorted list. The tests cover attributes and sizes, include masks and wildcards, times
 * and zone bias, existence through links, the rules of remove, rename and move, a large folder, a
 * sparse file above 4 GiB, and unique temp names. Other drives and UNC shares always come back
 * empty or false.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSearch.h"
#include "platform/FileSystem.h"
#include "platform/PathMap.h"
#include "tests/support/TempDir.h"

using namespace nubo;
using nubo::test::TTempDir;

namespace {

// Calls First, then Next until either returns false. The std::map sorts names bytewise, so "."
// comes before "..", then ".hidden", then "a.txt", which is the order the expected lists use; a
// repeated name would overwrite its earlier record.
std::map<std::string, TSearchRec> SearchAll(const std::string& pattern, int attr) {
    std::map<std::string, TSearchRec> found;
    TFileSearch s;
    TSearchRec rec;
    for (bool ok = s.First(pattern, attr, rec); ok; ok = s.Next(rec)) found[rec.Name] = rec;
    return found;
}

// A folder with one of each kind of entry the search must tell apart.
class SearchFolder : public ::testing::Test {
protected:
    // locked.txt at 0444 is the read-only case, link.txt and linkdir are links to a file and a
    // folder, dangling points at "gone", which never exists, and pipe is a FIFO; all of these must
    // exist before each test runs.
    void SetUp() override {
        t.Write("a.txt", "hello");
        t.Write("noext", "");
        t.Write(".hidden", "x");
        t.Write("locked.txt", "ro");
        chmod(t.File("locked.txt").c_str(), 0444);
        mkdir(t.File("sub").c_str(), 0777);
        symlink(t.File("a.txt").c_str(), t.File("link.txt").c_str());
        symlink(t.File("sub").c_str(), t.File("linkdir").c_str());
        symlink(t.File("gone").c_str(), t.File("dangling").c_str());
        mkfifo(t.File("pipe").c_str(), 0666);
    }
    TTempDir t;
};

} // namespace

TEST_F(SearchFolder, AttributesOfEveryKind) {
    // faAnyFile with "*.*" lists everything the search accepts, so any entry missing from cases is
    // one the search skips.
    auto all = SearchAll(t.Engine("*.*"), faAnyFile);
    struct Case {
        const char* name;
        int attr;
        int64_t size;
    } cases[] = {
        {".", faDirectory, 0},   {"..", faDirectory, 0},   {"a.txt", 0, 5},
        {"noext", 0, 0},         {".hidden", faHidden, 1}, {"locked.txt", faReadOnly, 2},
        {"sub", faDirectory, 0}, {"link.txt", 0, 5},       {"linkdir", faDirectory, 0},
    };
    // ASSERT stops at a missing name before all[c.name] could insert an empty record and change
    // all.size().
    for (const Case& c : cases) {
        ASSERT_TRUE(all.count(c.name)) << c.name;
        EXPECT_EQ(all[c.name].Attr, c.attr) << c.name;
        EXPECT_EQ(all[c.name].Size, c.size) << c.name;
    }
    // A dangling link and a named pipe are not there at all.
    EXPECT_EQ(all.size(), std::size(cases));
}

TEST_F(SearchFolder, IncludeMaskAndPatterns) {
    struct Case {
        const char* pattern;
        int attr;
        std::vector<std::string> names;
    } cases[] = {
        {"*.*", 0, {"a.txt", "link.txt", "locked.txt", "noext"}},
        {"*.*", faHidden, {".hidden", "a.txt", "link.txt", "locked.txt", "noext"}},
        {"*", faDirectory, {".", "..", "a.txt", "link.txt", "linkdir", "locked.txt", "noext", "sub"}},
        {"*.txt", faAnyFile, {"a.txt", "link.txt", "locked.txt"}},
        {"?.txt", faAnyFile, {"a.txt"}},
        {"a.txt", 0, {"a.txt"}},
        {"sub", 0, {}},
        {"sub", faDirectory, {"sub"}},
        {".hidden", 0, {}},
        {"dangling", faAnyFile, {}},
        {"pipe", faAnyFile, {}},
        {"*.xyz", faAnyFile, {}},
        {"", faAnyFile, {}},
    };
    // "*.*" with mask 0 still finds "noext", so the pattern does not require a dot; hidden entries
    // and folders appear only when their bit is in the mask.
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (auto& [name, rec] : SearchAll(t.Engine(c.pattern), c.attr)) names.push_back(name);
        EXPECT_EQ(names, c.names) << c.pattern << " attr " << c.attr;
    }
}

TEST_F(SearchFolder, TimesAgreeWithTheFile) {
    // UTIME_OMIT leaves the access time as it was; only the write time is set, to 1709208000
    // seconds.
    timespec times[2] = {{0, UTIME_OMIT}, {1709208000, 0}}; // 2024-02-29 12:00:00 UTC
    utimensat(AT_FDCWD, t.File("a.txt").c_str(), times, 0);
    TSearchRec rec;
    ASSERT_TRUE(FindFirstEntry(t.Engine("a.txt"), 0, rec));
    EXPECT_EQ(rec.LastWriteTime, UnixToFileTime(1709208000, 0));
    EXPECT_NE(rec.CreationTime, 0);
    // Time is local and LastWriteTime is UTC; the bias is in minutes, and dividing by 1440 turns
    // it into a fraction of a day, so with a bias of 300 Time plus 0.2083 days gives back the UTC
    // value.
    EXPECT_DOUBLE_EQ(rec.Time + TimeZoneBias() / 1440.0, FileTimeToDateTime(rec.LastWriteTime));
}

TEST(Search, RootListsNoDotEntries) {
    // The drive root lists tmp but has no dot entries, and "tmp\\.." resolves to that same root,
    // so its listing has no ".." either.
    auto all = SearchAll("C:\\*.*", faAnyFile);
    EXPECT_TRUE(all.count("tmp"));
    EXPECT_FALSE(all.count("."));
    EXPECT_FALSE(all.count(".."));
    EXPECT_TRUE(SearchAll("C:\\tmp\\..\\*", faAnyFile).count("tmp"));
    EXPECT_FALSE(SearchAll("C:\\tmp\\..\\*", faAnyFile).count(".."));
}

TEST(Search, OtherDrivesNameNothing) {
    EXPECT_TRUE(SearchAll("D:\\tmp\\*.*", faAnyFile).empty());
    EXPECT_TRUE(SearchAll("\\\\srv\\share\\*.*", faAnyFile).empty());
    EXPECT_FALSE(FileExists("D:\\etc\\hostname"));
    EXPECT_FALSE(DirectoryExists("D:\\tmp"));
}

// A folder larger than one batch of the search, whose batches are stat'ed by two threads:
// every entry once, each with its own size, and the attribute filter still applied.
TEST(Search, LargeFolderEveryEntryOnceWithItsOwnSize) {
    TTempDir t;
    const int files = 9000;
    for (int i = 0; i < files; ++i) {
        // One name in ten ends in ".dat": 900 of the 9000 files.
        const std::string name = "f" + std::to_string(i) + (i % 10 == 0 ? ".dat" : ".txt");
        // Each file's size is i % 97, so f200 holds 6 bytes and sizes repeat across files; a
        // mixed-up record would show up as a wrong size.
        t.Write(name, std::string(size_t(i % 97), 'x'));
    }
    for (int i = 0; i < 50; ++i) mkdir(t.File("d" + std::to_string(i)).c_str(), 0777);
    symlink(t.File("gone").c_str(), t.File("dangling").c_str());

    TFileSearch s;
    TSearchRec rec;
    std::map<std::string, int64_t> seen;
    int repeats = 0;
    // A mask of 0 leaves out the 50 folders, and the dangling link is never listed.
    for (bool ok = s.First(t.Engine("*.*"), 0, rec); ok; ok = s.Next(rec))
        repeats += !seen.emplace(rec.Name, rec.Size).second;
    EXPECT_EQ(repeats, 0);
    EXPECT_EQ(seen.size(), size_t(files)); // no folders, no dangling link
    // std::stoi stops at the dot, so "f200.txt" gives 200 and an expected size of 6.
    for (const auto& [name, size] : seen) EXPECT_EQ(size, std::stoi(name.substr(1)) % 97) << name;

    EXPECT_EQ(SearchAll(t.Engine("*.dat"), 0).size(), size_t(files / 10));
    const auto withFolders = SearchAll(t.Engine("*"), faDirectory);
    // 9000 files, 50 folders, "." and "..": 9052 entries.
    EXPECT_EQ(withFolders.size(), size_t(files + 50 + 2)); // with "." and ".."
    EXPECT_TRUE(withFolders.at("d7").Attr & faDirectory);
}

TEST(Search, SparseFileAbove4GiB) {
    TTempDir t;
    // Five billion bytes is more than 2^32 (4294967296), so a size held in 32 bits would come out
    // wrong; ftruncate makes the file sparse, without writing its data.
    const int64_t size = 5000000000LL;
    int fd = open(t.File("big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    TSearchRec rec;
    ASSERT_TRUE(FindFirstEntry(t.Engine("big.bin"), 0, rec));
    EXPECT_EQ(rec.Size, size);
    // A wildcard search must report the same 64-bit size as the search by exact name.
    ASSERT_TRUE(FindFirstEntry(t.Engine("b*"), 0, rec));
    EXPECT_EQ(rec.Size, size);
}

TEST_F(SearchFolder, ExistenceFollowsLinks) {
    struct Case {
        const char* name;
        bool file, dir;
    } cases[] = {
        {"a.txt", true, false},     {"sub", false, true},   {"link.txt", true, false}, {"linkdir", false, true},
        {"dangling", false, false}, {"pipe", false, false}, {"missing", false, false}, {"", false, true},
    };
    // An empty name gives the fixture folder itself, so it counts as a folder and not as a file.
    for (const Case& c : cases) {
        EXPECT_EQ(FileExists(t.Engine(c.name)), c.file) << c.name;
        EXPECT_EQ(DirectoryExists(t.Engine(c.name)), c.dir) << c.name;
    }
}

TEST_F(SearchFolder, RemoveAndRename) {
    EXPECT_FALSE(RemoveFile(t.Engine("sub")));
    // A link whose target is missing cannot be removed this way.
    EXPECT_FALSE(RemoveFile(t.Engine("dangling")));
    // Removing through a link removes the link, never what it points to.
    EXPECT_TRUE(RemoveFile(t.Engine("link.txt")));
    EXPECT_TRUE(FileExists(t.Engine("a.txt")));

    EXPECT_FALSE(RenameFile(t.Engine("a.txt"), t.Engine("noext"))); // never replaces
    // A dangling link at the target counts as an existing name, so the rename is refused.
    EXPECT_FALSE(RenameFile(t.Engine("a.txt"), t.Engine("dangling")));
    EXPECT_EQ(t.Read("noext"), "");
    EXPECT_TRUE(RenameFile(t.Engine("a.txt"), t.Engine("b.txt")));
    EXPECT_EQ(t.Read("b.txt"), "hello");
    // a.txt no longer exists after the rename above, so renaming it again fails.
    EXPECT_FALSE(RenameFile(t.Engine("a.txt"), t.Engine("c.txt")));
    EXPECT_FALSE(RenameFile(t.Engine("b.txt"), "D:\\b.txt"));
}

TEST_F(SearchFolder, FolderOperations) {
    EXPECT_TRUE(CreateDir(t.Engine("new")));
    EXPECT_FALSE(CreateDir(t.Engine("new")));
    // The parent "a" does not exist, so CreateDir makes only the last folder and fails here.
    EXPECT_FALSE(CreateDir(t.Engine("a\\b"))); // the parent must exist
    EXPECT_FALSE(CreateDir(t.Engine("dangling")));
    EXPECT_FALSE(DirectoryExists(t.Engine("gone")));

    t.Write("sub/inner.txt", "i");
    EXPECT_FALSE(RemoveDir(t.Engine("sub"))); // not empty
    // The target "new" already exists, so the move is refused instead of merging.
    EXPECT_FALSE(MoveDir(t.Engine("sub"), t.Engine("new")));
    EXPECT_TRUE(MoveDir(t.Engine("sub"), t.Engine("new\\moved")));
    EXPECT_EQ(t.Read("new/moved/inner.txt"), "i");
    // A folder cannot be moved into one of its own subfolders.
    EXPECT_FALSE(MoveDir(t.Engine("new"), t.Engine("new\\moved\\inside")));
    EXPECT_TRUE(RemoveFile(t.Engine("new\\moved\\inner.txt")));
    // A trailing separator on the folder's path is accepted.
    EXPECT_TRUE(RemoveDir(t.Engine("new\\moved\\")));
    EXPECT_FALSE(RemoveDir(t.Engine("a.txt")));
}

// Fixed zones without daylight saving give a known bias; local and UTC round-trip.
TEST(FileTimes, BiasAndSetTable) {
    TTempDir t;
    t.Write("f.txt", "x");
    // TZ is changed for the whole process below, so its old value is saved and put back before the
    // last checks.
    std::string saved = getenv("TZ") ? getenv("TZ") : "";
    struct Case {
        const char* tz;
        int bias;
    } cases[] = {{"UTC0", 0}, {"EST5", 300}, {"IST-5:30", -330}, {"XYZ-14", -840}};
    TDateTime noonLeapDay = 45351.5; // 2024-02-29 12:00:00
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(TimeZoneBias(), c.bias) << c.tz;

        // With true the value is taken as UTC, so the stored mtime is 1709208000 in every zone.
        ASSERT_TRUE(SetFileLastWrite(t.Engine("f.txt"), noonLeapDay, true));
        struct stat st {};
        stat(t.File("f.txt").c_str(), &st);
        EXPECT_EQ(st.st_mtime, 1709208000) << c.tz;
        TDateTime local = 0;
        ASSERT_TRUE(FileLastWrite(t.Engine("f.txt"), local));
        // Reading back gives local time, UTC minus the bias: under EST5 noon UTC reads as 07:00.
        EXPECT_EQ(DateTimeToMs(local), DateTimeToMs(noonLeapDay - c.bias / 1440.0)) << c.tz;

        // With false the value is local, so under EST5 the stored mtime is 1709208000 + 18000.
        ASSERT_TRUE(SetFileLastWrite(t.Engine("f.txt"), noonLeapDay, false));
        stat(t.File("f.txt").c_str(), &st);
        EXPECT_EQ(st.st_mtime, 1709208000 + c.bias * 60) << c.tz;
    }
    if (saved.empty())
        unsetenv("TZ");
    else
        setenv("TZ", saved.c_str(), 1);
    tzset();
    EXPECT_FALSE(SetFileLastWrite(t.Engine("missing"), noonLeapDay, true));
    EXPECT_FALSE(FileLastWrite(t.Engine("missing"), noonLeapDay));
}

TEST(TempFile, UniqueAndExclusive) {
    TTempDir t;
    std::string a = CreateUniqueTempFile(t.Engine());
    // The folder without its trailing separator must give a name in the same folder.
    std::string b = CreateUniqueTempFile(t.Engine().substr(0, t.Engine().size() - 1));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    for (const std::string& p : {a, b}) {
        std::string name = p.substr(t.Engine().size());
        EXPECT_EQ(p.substr(0, t.Engine().size()), t.Engine());
        EXPECT_EQ(name.substr(0, 3), "FTP");
        EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
        // The name must be "FTP", then only hex digits, then ".TMP", so the first character that
        // is not a hex digit after index 3 has to be the dot.
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 3), name.size() - 4) << name;
        EXPECT_TRUE(FileExists(p));
    }
    // A folder that does not exist, or another drive, yields an empty string and no file.
    EXPECT_EQ(CreateUniqueTempFile(t.Engine("missing\\")), "");
    EXPECT_EQ(CreateUniqueTempFile("D:\\"), "");
}
