// Dialog templates: the controls of a dialog with ids, kinds, texts and positions in dialog units.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class ControlKind {
    ComboBox,  // drop-down list
    PushButton,
    DefaultButton,  // the default push button (Enter)
    Static,
    Edit,
    ListView,  // report style list-control kit list
    GroupBox,
    Icon,      // static icon (resource)
    Bitmap,    // static bitmap (resource)
    WhiteRect  // static white rectangle
};

enum ControlStyle : unsigned {
    kStyleNone = 0,
    kStyleVisible = 1u << 0,
    kStyleTabStop = 1u << 1,
    kStyleCentred = 1u << 2,
    kStyleSunken = 1u << 3,
    kStyleBorder = 1u << 4,
    kStyleReadOnly = 1u << 5,
    kStyleVScroll = 1u << 6
};

constexpr int kNoControlId = -1;

struct ControlTemplate {
    int id = kNoControlId;
    ControlKind kind = ControlKind::Static;
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    unsigned style = kStyleVisible;
    int resource = 0;  // icon or bitmap resource number
};

struct DialogTemplate {
    int id = 0;
    int width = 0, height = 0;  // dialog units
    std::string fontName;
    int fontPoints = 8;
    std::string title;
    std::vector<ControlTemplate> controls;
};

}  // namespace platform
