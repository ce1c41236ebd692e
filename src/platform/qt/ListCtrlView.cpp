/*
 * Draws a ListCtrlModel inside a scroll area and hands mouse presses back to it. After a model
 * change Refresh adjusts the scroll ranges, serves a pending scroll request and schedules a
 * repaint; the paint methods then read the model afresh. Vertical scroll positions count rows and
 * horizontal ones count pixels, and CellRect and HeaderItemRect turn both into the rectangles that
 * serve painting as well as hit testing. The model is read under lock_, which has to be recursive
 * because these methods call one another while holding it. Click handlers release it before they
 * call onUserChange.
 */
#include "platform/qt/ListCtrlView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/qt/Artwork.h"

namespace platform {

const QColor ListCtrlView::kProgressGround(224, 224, 224);

// A thin child widget over the strip above the viewport. It holds no state of its own: painting
// and left presses are forwarded to the view's private methods, which it reaches as a friend.
// Being a child of the view and not of the viewport, it stays in place when the rows scroll.
class ListHeaderWidget : public QWidget {
public:
    explicit ListHeaderWidget(ListCtrlView* view) : QWidget(view), view_(view) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        view_->PaintHeader(p);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) view_->HeaderPressed(event->position().toPoint());
    }

private:
    ListCtrlView* view_;
};

namespace {
constexpr int kImageSize = 16;
constexpr int kCellPadding = 3;
}  // namespace

ListCtrlView::ListCtrlView(ListCtrlModel& model, std::recursive_mutex& lock, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), lock_(lock), header_(new ListHeaderWidget(this)) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Reserves the strip in which LayOutHeader places the header; without it the header would
    // cover the first rows.
    setViewportMargins(0, HeaderHeight(), 0, 0);
    UpdateScrollBars();
}

int ListCtrlView::HeaderHeight() const {
    // Room for two caption lines plus 6 pixels: a font height of 15 gives 36.
    return 2 * fontMetrics().height() + 6;
}

int ListCtrlView::RowHeight() const {
    // Tall enough for the text and for a check box with a pixel above and below: a font height of
    // 15 gives 19, one of 12 gives 18.
    return std::max(fontMetrics().height() + 4, kImageSize + 2);
}

int ListCtrlView::ColumnLeft(int column) const {
    int x = 0;
    // Sums the widths to the left: for widths 100, 60 and 40, column 2 starts at 160. Passing the
    // column count yields the full width, which ContentWidth relies on.
    for (int c = 0; c < column && c < model_.ColumnCount(); ++c) x += model_.GetColumn(c).width;
    return x;
}

int ListCtrlView::ContentWidth() const {
    return ColumnLeft(model_.ColumnCount());
}

QRect ListCtrlView::CellRect(int row, int column) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (row < 0 || row >= model_.RowCount() || column < 0 || column >= model_.ColumnCount()) return {};
    int x = ColumnLeft(column) - horizontalScrollBar()->value();
    // The vertical scroll value is a row number: with rows 19 pixels high and a value of 3, row 5
    // starts at 38. Rows scrolled off the top get negative positions.
    int y = (row - verticalScrollBar()->value()) * RowHeight();
    return QRect(x, y, model_.GetColumn(column).width, RowHeight());
}

QRect ListCtrlView::HeaderItemRect(int column) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (column < 0 || column >= model_.ColumnCount()) return {};
    return QRect(ColumnLeft(column) - horizontalScrollBar()->value(), 0, model_.GetColumn(column).width,
                 HeaderHeight());
}

