// The Qt 6 Widgets backend of the dialog layer: builds the template's widgets, carries calls from
// worker threads onto the GUI thread (blocking, in order), shows message boxes and the file-open
// dialog, and runs the window modally.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>
#include <map>
#include <mutex>

#include "platform/dialog/Dialog.h"

class QWidget;

namespace platform {

class ListCtrlView;
class QtDialogBackend;

// Dialog units to pixels with the font's base units, rounded as the system does.
QRect DialogUnitsToPixels(int x, int y, int width, int height, int baseX, int baseY);
// "Name (*.a;*.b)|*.a;*.b|...||" to Qt's name filters ("Name (*.a *.b)").
QStringList ToQtNameFilters(const std::string& filter);

// The window itself: Escape and the window manager's close go to CDialog::Cancel.
class DialogWindow : public QDialog {
    Q_OBJECT
public:
    explicit DialogWindow(QtDialogBackend& backend);
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QtDialogBackend& backend_;
};

class QtDialogBackend : public QObject, public IDialogBackend {
    Q_OBJECT
public:
    struct BaseUnits {
        int x = 0;
        int y = 0;
    };

    // Construct on the GUI thread, after the QApplication.
    QtDialogBackend();
    ~QtDialogBackend() override;

    void Create(CDialog& dialog) override;
    void Invoke(const std::function<void()>& fn) override;
    void ControlChanged(int id) override;
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override;
    bool FileOpen(const FileOpenRequest& request, std::string* path) override;
    int RunModal(CDialog& dialog) override;
    void EndModal(int result) override;

    // The dialog font: the template's face when installed, else a common sans face.
    static QFont DialogFont(const DialogTemplate& dialogTemplate);
    // Average character width and height of a font, as the system computes dialog base units.
    static BaseUnits FontBaseUnits(const QFont& font);
    BaseUnits Base() const { return base_; }

    QDialog* Window() const { return window_; }
    CDialog* Dialog() const { return dialog_; }
    // The widget of a control id; null when none.
    QWidget* Widget(int id) const;
    ListCtrlView* List(int id) const;
    // Qt's own file dialog instead of the desktop's, so a scripted tour can drive it.
    void SetNativeFileDialog(bool native) { nativeFileDialog_ = native; }

private:
    friend class DialogWindow;
    void RunOnGui(const std::function<void()>& fn);
    bool OnGuiThread() const { return QThread::currentThread() == thread(); }
    void Sync(int id);
    QWidget* MakeWidget(const ControlTemplate& spec, ControlModel* model);
    QWidget* MakeComboBox(const ControlTemplate& spec, QRect* r);
    QWidget* MakeButton(const ControlTemplate& spec, const QString& text);
    int ShowBox(const std::string& text, const std::string& caption, unsigned type);
    bool ShowFileOpen(const FileOpenRequest& request, std::string* path);
    void Cancelled();

    CDialog* dialog_ = nullptr;
    QPointer<DialogWindow> window_;
    std::map<int, QWidget*> widgets_;
    std::recursive_mutex models_;
    BaseUnits base_;
    bool ending_ = false;
    bool nativeFileDialog_ = true;
};

}  // namespace platform
