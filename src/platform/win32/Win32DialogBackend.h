// The Win32 backend of the dialog layer: the dialog manager runs the template from the program's
// resources, the controls are the dialog's own children bound by id, and calls from worker
// threads are carried out on the window's thread (blocking, in order) by a sent message. Names
// no Windows type: handles are void*.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialog/Dialog.h"

namespace platform {

class Win32ListView;

class Win32DialogBackend : public IDialogBackend {
public:
    // What the last file-open dialog was given, as the system got it.
    struct FileOpenCall {
        std::wstring filter;  // NUL-separated, ending in two NULs
        unsigned long flags = 0;
        void* owner = nullptr;
        bool defaultExtension = false;  // one was passed
        std::wstring initialName;
    };

    // module: the HMODULE holding the dialog template and its pictures; null for the program.
    explicit Win32DialogBackend(void* module = nullptr);
    ~Win32DialogBackend() override;
    Win32DialogBackend(const Win32DialogBackend&) = delete;
    Win32DialogBackend& operator=(const Win32DialogBackend&) = delete;

    void Create(CDialog& dialog) override;
    void Invoke(const std::function<void()>& fn) override;
    void ControlChanged(int id) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
    bool FileOpen(const FileOpenRequest& request, std::string* path) override;
    int RunModal(CDialog& dialog) override;
    void EndModal(int result) override;

    // The dialog's HWND while it exists, else null.
    void* Window() const { return window_.load(); }
    // A bound control's HWND, null when none.
    void* Control(int id) const;
    Win32ListView* List(int id) const;
    FileOpenCall LastFileOpen() const;
    // Why RunModal could not show the window (empty when it could).
    const std::string& Failure() const { return failure_; }

    // "Name|pattern|...||" as the file-open dialog takes it.
    static std::wstring FileOpenFilter(const std::string& filter);

    // The dialog procedure's work; public for the procedure only.
    intptr_t Handle(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

private:
    struct Call;
    bool OnWindowThread() const;
    // Runs fn on the window's thread (directly when there is no window); locked: with the models.
    void RunOnWindow(const std::function<void()>& fn, bool locked);
    void Bind(void* window);
    void Sync(int id);
    void Command(int id, int notification, void* from);
    void Paint();
    int ShowBox(const std::string& text, const std::string& caption, unsigned type);
    bool ShowFileOpen(const FileOpenRequest& request, std::string* path);

    void* module_ = nullptr;
    CDialog* dialog_ = nullptr;
    std::atomic<void*> window_{nullptr};
    std::atomic<unsigned long> windowThread_{0};
    std::map<int, void*> controls_;
    std::map<int, std::unique_ptr<Win32ListView>> lists_;
    // What each control shows, so a sync touches only what changed.
    std::map<int, std::string> shownText_;
    std::map<int, std::vector<ComboItem>> shownItems_;
    std::recursive_mutex models_;
    mutable std::mutex record_;
    FileOpenCall lastFileOpen_;
    void* icon_ = nullptr;
    void* smallIcon_ = nullptr;
    bool bound_ = false;
    bool endPending_ = false;
    int endResult_ = 0;
    std::string failure_;
};

}  // namespace platform
