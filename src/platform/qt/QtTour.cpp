/*
 * Drives a real dialog window from a timer, with no user present. Each tick first deals with an
 * open modal dialog, answering a message box or filling in and accepting a file dialog, and only
 * then polls the current step, so steps stand still while a dialog is up. Steps run strictly in
 * the order added; the action of one starts the wait of the next. Files and answers must be set
 * before the dialog they serve opens. Any failure ends the process with status 1, while a normal
 * close leaves the result to ExitCode.
 */
#include "platform/qt/QtTour.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/ListCtrlView.h"

namespace platform {

namespace {
// Qt's file dialog fills its view in the background; give it a moment before the screenshot.
constexpr int kFileDialogSettleTicks = 10;
// Ticks an answered dialog may stay open: 200 ticks of 50 ms, about 10 seconds.
constexpr int kStuckDialogTicks = 200;
}  // namespace

QtTour::QtTour(QtDialogBackend& backend, std::string folder) : backend_(backend), folder_(std::move(folder)) {
    QDir().mkpath(QString::fromStdString(folder_));
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &QtTour::Tick);
}

void QtTour::Add(std::string name, std::function<bool()> ready, std::function<void()> action, int timeoutMs) {
    // The timeout becomes a count of polls: 30000 ms gives 600, and anything under 50 ms is raised
    // from 0 to 1, so such a step fails on its first false poll.
    steps_.push_back(
        Step{std::move(name), std::move(ready), std::move(action), std::max(1, timeoutMs / kTickMs)});
}

void QtTour::ChooseFile(const std::string& path, const std::string& screenshot) {
    file_ = path;
    fileShot_ = screenshot;
}

void QtTour::Start() {
    timer_.start();
}

void QtTour::Fail(const std::string& why) {
    if (failed_) return;
    failed_ = true;
    std::fprintf(stderr, "demo tour: FAILED: %s\n", why.c_str());
    Screenshot("failed");
    if (QWidget* modal = QApplication::activeModalWidget()) Screenshot("failed-dialog", modal);
    // _Exit runs no destructors and need not flush stdio buffers, so they are flushed here.
    std::fflush(nullptr);
    // A worker may be waiting on the window; leave at once rather than hang.
    std::_Exit(1);
}

int QtTour::ExitCode() const {
    if (failed_) return 1;
    // next_ moves on before an action runs, so a last step whose action closes the window still
    // counts as done.
    if (next_ < steps_.size()) {
        std::fprintf(stderr, "demo tour: the window closed before step \"%s\"\n", steps_[next_].name.c_str());
        return 1;
    }
    std::fprintf(stderr, "demo tour: all %zu steps done; screenshots in %s\n", steps_.size(),
                 folder_.c_str());
    return 0;
}

void QtTour::Screenshot(const std::string& name, QWidget* widget) {
    if (!widget) widget = backend_.Window();
    if (!widget) return;
    QString path = QDir(QString::fromStdString(folder_)).filePath(QString::fromStdString(name) + ".png");
    // A picture that cannot be written is only reported; the tour goes on.
    if (!widget->grab().save(path)) std::fprintf(stderr, "demo tour: cannot write %s\n", qPrintable(path));
}

void QtTour::Click(int id) {
    auto* button = qobject_cast<QPushButton*>(backend_.Widget(id));
    if (!button) {
        Fail("no button " + std::to_string(id));
        return;
    }
    if (!button->isEnabled()) {
        Fail("button \"" + button->text().toStdString() + "\" is disabled");
        return;
    }
    // The click runs after this returns, so its effect has to be awaited in the ready condition of
    // a later step.
    QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
}

void QtTour::ClickCell(int list, int row, int column) {
    ListCtrlView* view = backend_.List(list);
    QRect r = view ? view->CellRect(row, column) : QRect();
    if (r.isEmpty()) {
        Fail("no cell " + std::to_string(row) + "," + std::to_string(column));
        return;
    }
    QPointF at = r.center();
    QPointF global = view->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Qt reports the buttons still held after the event, hence none on release. Both events are
    // delivered synchronously, unlike the posted click.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &press);
    QApplication::sendEvent(view->viewport(), &release);
}

void QtTour::Read(const std::function<void(CDialog&)>& fn) {
    CDialog* dialog = backend_.Dialog();
    if (dialog) dialog->Ui([&] { fn(*dialog); });
}

bool QtTour::HandleModal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == backend_.Window()) {
        // Forgetting the answered dialog lets a later one that reuses its address be handled as
        // new.
        answered_ = nullptr;
        modalTicks_ = 0;
        return false;
    }
    if (modal == answered_) {
        // Still closing; one that stays open did not take the answer.
        if (++modalTicks_ > kStuckDialogTicks)
            Fail("a dialog did not close: " + modal->windowTitle().toStdString());
        return true;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        answered_ = modal;
        modalTicks_ = 0;
        QMessageBox::StandardButton press = answer ? answer(box->text(), box->icon()) : QMessageBox::Ok;
        if (QAbstractButton* b = box->button(press))
            QMetaObject::invokeMethod(b, &QAbstractButton::click, Qt::QueuedConnection);
        else
            Fail("no such button on the box \"" + box->text().toStdString() + "\"");
        return true;
    }
    if (auto* fd = qobject_cast<QFileDialog*>(modal)) {
        if (file_.empty()) {
            Fail("a file dialog opened, but the tour has no file to choose");
            return true;
        }
        QString path = QFileInfo(QString::fromStdString(file_)).absoluteFilePath();
        // Set on the first tick only, so the listing has the remaining ticks to load; the tenth
        // tick fills in the name and accepts.
        if (modalTicks_ == 0) fd->setDirectory(QFileInfo(path).absolutePath());
        if (++modalTicks_ < kFileDialogSettleTicks) return true;
        // selectFile leaves the name field alone while it has the focus; type into it instead.
        if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(QFileInfo(path).fileName());
        else
            fd->selectFile(path);
        if (!fileShot_.empty()) Screenshot(fileShot_, fd);
        answered_ = modal;
        modalTicks_ = 0;
        QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
        return true;
    }
    Fail("an unexpected dialog opened: " + modal->windowTitle().toStdString());
    return true;
}

void QtTour::Tick() {
    // Time spent in a dialog does not count towards the step's timeout, since waited_ is not
    // advanced here.
    if (failed_ || HandleModal()) return;
    if (next_ >= steps_.size()) {
        timer_.stop();
        return;
    }
    Step& step = steps_[next_];
    if (step.ready()) {
        std::fprintf(stderr, "demo tour: %s\n", step.name.c_str());
        ++next_;
        waited_ = 0;
        if (step.action) step.action();
        return;
    }
    if (++waited_ >= step.timeoutTicks) Fail("step \"" + step.name + "\" did not come true in time");
}

}  // namespace platform
