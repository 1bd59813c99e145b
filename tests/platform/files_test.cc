#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "platform/files.h"
#include "platform/scratch_folder.h"

namespace {

TEST(TempFolder, FollowsTmpdirAndEndsInSlash) {
    const char* saved = std::getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(platform::temp_folder(), "/var/tmp/");
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(platform::temp_folder(), "/tmp/");
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::temp_folder(), "/tmp/");
    if (saved) setenv("TMPDIR", keep.c_str(), 1);
}

TEST(ProgramFolder, IsTheFolderOfThisTestBinary) {
    std::string folder = platform::program_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(platform::is_folder(folder));
}

TEST(FullPath, ResolvesRelativeAndDotParts) {
    EXPECT_EQ(platform::full_path("/a/b/../c/./d.pdf"), "/a/c/d.pdf");
    EXPECT_EQ(platform::full_path("/a/b/"), "/a/b/");
    EXPECT_EQ(platform::full_path("/a/b/."), "/a/b");
    std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(platform::full_path("x.pdf"), cwd + "/x.pdf");
    EXPECT_EQ(platform::folder_of("/a/b/c.pdf"), "/a/b/");
    EXPECT_EQ(platform::folder_of("c.pdf"), "");
}

TEST(Files, ExistenceAndFolders) {
    ScratchFolder dir;
    std::string file = dir.write("a.pdf", "x");
    EXPECT_TRUE(platform::file_exists(file));
    EXPECT_FALSE(platform::file_exists(dir / "missing.pdf"));
    EXPECT_FALSE(platform::file_exists(dir.path()));
    EXPECT_TRUE(platform::is_folder(dir.path()));
    EXPECT_FALSE(platform::is_folder(file));
    EXPECT_TRUE(platform::same_file(file, dir.path() + "./a.pdf"));
    EXPECT_FALSE(platform::same_file(file, dir / "missing.pdf"));
}

TEST(Files, ListFilesIsSortedAndSkipsFolders) {
    ScratchFolder dir;
    dir.write("b.pdf", "");
    dir.write("A.PDF", "");
    dir.write("c.txt", "");
    dir.write("sub/d.pdf", "");
    std::vector<std::string> names;
    std::string why;
    ASSERT_TRUE(platform::list_files(dir.path(), names, why));
    EXPECT_EQ(names, (std::vector<std::string>{"A.PDF", "b.pdf", "c.txt"}));
    EXPECT_FALSE(platform::list_files(dir / "missing", names, why));
    EXPECT_FALSE(why.empty());
}

TEST(Files, CreateFoldersMakesEveryFolderButTheLastPart) {
    ScratchFolder dir;
    platform::create_folders(dir / "x/y/z.pdf");
    EXPECT_TRUE(platform::is_folder(dir / "x/y"));
    EXPECT_FALSE(platform::is_folder(dir / "x/y/z.pdf"));
    platform::create_folders(dir / "x/y/");
    EXPECT_TRUE(platform::is_folder(dir / "x/y"));
}

TEST(Files, CopyReplacesTargetAndRefusesItself) {
    ScratchFolder dir;
    std::string from = dir.write("from.pdf", std::string(200000, 'p'));
    std::string to = dir.write("to.pdf", "old old old old old");
    std::string why;
    ASSERT_TRUE(platform::copy_file(from, to, why)) << why;
    EXPECT_EQ(read_whole_file(to), std::string(200000, 'p'));

    EXPECT_FALSE(platform::copy_file(from, from, why));
    EXPECT_EQ(read_whole_file(from), std::string(200000, 'p'));
}

TEST(Files, FailedCopyCreatesNothingAndKeepsTheTarget) {
    ScratchFolder dir;
    std::string to = dir.write("to.pdf", "old");
    std::string why;
    // A folder and a named pipe open for reading but are no files to copy.
    EXPECT_FALSE(platform::copy_file(dir.path(), to, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(read_whole_file(to), "old");
    ASSERT_EQ(mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    EXPECT_FALSE(platform::file_exists(dir / "pipe.pdf"));
    EXPECT_FALSE(platform::copy_file(dir / "pipe.pdf", to, why));
    EXPECT_FALSE(platform::copy_file(dir / "missing.pdf", dir / "new.pdf", why));
    EXPECT_FALSE(platform::file_exists(dir / "new.pdf"));
}

TEST(Files, RenameAndRemove) {
    ScratchFolder dir;
    std::string a = dir.write("a", "1");
    std::string why;
    ASSERT_TRUE(platform::rename_file(a, dir / "b", why));
    EXPECT_EQ(read_whole_file(dir / "b"), "1");
    ASSERT_TRUE(platform::remove_file(dir / "b", why));
    EXPECT_FALSE(platform::remove_file(dir / "b", why));
}

TEST(TempFile, NamesAreUniqueExclusiveAndRemoved) {
    ScratchFolder dir;
    std::set<std::string> names;
    std::vector<platform::TempFile> files(20);
    std::string why;
    for (platform::TempFile& file : files) {
        ASSERT_TRUE(file.create(dir.path(), "pre-", ".jpg", why)) << why;
        EXPECT_EQ(file.path().rfind(dir / "pre-", 0), 0u);
        EXPECT_EQ(file.path().substr(file.path().size() - 4), ".jpg");
        struct stat st;
        ASSERT_EQ(stat(file.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << "temporary files are private";
        names.insert(file.path());
    }
    EXPECT_EQ(names.size(), files.size());
    ASSERT_TRUE(files[0].write("content", why));
    EXPECT_EQ(read_whole_file(files[0].path()), "content");
    files.clear();
    for (const std::string& name : names) EXPECT_FALSE(platform::file_exists(name));
}

TEST(TempFile, KeepLeavesTheFileAndMoveTransfersOwnership) {
    ScratchFolder dir;
    std::string why;
    std::string kept;
    {
        platform::TempFile file;
        ASSERT_TRUE(file.create(dir.path(), "k", "", why));
        kept = file.path();
        file.keep();
    }
    EXPECT_TRUE(platform::file_exists(kept));

    std::string moved;
    {
        platform::TempFile outer;
        {
            platform::TempFile inner;
            ASSERT_TRUE(inner.create(dir.path(), "m", "", why));
            moved = inner.path();
            outer = std::move(inner);
        }
        EXPECT_TRUE(platform::file_exists(moved));
    }
    EXPECT_FALSE(platform::file_exists(moved));
}

TEST(TempFile, FailsInAMissingFolder) {
    ScratchFolder dir;
    platform::TempFile file;
    std::string why;
    EXPECT_FALSE(file.create(dir / "missing/", "x", "", why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(file.valid());
}

}  // namespace