void ListCtrlView::UpdateScrollBars() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Counts whole rows, but at least one, so the page step stays positive in a very low window.
    int visibleRows = std::max(1, viewport()->height() / RowHeight());
    // The last scroll position puts the final row at the bottom: 25 rows with 10 visible give the
    // range 0 to 15. If everything fits, the range is 0 to 0.
    verticalScrollBar()->setRange(0, std::max(0, model_.RowCount() - visibleRows));
    verticalScrollBar()->setPageStep(visibleRows);
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setRange(0, std::max(0, ContentWidth() - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(20);
}

void ListCtrlView::Refresh() {
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The ranges come first, because a scroll bar clamps its value: a row just added could lie
        // beyond the old maximum and the scrolling below would stop short.
        UpdateScrollBars();
        // Only a new request scrolls: the user may have scrolled away from an earlier one.
        int ensured = model_.LastEnsuredVisibleRow();
        if (ensured >= 0 && model_.EnsureRequests() != lastEnsureRequests_) {
            // Scrolls as little as possible. With rows 0 to 9 showing, a request for row 12 sets
            // the value to 3, so that 3 to 12 show; a row already in view moves nothing.
            int first = verticalScrollBar()->value();
            int visible = std::max(1, viewport()->height() / RowHeight());
            if (ensured < first)
                verticalScrollBar()->setValue(ensured);
            else if (ensured >= first + visible)
                verticalScrollBar()->setValue(ensured - visible + 1);
        }
        // Noted even when no scrolling was needed, so this request is not served again by a later
        // Refresh.
        lastEnsureRequests_ = model_.EnsureRequests();
    }
    viewport()->update();
    header_->update();
}

void ListCtrlView::LayOutHeader() {
    QRect vr = viewport()->geometry();
    // Same left edge and width as the viewport, so an x position means the same in both and header
    // items line up with their cells.
    header_->setGeometry(vr.left(), vr.top() - HeaderHeight(), vr.width(), HeaderHeight());
}

void ListCtrlView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    LayOutHeader();
    UpdateScrollBars();
}

void ListCtrlView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Also reached when the font is set after construction, since the margin was first computed
    // from the earlier font.
    if (event->type() == QEvent::FontChange) {
        // Header and row heights follow the font.
        setViewportMargins(0, HeaderHeight(), 0, 0);
        LayOutHeader();
        UpdateScrollBars();
    }
}

void ListCtrlView::scrollContentsBy(int, int) {
    // Nothing is shifted on screen: the vertical offset is in rows, not pixels, so both parts are
    // repainted from the new scroll values.
    viewport()->update();
    header_->update();
}

QColor ListCtrlView::ToColor(Rgb rgb, const QColor& fallback) const {
    // The default marker has its top byte set, which MakeRgb leaves zero, so an explicit white
    // (0x00FFFFFF) is still told apart from it.
    if (rgb == kDefaultColor) return fallback;
    return QColor(RgbRed(rgb), RgbGreen(rgb), RgbBlue(rgb));
}

void ListCtrlView::PaintHeader(QPainter& p) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Takes the lock that HeaderItemRect takes again for each column below.
    const QPalette& pal = palette();
    p.fillRect(header_->rect(), pal.color(QPalette::Button));
    for (int c = 0; c < model_.ColumnCount(); ++c) {
        QRect r = HeaderItemRect(c);
        const ListCtrlModel::Column& col = model_.GetColumn(c);
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(r.topRight(), r.bottomRight());
        p.drawLine(r.bottomLeft(), r.bottomRight());
        QRect text = r.adjusted(kCellPadding, 1, -kCellPadding, -1);
        // The blank image takes no room, so that narrow columns keep their captions.
        if (col.headerImage == kHeaderUnticked || col.headerImage == kHeaderTicked) {
            QRect img(text.left(), r.top() + (r.height() - kImageSize) / 2, kImageSize, kImageSize);
            p.drawPixmap(img, DrawCheckImage(col.headerImage));
            // QRect::right() is the last pixel inside the image, so a 16-pixel image at 3 ends at
            // 18 and the text starts at 21.
            text.setLeft(img.right() + 3);
        }
        Qt::Alignment align = col.align == ColumnAlign::Left     ? Qt::AlignLeft
                              : col.align == ColumnAlign::Centre ? Qt::AlignHCenter
                                                                 : Qt::AlignRight;
        p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        // Two lines at most, each cut to the column.
        QStringList lines = QString::fromStdString(col.caption).split(u'\n');
        // Each line is shortened on its own, so a long first line does not cost the second one its
        // text. Lines after the second are dropped when they are joined.
        for (QString& line : lines) line = fontMetrics().elidedText(line, Qt::ElideRight, text.width());
        p.drawText(text, align | Qt::AlignVCenter, lines.mid(0, 2).join(u'\n'));
    }
}

