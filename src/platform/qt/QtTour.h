// A scripted walk through the real window, for the demo without a display: steps that wait for a
// condition and then act, answers for the message boxes and the file-open dialog, and PNG
// screenshots. A step that does not come true in time fails the tour.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/qt/QtDialogBackend.h"

namespace platform {

class QtTour : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 50;

    QtTour(QtDialogBackend& backend, std::string folder);

    // ready is polled every tick until it holds (at most timeoutMs), then action runs once.
    void Add(std::string name, std::function<bool()> ready, std::function<void()> action,
             int timeoutMs = 30000);
    // The button to press on a message box; Fail() inside it marks the tour failed.
    std::function<QMessageBox::StandardButton(const QString& text, QMessageBox::Icon icon)> answer;
    // The file chosen when the file-open dialog shows, with the name of its screenshot.
    void ChooseFile(const std::string& path, const std::string& screenshot = std::string());

    void Start();
    void Fail(const std::string& why);
    bool Failed() const { return failed_; }
    // 0 when every step ran; called after the window has closed.
    int ExitCode() const;

    // PNG of the main window, or of a given widget, under the folder.
    void Screenshot(const std::string& name, QWidget* widget = nullptr);
    // Posts a click on a push button, so that modal dialogs it opens do not stop the tour.
    void Click(int id);
    // A real mouse press in a cell of a list.
    void ClickCell(int list, int row, int column);
    // Runs fn on the models (inside the dialog's Ui).
    void Read(const std::function<void(CDialog&)>& fn);

private:
    struct Step {
        std::string name;
        std::function<bool()> ready;
        std::function<void()> action;
        int timeoutTicks;
    };
    void Tick();
    bool HandleModal();

    QtDialogBackend& backend_;
    std::string folder_;
    std::vector<Step> steps_;
    size_t next_ = 0;
    int waited_ = 0;
    QTimer timer_;
    bool failed_ = false;
    QWidget* answered_ = nullptr;
    int modalTicks_ = 0;
    std::string file_;
    std::string fileShot_;
};

}  // namespace platform
