/*
 * Shows a CDialog as a Qt window: Create turns the dialog template into widgets, and Sync copies
 * the state of one control model into its widget. User actions go the other way, into the model
 * and then to the dialog as Command, Ok or Cancel. Widgets are touched on the GUI thread; calls
 * from other threads are carried over by RunOnGui, which waits, or by ControlChanged, which does
 * not. The recursive mutex models_ guards the control models and is shared with the list views.
 * RunModal initialises the dialog, runs the window's event loop and returns the dialog's result,
 * and EndModal ends that loop.
 */
#include "platform/qt/QtDialogBackend.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "platform/qt/Artwork.h"
#include "platform/qt/ListCtrlView.h"

namespace platform {

// Converts dialog units, of which 4 make up one base width and 8 one base height, to pixels. Half
// the divisor is added so that positive values round to the nearest pixel: 7 units at a base width
// of 6 give 44 / 4 = 11, and 10 units at a base height of 13 give 134 / 8 = 16. Position and size
// are rounded separately.
QRect DialogUnitsToPixels(int x, int y, int width, int height, int baseX, int baseY) {
    // MulDiv rounding, as the system maps dialog rectangles.
    auto mapX = [baseX](int v) { return (v * baseX + 2) / 4; };
    auto mapY = [baseY](int v) { return (v * baseY + 4) / 8; };
    return QRect(mapX(x), mapY(y), mapX(width), mapY(height));
}

QStringList ToQtNameFilters(const std::string& filter) {
    QStringList parts = QString::fromStdString(filter).split(u'|');
    QStringList out;
    // The parts come in pairs of name and patterns; a lone part at the end is ignored, and the
    // empty parts left by a closing "||" stop the loop.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        QString patterns = parts[i + 1].trimmed();
        if (name.isEmpty() || patterns.isEmpty()) break;
        // Qt reads the patterns from the name's trailing parentheses, blank-separated.
        qsizetype open = name.lastIndexOf(u'(');
        // Drops patterns already written into the name, which would otherwise appear twice:
        // "Images (*.bin)" becomes "Images". A name that is nothing but parentheses is kept, since
        // removing them would leave it empty.
        if (open > 0 && name.endsWith(u')')) name = name.left(open).trimmed();
        // For instance "Images" with "*.bin;*.hex" becomes "Images (*.bin *.hex)".
        out << QStringLiteral("%1 (%2)").arg(name, patterns.split(u';', Qt::SkipEmptyParts).join(u' '));
    }
    return out;
}

DialogWindow::DialogWindow(QtDialogBackend& backend)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), backend_(backend) {}

// Escape reaches this in a QDialog. The base method is not called, so the window stays open until
// the dialog itself decides to end.
void DialogWindow::reject() {
    backend_.Cancelled();
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    // Set by EndModal. Before that, a request to close is refused and passed on as a cancel, so
    // the dialog's own Cancel decides and the window does not vanish on its own.
    if (backend_.ending_) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    backend_.Cancelled();
}

QtDialogBackend::QtDialogBackend() = default;

QtDialogBackend::~QtDialogBackend() {
    // The controls are children of the window and are deleted with it.
    delete window_.data();
}

