// The list-control kit on a list-view common control: a report-style view of the dialog's
// SysListView32 control drawn from the kit's shared model (two-line header captions with the
// header check box, per-cell colours, check boxes, progress bars, grey disabled rows, full-row
// selection, the empty-list text). Clicks go into the model; the behaviour lives there. Used on
// the window's thread only. Names no Windows type, like the rest of this folder's headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dialog/ListCtrlModel.h"

namespace platform {

class Win32ListView {
public:
    static constexpr const char* kEmptyText = "There are no items to show in this view.";
    // Bitmap resource of the header images (blank, unticked, ticked), looked up in the program.
    static constexpr int kHeaderBitmapResource = 137;

    // list: the HWND of a list-view control of the dialog; lock guards the model against the
    // dialog's own model access. Subclasses the control and its header until destroyed.
    Win32ListView(void* list, ListCtrlModel& model, std::recursive_mutex& lock);
    ~Win32ListView();
    Win32ListView(const Win32ListView&) = delete;
    Win32ListView& operator=(const Win32ListView&) = delete;

    // The model changed: columns, rows, header images, scroll requests; repaints.
    void Refresh();
    // A WM_NOTIFY this control sent to the dialog (nmhdr: its NMHDR*). True when handled; then
    // *result is the message's result (the dialog procedure's DWLP_MSGRESULT).
    bool OnNotify(const void* nmhdr, intptr_t* result);
    void* Handle() const;

    // Called after a click changed the model.
    std::function<void()> onUserChange;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
