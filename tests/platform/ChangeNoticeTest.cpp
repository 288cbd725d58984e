// The system's notice of changed files: every kind of edit makes the edited file's stamp
// grow once the notice is taken, and only that file's.
#include "platform/ChangeNotice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/support/TempDir.h"

namespace nubo {
namespace {

using test::TTempDir;
using test::WriteBytes;

TEST(ChangeNotice, EveryEditGrowsTheStampOfItsFileOnly) {
    TTempDir tmp;
    TChangeNotice& notice = TChangeNotice::Process();
    const std::string a = tmp.File("a.ini"), b = tmp.File("b.ini");
    EXPECT_EQ(notice.Stamp(a), 0u) << "vouches while nobody takes the changes";
    ASSERT_GE(notice.Open(), 0);
    WriteBytes(a, "1");
    WriteBytes(b, "1");
    const struct {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"written in place", [&] { WriteBytes(a, "2"); }},
        {"touched", [&] { ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), nullptr, 0), 0); }},
        {"made read-only", [&] { ASSERT_EQ(chmod(a.c_str(), 0444), 0); }},
        {"replaced by a rename",
         [&] {
             WriteBytes(tmp.File("a.new"), "3");
             ASSERT_EQ(std::rename(tmp.File("a.new").c_str(), a.c_str()), 0);
         }},
        {"renamed away", [&] { ASSERT_EQ(std::rename(a.c_str(), tmp.File("a.old").c_str()), 0); }},
        {"made again", [&] { WriteBytes(a, "4"); }},
        {"removed", [&] { ASSERT_EQ(std::remove(a.c_str()), 0); }},
    };
    for (const auto& e : edits) {
        notice.Take();
        const uint64_t before = notice.Stamp(a), other = notice.Stamp(b);
        ASSERT_NE(before, 0u) << e.what;
        e.edit();
        EXPECT_EQ(notice.Stamp(a), before) << e.what << ": counted before it was taken";
        notice.Take();
        EXPECT_GT(notice.Stamp(a), before) << e.what;
        EXPECT_EQ(notice.Stamp(b), other) << e.what << ": another file counted as changed";
    }

    // The writer's own write counts at once.
    const uint64_t beforeTouch = notice.Stamp(b);
    notice.Touch(b);
    EXPECT_GT(notice.Stamp(b), beforeTouch);

    // Files nobody asked about leave nothing behind, however many come and go (a
    // writer's temporary files get a new name each time).
    notice.Take();
    const size_t remembered = notice.Remembered();
    for (int i = 0; i < 200; ++i) {
        const std::string t = tmp.File("tmp" + std::to_string(i));
        WriteBytes(t, "x");
        ASSERT_EQ(std::rename(t.c_str(), tmp.File("t.done").c_str()), 0);
    }
    notice.Take();
    EXPECT_EQ(notice.Remembered(), remembered);

    // The folder removed and made again: everything in it counts as changed, and the new
    // folder is watched.
    const std::string sub = tmp.File("sub"), c = tmp.File("sub/c.ini");
    std::filesystem::create_directory(sub);
    WriteBytes(c, "1");
    const uint64_t inOld = notice.Stamp(c);
    std::filesystem::remove_all(sub);
    std::filesystem::create_directory(sub);
    WriteBytes(c, "2");
    notice.Take();
    const uint64_t inNew = notice.Stamp(c);
    EXPECT_GT(inNew, inOld);
    WriteBytes(c, "3");
    notice.Take();
    EXPECT_GT(notice.Stamp(c), inNew);

    notice.Close();
    EXPECT_EQ(notice.Stamp(a), 0u);
}

} // namespace
} // namespace nubo
