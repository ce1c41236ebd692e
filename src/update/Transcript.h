// The transcript of every run: one JSON object per line, appended to
// $XDG_STATE_HOME/corvalinta/updates.jsonl (default ~/.local/state/corvalinta/updates.jsonl) or
// the file the user names. It answers what was flashed where, when, and with what result.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "update/RunObserver.h"

class CTranscript final : public IRunObserver {
public:
    // program: "corvalinta-updater" or "cvfw program", ...; the clock stamps each event.
    CTranscript(platform::IClock& clock, std::string program);
    ~CTranscript() override;

    // The default place; empty when neither XDG_STATE_HOME nor a home folder is known.
    static std::string DefaultPath();
    // Opens for appending (the folders of the default place are made, others must exist); false
    // with the reason in *error.
    bool Open(const std::string& path, std::string* error);
    const std::string& Path() const { return path_; }

    // One event of the given kind with text fields (already UTF-8) and number fields.
    void Event(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& texts,
               const std::vector<std::pair<std::string, long long>>& numbers = {});

    void OnStartupProblem(const std::string& problem) override;
    void OnFileLoaded(const FirmwareImage& image, bool loaded) override;
    void OnRunStart(bool verifyOnly) override;
    void OnStatus(const std::string& text) override;
    void OnBox(const std::string& text, unsigned type, int answer) override;
    void OnDeviceStart(const DeviceSession& session) override;
    void OnDeviceEnd(const DeviceSession& session, bool compatible, DeviceOutcome outcome) override;
    void OnRunEnd() override;

private:
    platform::IClock& clock_;
    std::string program_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
    bool verifyOnly_ = false;
};

// JSON string escaping for the transcript and the command line's report.
std::string JsonQuote(const std::string& text);
// Text for a box's icon: "error", "warning", "question" or "info".
const char* BoxIconWord(unsigned type);
// Text for a box's answer: "OK", "Cancel", "Yes", "No".
const char* BoxAnswerWord(int answer);