void ListCtrlView::HeaderPressed(const QPoint& pos) {
    bool changed = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (int c = 0; c < model_.ColumnCount(); ++c)
            if (HeaderItemRect(c).contains(pos)) {
                // False for a header without a box, in which case nothing is repainted or
                // reported.
                changed = model_.ClickHeader(c);
                break;
            }
    }
    if (changed) {
        // Runs after the lock's scope has closed, so that the callback does not start with the
        // model locked by this handler.
        Refresh();
        if (onUserChange) onUserChange();
    }
}

void ListCtrlView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    QPoint pos = event->position().toPoint();
    bool acted = false;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The first visible row is added to the row counted from the top of the viewport: y 40
        // with 19-pixel rows is row 2, and with a scroll value of 3 it is row 5.
        int row = pos.y() / RowHeight() + verticalScrollBar()->value();
        if (pos.y() < 0 || row >= model_.RowCount()) return;
        for (int c = 0; c < model_.ColumnCount(); ++c)
            if (CellRect(row, c).contains(pos)) {
                uint64_t before = model_.Revision();
                model_.ClickCell(row, c);
                // ClickCell's result tells just whether a box flipped. Comparing revisions also
                // catches a click that selected the row, while a click on a disabled row leaves
                // the revision alone and counts as nothing.
                acted = model_.Revision() != before;
                break;
            }
    }
    if (acted) {
        Refresh();
        if (onUserChange) onUserChange();
    }
}

void ListCtrlView::PaintProgress(QPainter& p, const QRect& r, int percent) {
    QRect bar = r.adjusted(2, 2, -2, -2);
    p.fillRect(bar, kProgressGround);
    p.setPen(palette().color(QPalette::Dark));
    p.setBrush(Qt::NoBrush);
    // One pixel less in width and height, because a one-pixel outline is drawn that much further
    // to the right and bottom than its rectangle.
    p.drawRect(bar.adjusted(0, 0, -1, -1));
    // At zero the bar is an empty frame without a figure.
    if (percent <= 0) return;
    QRect inner = bar.adjusted(1, 1, -1, -1);
    // Whole pixels, rounded down: an inner width of 98 at 25 percent fills 24.
    int filled = inner.width() * std::min(percent, 100) / 100;
    QRect done(inner.left(), inner.top(), filled, inner.height());
    QColor highlight = palette().color(QPalette::Active, QPalette::Highlight);
    p.fillRect(done, highlight);
    // The text is drawn twice, each time clipped to one part, so it reads over both.
    QString text = QString::asprintf("%d%%", percent);
    // The clip has to be undone afterwards, or the cells painted next with the same painter would
    // be cut to this bar.
    p.save();
    p.setClipRect(done);
    p.setPen(palette().color(QPalette::Active, QPalette::HighlightedText));
    p.drawText(inner, Qt::AlignCenter, text);
    // Begins at the pixel right after the filled part, so the two clips neither overlap nor leave
    // a gap.
    p.setClipRect(QRect(done.right() + 1, inner.top(), inner.width() - filled, inner.height()));
    p.setPen(Qt::black);
    p.drawText(inner, Qt::AlignCenter, text);
    p.restore();
}

