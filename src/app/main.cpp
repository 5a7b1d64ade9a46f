// lumora: the program with its window.
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <csignal>

#include "ui/form1.h"

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit becomes a failed write, not a kill
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setDesktopFileName(QStringLiteral("lumora"));
    lumora::Form1 form;
    form.show();
    return app.exec();
}
