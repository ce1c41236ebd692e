// The transcript of every run: one JSON object per line, appended to
// $XDG_STATE_HOME/corvalinta/updates.jsonl (default ~/.local/state/corvalinta/updates.jsonl;
// Windows: %LOCALAPPDATA%\corvalinta\updates.jsonl) or the file the user names. It answers what
// was flashed where (the file's absolute path, size and SHA-256), when, and with what result.
// Status texts are kept one per phase of a device (the first of each run of texts that differ
// only in their numbers) unless every one is asked for. Past a size bound the file is rotated:
// updates.jsonl becomes updates.1.jsonl, the older ones move up, the oldest kept is dropped.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "update/RunObserver.h"
#include "update/StatusPhases.h"

class CTranscript final : public IRunObserver {
public:
    // program: "corvalinta-updater" or "cvfw program", ...; the clock stamps each event.
    CTranscript(platform::IClock& clock, std::string program);
    ~CTranscript() override;

    // The default place; empty when neither XDG_STATE_HOME nor a home folder is known.
    static std::string DefaultPath();
    // Where rotation n (1: the newest) of the transcript at path is kept.
    static std::string RotatedPath(const std::string& path, int n);
    // Opens for appending (the folders of the default place are made, others must exist); false
    // with the reason in *error.
    bool Open(const std::string& path, std::string* error);
    const std::string& Path() const { return path_; }
    // Every status text, not one per phase.
    void SetDetail(bool detail) { detail_ = detail; }
    // The bound and how many rotated files are kept (8 MiB and 3 unless told).
    void SetRotation(unsigned long long maxBytes, int keep);

    // One event of the given kind with text fields (already UTF-8) and number fields.
    void Event(const std::string& kind, const std::vector<std::pair<std::string, std::string>>& texts,
               const std::vector<std::pair<std::string, long long>>& numbers = {});

    void OnStartupProblem(const std::string& problem) override;
    void OnFileLoaded(const FirmwareImage& image, bool loaded) override;
    void OnRunStart(bool verifyOnly) override;
    void OnStatus(const RunTarget* device, const std::string& text) override;
    void OnBox(const RunTarget* device, const std::string& text, unsigned type, int answer) override;
    void OnDeviceStart(const DeviceSession& session) override;
    void OnDeviceEnd(const DeviceSession& session, const DeviceOutcome& outcome) override;
    void OnRunEnd() override;

private:
    // With mutex_ held.
    void Append(const std::string& line);
    void Rotate();

    platform::IClock& clock_;
    std::string program_;
    std::string path_;
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
    bool verifyOnly_ = false;
    bool detail_ = false;
    unsigned long long maxBytes_ = 8ull * 1024 * 1024;
    int keep_ = 3;
    unsigned long long size_ = 0;  // of the open file
    StatusPhases phases_;
};

// JSON string escaping for the transcript and the command line's report.
std::string JsonQuote(const std::string& text);
// Text for a box's icon: "error", "warning", "question" or "info".
const char* BoxIconWord(unsigned type);
// Text for a box's answer: "OK", "Cancel", "Yes", "No".
const char* BoxAnswerWord(int answer);
