#include "ui/program_font.h"

#include <QApplication>

namespace lumora {

QFont programFont() {
    QFont font;
    font.setFamilies({QStringLiteral("IPAPGothic")});
    font.setPointSizeF(9);
    return font;
}

void useProgramFont() {
    const QFont font = programFont();
    QApplication::setFont(font);
    // A platform theme may name fonts of its own for these; the program's stand.
    QApplication::setFont(font, "QMenuBar");
    QApplication::setFont(font, "QMenu");
}

}  // namespace lumora
