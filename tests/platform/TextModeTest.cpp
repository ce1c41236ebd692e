// Our text-mode reader over the shared table; the Windows build checks the same table against
// the C runtime's own text mode (tests/win32/CrtTextModeTest.cpp).
#include <gtest/gtest.h>

#include "firmware/FirmwareTestSupport.h"
#include "platform/TextFile.h"
#include "platform/TextModeCases.h"

namespace {

TEST(TextModeTable, TextFileReadsEveryCaseAsTheTableSays) {
    fwtest::TempFolder dir;
    int index = 0;
    for (const cvtest::TextModeCase& c : cvtest::TextModeCases()) {
        SCOPED_TRACE(c.name);
        platform::TextFile file;
        ASSERT_TRUE(file.Open(dir.Write("case" + std::to_string(index++), c.content)));
        std::vector<std::string> reads;
        std::string line;
        while (reads.size() <= c.reads.size() && file.ReadLine(&line)) reads.push_back(line);
        EXPECT_EQ(reads, c.reads);
        EXPECT_FALSE(file.ReadLine(&line));  // the end stays the end
    }
}

}  // namespace
