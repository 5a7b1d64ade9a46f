// lumora: the program with its window.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "system/new_file.h"
#include "ui/form1.h"
#include "ui/program_font.h"
#include "ui/qt_translations.h"

namespace {

// Ended by a signal in the middle of a save to a file system without unnamed files, the program
// first removes the hidden temporary it was writing, then ends as the signal would end it.
void endCleanly(int signal) {
    lumora::removeLiveTemporaries();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);  // a file-size limit becomes a failed write, not a kill
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, endCleanly);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setDesktopFileName(QStringLiteral("lumora"));
    lumora::useProgramFont();
    if (!lumora::installQtJapanese(app))
        std::fprintf(stderr, "lumora: %s is missing; the dialogs' own texts stay in English\n",
                     qPrintable(lumora::qtJapaneseCatalogue()));
    lumora::Form1 form;
    form.show();
    const int status = app.exec();
    // Qt 6.4's Wayland client may hang while it takes its display connection down (its event
    // thread waits on the compositor for good); once the window is gone nothing is left to do.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
