/*
 * Checks the backend that stands in for a user and a screen. A CDialog built on it sends its
 * message boxes, file requests and control changes there; the backend answers from what the test
 * scripted and records what it was asked. Answers have to be queued before the call that uses
 * them.
 */
#include <gtest/gtest.h>

#include "platform/dialog/HeadlessBackend.h"

using namespace platform;

namespace {

// The tests rely on the single control having id 1 and being a button, and on the title, which
// serves as the caption of boxes without one.
DialogTemplate OneButton() {
    DialogTemplate t;
    t.title = "CV Firmware Updater";
    t.controls.push_back(
        ControlTemplate{1, ControlKind::DefaultButton, "Quit", 0, 0, 10, 10, kStyleVisible, 0});
    return t;
}

}  // namespace

// A queued answer is used once and comes first: q4 takes IDOK from the queue although an answerer
// is set. The answerer is asked next, and its 0 means no answer, so q6 falls to the default. The
// defaults are IDYES for yes/no and IDOK for OK/cancel.
TEST(HeadlessBackend, AnswersFromTheQueueThenTheAnswererThenTheDefault) {
    HeadlessBackend backend;
    CDialog dialog(OneButton(), backend);
    backend.QueueAnswer(IDNO);
    EXPECT_EQ(dialog.MessageBox("q1", "", MB_YESNO), IDNO);
    EXPECT_EQ(dialog.MessageBox("q2", "", MB_YESNO), IDYES);
    EXPECT_EQ(dialog.MessageBox("q3", "", MB_OKCANCEL), IDOK);
    backend.answerer = [](const ShownBox& box) { return box.text == "q5" ? IDCANCEL : 0; };
    backend.QueueAnswer(IDOK);
    EXPECT_EQ(dialog.MessageBox("q4", "", MB_OKCANCEL), IDOK);
    EXPECT_EQ(dialog.MessageBox("q5", "", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(dialog.MessageBox("q6", "", MB_OKCANCEL | MB_ICONEXCLAMATION), IDOK);

    auto boxes = backend.Boxes();
    ASSERT_EQ(boxes.size(), 6u);
    EXPECT_EQ(boxes[0].answer, IDNO);
    EXPECT_EQ(boxes[4].answer, IDCANCEL);
    // The style passed for q6 joins buttons and icon in one value; the record takes the two apart
    // again.
    EXPECT_EQ(boxes[5].Icon(), unsigned(MB_ICONEXCLAMATION));
    EXPECT_EQ(boxes[5].Buttons(), unsigned(MB_OKCANCEL));
    // Boxes without a caption of their own carry the window's title.
    EXPECT_EQ(boxes[0].caption, "CV Firmware Updater");
    backend.ClearBoxes();
    EXPECT_TRUE(backend.Boxes().empty());
}

TEST(HeadlessBackend, FileOpenTakesScriptedAnswersAndRecordsRequests) {
    HeadlessBackend backend;
    CDialog dialog(OneButton(), backend);
    backend.QueueFileOpen(std::string("/tmp/a.rbt"));
    backend.QueueFileOpen(std::nullopt);
    FileOpenRequest request;
    request.defaultExtension = "rbt";
    std::string path = "unchanged";
    EXPECT_TRUE(dialog.FileOpen(request, &path));
    EXPECT_EQ(path, "/tmp/a.rbt");
    path = "unchanged";
    EXPECT_FALSE(dialog.FileOpen(request, &path));
    // The third call finds the queue empty. A cancelled request leaves path alone, and it is
    // recorded like an accepted one, which makes three requests.
    EXPECT_FALSE(dialog.FileOpen(request, &path));  // nothing scripted: the user cancels
    EXPECT_EQ(path, "unchanged");
    EXPECT_EQ(backend.FileRequests().size(), 3u);
    EXPECT_EQ(backend.FileRequests()[0].defaultExtension, "rbt");
}

TEST(CDialog, ControlsByIdAndChangeRecords) {
    HeadlessBackend backend;
    CDialog dialog(OneButton(), backend);
    ASSERT_NE(dialog.GetDlgItem(1), nullptr);
    EXPECT_EQ(dialog.GetDlgItem(1)->text, "Quit");
    EXPECT_EQ(dialog.GetDlgItem(2), nullptr);
    // The id exists, but it belongs to a button, so there is no list to return.
    EXPECT_EQ(dialog.GetList(1), nullptr);
    // One change adds to the backend's count for the id and to the control's own revision.
    dialog.Ui([&] { dialog.Changed(1); });
    EXPECT_EQ(backend.ChangeCount(1), 1);
    EXPECT_EQ(dialog.GetDlgItem(1)->revision, 1u);
    dialog.SetWindowText("Corvalinta Firmware Updater v1.0.0");
    EXPECT_EQ(dialog.GetWindowText(), "Corvalinta Firmware Updater v1.0.0");
    // The title is no control; its changes are counted under an id of its own.
    EXPECT_EQ(backend.ChangeCount(CDialog::kTitleId), 1);
}
