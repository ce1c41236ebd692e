#include "update/Transcript.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/MessageBoxTypes.h"
#include "platform/Text.h"
#include "platform/UserFiles.h"

namespace {

std::string IdentityText(const FirmwareIdentity& id) {
    return platform::Format("MID 0x%04X PID 0x%04X FI %u build %u %s kernel %u.%u", id.DeviceMID,
                            id.DevicePID, id.FirmwareId, id.BuildNumber, id.TechnologyName.c_str(),
                            id.KernelVersion[0], id.KernelVersion[1]);
}

const char* OutcomeWord(DeviceOutcome outcome) {
    switch (outcome) {
        case DeviceOutcome::Green:
            return "green";
        case DeviceOutcome::Red:
            return "red";
        default:
            return "unmarked";
    }
}

}  // namespace

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += platform::Format("\\u%04x", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* BoxIconWord(unsigned type) {
    switch (type & platform::MB_ICON_MASK) {
        case platform::MB_ICONERROR:
            return "error";
        case platform::MB_ICONEXCLAMATION:
            return "warning";
        case platform::MB_ICONQUESTION:
            return "question";
        default:
            // No icon: a plain question when it has a choice.
            return (type & platform::MB_BUTTONS_MASK) != platform::MB_OK ? "question" : "info";
    }
}

const char* BoxAnswerWord(int answer) {
    switch (answer) {
        case platform::IDOK:
            return "OK";
        case platform::IDCANCEL:
            return "Cancel";
        case platform::IDYES:
            return "Yes";
        case platform::IDNO:
            return "No";
        default:
            return "none";
    }
}

CTranscript::CTranscript(platform::IClock& clock, std::string program)
    : clock_(clock), program_(std::move(program)) {}

CTranscript::~CTranscript() {
    if (file_) std::fclose(file_);
}

std::string CTranscript::DefaultPath() {
    const std::string folder = platform::UserStateFolder();
    if (folder.empty()) return std::string();
    return folder + "/corvalinta/updates.jsonl";
}

bool CTranscript::Open(const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = "no place for the transcript (set XDG_STATE_HOME or HOME, or give --log FILE)";
        return false;
    }
    // Only the default place is made; a folder the user names must exist.
    if (path == DefaultPath() && !platform::MakeParentFolders(path)) {
        *error = "cannot make the folder of " + path + ": " + std::strerror(errno);
        return false;
    }
    file_ = platform::OpenPrivateAppend(path);
    if (!file_) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    return true;
}

void CTranscript::Event(const std::string& kind,
                        const std::vector<std::pair<std::string, std::string>>& texts,
                        const std::vector<std::pair<std::string, long long>>& numbers) {
    std::string line = "{\"time\":" + JsonQuote(platform::UtcText(clock_.WallTimeMs())) +
                       ",\"program\":" + JsonQuote(program_) +
                       ",\"pid\":" + std::to_string(platform::CurrentProcessId()) +
                       ",\"event\":" + JsonQuote(kind);
    for (const auto& [name, value] : texts) line += "," + JsonQuote(name) + ":" + JsonQuote(value);
    for (const auto& [name, value] : numbers) line += "," + JsonQuote(name) + ":" + std::to_string(value);
    line += "}\n";
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    // One write per line, flushed at once, so a crash keeps every event before it.
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
}

void CTranscript::OnStartupProblem(const std::string& problem) {
    Event("startup failed", {{"problem", problem}});
}

void CTranscript::OnFileLoaded(const FirmwareImage& image, bool loaded) {
    std::vector<std::pair<std::string, std::string>> texts{{"file", image.FilePath},
                                                           {"name", image.FileName}};
    if (loaded) {
        texts.emplace_back("identity", IdentityText(image.Identity[0]));
        if (!image.IsXlx && image.Identity[0].FileVersion == 5)
            texts.emplace_back("identity2", IdentityText(image.Identity[1]));
    }
    Event(loaded ? "file loaded" : "file not loaded", texts);
}

void CTranscript::OnRunStart(bool verifyOnly) {
    verifyOnly_ = verifyOnly;
    Event("run start", {{"run", verifyOnly ? "verify" : "program"}});
}

void CTranscript::OnStatus(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> texts{{"text", text}};
    if (const DeviceSession* device = RunDeviceOfThisThread())
        texts.insert(texts.begin(), {"device", platform::MacText(device->Address.bytes)});
    Event("status", texts);
}

void CTranscript::OnBox(const std::string& text, unsigned type, int answer) {
    std::vector<std::pair<std::string, std::string>> texts{
        {"text", text}, {"icon", BoxIconWord(type)}, {"answer", BoxAnswerWord(answer)}};
    if (const DeviceSession* device = RunDeviceOfThisThread())
        texts.insert(texts.begin(), {"device", platform::MacText(device->Address.bytes)});
    Event("box", texts);
}

void CTranscript::OnDeviceStart(const DeviceSession& session) {
    Event("device start", {{"device", platform::MacText(session.Address.bytes)}}, {{"row", session.Row}});
}

void CTranscript::OnDeviceEnd(const DeviceSession& session, bool compatible, DeviceOutcome outcome) {
    std::vector<std::pair<std::string, std::string>> texts{
        {"device", platform::MacText(session.Address.bytes)},
        {"product", session.Identity.ProductName},
        {"identity", IdentityText(session.Identity)},
        {"compatible", compatible ? "yes" : "no"},
        {"result", OutcomeWord(outcome)}};
    // Where the device's settings were kept before its first write: what restores them.
    if (!session.NvRamCopyFile.empty()) texts.emplace_back("nvramCopy", session.NvRamCopyFile);
    Event("device result", texts, {{"row", session.Row}});
}

void CTranscript::OnRunEnd() {
    Event("run end", {{"run", verifyOnly_ ? "verify" : "program"}});
}
