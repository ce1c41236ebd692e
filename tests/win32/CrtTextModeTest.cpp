// The C runtime's text mode (fopen "rt", fgets into 260 characters) is what our reader stands in
// for: the shared table must be exactly what it gives, so that both builds test the real reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "firmware/FirmwareTestSupport.h"
#include "platform/TextModeCases.h"

namespace {

// fgets gives no length; a fill byte that no case contains finds the terminator after a NUL.
constexpr char kFill = '\x01';

std::vector<std::string> CrtReads(const std::string& path, size_t limit) {
    std::vector<std::string> reads;
    std::FILE* file = std::fopen(path.c_str(), "rt");
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return reads;
    }
    char buffer[260];
    for (;;) {
        std::memset(buffer, kFill, sizeof buffer);
        if (!std::fgets(buffer, sizeof buffer, file)) break;
        size_t length = sizeof buffer;
        while (length > 0 && buffer[length - 1] == kFill) --length;
        if (length == 0 || buffer[length - 1] != '\0') {
            ADD_FAILURE() << "read without its terminator";
            break;
        }
        reads.emplace_back(buffer, length - 1);
        if (reads.size() > limit) break;
    }
    std::fclose(file);
    return reads;
}

TEST(TextModeTable, TheCRuntimeReadsEveryCaseAsTheTableSays) {
    fwtest::TempFolder dir;
    int index = 0;
    for (const cvtest::TextModeCase& c : cvtest::TextModeCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.content.find(kFill), std::string::npos);
        const std::string path = dir.Write("case" + std::to_string(index++), c.content);
        EXPECT_EQ(CrtReads(path, c.reads.size()), c.reads);
    }
}

}  // namespace
