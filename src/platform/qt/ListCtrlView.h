// The list-control kit drawn from its shared model: two-line header captions with the header
// check box, per-cell colours, check boxes, progress bars, grey disabled rows, full-row selection
// and the empty-list text. Clicks go into the model; all behaviour lives there.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QRect>
#include <functional>
#include <mutex>

#include "platform/dialog/ListCtrlModel.h"

namespace platform {

class ListCtrlView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr const char* kEmptyText = "There are no items to show in this view.";
    static const QColor kProgressGround;  // RGB 224, 224, 224

    // lock guards the model against the dialog's own model access.
    ListCtrlView(ListCtrlModel& model, std::recursive_mutex& lock, QWidget* parent = nullptr);

    // The model changed: scroll ranges, scroll-into-view requests and repaint.
    void Refresh();

    int HeaderHeight() const;
    int RowHeight() const;
    // Cell rectangle in viewport coordinates (scrolling applied); empty when out of range.
    QRect CellRect(int row, int column) const;
    // Header item rectangle in header coordinates.
    QRect HeaderItemRect(int column) const;
    QWidget* HeaderWidget() const { return header_; }

    // Called after a click changed the model.
    std::function<void()> onUserChange;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    friend class ListHeaderWidget;
    int ColumnLeft(int column) const;
    int ContentWidth() const;
    void PaintHeader(QPainter& p);
    void HeaderPressed(const QPoint& pos);
    void PaintCell(QPainter& p, const QRect& r, int row, int column, bool selected, bool rowEnabled);
    void PaintProgress(QPainter& p, const QRect& r, int percent);
    QColor ToColor(Rgb rgb, const QColor& fallback) const;
    void UpdateScrollBars();
    void LayOutHeader();

    ListCtrlModel& model_;
    std::recursive_mutex& lock_;
    QWidget* header_;
    uint64_t lastEnsureRequests_ = 0;
};

}  // namespace platform
