/*
 * Fills two list widgets from directories read through the system's own calls, and gives both a
 * focus frame and type-ahead search. Names take two forms here: displayName() makes the text for
 * showing, sorting and pattern matching, while the name itself stays in each item's kPathRole data
 * and is what paths are built from. A path set on DirList is cleaned, listed and then announced
 * with pathChanged(). FileList filters and sorts a directory's files, and emits fileClicked() for
 * selections made outside its own refill.
 */
#include "ui/browser_lists.h"

#include <QApplication>
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

#include "system/native_path.h"

namespace lumora {

namespace {

// The visible text may be indented or hold replacement characters, so it can't be turned back into
// a path; this role can.
constexpr int kPathRole = Qt::UserRole + 1;  // a directory entry's path, a file entry's name

// Joins a name to a directory path without doubling the separator at the root.
QString joined(const QString& directory, const QString& name) {
    // "/" and "usr" give "/usr"; "/usr" and "lib" give "/usr/lib".
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                                : directory + QLatin1Char('/') + name;
}

// By the names as shown (a stray byte, which the collator cannot read, as U+FFFD), then by the
// names themselves, so that names shown alike keep one order.
void sortNames(QStringList& names) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as numbers, so img2 comes before img10.
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const int shown = collator.compare(displayName(a), displayName(b));
        return shown != 0 ? shown < 0 : a < b;
    });
}

}  // namespace

// The entries come back unsorted, in the order the system gives them. A directory that can't be
// opened gives two empty lists, just as an empty one does.
DirectoryEntries readDirectory(const QString& path) {
    DirectoryEntries entries;
    const QByteArray directory = nativePath(path);
    // The deleter closes the stream on every way out of the function.
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.constData()), &::closedir);
    if (!stream) return entries;
    while (const dirent* entry = ::readdir(stream.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool isDirectory = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        // The entry's type doesn't settle these two cases, so stat() is asked, which follows
        // links. A link whose target is gone fails there and is left out.
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            if (::stat((directory + '/' + name).constData(), &status) != 0) continue;
            isDirectory = S_ISDIR(status.st_mode);
            isFile = S_ISREG(status.st_mode);
        }
        // Sockets, pipes and devices are neither, and so land in no list.
        if (isDirectory) entries.directories << pathFromNative(name);
        if (isFile) entries.files << pathFromNative(name);
    }
    return entries;
}

// Blanks round a part and empty parts are ignored, so "*.bmp; *.jpg;" gives two expressions. Each
// one must match the whole name: "*.jpg" does not take a.jpg.txt. An empty pattern gives no
// expressions, and then no file matches.
QList<QRegularExpression> compilePattern(const QString& pattern) {
    QList<QRegularExpression> compiled;
    for (const QString& part : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        compiled << QRegularExpression(
            QRegularExpression::wildcardToRegularExpression(part.trimmed()),
            QRegularExpression::CaseInsensitiveOption);
    return compiled;
}

bool matchesPattern(const QString& fileName, const QList<QRegularExpression>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const QRegularExpression& re) { return re.match(fileName).hasMatch(); });
}

int typeAheadRow(const QStringList& names, int current, const QString& typed, bool continued) {
    if (names.isEmpty() || typed.isEmpty()) return -1;
    // A repeated letter is searched for as that single letter: "bb" looks for the next name in
    // "b", not for one starting with "bb".
    const bool sameKey = typed.size() > 1 && typed.count(typed.front()) == typed.size();
    const QString prefix = sameKey ? typed.left(1) : typed;
    // With apple, beach, bird and current row 1, a new "b" starts at row 2 and finds bird.
    // Continuing to "bi" starts at the current row itself, so a match already reached is kept.
    // With no current row (-1) both forms start at 0.
    const int start = !continued || sameKey ? current + 1 : std::max(current, 0);
    for (int i = 0; i < names.size(); ++i) {
        // The remainder wraps the search, and also covers a start one past the last row.
        const int row = int((start + i) % names.size());
        if (names[row].startsWith(prefix, Qt::CaseInsensitive)) return row;
    }
    return -1;
}

void BrowserList::keyboardSearch(const QString& search) {
    if (search.isEmpty()) return;
    const bool continued =
        lastKey_.isValid() && lastKey_.elapsed() < QApplication::keyboardInputInterval();
    // Restarted only after elapsed() was read above, so the interval runs from one key to the next
    // and not from the first.
    lastKey_.start();
    typed_ = continued ? typed_ + search : search;
    QStringList names;
    for (int row = 0; row < count(); ++row)
        names << item(row)->text().trimmed();  // without the directory list's indentation
    const int row = typeAheadRow(names, currentRow(), typed_, continued);
    if (row >= 0) setCurrentRow(row);
}

void BrowserList::focusInEvent(QFocusEvent* event) {
    QListWidget::focusInEvent(event);
    // The frame runs round the whole viewport, so all of it is repainted when the focus comes or
    // goes.
    viewport()->update();
}

void BrowserList::focusOutEvent(QFocusEvent* event) {
    QListWidget::focusOutEvent(event);
    viewport()->update();
}

