#include "update/Transcript.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Hash.h"
#include "platform/MessageBoxTypes.h"
#include "platform/Text.h"
#include "platform/TextFile.h"
#include "platform/UserFiles.h"

namespace {

#ifdef _WIN32
constexpr char kSeparator = '\\';
constexpr const char* kNoPlace = "no place for the transcript (LOCALAPPDATA is not known; give --log FILE)";
#else
constexpr char kSeparator = '/';
constexpr const char* kNoPlace =
    "no place for the transcript (set XDG_STATE_HOME or HOME, or give --log FILE)";
#endif

std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// If the path cannot be resolved, the text is returned as it was given.
std::string AbsolutePath(const std::string& path) {
    std::error_code failure;
    const std::u8string absolute = std::filesystem::absolute(FsPath(path), failure).u8string();
    return failure ? path : std::string(absolute.begin(), absolute.end());
}

// "updates.jsonl" -> "updates.<n>.jsonl"
std::string RotatedName(const std::string& path, int n) {
    const size_t dot = path.rfind('.');
    const size_t separator = path.find_last_of("/\\");
    // A dot counts only after the last separator: "logs.d/updates" has no extension and becomes
    // "logs.d/updates.1".
    const bool hasExtension = dot != std::string::npos && (separator == std::string::npos || dot > separator);
    const std::string number = "." + std::to_string(n);
    return hasExtension ? path.substr(0, dot) + number + path.substr(dot) : path + number;
}

// MID and PID are written as hex and the other numbers as decimal: PID 39 reads 0x0027.
std::string IdentityText(const FirmwareIdentity& id) {
    return platform::Format("MID 0x%04X PID 0x%04X FI %u build %u %s kernel %u.%u", id.DeviceMID,
                            id.DevicePID, id.FirmwareId, id.BuildNumber, id.TechnologyName.c_str(),
                            id.KernelVersion[0], id.KernelVersion[1]);
}

const char* OutcomeWord(DeviceMark mark) {
    switch (mark) {
        case DeviceMark::Green:
            return "green";
        case DeviceMark::Red:
            return "red";
        default:
            return "unmarked";
    }
}

}  // namespace

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    // Taken as unsigned, so UTF-8 bytes from 0x80 up are not mistaken for control characters and
    // are copied unchanged.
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

// Only the icon bits choose the word, unless there is no icon: then MB_YESNO gives "question" and
// a plain OK box gives "info".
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
        // A value that is none of the four buttons, such as 0.
        default:
            return "none";
    }
}

CTranscript::CTranscript(platform::IClock& clock, std::string program)
    : clock_(clock), program_(std::move(program)) {}

// There is no file if none was opened or if reopening failed during a rotation.
CTranscript::~CTranscript() {
    if (file_) std::fclose(file_);
}

// An empty result means that no folder is known; Open turns it into the kNoPlace message.
std::string CTranscript::DefaultPath() {
    const std::string folder = platform::UserStateFolder();
    if (folder.empty()) return std::string();
    return folder + kSeparator + "corvalinta" + kSeparator + "updates.jsonl";
}

std::string CTranscript::RotatedPath(const std::string& path, int n) {
    return RotatedName(path, n);
}

void CTranscript::SetRotation(unsigned long long maxBytes, int keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxBytes_ = maxBytes;
    // At least one old file is kept, because Rotate moves the current file to number 1 in any
    // case.
    keep_ = keep < 1 ? 1 : keep;
}

// On false, the reason is in *error, which must not be null.
bool CTranscript::Open(const std::string& path, std::string* error) {
    if (path.empty()) {
        *error = kNoPlace;
        return false;
    }
    // Only the default place is made; a folder the user names must exist.
    if (path == DefaultPath() && !platform::MakeParentFolders(path)) {
        *error = "cannot make the folder of " + path + ": " + std::strerror(errno);
        return false;
    }
    file_ = platform::OpenRegularFileForAppend(path, error);
    if (!file_) return false;
    path_ = path;
    std::error_code failure;
    // The file may hold lines of earlier runs, and these count towards the limit.
    size_ = std::filesystem::file_size(FsPath(path), failure);
    // On failure file_size gives the largest possible number, which would cause a rotation at
    // once.
    if (failure) size_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (size_ >= maxBytes_) Rotate();
    return true;
}

// The caller holds mutex_. With keep_ at 3, number 3 is deleted, 2 becomes 3, 1 becomes 2 and the
// current file becomes 1.
void CTranscript::Rotate() {
    // Closed first: Windows renames no file that is open.
    std::fclose(file_);
    file_ = nullptr;
    // Missing numbers are normal until enough rotations have taken place, so these errors are not
    // reported.
    std::error_code ignored;
    std::filesystem::remove(FsPath(RotatedName(path_, keep_)), ignored);
    // Goes from the highest number down, so that each name is free before the next file takes it.
    for (int n = keep_ - 1; n >= 1; --n)
        std::filesystem::rename(FsPath(RotatedName(path_, n)), FsPath(RotatedName(path_, n + 1)), ignored);
    std::filesystem::rename(FsPath(path_), FsPath(RotatedName(path_, 1)), ignored);
    std::string reopenError;
    // If this fails, file_ is null and Append drops the lines that follow.
    file_ = platform::OpenRegularFileForAppend(path_, &reopenError);
    size_ = 0;
}

