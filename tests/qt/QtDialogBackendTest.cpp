// The Qt backend on the offscreen platform: template geometry, list drawing and clicks, calls
// and message boxes from a worker thread.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/dialog/Dialog.h"
#include "platform/qt/ListCtrlView.h"
#include "platform/qt/QtDialogBackend.h"
#include "ui/MainDialogTemplate.h"
#include "ui/Resource.h"

using namespace platform;

namespace {

// The main window's template with a dialog that records what reaches it.
class RecordingDialog : public CDialog {
public:
    explicit RecordingDialog(IDialogBackend& backend) : CDialog(MainDialogTemplate(), backend) {}
    std::vector<std::pair<int, int>> commands;
    int oks = 0, cancels = 0;

protected:
    // Records instead of acting, so a test can compare the complete list of notifications, in
    // order, with what it expects.
    void OnCommand(int id, int notification) override { commands.emplace_back(id, notification); }
    void OnOK() override {
        ++oks;
        EndDialog(IDOK);
    }
    // Counts without calling EndDialog, so Escape leaves the dialog running; OnOK above is the
    // handler that ends it.
    void OnCancel() override { ++cancels; }
};

QPoint Centre(const QRect& r) {
    return r.center();
}

// Sets up nine columns of which only column 0 has a tick box in its header. The others get the
// blank image, which is what the header click test relies on when it clicks column 3. The column
// title holds a line break, so headers with two lines are laid out too.
void AddDeviceColumns(ListCtrlModel& m) {
    for (int c = 0; c < 9; ++c)
        m.InsertColumn(c, "Col\numn", 60, c == 0 ? ColumnAlign::Left : ColumnAlign::Centre);
    m.SetFullRowSelect(true);
    for (int c = 0; c < 9; ++c) m.SetHeaderImage(c, c == 0 ? kHeaderUnticked : kHeaderBlank);
}

// Answers the next modal widget of type T (a box shown from another thread runs its own event
// loop, so it is handled from a timer inside that loop).
template <typename T>
void WhenModal(QObject* context, std::function<void(T*)> handler) {
    // The timer belongs to context and fires in whichever event loop is running, including the
    // nested one of a modal box. It polls every 5 ms because the box may not exist yet when this
    // is called.
    auto* timer = new QTimer(context);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, context, [timer, handler] {
        // The cast gives null when no modal widget is open or when it is of another type; the
        // timer then simply tries again. It is stopped before the handler runs, so the handler is
        // called once even if it spins the event loop itself, and deleteLater is used because the
        // timer is still emitting its own signal.
        if (T* found = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            handler(found);
        }
    });
    timer->start();
}

}  // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it, once per
// data row where a slot with the suffix _data supplies rows. Every test therefore starts with a
// new backend and a dialog whose controls are built but whose window has not been shown by the
// test. Tests change the model through the dialog and look at the real widgets, or act on the
// widgets and look at the model.
class QtDialogBackendTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // The backend comes first because the dialog is constructed with a reference to it;
        // cleanup releases them in the opposite order.
        backend = std::make_unique<QtDialogBackend>();
        dialog = std::make_unique<RecordingDialog>(*backend);
        dialog->InitDialog();
    }
    void cleanup() {
        dialog.reset();
        backend.reset();
    }

    void dialogUnitsRoundLikeTheSystem_data() {
        QTest::addColumn<QRect>("units");
        QTest::addColumn<int>("baseX");
        QTest::addColumn<int>("baseY");
        QTest::addColumn<QRect>("pixels");
        // Horizontal units are quarters of the base width and vertical units eighths of the base
        // height, rounded to nearest with halves going up. Here 50 * 6 / 4 = 75, 25 * 13 / 8 =
        // 40.6 gives 41, 565 * 6 / 4 = 847.5 gives 848, and 62 * 13 / 8 = 100.75 gives 101.
        QTest::newRow("adapter combo 6x13") << QRect(50, 25, 565, 62) << 6 << 13 << QRect(75, 41, 848, 101);
        QTest::newRow("quit 6x13") << QRect(570, 219, 80, 20) << 6 << 13 << QRect(855, 356, 120, 33);
        // Position and size are rounded separately: 30 * 7 / 4 = 52.5 gives 53, and a width of 1 *
        // 7 / 4 = 1.75 gives 2, so a thin line does not vanish.
        QTest::newRow("thin line 7x15") << QRect(30, 40, 1, 19) << 7 << 15 << QRect(53, 75, 2, 36);
        QTest::newRow("origin") << QRect(0, 0, 0, 0) << 6 << 13 << QRect(0, 0, 0, 0);
    }
    void dialogUnitsRoundLikeTheSystem() {
        QFETCH(QRect, units);
        QFETCH(int, baseX);
        QFETCH(int, baseY);
        QFETCH(QRect, pixels);
        QCOMPARE(DialogUnitsToPixels(units.x(), units.y(), units.width(), units.height(), baseX, baseY),
                 pixels);
    }

    void loadFilterBecomesQtNameFilters() {
        // The input alternates description and pattern, split by '|' and closed by an empty entry.
        // Qt wants the patterns inside the parentheses separated by spaces, so the semicolons must
        // go.
        QStringList f = ToQtNameFilters(
            "I2C & JTAG Firmware files (*.rbt;*.xlx)|*.rbt;*.xlx|I2C Firmware files (*.rbt)|*.rbt|JTAG "
            "Firmware "
            "files (*.xlx)|*.xlx||");
        QCOMPARE(f, QStringList({"I2C & JTAG Firmware files (*.rbt *.xlx)", "I2C Firmware files (*.rbt)",
                                 "JTAG Firmware files (*.xlx)"}));
        QVERIFY(ToQtNameFilters("").isEmpty());
        // A description without its pattern in parentheses gets it appended, since Qt reads the
        // patterns from there. The closing bars may also be absent.
        QCOMPARE(ToQtNameFilters("All|*.*"), QStringList({"All (*.*)"}));
    }

    void templateBuildsEveryControlInPlace() {
        const DialogTemplate& t = MainDialogTemplate();
        QDialog* w = backend->Window();
        QVERIFY(w);
        QtDialogBackend::BaseUnits base = backend->Base();
        QVERIFY(base.x > 0 && base.y > 0);
        QCOMPARE(w->size(), DialogUnitsToPixels(0, 0, t.width, t.height, base.x, base.y).size());
        // Equal minimum and maximum sizes are what make the window impossible to resize.
        QCOMPARE(w->minimumSize(), w->maximumSize());
        QCOMPARE(w->windowTitle(), QString("CV Firmware Updater"));
        QVERIFY(!(w->windowFlags() & Qt::WindowSystemMenuHint));
        QVERIFY(!(w->windowFlags() & Qt::WindowMinMaxButtonsHint));

        int anonymous = 0;
        for (const ControlTemplate& spec : t.controls) {
            // Controls that share kNoControlId cannot be looked up one by one. They are only
            // counted here and are covered by the comparison of the total number of child widgets
            // after the loop.
            if (spec.id == kNoControlId) {
                ++anonymous;
                continue;
            }
            QWidget* c = backend->Widget(spec.id);
            QVERIFY2(c, qPrintable(QString("no widget for %1").arg(spec.id)));
            QCOMPARE(c->objectName(), QString("cv%1").arg(spec.id));
            // Pixels are computed from the backend's own base units, so the test holds for
            // whatever font the platform picks.
            QRect expected = DialogUnitsToPixels(spec.x, spec.y, spec.width, spec.height, base.x, base.y);
            QCOMPARE(c->pos(), expected.topLeft());
            QCOMPARE(c->width(), expected.width());
            // The template height of a combo box includes its drop-down list, as in Windows dialog
            // templates, so the closed widget is not that tall.
            if (spec.kind != ControlKind::ComboBox) QCOMPARE(c->height(), expected.height());
            // The window is not shown in this test, so isVisible would be false for every child;
            // isVisibleTo asks whether the control would appear if the window did.
            QCOMPARE(c->isVisibleTo(w), (spec.style & kStyleVisible) != 0);
            switch (spec.kind) {
                case ControlKind::ComboBox:
                    QVERIFY(qobject_cast<QComboBox*>(c));
                    break;
                case ControlKind::PushButton:
                case ControlKind::DefaultButton: {
                    auto* b = qobject_cast<QPushButton*>(c);
                    QVERIFY(b);
                    QCOMPARE(b->text(), QString::fromStdString(spec.text));
                    QCOMPARE(b->isDefault(), spec.kind == ControlKind::DefaultButton);
                    break;
                }
                case ControlKind::Static: {
                    auto* l = qobject_cast<QLabel*>(c);
                    QVERIFY(l);
                    QCOMPARE(l->text(), QString::fromStdString(spec.text));
                    break;
                }
                case ControlKind::Edit:
                    QVERIFY(qobject_cast<QLineEdit*>(c)->isReadOnly());
                    break;
                case ControlKind::ListView:
                    QVERIFY(qobject_cast<ListCtrlView*>(c));
                    break;
                default:
                    break;
            }
        }
        // Icons, labels, the group box and the two white lines exist as well.
        QCOMPARE(w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
                 static_cast<qsizetype>(t.controls.size()));
        // Makes sure the template really has controls without an id, so that the total above
        // covers more than the loop did.
        QVERIFY(anonymous > 0);
        // The group box lies under the controls it frames, so it never takes their clicks.
        QWidget* list = backend->Widget(IDC_DEVICE_LIST);
        // childAt returns the innermost widget at the point, which can be the list's viewport
        // instead of the list, hence the second half of the check.
        QWidget* at = w->childAt(list->geometry().center());
        QVERIFY(at == list || list->isAncestorOf(at));
    }

    void modelChangesReachTheWidgets() {
        // The pattern used throughout: alter the model inside Ui, then call Changed with the id of
        // the control, which brings the widget up to date. Each of the three controls needs its
        // own Changed call.
        dialog->Ui([&] {
            ControlModel* combo = dialog->GetDlgItem(IDC_ADAPTER_COMBO);
            combo->items = {{"Ethernet 1", 0}, {"Ethernet 2", 1}};
            combo->selection = 1;
            dialog->Changed(IDC_ADAPTER_COMBO);
            dialog->GetDlgItem(IDC_STATUS_LINE)->text = "Writing";
            dialog->Changed(IDC_STATUS_LINE);
            dialog->GetDlgItem(IDC_LOAD)->enabled = false;
            dialog->Changed(IDC_LOAD);
        });
        dialog->SetWindowText("Corvalinta Firmware Updater v1.0.0");
        auto* combo = qobject_cast<QComboBox*>(backend->Widget(IDC_ADAPTER_COMBO));
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->currentText(), QString("Ethernet 2"));
        QCOMPARE(qobject_cast<QLabel*>(backend->Widget(IDC_STATUS_LINE))->text(), QString("Writing"));
        QVERIFY(!backend->Widget(IDC_LOAD)->isEnabled());
        QCOMPARE(backend->Window()->windowTitle(), QString("Corvalinta Firmware Updater v1.0.0"));
    }

    void userActionsReachTheDialog() {
        backend->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(backend->Window()));
        dialog->Ui([&] {
            ControlModel* combo = dialog->GetDlgItem(IDC_NETWORK_COMBO);
            combo->items = {{"A", 0}, {"B", 1}};
            combo->selection = 0;
            dialog->Changed(IDC_NETWORK_COMBO);
        });
        auto* combo = qobject_cast<QComboBox*>(backend->Widget(IDC_NETWORK_COMBO));
        emit combo->activated(1);  // what the drop-down sends when the user picks an item
        // Emitting the signal does not itself move the combo box's current index, so the 1 found
        // in the model was carried by the signal's argument.
        QCOMPARE(dialog->GetDlgItem(IDC_NETWORK_COMBO)->selection, 1);
        QTest::mouseClick(backend->Widget(IDC_PROGRAM_DEVICE), Qt::LeftButton);
        QTest::keyClick(backend->Window(), Qt::Key_Escape);
        QCOMPARE(dialog->cancels, 1);
        QVERIFY(!dialog->Ended());
        QVERIFY(backend->Window()->isVisible());
        // The comparison is exact, so it also proves what must be missing: setting selection to 0
        // from the model is not echoed back as a selection change, and Escape arrives through
        // OnCancel and not as a command.
        std::vector<std::pair<int, int>> expected = {{IDC_NETWORK_COMBO, kSelectionChanged},
                                                     {IDC_PROGRAM_DEVICE, kButtonClicked}};
        QCOMPARE(dialog->commands, expected);
        // Enter goes to the default button, Quit.
        backend->Widget(IDC_DEVICE_LIST)->setFocus();
        // OnOK calls EndDialog, which both marks the dialog as ended and hides the window. The
        // Escape above did neither.
        QTest::keyClick(backend->Window(), Qt::Key_Return);
        QCOMPARE(dialog->oks, 1);
        QVERIFY(dialog->Ended());
        QVERIFY(!backend->Window()->isVisible());
    }

    void runModalEndsWithTheDialog() {
        // init has already called InitDialog. This test needs a fresh pair, on which DoModal
        // builds the controls itself before it enters its loop.
        cleanup();
        backend = std::make_unique<QtDialogBackend>();
        dialog = std::make_unique<RecordingDialog>(*backend);
        // Queued before DoModal because that call blocks. The lambda runs once the modal loop
        // handles events, and by then the Quit button exists.
        QTimer::singleShot(0, [&] { qobject_cast<QPushButton*>(backend->Widget(IDC_QUIT))->click(); });
        QCOMPARE(dialog->DoModal(), static_cast<int>(IDOK));
        QCOMPARE(dialog->oks, 1);
    }

    void headerBoxAndDisabledRows() {
        ListCtrlView* view = backend->List(IDC_DEVICE_LIST);
        backend->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(backend->Window()));
        dialog->Ui([&] {
            ListCtrlModel& m = *dialog->GetList(IDC_DEVICE_LIST);
            AddDeviceColumns(m);
            // Tick state 0 gives each row an unticked box. Row 1 is then disabled, which leaves
            // rows 0 and 2 as the ones that count for the header box.
            for (int r = 0; r < 3; ++r) {
                m.InsertRow(r, "02.5C.A7.01.00.1" + std::to_string(r));
                m.SetCellTickState(r, 0, 0);
            }
            m.SetRowEnabled(1, false);
            dialog->Changed(IDC_DEVICE_LIST);
        });
        ListCtrlModel& m = *dialog->GetList(IDC_DEVICE_LIST);

        // A click on a disabled row neither ticks nor selects it; SelectedRow stays at -1, meaning
        // no selection.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, Centre(view->CellRect(1, 0)));
        QCOMPARE(m.GetCellTickState(1, 0), 0);
        QCOMPARE(m.SelectedRow(), -1);

        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, Centre(view->CellRect(0, 0)));
        QCOMPARE(m.GetCellTickState(0, 0), 1);
        QCOMPARE(m.SelectedRow(), 0);
        // Row 2 is still unticked, so the header box stays unticked. After the next click rows 0
        // and 2 are both ticked and the header follows, although the disabled row 1 is still at 0.
        QCOMPARE(m.GetHeaderImage(0), static_cast<int>(kHeaderUnticked));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, Centre(view->CellRect(2, 0)));
        QCOMPARE(m.GetHeaderImage(0), static_cast<int>(kHeaderTicked));

        // The header box unticks every enabled row and leaves the disabled one alone.
        QTest::mouseClick(view->HeaderWidget(), Qt::LeftButton, {}, Centre(view->HeaderItemRect(0)));
        QCOMPARE(m.GetHeaderImage(0), static_cast<int>(kHeaderUnticked));
        QCOMPARE(m.GetCellTickState(0, 0), 0);
        QCOMPARE(m.GetCellTickState(2, 0), 0);
        dialog->Ui([&] {
            // Ticks the disabled row from the program. The next header click sets rows 0 and 2 to
            // 1 and must not touch row 1; a click that inverted every row would turn it back to 0.
            m.SetCellTickState(1, 0, 1);
            dialog->Changed(IDC_DEVICE_LIST);
        });
        QTest::mouseClick(view->HeaderWidget(), Qt::LeftButton, {}, Centre(view->HeaderItemRect(0)));
        QCOMPARE(m.GetCellTickState(0, 0), 1);
        QCOMPARE(m.GetCellTickState(1, 0), 1);
        QCOMPARE(m.GetCellTickState(2, 0), 1);
        // Blank header images do nothing.
        QTest::mouseClick(view->HeaderWidget(), Qt::LeftButton, {}, Centre(view->HeaderItemRect(3)));
        QCOMPARE(m.GetCellTickState(0, 0), 1);

        // A disabled row is drawn in the grey-text colour whatever its cell colour.
        dialog->Ui([&] {
            m.SetCellText(1, 3, "WWWWWW");
            m.SetCellColors(1, 3, nullptr, MakeRgb(255, 0, 0), kDefaultColor);
            dialog->Changed(IDC_DEVICE_LIST);
        });
        QImage img = view->viewport()->grab(view->CellRect(1, 3)).toImage();
        QColor grey = view->palette().color(QPalette::Disabled, QPalette::Text);
        bool sawGrey = false, sawRed = false;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                QColor c = img.pixelColor(x, y);
                // An exact match is enough for grey, because some pixels lie wholly inside a glyph
                // stroke. Red is tested with a tolerance, so that blended edge pixels would be
                // caught as well.
                sawGrey |= c == grey;
                sawRed |= c.red() > 200 && c.green() < 80 && c.blue() < 80;
            }
        QVERIFY(sawGrey);
        QVERIFY(!sawRed);
    }

    // A disabled list (the failed window, or any run) keeps the window and window-text colours.
    void emptyListShowsItsText_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled list") << true;
        QTest::newRow("disabled list") << false;
    }
    void emptyListShowsItsText() {
        QFETCH(bool, enabled);
        ListCtrlView* view = backend->List(IDC_FILE_LIST);
        dialog->Ui([&] {
            AddDeviceColumns(*dialog->GetList(IDC_FILE_LIST));
            // Disables the whole control, which is different from SetRowEnabled on single rows.
            dialog->GetDlgItem(IDC_FILE_LIST)->enabled = enabled;
            dialog->Changed(IDC_FILE_LIST);
        });
        backend->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(backend->Window()));
        QCOMPARE(view->isEnabled(), enabled);
        QImage img = view->viewport()->grab().toImage();
        // The Active colour group is named explicitly: for a disabled widget the palette's current
        // group is Disabled, and the point is that the background does not change to it.
        QCOMPARE(img.pixelColor(1, 1), view->palette().color(QPalette::Active, QPalette::Base));
        int firstInk = -1;  // first scan line with anti-aliased dark text on the white ground
        int darkest = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                int lightness = img.pixelColor(x, y).lightness();
                darkest = std::min(darkest, lightness);
                if (firstInk < 0 && lightness < 160) firstInk = y;
            }
        QVERIFY2(firstInk >= 10, qPrintable(QString::number(firstInk)));
        QVERIFY(firstInk < 10 + view->fontMetrics().height());
        // Nearly black ink is required in both data rows, so the text of a disabled list must not
        // fade to grey.
        QVERIFY2(darkest < 60, qPrintable(QString::number(darkest)));
    }

    void disabledListKeepsCellColours() {
        ListCtrlView* view = backend->List(IDC_DEVICE_LIST);
        dialog->Ui([&] {
            ListCtrlModel& m = *dialog->GetList(IDC_DEVICE_LIST);
            AddDeviceColumns(m);
            m.InsertRow(0, "WWWWWW");
            m.InsertRow(1, "WWWWWW");
            m.SetRowEnabled(1, false);
            // Two kinds of disabling meet here: the whole control is disabled, and row 1 is also
            // disabled on its own. Only the second may change how the text is drawn.
            dialog->GetDlgItem(IDC_DEVICE_LIST)->enabled = false;
            dialog->Changed(IDC_DEVICE_LIST);
        });
        backend->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(backend->Window()));
        QVERIFY(!view->isEnabled());
        const QColor window = view->palette().color(QPalette::Active, QPalette::Base);
        const QColor grey = view->palette().color(QPalette::Disabled, QPalette::Text);
        // Returns the lightness of the darkest pixel, or 255 for an empty image. With dark text on
        // a light ground this is the colour of the text where a stroke covers a whole pixel.
        auto darkest = [](const QImage& img) {
            int d = 255;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) d = std::min(d, img.pixelColor(x, y).lightness());
            return d;
        };
        QImage enabledRow = view->viewport()->grab(view->CellRect(0, 0)).toImage();
        QCOMPARE(enabledRow.pixelColor(1, 1), window);
        QVERIFY2(darkest(enabledRow) < 60, qPrintable(QString::number(darkest(enabledRow))));
        // The disabled row still stands apart: grey text.
        QImage disabledRow = view->viewport()->grab(view->CellRect(1, 0)).toImage();
        QCOMPARE(disabledRow.pixelColor(1, 1), window);
        // Blending grey text with a lighter ground only makes pixels lighter, so nothing should be
        // clearly darker than the grey itself; 10 steps are left as slack.
        QVERIFY(darkest(disabledRow) >= grey.lightness() - 10);
    }

    // Each request scrolls, also for the row of the previous one after the user scrolled away.
    void ensureRowVisibleScrollsOnEveryRequest() {
        ListCtrlView* view = backend->List(IDC_DEVICE_LIST);
        backend->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(backend->Window()));
        ListCtrlModel& m = *dialog->GetList(IDC_DEVICE_LIST);
        auto ensure = [&](int row) {
            dialog->Ui([&] {
                m.EnsureRowVisible(row);
                dialog->Changed(IDC_DEVICE_LIST);
            });
        };
        // CellRect is in viewport coordinates, so a row scrolled off the top has a negative top.
        // QRect::bottom is the last pixel inside the rectangle, which is why it must be strictly
        // less than the height.
        auto seen = [&](int row) {
            QRect r = view->CellRect(row, 0);
            return r.top() >= 0 && r.bottom() < view->viewport()->height();
        };
        dialog->Ui([&] {
            AddDeviceColumns(m);
            for (int r = 0; r < 20; ++r) m.InsertRow(r, std::to_string(r));
            dialog->Changed(IDC_DEVICE_LIST);
        });
        // Precondition: with 20 rows, row 15 lies outside the view at first. Otherwise the check
        // after the request would prove nothing.
        QVERIFY(!seen(15));
        ensure(15);
        QVERIFY(seen(15));
        // Stands in for the user scrolling back to the top.
        view->verticalScrollBar()->setValue(0);
        QVERIFY(!seen(15));
        // Other changes leave the user's scrolling alone.
        dialog->Ui([&] {
            m.SetCellText(3, 1, "x");
            dialog->Changed(IDC_DEVICE_LIST);
        });
        // A request is used up when it has been carried out. If the view kept it and applied it on
        // every Changed, the edit of row 3 would have pulled row 15 back into view.
        QVERIFY(!seen(15));
        // Asks for the same row as before, so the view cannot decide whether to scroll by
        // comparing row numbers. The request for row 0 afterwards covers scrolling upwards.
        ensure(15);
        QVERIFY(seen(15));
        ensure(0);
        QVERIFY(seen(0));
    }

    void progressCell_data() {
        QTest::addColumn<int>("percent");
        QTest::newRow("0 %") << 0;
        QTest::newRow("50 %") << 50;
        QTest::newRow("100 %") << 100;
    }
    void progressCell() {
        QFETCH(int, percent);
        ListCtrlView* view = backend->List(IDC_DEVICE_LIST);
        dialog->Ui([&] {
            ListCtrlModel& m = *dialog->GetList(IDC_DEVICE_LIST);
            m.InsertColumn(0, "Device", 120, ColumnAlign::Left);
            m.InsertColumn(1, "Firmware\nBuild", 100, ColumnAlign::Centre);
            m.InsertRow(0, "row");
            m.SetCellText(0, 1, "XXXXXX");
            // StartCellProgress puts the cell into bar mode and UpdateCellProgress sets the value.
            // The cell keeps its text "XXXXXX" meanwhile.
            m.StartCellProgress(0, 1);
            m.UpdateCellProgress(0, 1, percent);
            dialog->Changed(IDC_DEVICE_LIST);
        });
        backend->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(backend->Window()));
        QRect cell = view->CellRect(0, 1);
        QImage img = view->viewport()->grab(cell).toImage();
        const QColor ground = ListCtrlView::kProgressGround;
        const QColor fill = view->palette().color(QPalette::Active, QPalette::Highlight);
        const QColor fillText = view->palette().color(QPalette::Active, QPalette::HighlightedText);

        // Inside the frame, on the middle scan line away from the text, and in the left and
        // right thirds of the bar.
        int y = 4;
        // The samples lie on either side of the middle, where the fill ends at 50 %. For an image
        // 96 pixels wide they are at 16 and 80, and the fill ends near 48.
        int leftX = img.width() / 6, rightX = img.width() * 5 / 6;
        // At 50 % the left sample is filled and the right one is not; at 0 % neither is, at 100 %
        // both are.
        QColor expectLeft = percent > 0 ? fill : ground;
        QColor expectRight = percent == 100 ? fill : ground;
        QCOMPARE(img.pixelColor(leftX, y), expectLeft);
        QCOMPARE(img.pixelColor(rightX, y), expectRight);

        // Text: none at 0 %; else dark ink over the empty part and light ink over the filled part.
        int inkOnGround = 0, inkOnFill = 0;
        // The middle half of the cell, 3 pixels in from top and bottom, holds the percentage text
        // while keeping the frame out of the count.
        QRect middle(img.width() / 4, 3, img.width() / 2, img.height() - 6);
        for (int yy = middle.top(); yy <= middle.bottom(); ++yy)
            for (int xx = middle.left(); xx <= middle.right(); ++xx) {
                QColor c = img.pixelColor(xx, yy);
                // Pixels of the two plain colours are background. The rest are sorted by
                // saturation and lightness: nearly colourless and darker than 200 is ink over the
                // ground, clearly lighter than the fill is ink over the fill. Plain
                // highlighted-text colour may have no saturation at all, so it is accepted by
                // name.
                if (c == ground || c == fill) continue;
                // Anti-aliased glyphs: grey to black over the ground, towards white over the fill.
                if (c.hslSaturation() < 30 && c.lightness() < 200)
                    ++inkOnGround;
                else if (c.lightness() > fill.lightness() + 30 && (c.hslSaturation() > 20 || c == fillText))
                    ++inkOnFill;
            }
        if (percent == 0) {
            QCOMPARE(inkOnGround + inkOnFill, 0);
        } else if (percent == 50) {
            // The text is centred and the fill ends in the middle of the cell, so the text is cut
            // by the edge and must show both inks.
            QVERIFY(inkOnGround > 0);
            QVERIFY(inkOnFill > 0);
        } else {
            QCOMPARE(inkOnGround, 0);
            QVERIFY(inkOnFill > 0);
        }
        // The cell text never shows while the bar does, and returns after it.
        dialog->Ui([&] {
            dialog->GetList(IDC_DEVICE_LIST)->EndCellProgress(0, 1);
            dialog->Changed(IDC_DEVICE_LIST);
        });
        img = view->viewport()->grab(cell).toImage();
        // In the 0 % row this pixel had the ground colour while the bar was shown, so a different
        // colour now means the bar is gone.
        QVERIFY(img.pixelColor(leftX, y) != ground);
    }

    void workerCallsRunInOrderAndTakeEffectFirst() {
        constexpr int kCalls = 200;
        std::vector<int> order;
        std::atomic<bool> done{false};
        std::atomic<int> mismatches{0};
        std::atomic<int> offGui{0};
        // Test slots run on the GUI thread, so this is the thread on which every Ui call from the
        // worker has to execute.
        QThread* gui = QThread::currentThread();
        auto* label = qobject_cast<QLabel*>(backend->Widget(IDC_STATUS_LINE));
        std::thread worker([&] {
            for (int i = 0; i < kCalls; ++i) {
                // The index is captured by value and the rest by reference. The vector needs no
                // lock: it is appended to only on the GUI thread, and it is read after the worker
                // has been joined.
                dialog->Ui([&, i] {
                    if (QThread::currentThread() != gui) ++offGui;
                    order.push_back(i);
                    dialog->GetDlgItem(IDC_STATUS_LINE)->text = std::to_string(i);
                    dialog->Changed(IDC_STATUS_LINE);
                });
                QString shown;
                // Fills a local of the worker through a reference and reads it on the next line,
                // which works only because Ui returns after the function has run. The label must
                // already show i, so the previous Changed has to take effect before this call.
                dialog->Ui([&] { shown = label->text(); });
                if (shown != QString::number(i)) ++mismatches;
            }
            done = true;
        });
        // Waits while processing events. Joining straight away would block the GUI thread that the
        // worker's Ui calls need, and neither thread would get any further.
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 20000);
        worker.join();
        QCOMPARE(offGui.load(), 0);
        QCOMPARE(mismatches.load(), 0);
        QCOMPARE(static_cast<int>(order.size()), kCalls);
        for (int i = 0; i < kCalls; ++i) QCOMPARE(order[static_cast<size_t>(i)], i);
    }

    void messageBoxFromWorker_data() {
        QTest::addColumn<unsigned>("type");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("answer");
        // Each row gives the Windows type flags, the icon and buttons Qt must show for them, the
        // button to press, and the Windows answer the caller must get back. Cancel, for example,
        // has to come back as IDCANCEL.
        QTest::newRow("error OK") << unsigned(MB_OK | MB_ICONERROR) << int(QMessageBox::Critical)
                                  << int(QMessageBox::Ok) << int(QMessageBox::Ok) << int(IDOK);
        QTest::newRow("warning OK Cancel")
            << unsigned(MB_OKCANCEL | MB_ICONEXCLAMATION) << int(QMessageBox::Warning)
            << int(QMessageBox::Ok | QMessageBox::Cancel) << int(QMessageBox::Cancel) << int(IDCANCEL);
        QTest::newRow("plain Yes No")
            << unsigned(MB_YESNO) << int(QMessageBox::NoIcon) << int(QMessageBox::Yes | QMessageBox::No)
            << int(QMessageBox::No) << int(IDNO);
        QTest::newRow("plain Yes") << unsigned(MB_YESNO) << int(QMessageBox::NoIcon)
                                   << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes)
                                   << int(IDYES);
    }
    void messageBoxFromWorker() {
        QFETCH(unsigned, type);
        QFETCH(int, icon);
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(int, answer);
        backend->Window()->show();
        std::atomic<int> result{0};
        std::atomic<bool> returned{false};
        std::thread worker([&] {
            // Blocks the worker until the box is answered. The result is stored before returned is
            // set, so once the main thread sees returned the answer is there.
            result = dialog->MessageBox("Line one\nLine two", "", type);
            returned = true;
        });
        QString text, title;
        int shownIcon = -1, shownButtons = -1;
        bool heldWhileOpen = false;
        // Capturing locals by reference is fine here, because the handler runs while this function
        // is still waiting below.
        WhenModal<QMessageBox>(this, [&](QMessageBox* box) {
            text = box->text();
            title = box->windowTitle();
            shownIcon = int(box->icon());
            shownButtons = int(box->standardButtons());
            // Sampled before the click: if MessageBox had come back without waiting, returned
            // could already be true at this point.
            heldWhileOpen = !returned.load();
            box->button(QMessageBox::StandardButton(press))->click();
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
        worker.join();
        QCOMPARE(result.load(), answer);
        QCOMPARE(text, QString("Line one\nLine two"));
        QCOMPARE(title, QString("CV Firmware Updater"));
        QCOMPARE(shownIcon, icon);
        QCOMPARE(shownButtons, buttons);
        QVERIFY(heldWhileOpen);  // the worker waits for the answer
    }

    void fileOpenFromWorker() {
        // The test finds and drives the dialog as a QFileDialog widget, which a native file dialog
        // would not offer.
        backend->SetNativeFileDialog(false);
        QTemporaryDir dir;
        QFile file(dir.filePath("image.rbt"));
        // The file has to exist on disk, since the dialog is expected in ExistingFile mode, which
        // does not accept a missing name.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        FileOpenRequest request;
        request.filter = "I2C Firmware files (*.rbt)|*.rbt||";
        std::string path;
        std::atomic<bool> returned{false};
        std::atomic<bool> ok{false};
        std::thread worker([&] {
            ok = dialog->FileOpen(request, &path);
            returned = true;
        });
        QStringList filters;
        int mode = -1;
        WhenModal<QFileDialog>(this, [&](QFileDialog* fd) {
            filters = fd->nameFilters();
            mode = int(fd->fileMode());
            fd->setDirectory(dir.path());
            fd->selectFile(file.fileName());
            static_cast<QDialog*>(fd)->accept();  // QFileDialog hides it
        });
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
        worker.join();
        QVERIFY(ok.load());
        QCOMPARE(QString::fromStdString(path), file.fileName());
        QCOMPARE(filters, QStringList({"I2C Firmware files (*.rbt)"}));
        QCOMPARE(mode, int(QFileDialog::ExistingFile));
    }

private:
    // Members are destroyed in reverse order, so the dialog goes before the backend it refers to
    // here too. Keep this order.
    std::unique_ptr<QtDialogBackend> backend;
    std::unique_ptr<RecordingDialog> dialog;
};

// Supplies main, which creates the application object and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(QtDialogBackendTest)
#include "QtDialogBackendTest.moc"
