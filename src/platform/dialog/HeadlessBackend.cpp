/*
 * Plays the user's part without a window: message boxes and file requests are answered from queues
 * and recorded. uiMutex_ serialises the functions run by Invoke, while recordMutex_ guards the
 * queues, counts and records. Answers must be queued before the dialog code asks, since nothing
 * here waits for one.
 */
#include "platform/dialog/HeadlessBackend.h"

namespace platform {

void HeadlessBackend::Create(CDialog&) {}

void HeadlessBackend::Invoke(const std::function<void()>& fn) {
    // The mutex is recursive, so fn may call Invoke again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(uiMutex_);
    fn();
}

void HeadlessBackend::ControlChanged(int id) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    ++changes_[id];
}

int HeadlessBackend::ChangeCount(int id) const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    auto it = changes_.find(id);
    return it == changes_.end() ? 0 : it->second;
}

void HeadlessBackend::QueueAnswer(int answer) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    answers_.push_back(answer);
}

void HeadlessBackend::QueueFileOpen(std::optional<std::string> path) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    files_.push_back(std::move(path));
}

int HeadlessBackend::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    ShownBox box{text, caption, type, 0};
    // The callbacks are copied under recordMutex_ but called after its release, so they can use
    // Boxes or QueueAnswer without deadlock.
    std::function<int(const ShownBox&)> ask;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        if (!answers_.empty()) {
            box.answer = answers_.front();
            answers_.pop_front();
        } else {
            ask = answerer;
        }
    }
    if (box.answer == 0 && ask) box.answer = ask(box);
    // Zero stands for no answer: a queued 0 gets this default without asking the answerer, which
    // is consulted only when the queue was empty.
    if (box.answer == 0) box.answer = box.Buttons() == MB_YESNO ? IDYES : IDOK;
    std::function<void(const ShownBox&)> notify;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        boxes_.push_back(box);
        notify = onBox;
    }
    if (notify) notify(box);
    return box.answer;
}

bool HeadlessBackend::FileOpen(const FileOpenRequest& request, std::string* path) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    // Recorded first, so a cancelled request is listed too; an empty queue counts as a cancel.
    fileRequests_.push_back(request);
    if (files_.empty()) return false;
    std::optional<std::string> answer = files_.front();
    files_.pop_front();
    if (!answer) return false;
    *path = *answer;
    return true;
}

int HeadlessBackend::RunModal(CDialog& dialog) {
    // No message loop: initialise and hand control back; tests drive the handlers themselves.
    dialog.InitDialog();
    // Still 0 unless EndDialog has been called by now.
    return dialog.Result();
}

void HeadlessBackend::EndModal(int) {}

std::vector<ShownBox> HeadlessBackend::Boxes() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return boxes_;
}

void HeadlessBackend::ClearBoxes() {
    std::lock_guard<std::mutex> lock(recordMutex_);
    boxes_.clear();
}

std::vector<FileOpenRequest> HeadlessBackend::FileRequests() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return fileRequests_;
}

}  // namespace platform
