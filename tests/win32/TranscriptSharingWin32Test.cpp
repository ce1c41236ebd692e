// The transcript shared by several writers at once, as several windows and cvfw runs share it:
// each keeps every record whole, and one of them may rotate the file the others hold open.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engines/SampleFile.h"
#include "platform/Clock.h"
#include "update/Transcript.h"

namespace {

using nlohmann::json;

// Records per program, over the file and its rotated copies; a line that is not whole JSON fails.
std::map<std::string, int> RecordsPerProgram(const std::vector<std::string>& files) {
    std::map<std::string, int> counts;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            const json record = json::parse(line, nullptr, false);
            EXPECT_FALSE(record.is_discarded())
                << "a broken record (" << line.size() << " bytes): " << line.substr(0, 80);
            if (!record.is_discarded()) ++counts[record["program"].get<std::string>()];
        }
    }
    return counts;
}

TEST(Win32TranscriptSharing, WritersAtOnceKeepEveryRecordWhole) {
    cvtest::SampleFolder folder;
    const std::string path = folder.Path("updates.jsonl");
    platform::VirtualClock clock;
    const int writers = 3, records = 200;
    std::vector<std::unique_ptr<CTranscript>> transcripts;
    for (int i = 0; i < writers; ++i) {
        transcripts.push_back(std::make_unique<CTranscript>(clock, "writer " + std::to_string(i)));
        std::string error;
        ASSERT_TRUE(transcripts.back()->Open(path, &error)) << "writer " << i << ": " << error;
    }
    // Longer than the C runtime's own buffer, so that a record written in pieces would show.
    const std::string text(3000, 'x');
    std::vector<std::thread> threads;
    for (auto& transcript : transcripts)
        threads.emplace_back([&transcript, &text] {
            for (int n = 0; n < records; ++n) transcript->Event("status", {{"text", text}}, {{"n", n}});
        });
    for (std::thread& thread : threads) thread.join();
    transcripts.clear();

    const std::map<std::string, int> counts = RecordsPerProgram({path});
    for (int i = 0; i < writers; ++i) EXPECT_EQ(counts.at("writer " + std::to_string(i)), records);
}

TEST(Win32TranscriptSharing, OneWriterRotatesWhileAnotherHoldsTheFile) {
    cvtest::SampleFolder folder;
    const std::string path = folder.Path("updates.jsonl");
    platform::VirtualClock clock;
    CTranscript holder(clock, "holder"), rotator(clock, "rotator");
    std::string error;
    ASSERT_TRUE(holder.Open(path, &error)) << error;
    ASSERT_TRUE(rotator.Open(path, &error)) << error;
    rotator.SetRotation(1000, 9);
    for (int n = 0; n < 8; ++n) {
        holder.Event("status", {{"text", std::string(300, 'h')}});
        rotator.Event("status", {{"text", std::string(300, 'r')}});
    }
    EXPECT_TRUE(std::filesystem::exists(folder.Path("updates.1.jsonl"))) << "no rotation happened";

    std::vector<std::string> files{path};
    for (int n = 1; n <= 9; ++n) files.push_back(folder.Path("updates." + std::to_string(n) + ".jsonl"));
    const std::map<std::string, int> counts = RecordsPerProgram(files);
    EXPECT_EQ(counts.at("holder"), 8);
    EXPECT_EQ(counts.at("rotator"), 8);
}

}  // namespace
