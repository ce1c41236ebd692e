// Pictures of the window's resources, drawn in code: the three icons beside the combo boxes, the
// maker's logo, the header check-box images and the window icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

namespace platform {

// Icon resource 128, 131 or 135 at the given size; an empty pixmap for other numbers.
QPixmap DrawIconResource(int resource, QSize size);
// Bitmap resource 140, the logo, fitted into size.
QPixmap DrawLogo(QSize size);
// Header images: 0 blank, 1 unticked box, 2 ticked box; 16 x 16.
QPixmap DrawCheckImage(int image);
QIcon WindowIcon();

}  // namespace platform
