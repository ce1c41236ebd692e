// The program's file reader and the simulator's twin of it refuse and read the same files.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>

#include "HostileFiles.h"
#include "SimFile.h"
#include "engines/SampleFile.h"
#include "platform/TextFile.h"

namespace {

// Gives both readers the same path and bound, then compares result, error text and content. The
// messages must match exactly, so rewording a refusal in one reader fails here until the other is
// reworded too.
TEST(FileRule, ProgramAndSimulatorReadAndRefuseTheSameFiles) {
    cvtest::SampleFolder folder;
    struct Case {
        std::string name;
        std::string path;
        // Largest size still read, in bytes: with 16, the sixteen-byte file is read and the
        // seventeen-byte one refused.
        uint64_t bound;
        const char* refusal;  // null: read
    };
    std::vector<Case> cases = {
        {"empty", folder.Write("empty", ""), 16, nullptr},
        {"at the bound", folder.Write("sixteen", "0123456789abcdef"), 16, nullptr},
        {"CR LF kept", folder.Write("crlf", "a\r\nb\r\n"), 16, nullptr},
        {"one byte over", folder.Write("seventeen", "0123456789abcdefg"), 16,
         "is too large (17 bytes; at most 16)"},
        {"missing", folder.Path("missing"), 16, "cannot open "},
    };
    for (const cvtest::HostileFile& f : cvtest::HostileFiles(folder.Path("")))
        cases.push_back({f.name, f.path, 1 << 20, f.refusal});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program, sim, programError, simError;
        const bool programRead = platform::ReadRegularFile(c.path, c.bound, &program, &programError);
        // Reset for each case, since the simulator's reader must report true for the absent path
        // alone and false for every other refusal or success.
        bool missing = false;
        const bool simRead = vazsim::ReadRegularFile(c.path, c.bound, &sim, &simError, &missing);
        EXPECT_EQ(programRead, c.refusal == nullptr) << programError;
        EXPECT_EQ(simRead, programRead);
        // Holds after a successful read too: both strings start empty, so neither reader may leave
        // text that the other does not.
        EXPECT_EQ(simError, programError);
        EXPECT_EQ(missing, c.name == "missing");
        if (c.refusal) {
            EXPECT_NE(programError.find(c.refusal), std::string::npos) << programError;
            EXPECT_NE(programError.find(c.path), std::string::npos) << programError;
        } else {
            // Binary mode keeps the expected bytes untranslated, so "a\r\nb\r\n" is compared as
            // six bytes.
            std::ifstream in(c.path, std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(program, content);
            EXPECT_EQ(sim, content);
        }
    }
}

#ifndef _WIN32
TEST(FileRule, AppendTakesRegularFilesOnly) {
    cvtest::SampleFolder folder;
    const std::string log = folder.Path("new.log");
    std::string error;
    std::FILE* file = platform::OpenRegularFileForAppend(log, &error);
    ASSERT_NE(file, nullptr) << error;
    std::fputs("one\n", file);
    std::fclose(file);
    // The second open finds the file already there. It must neither fail nor truncate, or "one"
    // would be lost from the content checked below.
    file = platform::OpenRegularFileForAppend(log, &error);
    ASSERT_NE(file, nullptr) << error;
    std::fputs("two\n", file);
    std::fclose(file);
    std::ifstream in(log);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "one\ntwo\n");
    // Exactly 0600 is expected: creating with 0666 under a umask of 022 would give 0644 and fail.
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The target is the regular log just accepted, so a refusal can only come from the link
    // itself.
    std::filesystem::create_symlink(log, folder.Path("link.log"));
    struct Case {
        const char* name;
        // Empty stands for the FIFO, whose path is set after this table.
        std::string path;
        const char* refusal;
    } const cases[] = {
        {"FIFO without a reader", "", "is a FIFO, not a regular file"},
        {"symbolic link", folder.Path("link.log"), "is a symbolic link, not a regular file"},
        {"/dev/null", "/dev/null", "is a character device, not a regular file"},
        {"missing folder", folder.Path("none/x.log"), "cannot open "},
    };
    const std::string fifo = folder.Path("fifo");
    // Nothing reads from this FIFO yet, so a plain blocking open for writing would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.empty() ? fifo : c.path;
        EXPECT_EQ(platform::OpenRegularFileForAppend(path, &error), nullptr);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
    // With a reader the open would not block, but a FIFO is still no log.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The last loop case left "cannot open " in error, so the check below passes only if this call
    // writes its own message.
    EXPECT_EQ(platform::OpenRegularFileForAppend(fifo, &error), nullptr);
    EXPECT_NE(error.find("is a FIFO, not a regular file"), std::string::npos) << error;
    ::close(reader);
}
#endif

}  // namespace
