// The dialog layer: a modal dialog built from a template, its controls by id, message boxes and
// the file-open dialog. The controls are plain models (ControlModel); a backend (headless or Qt)
// shows them. Every access to the models goes through CDialog::Ui, which the backend runs on its
// UI thread and which returns once the change has taken effect; calls keep their order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageBoxTypes.h"
#include "platform/dialog/DialogTemplate.h"
#include "platform/dialog/ListCtrlModel.h"

namespace platform {

// Notifications passed to CDialog::OnCommand.
enum CommandNotification : int { kButtonClicked = 0, kSelectionChanged = 1 };

struct ComboItem {
    std::string text;
    uint32_t data = 0;
};

// One control of a dialog as a plain object.
struct ControlModel {
    ControlTemplate spec;
    std::string text;
    bool enabled = true;
    bool visible = true;
    std::vector<ComboItem> items;         // combo boxes
    int selection = -1;                   // combo boxes
    std::unique_ptr<ListCtrlModel> list;  // list views
    uint64_t revision = 0;                // raised on every change of text, enabled, items or selection
};

struct FileOpenRequest {
    std::string filter;  // "Name|pattern|Name|pattern||"
    std::string defaultExtension;
    std::string initialName;
    bool fileMustExist = true;
    bool readOnlyTicked = true;
};

class CDialog;

class IDialogBackend {
public:
    virtual ~IDialogBackend() = default;
    // Builds the window of the dialog (the models already exist).
    virtual void Create(CDialog& dialog) = 0;
    // Runs fn on the UI thread with the models locked; returns after fn has run.
    virtual void Invoke(const std::function<void()>& fn) = 0;
    // The model of control id (or the title, kTitleId) changed; called inside Invoke.
    virtual void ControlChanged(int id) = 0;
    // Modal message box; may be called from any thread and holds it until answered.
    virtual int MessageBox(const std::string& text, const std::string& caption, unsigned type) = 0;
    // False when the user cancelled.
    virtual bool FileOpen(const FileOpenRequest& request, std::string* path) = 0;
    // Runs the dialog until EndDialog; returns its result.
    virtual int RunModal(CDialog& dialog) = 0;
    virtual void EndModal(int result) = 0;
};

class CDialog {
public:
    static constexpr int kTitleId = -100;

    CDialog(const DialogTemplate& dialogTemplate, IDialogBackend& backend);
    virtual ~CDialog();
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the controls and runs the dialog modally (the backend calls InitDialog).
    int DoModal();
    void EndDialog(int result);
    bool Ended() const { return ended_; }
    int Result() const { return result_; }

    int MessageBox(const std::string& text, const std::string& caption = std::string(),
                   unsigned type = MB_OK);
    // Told of every box with its answer (the transcript); set before the dialog runs.
    std::function<void(const std::string& text, unsigned type, int answer)> onMessageBox;
    bool FileOpen(const FileOpenRequest& request, std::string* path) {
        return backend_.FileOpen(request, path);
    }

    // Model access; only inside Ui() once the dialog may be shown.
    ControlModel* GetDlgItem(int id);
    const ControlModel* GetDlgItem(int id) const;
    ListCtrlModel* GetList(int id);
    void Ui(const std::function<void()>& fn) { backend_.Invoke(fn); }
    // Marks a control changed (inside Ui).
    void Changed(int id);

    void SetWindowText(const std::string& title);
    std::string GetWindowText() const { return title_; }
    const DialogTemplate& Template() const { return template_; }
    IDialogBackend& Backend() { return backend_; }
    // Ids of every control with an id, in template order.
    std::vector<int> ControlIds() const;

    // Entry points for the backends.
    bool InitDialog() { return OnInitDialog(); }
    void Command(int id, int notification);
    void Ok() { OnOK(); }
    void Cancel() { OnCancel(); }

protected:
    virtual void DoDataExchange() {}
    // The base creates the window and runs the data exchange; returns true.
    virtual bool OnInitDialog();
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    virtual void OnCommand(int /*id*/, int /*notification*/) {}

private:
    DialogTemplate template_;
    IDialogBackend& backend_;
    std::map<int, std::unique_ptr<ControlModel>> controls_;
    std::vector<std::unique_ptr<ControlModel>> anonymous_;
    std::string title_;
    bool created_ = false;
    bool ended_ = false;
    int result_ = 0;
};

}  // namespace platform