void BrowserList::paintEvent(QPaintEvent* event) {
    // The entries are painted first, so that the frame lies on top of them.
    QListWidget::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(viewport());
    const QRect r = viewport()->rect();
    const QColor colour = palette().color(QPalette::Active, QPalette::Highlight);
    constexpr int kWidth = 2;
    painter.fillRect(QRect(r.left(), r.top(), r.width(), kWidth), colour);
    // bottom() is the last row inside the rectangle, hence the + 1: at height 100 it is 99, and
    // the frame covers rows 98 and 99.
    painter.fillRect(QRect(r.left(), r.bottom() - kWidth + 1, r.width(), kWidth), colour);
    painter.fillRect(QRect(r.left(), r.top(), kWidth, r.height()), colour);
    painter.fillRect(QRect(r.right() - kWidth + 1, r.top(), kWidth, r.height()), colour);
}

void BrowserList::scrollContentsBy(int dx, int dy) {
    QListWidget::scrollContentsBy(dx, dy);
    // The view scrolls by moving its pixels, the frame with them: drawn again where it belongs.
    if (hasFocus()) viewport()->update();
}

DirList::DirList(QWidget* parent) : BrowserList(parent) {
    setObjectName("Dir1");
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { open(item); });
}

void DirList::setPath(const QString& path) {
    // By the string alone: Qt's file classes would change a name that is not UTF-8.
    QString clean = QDir::cleanPath(
        path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path);
    // Setting the open path again neither rereads the directory nor signals.
    if (clean == path_) return;
    path_ = clean;
    fill();
    // Emitted last, so that handlers find the new path and a filled list.
    emit pathChanged();
}

void DirList::fill() {
    clear();
    // For /usr/share this builds "/", "/usr" and "/usr/share", shown at depths 0, 1 and 2; the
    // subdirectories follow at depth 3, indented by six blanks.
    QStringList ancestors{QStringLiteral("/")};
    for (const QString& part : path_.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        ancestors << joined(ancestors.last(), part);
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    int depth = 0;
    for (const QString& ancestor : ancestors) {
        const QString name =
            ancestor == QStringLiteral("/") ? ancestor : ancestor.section(QLatin1Char('/'), -1);
        auto* item = new QListWidgetItem(
            openIcon, QString(depth * 2, QLatin1Char(' ')) + displayName(name), this);
        item->setData(kPathRole, ancestor);
        ++depth;
    }
    // Must come before the subdirectories are added: here the last row is still the open
    // directory.
    setCurrentRow(count() - 1);
    QStringList children = readDirectory(path_).directories;
    sortNames(children);
    for (const QString& child : children) {
        auto* item = new QListWidgetItem(
            closedIcon, QString(depth * 2, QLatin1Char(' ')) + displayName(child), this);
        item->setData(kPathRole, joined(path_, child));
    }
}

void DirList::open(QListWidgetItem* item) {
    // toString() yields a string of its own, which outlives the item that fill() deletes when it
    // clears the list.
    if (item) setPath(item->data(kPathRole).toString());
}

void DirList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        open(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

FileList::FileList(const QString& pattern, QWidget* parent)
    : BrowserList(parent), patterns_(compilePattern(pattern)) {
    setObjectName("File1");
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A click, or an arrow, Home or End that moves the selection, selects an entry; the focus
    // alone selects nothing.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        // Clearing and refilling may change the selection too; filling_ keeps that from being
        // signalled as a choice.
        if (!filling_ && !selectedItems().isEmpty()) emit fileClicked();
    });
}

void FileList::keyPressEvent(QKeyEvent* event) {
    // With no entry chosen yet, End chooses the last entry and the other moving keys the first.
    if (!currentIndex().isValid() && count() > 0 && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_End:
                // Making a row current also selects it, so fileClicked() follows.
                setCurrentRow(count() - 1);
                return;
            case Qt::Key_Home:
            case Qt::Key_Down:
            case Qt::Key_Up:
            case Qt::Key_PageDown:
            case Qt::Key_PageUp:
                setCurrentRow(0);
                return;
            default:
                break;
        }
    }
    QListWidget::keyPressEvent(event);
}

void FileList::focusInEvent(QFocusEvent* event) {
    // The item view would make the first entry current on a focus from the keyboard or the
    // window, so that the next arrow skipped it; the list has no entry until one is chosen.
    const bool hadCurrent = currentIndex().isValid();
    BrowserList::focusInEvent(event);
    if (!hadCurrent && selectedItems().isEmpty())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

// Unlike the directory list, this rereads the directory even when the path is the same.
void FileList::setPath(const QString& path) {
    path_ = path;
    filling_ = true;
    clear();
    QStringList names;
    for (const QString& name : readDirectory(path).files)
        if (matchesPattern(displayName(name), patterns_)) names << name;  // the pattern is text
    sortNames(names);
    for (const QString& name : names) {
        auto* item = new QListWidgetItem(displayName(name), this);
        // The bare name, without its directory; fileName() returns it from here.
        item->setData(kPathRole, name);
    }
    // Done while filling_ is still set, so the list starts with no current entry and no signal.
    setCurrentRow(-1);
    filling_ = false;
}

QString FileList::fileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->data(kPathRole).toString();
}

}  // namespace lumora
