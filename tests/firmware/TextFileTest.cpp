#include <gtest/gtest.h>

#include "FirmwareTestSupport.h"
#include "platform/TextFile.h"

namespace {

std::vector<std::string> ReadAll(const std::string& path) {
    platform::TextFile f;
    EXPECT_TRUE(f.Open(path));
    std::vector<std::string> reads;
    std::string line;
    while (f.ReadLine(&line)) reads.push_back(line);
    return reads;
}

TEST(TextFile, TextModeReads) {
    fwtest::TempFolder dir;
    using V = std::vector<std::string>;
    EXPECT_EQ(ReadAll(dir.Write("a", "ab\r\ncd\r\n")), (V{"ab\n", "cd\n"}));
    EXPECT_EQ(ReadAll(dir.Write("b", "ab\ncd")), (V{"ab\n", "cd"}));
    EXPECT_EQ(ReadAll(dir.Write("c", "a\rb\r\r\n")), (V{"a\rb\r\n"}));
    EXPECT_EQ(ReadAll(dir.Write("d", "")), V{});
    // At most 259 characters per read; the CR of a CR LF does not count.
    const std::string longLine(300, 'x');
    EXPECT_EQ(ReadAll(dir.Write("e", longLine + "\r\n")),
              (V{std::string(259, 'x'), std::string(41, 'x') + "\n"}));
    EXPECT_EQ(ReadAll(dir.Write("f", std::string(258, 'y') + "\r\n")), (V{std::string(258, 'y') + "\n"}));
    // Ctrl-Z is the end of a text file.
    EXPECT_EQ(ReadAll(dir.Write("g",
                                "ab\r\ncd\x1a"
                                "ef\r\n")),
              (V{"ab\n", "cd"}));
    EXPECT_EQ(ReadAll(dir.Write("h", "ab\r\x1a\n")), (V{"ab\r"}));
    EXPECT_EQ(ReadAll(dir.Write("i",
                                "\x1a"
                                "ab\n")),
              V{});
}

// The text-mode rules one character at a time: CR LF reads as LF, at most 259 characters a read,
// Ctrl-Z ends the file.
std::vector<std::string> TextModeReads(const std::string& content) {
    std::vector<std::string> reads;
    std::string line;
    auto end = [&] {
        reads.push_back(line);
        line.clear();
    };
    for (size_t i = 0; i < content.size() && content[i] != '\x1a'; ++i) {
        const bool crlf = content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n';
        line += crlf ? '\n' : content[i];
        i += crlf;
        if (line.back() == '\n' || line.size() == 259) end();
    }
    if (!line.empty()) end();
    return reads;
}

TEST(TextFile, LinesAcrossTheReadBufferFollowTheRules) {
    // Several buffers' worth of lines of every length up to past a read, with LF, CR LF and lone
    // CR, so that line ends fall on and around every buffer boundary.
    std::mt19937 random(7);
    std::string content;
    while (content.size() < 300'000) {
        content += std::string(random() % 300, static_cast<char>('a' + random() % 26));
        const char* ends[] = {"\r\n", "\n", "\r", "\r\r\n"};
        content += ends[random() % 4];
    }
    fwtest::TempFolder dir;
    EXPECT_EQ(ReadAll(dir.Write("a", content)), TextModeReads(content));
    content.insert(200'000, "\x1a");
    EXPECT_EQ(ReadAll(dir.Write("b", content)), TextModeReads(content));
}

TEST(TextFile, SeekReadsOnAfterCtrlZ) {
    fwtest::TempFolder dir;
    platform::TextFile f;
    ASSERT_TRUE(f.Open(dir.Write("a",
                                 "ab\x1a"
                                 "cd\n")));
    std::string line;
    ASSERT_TRUE(f.ReadLine(&line));
    EXPECT_EQ(line, "ab");
    EXPECT_FALSE(f.ReadLine(&line));
    ASSERT_TRUE(f.Seek(3));
    ASSERT_TRUE(f.ReadLine(&line));
    EXPECT_EQ(line, "cd\n");
    // Raw reads keep it.
    ASSERT_TRUE(f.Open(dir.Write("b",
                                 "ab\x1a"
                                 "cd\n"),
                       false));
    std::string all(6, '\0');
    EXPECT_EQ(f.Read(all.data(), all.size()), 6u);
    EXPECT_EQ(all,
              "ab\x1a"
              "cd\n");
}

TEST(TextFile, PositionsAreByteOffsets) {
    fwtest::TempFolder dir;
    // Longer than the internal buffer so that seeks leave it.
    std::string content = "head\r\n" + std::string(70000, '0') + "\r\nnext\r\n";
    platform::TextFile f;
    ASSERT_TRUE(f.Open(dir.Write("a", content)));
    std::string line;
    ASSERT_TRUE(f.ReadLine(&line));
    EXPECT_EQ(f.Tell(), 6u);
    ASSERT_TRUE(f.Seek(f.Tell() + 70002));
    ASSERT_TRUE(f.ReadLine(&line));
    EXPECT_EQ(line, "next\n");
    ASSERT_TRUE(f.Seek(2));
    ASSERT_TRUE(f.ReadLine(&line));
    EXPECT_EQ(line, "ad\n");
    ASSERT_TRUE(f.Seek(content.size() + 10));
    EXPECT_FALSE(f.ReadLine(&line));
    uint64_t size = 0;
    ASSERT_TRUE(f.Size(&size));
    EXPECT_EQ(size, content.size());
}

TEST(TextFile, RawModeKeepsEveryByte) {
    fwtest::TempFolder dir;
    const std::string content = std::string("ab\r\ncd\0\r", 8) + std::string(100000, 'z');
    platform::TextFile f;
    ASSERT_TRUE(f.Open(dir.Write("a", content), false));
    std::string head(3, '\0');
    ASSERT_EQ(f.Read(head.data(), 3), 3u);
    EXPECT_EQ(head, "ab\r");
    std::string rest(content.size(), '\0');
    EXPECT_EQ(f.Read(rest.data(), rest.size()), content.size() - 3);
    rest.resize(content.size() - 3);
    EXPECT_EQ(rest, content.substr(3));
    EXPECT_FALSE(platform::TextFile().Open(dir.Missing()));
}

}  // namespace