QFont QtDialogBackend::DialogFont(const DialogTemplate& t) {
    QString family = QString::fromStdString(t.fontName);
    // A family that is not installed is replaced by a named one, because the font's metrics set
    // the size of the whole dialog.
    if (family.isEmpty() || !QFontDatabase::hasFamily(family)) family = QStringLiteral("DejaVu Sans");
    QFont font(family);
    font.setPointSize(t.fontPoints > 0 ? t.fontPoints : 8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QtDialogBackend::BaseUnits QtDialogBackend::FontBaseUnits(const QFont& font) {
    QFontMetrics fm(font);
    int letters =
        fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The mean letter width, rounded: 52 letters measuring 340 pixels give 340 / 26 = 13, then 14
    // / 2 = 7. The height is that of a full text line.
    return BaseUnits{(letters / 26 + 1) / 2, fm.height()};
}

QWidget* QtDialogBackend::Widget(int id) const {
    auto it = widgets_.find(id);
    return it == widgets_.end() ? nullptr : it->second;
}

ListCtrlView* QtDialogBackend::List(int id) const {
    // Null both for an unknown id and for a control that is not a list.
    return qobject_cast<ListCtrlView*>(Widget(id));
}

void QtDialogBackend::Cancelled() {
    if (dialog_) dialog_->Cancel();
}

namespace {

QWidget* MakeLabel(const ControlTemplate& spec, const QString& text, QWidget* parent) {
    const bool centred = (spec.style & kStyleCentred) != 0;
    auto* label = new QLabel(text, parent);
    // Keeps text with angle brackets from being taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
    if (spec.style & kStyleSunken) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // A sunken label is centred vertically within its frame, replacing the top alignment set
        // above.
        label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    return label;
}

QWidget* MakeEdit(const ControlTemplate& spec, const QString& text, QWidget* parent) {
    const bool centred = (spec.style & kStyleCentred) != 0;
    auto* edit = new QLineEdit(text, parent);
    edit->setReadOnly((spec.style & kStyleReadOnly) != 0);
    edit->setAlignment(centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    edit->setFrame((spec.style & kStyleBorder) != 0);
    return edit;
}

}  // namespace

// r: the template's rectangle, whose height is that of the dropped-down list; set to the
// closed box's.
QWidget* QtDialogBackend::MakeComboBox(const ControlTemplate& spec, QRect* r) {
    auto* combo = new QComboBox(window_);
    combo->setEditable(false);
    // The closed height comes from Qt, not from the template, whose height covers the open list
    // too.
    int closed = combo->sizeHint().height();
    int itemHeight = std::max(1, combo->fontMetrics().height() + 2);
    // What remains below the closed box is divided into items: a height of 120, less 24 closed, at
    // 17 per item shows 5. At least one is kept for a template that leaves no room.
    combo->setMaxVisibleItems(std::max(1, (r->height() - closed) / itemHeight));
    r->setHeight(closed);
    // Copied, because the handler outlives the reference to spec.
    int id = spec.id;
    // QComboBox emits activated for a choice by the user and not for setCurrentIndex, so Sync does
    // not come back through here as a command.
    connect(combo, &QComboBox::activated, this, [this, id](int index) {
        {
            std::lock_guard<std::recursive_mutex> guard(models_);
            if (ControlModel* m = dialog_->GetDlgItem(id)) {
                // Stored before Command is sent, so a handler that reads the model finds the new
                // choice.
                m->selection = index;
                ++m->revision;
            }
        }
        // Sent after the lock's scope has closed; a handler may run for long or open further
        // windows.
        dialog_->Command(id, kSelectionChanged);
    });
    return combo;
}

QWidget* QtDialogBackend::MakeButton(const ControlTemplate& spec, const QString& text) {
    auto* button = new QPushButton(text, window_);
    // Lets Enter press the button that has the focus; the template's default button answers when
    // no such button has it.
    button->setAutoDefault(true);
    if (spec.kind == ControlKind::DefaultButton) button->setDefault(true);
    int id = spec.id;
    connect(button, &QPushButton::clicked, this, [this, id] {
        // The two standard ids go to the dialog's own Ok and Cancel, any other id arrives as a
        // plain click command.
        if (id == IDOK)
            dialog_->Ok();
        else if (id == IDCANCEL)
            dialog_->Cancel();
        else
            dialog_->Command(id, kButtonClicked);
    });
    return button;
}

// Builds the widget for one template entry and applies what all kinds share: place, name, focus
// and visibility. It needs base_ to be set, and for a list a model that is not null, which Create
// checks beforehand. Text and enabled state are brought up to date afterwards by Sync.
QWidget* QtDialogBackend::MakeWidget(const ControlTemplate& spec, ControlModel* model) {
    QWidget* parent = window_;
    QRect r = DialogUnitsToPixels(spec.x, spec.y, spec.width, spec.height, base_.x, base_.y);
    const QString text = QString::fromStdString(spec.text);
    QWidget* w = nullptr;
    switch (spec.kind) {
        case ControlKind::ComboBox:
            // Takes r by pointer, as the rectangle has to shrink to the closed box before it is
            // applied below.
            w = MakeComboBox(spec, &r);
            break;
        case ControlKind::PushButton:
        case ControlKind::DefaultButton:
            w = MakeButton(spec, text);
            break;
        case ControlKind::Static:
            w = MakeLabel(spec, text, parent);
            break;
        case ControlKind::Edit:
            w = MakeEdit(spec, text, parent);
            break;
        case ControlKind::ListView: {
            // The view keeps references to the list model and to this backend's mutex, so both
            // have to outlive it.
            auto* view = new ListCtrlView(*model->list, models_, parent);
            // The columns are fixed in pixels; a condensed face, where installed, keeps a MAC
            // address and its check box within the first one.
            QFont listFont = window_->font();
            listFont.setStretch(QFont::Condensed);
            view->setFont(listFont);
            w = view;
            break;
        }
        case ControlKind::GroupBox:
            w = new QGroupBox(text, parent);
            break;
        case ControlKind::Icon: {
            auto* label = new QLabel(parent);
            // Icons are square: a rectangle of 32 x 30 gives one of 30 pixels, placed at the top
            // left.
            int side = std::min(r.width(), r.height());
            label->setPixmap(DrawIconResource(spec.resource, QSize(side, side)));
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            w = label;
            break;
        }
        case ControlKind::Bitmap: {
            auto* label = new QLabel(parent);
            label->setPixmap(DrawLogo(r.size()));
            w = label;
            break;
        }
        case ControlKind::WhiteRect: {
            auto* frame = new QFrame(parent);
            frame->setAutoFillBackground(true);
            QPalette pal = frame->palette();
            pal.setColor(QPalette::Window, Qt::white);
            frame->setPalette(pal);
            w = frame;
            break;
        }
    }
    w->setGeometry(r);
    w->setProperty("cvId", spec.id);
    // Controls without an id of their own share one number, so they get no name that a lookup
    // could confuse.
    if (spec.id != kNoControlId) w->setObjectName(QStringLiteral("cv%1").arg(spec.id));
    // Without the tab-stop style a control is left out of the Tab order but can still take the
    // focus by a click. Labels, frames and pictures keep Qt's default.
    if (spec.kind == ControlKind::ComboBox || spec.kind == ControlKind::PushButton ||
        spec.kind == ControlKind::DefaultButton || spec.kind == ControlKind::Edit ||
        spec.kind == ControlKind::ListView)
        w->setFocusPolicy((spec.style & kStyleTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    // Hidden controls exist but are never shown.
    w->setVisible((spec.style & kStyleVisible) != 0);
    return w;
}

void QtDialogBackend::Create(CDialog& dialog) {
    // Set even when the window already exists, since Sync and the handlers work through this
    // pointer.
    dialog_ = &dialog;
    if (window_) return;
    const DialogTemplate& t = dialog.Template();
    window_ = new DialogWindow(*this);
    QFont font = DialogFont(t);
    window_->setFont(font);
    // Needed before the first conversion below; the client area and the controls are all measured
    // in these units.
    base_ = FontBaseUnits(font);
    QRect client = DialogUnitsToPixels(0, 0, t.width, t.height, base_.x, base_.y);
    window_->setFixedSize(client.size());
    window_->setWindowTitle(QString::fromStdString(dialog.GetWindowText()));

    std::vector<QWidget*> created;
    std::vector<QWidget*> groups;
    // Held while the controls are built, so another thread cannot change the models halfway. Sync
    // locks again, which the recursive mutex allows.
    std::lock_guard<std::recursive_mutex> guard(models_);
    for (const ControlTemplate& spec : t.controls) {
        ControlModel* model = spec.id != kNoControlId ? dialog.GetDlgItem(spec.id) : nullptr;
        if (spec.kind == ControlKind::ListView && !model) continue;  // nothing to draw from
        QWidget* w = MakeWidget(spec, model);
        created.push_back(w);
        if (spec.kind == ControlKind::GroupBox) groups.push_back(w);
        // An id used twice leads to the later control; the earlier one stays on screen but is no
        // longer updated by Sync.
        if (spec.id != kNoControlId) widgets_[spec.id] = w;
    }
    // The first control of the template lies on top, as in the system's dialogs; frames go to
    // the bottom so they never take the clicks of the controls inside them.
    for (auto it = created.rbegin(); it != created.rend(); ++it) (*it)->raise();
    for (QWidget* g : groups) g->lower();
    // Brings in what the dialog changed in its models before the window existed.
    for (const auto& [id, w] : widgets_) Sync(id);
}

void QtDialogBackend::RunOnGui(const std::function<void()>& fn) {
    // On the GUI thread the call is made directly, since a blocking queued call to one's own
    // thread would never return. From elsewhere the caller waits until fn is done, which is why
    // lambdas may capture locals by reference. A caller holding models_ at that point would block
    // the GUI thread as soon as it needs that lock.
    if (OnGuiThread())
        fn();
    else
        QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

void QtDialogBackend::Invoke(const std::function<void()>& fn) {
    RunOnGui([&] {
        // Locked on the GUI thread, inside the call, and not by the waiting caller.
        std::lock_guard<std::recursive_mutex> guard(models_);
        fn();
    });
}

void QtDialogBackend::ControlChanged(int id) {
    if (OnGuiThread()) {
        Sync(id);
        return;
    }
    // Outside Invoke: refresh from the model later, on the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, id] { Sync(id); }, Qt::QueuedConnection);
}

void QtDialogBackend::Sync(int id) {
    // A queued call can arrive while there is no window to update.
    if (!dialog_ || !window_) return;
    std::lock_guard<std::recursive_mutex> guard(models_);
    if (id == CDialog::kTitleId) {
        window_->setWindowTitle(QString::fromStdString(dialog_->GetWindowText()));
        return;
    }
    QWidget* w = Widget(id);
    const ControlModel* m = dialog_->GetDlgItem(id);
    // An id may lack a widget, for example a list skipped in Create for want of a model.
    if (!w || !m) return;
    w->setEnabled(m->enabled);
    // Asks whether the control would show if the window did. Plain isVisible is false for
    // everything until the window opens and would give wrong differences here.
    if (w->isVisibleTo(window_) != m->visible) w->setVisible(m->visible);
    const QString text = QString::fromStdString(m->text);
    switch (m->spec.kind) {
        case ControlKind::ComboBox: {
            auto* combo = static_cast<QComboBox*>(w);
            // Refilling and selecting below would otherwise emit index changes that no user made.
            QSignalBlocker block(combo);
            // Compares count, texts and data first, so a change of selection or enabled state
            // alone does not rebuild the list.
            bool same = combo->count() == static_cast<int>(m->items.size());
            for (int i = 0; same && i < combo->count(); ++i)
                same = combo->itemText(i) == QString::fromStdString(m->items[static_cast<size_t>(i)].text) &&
                       combo->itemData(i).toUInt() == m->items[static_cast<size_t>(i)].data;
            if (!same) {
                combo->clear();
                for (const ComboItem& item : m->items)
                    combo->addItem(QString::fromStdString(item.text), QVariant::fromValue(item.data));
            }
            // Applied even to an unchanged list; -1 leaves the box with nothing chosen.
            combo->setCurrentIndex(m->selection);
            break;
        }
        case ControlKind::PushButton:
        case ControlKind::DefaultButton:
            static_cast<QPushButton*>(w)->setText(text);
            break;
        case ControlKind::Static:
            static_cast<QLabel*>(w)->setText(text);
            break;
        case ControlKind::Edit:
            static_cast<QLineEdit*>(w)->setText(text);
            break;
        case ControlKind::GroupBox:
            static_cast<QGroupBox*>(w)->setTitle(text);
            break;
        case ControlKind::ListView:
            static_cast<ListCtrlView*>(w)->Refresh();
            break;
        // Pictures and white areas have no content to copy; enabled state and visibility were
        // handled above.
        default:
            break;
    }
}

int QtDialogBackend::ShowBox(const std::string& text, const std::string& caption, unsigned type) {
    QMessageBox box(window_);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    // The system's boxes keep the lines as written unless they outgrow the screen; Qt wraps
    // far earlier.
    {
        QFontMetrics fm(box.font());
        int widest = 0;
        for (const QString& line : box.text().split(u'\n'))
            widest = std::max(widest, fm.horizontalAdvance(line));
        QScreen* screen = window_ ? window_->screen() : QGuiApplication::primaryScreen();
        // At most three quarters of the screen: on a width of 1280 the limit is 960, so a
        // 400-pixel line asks for 408 and a 1500-pixel one for 960, where it wraps. Without a
        // screen the text's own width is the limit.
        int limit = screen ? screen->availableGeometry().width() * 3 / 4 : widest;
        // Qt's internal label carries this object name; the minimum width set on it is what holds
        // back the early wrapping.
        box.setStyleSheet(
            QStringLiteral("QLabel#qt_msgbox_label { min-width: %1px; }").arg(std::min(widest + 8, limit)));
    }
    switch (type & MB_ICON_MASK) {
        case MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case MB_ICONEXCLAMATION:
            box.setIcon(QMessageBox::Warning);
            break;
        case MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        case MB_ICONINFORMATION:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    // The first choice is the default for Enter, and Escape is tied to the declining button. A box
    // with a single button maps Escape to Ok.
    switch (type & MB_BUTTONS_MASK) {
        case MB_OKCANCEL:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
        case MB_YESNO:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            box.setEscapeButton(QMessageBox::No);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
    }
    box.exec();
    switch (box.standardButton(box.clickedButton())) {
        case QMessageBox::Ok:
            return IDOK;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Cancel:
            return IDCANCEL;
        default:
            // If no known button was recorded, the answer is the declining one: IDNO for a yes/no
            // box, otherwise IDCANCEL.
            return (type & MB_BUTTONS_MASK) == MB_YESNO ? IDNO : IDCANCEL;
    }
}

int QtDialogBackend::MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    int answer = IDCANCEL;
    // Returns after the box has been closed, so answer is already written when it is read,
    // whichever thread asked.
    RunOnGui([&] { answer = ShowBox(text, caption, type); });
    return answer;
}

bool QtDialogBackend::ShowFileOpen(const FileOpenRequest& request, std::string* path) {
    QFileDialog dlg(window_);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile refuses a typed name that does not exist; AnyFile lets it through.
    dlg.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dlg.setNameFilters(ToQtNameFilters(request.filter));
    dlg.setOption(QFileDialog::ReadOnly, request.readOnlyTicked);
    dlg.setOption(QFileDialog::DontUseNativeDialog, !nativeFileDialog_);
    if (!request.defaultExtension.empty())
        dlg.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
    if (!request.initialName.empty()) dlg.selectFile(QString::fromStdString(request.initialName));
    // When the user cancels, path keeps its earlier value, so callers have to look at the result
    // first.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    *path = dlg.selectedFiles().front().toStdString();
    return true;
}

bool QtDialogBackend::FileOpen(const FileOpenRequest& request, std::string* path) {
    bool ok = false;
    RunOnGui([&] { ok = ShowFileOpen(request, path); });
    return ok;
}

int QtDialogBackend::RunModal(CDialog& dialog) {
    dialog_ = &dialog;
    // Reset for each run: left over from an earlier one, it would let closeEvent close the window
    // without asking the dialog.
    ending_ = false;
    dialog.InitDialog();
    // Skipped when a window already exists, be it from an earlier run or because Create was called
    // during initialisation.
    if (!window_) Create(dialog);
    // A dialog that ended itself while initialising is never shown.
    if (dialog.Ended()) return dialog.Result();
    int result = window_->exec();
    // The dialog's own result takes precedence; the window's value counts only if the loop stopped
    // without the dialog having ended.
    return dialog.Ended() ? dialog.Result() : result;
}

void QtDialogBackend::EndModal(int result) {
    RunOnGui([&] {
        // Set before done, so that closeEvent lets a resulting close through and does not turn it
        // into another cancel.
        ending_ = true;
        // If the window is not showing there is no loop to stop; RunModal then notices the end
        // through Ended.
        if (window_ && window_->isVisible()) window_->done(result);
    });
}

}  // namespace platform
