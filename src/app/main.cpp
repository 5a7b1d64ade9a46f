// lumora: the program with its window.
#include <QApplication>
#include <csignal>
#include <cstdio>

#include "ui/form1.h"
#include "ui/qt_translations.h"

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit becomes a failed write, not a kill
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setDesktopFileName(QStringLiteral("lumora"));
    if (!lumora::installQtJapanese(app))
        std::fprintf(stderr, "lumora: %s is missing; the dialogs' own texts stay in English\n",
                     qPrintable(lumora::qtJapaneseCatalogue()));
    lumora::Form1 form;
    form.show();
    return app.exec();
}
