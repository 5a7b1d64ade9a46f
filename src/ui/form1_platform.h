#pragma once
// What the main window asks of the desktop. The window uses the real one; tests replace the
// parts at the platform's edge (the screen, the end of the program, the dialogs, the launcher).
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace lumora {

class Form1Platform {
  public:
    virtual ~Form1Platform() = default;
    // The screen's size in twips.
    virtual QSizeF screenTwips(const QWidget& window) const;
    // Whether the program may place its window and sees the frame round it (X11). On Wayland the
    // compositor places every window, and a frame it draws itself is not reported.
    virtual bool placesWindows() const;
    // The directory that holds the program, where Search.AVI and readme.txt are looked up.
    virtual QString applicationDirectory() const;
    // Where the browser starts: the user's Pictures folder, or home when there is none.
    virtual QString startDirectory() const;
    // Ends the program at once.
    virtual void endProgram();

    // The Save dialog, modal to parent: the chosen full path, or nothing when cancelled.
    struct SaveDialogRequest {
        QString filter;  // a description without a pattern, e.g. "BMP ﾌｧｲﾙ"
        QString initialDirectory;
        QString initialFileName;  // a name in the initial directory, or a full path
        bool overwritePrompt = true;
    };
    virtual std::optional<QString> saveFileName(QWidget* parent, const SaveDialogRequest& request);
    // A message box with an OK button only and no icon, modal to parent.
    virtual void message(QWidget* parent, const QString& title, const QString& text);
    // Starts a program without a shell and without waiting for it; false when it cannot start.
    virtual bool startDetached(const QString& program, const QStringList& arguments);
};

// A data file of the program: beside the executable, or in ../share/lumora once installed.
QString dataFilePath(const QString& applicationDirectory, const QString& name);

}  // namespace lumora
