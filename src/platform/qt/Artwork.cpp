/*
 * Paints the icons, logo and check boxes with QPainter onto transparent pixmaps, so no image files
 * are loaded. DrawIconResource picks one of three drawing helpers by resource number, and
 * WindowIcon reuses it at several sizes. The helpers place their shapes as fractions of the given
 * rectangle and so scale with it, while pen widths stay fixed and DrawCheckImage works on a fixed
 * grid of 16 x 16 pixels. QPixmap needs a running QGuiApplication, so these functions belong on
 * the GUI thread.
 */
#include "platform/qt/Artwork.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace platform {

namespace {

const QColor kInk(30, 60, 110);
const QColor kAccent(0, 140, 200);

void DrawAdapter(QPainter& p, const QRectF& r) {
    // A network card with its connector.
    QRectF card(r.left() + r.width() * 0.05, r.top() + r.height() * 0.3, r.width() * 0.9, r.height() * 0.45);
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(60, 150, 90));
    p.drawRect(card);
    p.setBrush(QColor(220, 190, 60));
    // Four contacts along the card's lower edge, starting at 0.15, 0.33, 0.51 and 0.69 of its
    // width, which leaves the right end free.
    for (int i = 0; i < 4; ++i)
        p.drawRect(QRectF(card.left() + card.width() * (0.15 + i * 0.18), card.bottom(), card.width() * 0.1,
                          r.height() * 0.12));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(card.right() - card.width() * 0.3, card.top() + card.height() * 0.2,
                      card.width() * 0.22, card.height() * 0.6));
}

void DrawNetwork(QPainter& p, const QRectF& r) {
    // Three nodes joined to a hub.
    QPointF hub = r.center();
    QPointF nodes[3] = {QPointF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.25),
                        QPointF(r.right() - r.width() * 0.2, r.top() + r.height() * 0.25),
                        QPointF(hub.x(), r.bottom() - r.height() * 0.15)};
    p.setPen(QPen(kInk, 1.5));
    // The lines go first, so that the circles painted afterwards cover their ends.
    for (const QPointF& n : nodes) p.drawLine(hub, n);
    p.setBrush(kAccent);
    double rad = r.width() * 0.13;
    for (const QPointF& n : nodes) p.drawEllipse(n, rad, rad);
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(hub, rad * 1.2, rad * 1.2);
}

void DrawDevice(QPainter& p, const QRectF& r) {
    // A rack unit with a display and two knobs.
    QRectF box(r.left() + r.width() * 0.05, r.top() + r.height() * 0.25, r.width() * 0.9, r.height() * 0.5);
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(70, 70, 80));
    p.drawRoundedRect(box, 2, 2);
    p.setBrush(QColor(120, 220, 120));
    p.drawRect(QRectF(box.left() + box.width() * 0.1, box.top() + box.height() * 0.25, box.width() * 0.35,
                      box.height() * 0.5));
    p.setBrush(QColor(220, 220, 220));
    double rad = box.height() * 0.18;
    p.drawEllipse(QPointF(box.left() + box.width() * 0.65, box.center().y()), rad, rad);
    p.drawEllipse(QPointF(box.left() + box.width() * 0.85, box.center().y()), rad, rad);
}

}  // namespace

QPixmap DrawIconResource(int resource, QSize size) {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(0, 0, size.width(), size.height());
    switch (resource) {
        case 131:
            DrawAdapter(p, r);
            break;
        case 135:
            DrawNetwork(p, r);
            break;
        case 128:
            DrawDevice(p, r);
            break;
        default:
            return QPixmap();
    }
    return pm;
}

QPixmap DrawLogo(QSize size) {
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on whole pixels and keeps it inside the
    // pixmap: a width of 100 gives edges at 0.5 and 99.5.
    QRectF r(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    p.setPen(QPen(kInk, 1));
    p.setBrush(kInk);
    p.drawRoundedRect(r, 3, 3);
    QFont f = p.font();
    f.setBold(true);
    const QString name = QStringLiteral("VELMORIN");
    // The text starts at 55 percent of the height, for example 16 pixels for a height of 30, but
    // not below 6.
    int pixels = std::max(6, static_cast<int>(size.height() * 0.55));
    for (;; --pixels) {
        f.setPixelSize(pixels);
        // Shrinks a pixel at a time until the name takes at most 85 percent of the width. The
        // floor of 6 ends the loop for a size too narrow for any fit.
        if (pixels <= 6 || QFontMetrics(f).horizontalAdvance(name) <= r.width() * 0.85) break;
    }
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, name);
    return pm;
}

QPixmap DrawCheckImage(int image) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    // Any number other than the two boxes gives a fully transparent image of the same size.
    if (image != 1 && image != 2) return pm;
    QPainter p(&pm);
    p.setPen(QColor(80, 80, 80));
    p.setBrush(Qt::white);
    // The one-pixel outline reaches from pixel 1 to pixel 14, leaving a margin of one pixel on
    // each side.
    p.drawRect(QRect(1, 1, 13, 13));
    if (image == 2) {
        // Switched on after the box is drawn, so the box keeps sharp edges and just the slanted
        // tick is smoothed.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::black, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(4, 8);
        tick.lineTo(6.5, 11);
        tick.lineTo(12, 4.5);
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }
    return pm;
}

QIcon WindowIcon() {
    QIcon icon;
    // Several sizes are drawn separately, so the icon need not be scaled up from a small one.
    for (int s : {16, 32, 64}) icon.addPixmap(DrawIconResource(128, QSize(s, s)));
    return icon;
}

}  // namespace platform
