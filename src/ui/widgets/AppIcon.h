#pragma once
// The program's icon, drawn here at any size: a ferry on the water with a music note for
// its funnel and a lark above (the same drawing as resources/icons/*.svg, in its 128-unit
// grid). The windows show it; the install puts its PNG sizes into the hicolor theme.
#include <QIcon>
#include <QImage>
#include <vector>

namespace AppIcon {
// The hicolor sizes installed and put into the window icon.
const std::vector<int>& sizes();
// The icon drawn on a transparent square of `size` pixels.
QImage render(int size);
// All sizes, for QApplication::setWindowIcon.
QIcon icon();
}  // namespace AppIcon
