// Writes the program's icon in its hicolor sizes for the install:
//   make_icon_pngs FOLDER
// gives FOLDER/<N>x<N>/apps/com.ferrylark.Ferrylark.png for every size.
#include <QDir>
#include <cstdio>

#include "ToolArguments.h"
#include "ui/widgets/AppIcon.h"

int main(int argc, char** argv) {
    ToolArguments args(argc, argv, "usage: make_icon_pngs FOLDER");
    args.expect(1, 1);
    const QString root = args.text(1, "FOLDER");
    if (!args.ok()) return args.refuse();
    for (int size : AppIcon::sizes()) {
        const QString folder = root + QStringLiteral("/%1x%1/apps").arg(size);
        const QString file = folder + QStringLiteral("/com.ferrylark.Ferrylark.png");
        if (!QDir().mkpath(folder) || !AppIcon::render(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