void CTranscript::Append(const std::string& line) {
    if (!file_) return;
    if (size_ > 0 && size_ + line.size() > maxBytes_) Rotate();
    if (!file_) return;
    // One write per line, at once, so a crash keeps every event before it and other writers'
    // lines never come inside it.
    platform::AppendRecord(file_, line);
    size_ += line.size();
}

// Texts are quoted and numbers written bare, in the order given and after the four common fields.
// Names are not checked for duplicates.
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
    // Taken only once the line is complete, so threads wait just for the write. The time was read
    // earlier, so lines of devices running at once can be slightly out of time order.
    std::lock_guard<std::mutex> lock(mutex_);
    Append(line);
}

void CTranscript::OnStartupProblem(const std::string& problem) {
    Event("startup failed", {{"problem", problem}});
}

void CTranscript::OnFileLoaded(const FirmwareImage& image, bool loaded) {
    std::vector<std::pair<std::string, std::string>> texts{{"file", AbsolutePath(image.FilePath)},
                                                           {"name", image.FileName}};
    std::vector<std::pair<std::string, long long>> numbers;
    platform::FileDigest digest;
    std::string error;
    // A file that could not be loaded is hashed too, so the record shows which content was
    // refused. If hashing fails, its reason takes the place of the digest and the size.
    if (platform::HashFile(image.FilePath, &digest, &error)) {
        texts.emplace_back("sha256", digest.sha256);
        numbers.emplace_back("size", static_cast<long long>(digest.size));
    } else {
        texts.emplace_back("hashProblem", error);
    }
    if (loaded) {
        texts.emplace_back("identity", IdentityText(image.Identity[0]));
        if (!image.IsXlx && image.Identity[0].FileVersion == 5)
            texts.emplace_back("identity2", IdentityText(image.Identity[1]));
    }
    Event(loaded ? "file loaded" : "file not loaded", texts, numbers);
}

void CTranscript::OnRunStart(bool verifyOnly) {
    {
        // Runs of several networks start at once.
        std::lock_guard<std::mutex> lock(mutex_);
        verifyOnly_ = verifyOnly;
        phases_.Clear();
    }
    Event("run start", {{"run", verifyOnly ? "verify" : "program"}});
}

void CTranscript::OnStatus(const RunTarget* device, const std::string& text) {
    std::vector<std::pair<std::string, std::string>> texts{{"text", text}};
    const std::string mac = device ? platform::MacText(device->Address.bytes) : std::string();
    if (device) texts.insert(texts.begin(), {"device", mac});
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!detail_ && !phases_.IsNew(mac, text)) return;
    }
    Event("status", texts);
}

void CTranscript::OnBox(const RunTarget* device, const std::string& text, unsigned type, int answer) {
    std::vector<std::pair<std::string, std::string>> texts{
        {"text", text}, {"icon", BoxIconWord(type)}, {"answer", BoxAnswerWord(answer)}};
    if (device) texts.insert(texts.begin(), {"device", platform::MacText(device->Address.bytes)});
    Event("box", texts);
}

void CTranscript::OnDeviceStart(const DeviceSession& session) {
    Event("device start", {{"device", platform::MacText(session.Address.bytes)}}, {{"row", session.Row}});
}

void CTranscript::OnDeviceEnd(const DeviceSession& session, const DeviceOutcome& outcome) {
    std::vector<std::pair<std::string, std::string>> texts{
        {"device", platform::MacText(session.Address.bytes)},
        {"product", session.Identity.ProductName},
        {"identity", IdentityText(session.Identity)},
        {"compatible", outcome.Compatible ? "yes" : "no"},
        {"result", OutcomeWord(outcome.Mark)}};
    // Where the device's settings were kept before its first write: what restores them.
    if (!session.NvRamCopyFile.empty()) texts.emplace_back("nvramCopy", session.NvRamCopyFile);
    std::vector<std::pair<std::string, long long>> numbers{{"row", session.Row}};
    if (outcome.Code != ReasonCode::None) {
        texts.emplace_back("reasonCode", ReasonCodeWord(outcome.Code));
        texts.emplace_back("reason", outcome.Reason);
        const FailureReason& f = session.Failure;
        if (outcome.Code == f.Code && f.Code == ReasonCode::LibraryCall) {
            texts.emplace_back("call", f.Call);
            numbers.emplace_back("libraryCode", f.LibraryCode);
        }
        if (outcome.Code == f.Code && f.Code == ReasonCode::VerifyMismatch) {
            numbers.emplace_back("image", f.Image);
            if (f.Page >= 0) numbers.emplace_back("page", f.Page);
            if (f.Word >= 0) numbers.emplace_back("word", f.Word);
        }
    }
    std::string warnings;
    for (const std::string& warning : outcome.Warnings) warnings += (warnings.empty() ? "" : "; ") + warning;
    if (!warnings.empty()) texts.emplace_back("warnings", warnings);
    if (!session.BackupFile.empty()) texts.emplace_back("backup", session.BackupFile);
    Event("device result", texts, numbers);
}

void CTranscript::OnRunEnd() {
    bool verifyOnly = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        verifyOnly = verifyOnly_;
    }
    Event("run end", {{"run", verifyOnly ? "verify" : "program"}});
}