void ListCtrlView::PaintCell(QPainter& p, const QRect& r, int row, int column, bool selected,
                             bool rowEnabled) {
    const ListCtrlModel::Cell* cell = model_.GetCell(row, column);
    if (!cell) return;
    const QPalette& pal = palette();
    // Just the background decides this: a cell with its own background keeps its colours when
    // selected, whereas one with a text colour alone takes the highlight.
    bool coloured = cell->backColor != kDefaultColor;
    // The system's window and window-text colours, whether or not the list is enabled: a run
    // disables the list, and its rows must stay readable while the progress moves.
    QColor back = ToColor(cell->backColor, pal.color(QPalette::Active, QPalette::Base));
    QColor fore = ToColor(cell->textColor, pal.color(QPalette::Active, QPalette::Text));
    if (selected && !coloured) {
        back = pal.color(QPalette::Active, QPalette::Highlight);
        fore = pal.color(QPalette::Active, QPalette::HighlightedText);
    }
    // Comes after the selection and the cell's own colours, so the grey of a disabled row wins
    // over both.
    if (!rowEnabled) fore = pal.color(QPalette::Disabled, QPalette::Text);
    p.fillRect(r, back);
    // A running bar replaces the box and the text. Both remain in the model and reappear once the
    // progress has ended.
    if (cell->progressActive) {
        PaintProgress(p, r, cell->progress);
        return;
    }
    QRect text = r.adjusted(kCellPadding, 0, -kCellPadding, 0);
    if (cell->check >= 0) {
        QRect img(text.left(), r.top() + (r.height() - kImageSize) / 2, kImageSize, kImageSize);
        p.drawPixmap(img, DrawCheckImage(cell->check ? kHeaderTicked : kHeaderUnticked));
        text.setLeft(img.right() + 3);
    }
    const ListCtrlModel::Column& col = model_.GetColumn(column);
    Qt::Alignment align = col.align == ColumnAlign::Left     ? Qt::AlignLeft
                          : col.align == ColumnAlign::Centre ? Qt::AlignHCenter
                                                             : Qt::AlignRight;
    p.setPen(fore);
    QString s = QString::fromStdString(cell->text);
    // Measured with the view's font and cut to what the padding and the box have left over.
    p.drawText(text, align | Qt::AlignVCenter, fontMetrics().elidedText(s, Qt::ElideRight, text.width()));
}

void ListCtrlView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const QPalette& pal = palette();
    p.fillRect(viewport()->rect(), pal.color(QPalette::Active, QPalette::Base));
    // The hint stands in for the rows, 10 pixels below the top; the header paints itself
    // separately.
    if (model_.RowCount() == 0) {
        QRect area = viewport()->rect().adjusted(0, 10, 0, 0);
        p.setPen(pal.color(QPalette::Active, QPalette::Text));
        p.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, QString::fromUtf8(kEmptyText));
        return;
    }
    int first = verticalScrollBar()->value();
    // One row more than the division gives, to include the one cut off at the lower edge, and
    // never past the last row. With no rows hidden above, 200 pixels at 19 per row reach down to
    // row 11.
    int last = std::min(model_.RowCount() - 1, first + viewport()->height() / RowHeight() + 1);
    for (int row = first; row <= last; ++row) {
        const ListCtrlModel::Row* r = model_.GetRow(row);
        // The model can record a selection from a click in column 0 without full-row mode, but it
        // is shown in that mode only.
        bool selected = model_.FullRowSelect() && model_.SelectedRow() == row;
        for (int c = 0; c < model_.ColumnCount(); ++c) {
            QRect cr = CellRect(row, c);
            // Columns scrolled wholly out of sight are skipped.
            if (cr.right() < 0 || cr.left() > viewport()->width()) continue;
            PaintCell(p, cr, row, c, selected, r->enabled);
        }
        if (selected && hasFocus()) {
            // The focus frame spans all columns, so it may start left of the viewport and run past
            // its right edge.
            QRect rowRect(CellRect(row, 0).left(), CellRect(row, 0).top(), ContentWidth(), RowHeight());
            p.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(rowRect.adjusted(0, 0, -1, -1));
        }
    }
}

}  // namespace platform
