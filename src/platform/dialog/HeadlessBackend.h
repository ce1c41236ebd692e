// The headless dialog backend: controls are the plain models, message boxes and the file-open
// dialog take their answers from a script, and every box shown is recorded.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog/Dialog.h"

namespace platform {

struct ShownBox {
    std::string text;
    std::string caption;
    unsigned type = 0;
    int answer = 0;
    unsigned Icon() const { return type & MB_ICON_MASK; }
    unsigned Buttons() const { return type & MB_BUTTONS_MASK; }
};

class HeadlessBackend : public IDialogBackend {
public:
    void Create(CDialog& dialog) override;
    void Invoke(const std::function<void()>& fn) override;
    void ControlChanged(int id) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
    bool FileOpen(const FileOpenRequest& request, std::string* path) override;
    int RunModal(CDialog& dialog) override;
    void EndModal(int result) override;

    // Answers: first the queue, then the answerer, then the default (OK, or Yes for Yes/No).
    void QueueAnswer(int answer);
    std::function<int(const ShownBox&)> answerer;
    // Called for every box shown (after its answer is chosen).
    std::function<void(const ShownBox&)> onBox;
    // nullopt: the user cancels the file-open dialog.
    void QueueFileOpen(std::optional<std::string> path);

    std::vector<ShownBox> Boxes() const;
    void ClearBoxes();
    std::vector<FileOpenRequest> FileRequests() const;
    int ChangeCount(int id) const;

private:
    mutable std::recursive_mutex uiMutex_;
    mutable std::mutex recordMutex_;
    std::deque<int> answers_;
    std::deque<std::optional<std::string>> files_;
    std::vector<ShownBox> boxes_;
    std::vector<FileOpenRequest> fileRequests_;
    std::map<int, int> changes_;
};

}  // namespace platform
