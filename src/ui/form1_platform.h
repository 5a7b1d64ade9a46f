#pragma once
// What the main window asks of the desktop. The window uses the real one; tests replace the
// parts at the platform's edge (the screen, the end of the program, the dialogs, the launcher).
#include <QSizeF>
#include <QString>

class QWidget;

namespace lumora {

class Form1Platform {
  public:
    virtual ~Form1Platform() = default;
    // The screen's size in twips.
    virtual QSizeF screenTwips(const QWidget& window) const;
    // The directory that holds the program, where Search.AVI and readme.txt are looked up.
    virtual QString applicationDirectory() const;
    // Where the browser starts: the user's Pictures folder, or home when there is none.
    virtual QString startDirectory() const;
    // Ends the program at once.
    virtual void endProgram();
};

// A data file of the program: beside the executable, or in ../share/lumora once installed.
QString dataFilePath(const QString& applicationDirectory, const QString& name);

}  // namespace lumora
