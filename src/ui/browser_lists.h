#pragma once
// Dir1 and File1: the directory list (the open path's ancestors, then its subdirectories; a
// double click or Enter opens one) and the file list (the open directory's files that match a
// pattern such as "*.bmp;*.jpg;*.gif", compared without regard to letter case). Both fill
// synchronously, so they are complete when a handler returns.
#include <QElapsedTimer>
#include <QListWidget>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace lumora {

// What both lists do as the platform's lists do: the one with the keyboard focus shows it (a
// frame in the highlight colour just inside its edge), and typed letters jump to the next entry
// whose name starts with them.
class BrowserList : public QListWidget {
    Q_OBJECT
  public:
    using QListWidget::QListWidget;
    void keyboardSearch(const QString& search) override;

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    QString typed_;
    QElapsedTimer lastKey_;
};

// The entry that typing selects: the first from the current one on (wrapping round) whose name
// starts with the typed letters, ignoring letter case; -1 when none does. A new search, or one
// letter typed again and again, starts after the current entry, so the same letter steps
// through the names that start with it; letters that continue a search refine it in place.
int typeAheadRow(const QStringList& names, int current, const QString& typed, bool continued);

class DirList : public BrowserList {
    Q_OBJECT
  public:
    explicit DirList(QWidget* parent);
    QString path() const { return path_; }
    // Sets the path and signals pathChanged whenever it changes.
    void setPath(const QString& path);

  signals:
    void pathChanged();

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void fill();
    void open(QListWidgetItem* item);
    QString path_;
};

class FileList : public BrowserList {
    Q_OBJECT
  public:
    FileList(const QString& pattern, QWidget* parent);
    QString path() const { return path_; }
    void setPath(const QString& path);  // refills, with no selection
    // The selected entry's name as the system has it (shown with U+FFFD for bytes that are not
    // UTF-8), empty when none.
    QString fileName() const;

  signals:
    void fileClicked();  // the user selected an entry

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QString path_;
    QList<QRegularExpression> patterns_;
    bool filling_ = false;
};

// A directory's entries as the system names them, read by the directory's bytes (Qt's own
// directory classes drop or change names that are not valid UTF-8); names in the program's
// form (system/native_path.h). "." and ".." are left out; a link counts as what it points to.
struct DirectoryEntries {
    QStringList directories;
    QStringList files;
};
DirectoryEntries readDirectory(const QString& path);

// The name filter: "*.bmp;*.jpg;*.gif" matches IMG_0001.JPG but not photo.jpeg.
QList<QRegularExpression> compilePattern(const QString& pattern);
bool matchesPattern(const QString& fileName, const QList<QRegularExpression>& patterns);

}  // namespace lumora
