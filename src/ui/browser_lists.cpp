#include "ui/browser_lists.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>

namespace lumora {

namespace {

constexpr int kPathRole = Qt::UserRole + 1;

void sortNames(QStringList& names) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::sort(names.begin(), names.end(),
              [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
}

}  // namespace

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

DirList::DirList(QWidget* parent) : QListWidget(parent) {
    setObjectName("Dir1");
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { open(item); });
}

void DirList::setPath(const QString& path) {
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (clean == path_) return;
    path_ = clean;
    fill();
    emit pathChanged();
}

void DirList::fill() {
    clear();
    QStringList ancestors;
    for (QDir dir(path_);;) {
        ancestors.prepend(dir.absolutePath());
        if (dir.isRoot() || !dir.cdUp()) break;
    }
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
    int depth = 0;
    for (const QString& ancestor : ancestors) {
        const QString name = QDir(ancestor).isRoot() ? ancestor : QFileInfo(ancestor).fileName();
        auto* item =
            new QListWidgetItem(openIcon, QString(depth * 2, QLatin1Char(' ')) + name, this);
        item->setData(kPathRole, ancestor);
        ++depth;
    }
    setCurrentRow(count() - 1);
    QStringList children = QDir(path_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    sortNames(children);
    for (const QString& child : children) {
        auto* item =
            new QListWidgetItem(closedIcon, QString(depth * 2, QLatin1Char(' ')) + child, this);
        item->setData(kPathRole, QDir(path_).absoluteFilePath(child));
    }
}

void DirList::open(QListWidgetItem* item) {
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
    : QListWidget(parent), patterns_(compilePattern(pattern)) {
    setObjectName("File1");
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A click, or an arrow, Home or End that moves the selection, selects an entry; the focus
    // alone selects nothing.
    connect(this, &QListWidget::itemSelectionChanged, this, [this] {
        if (!filling_ && !selectedItems().isEmpty()) emit fileClicked();
    });
}

void FileList::keyPressEvent(QKeyEvent* event) {
    // With no entry chosen yet, End chooses the last entry and the other moving keys the first.
    if (!currentIndex().isValid() && count() > 0 && event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
            case Qt::Key_End:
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
    QListWidget::focusInEvent(event);
    if (!hadCurrent && selectedItems().isEmpty())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void FileList::setPath(const QString& path) {
    path_ = path;
    filling_ = true;
    clear();
    QStringList names;
    for (const QFileInfo& info : QDir(path).entryInfoList(QDir::Files))
        if (matchesPattern(info.fileName(), patterns_)) names << info.fileName();
    sortNames(names);
    addItems(names);
    setCurrentRow(-1);
    filling_ = false;
}

QString FileList::fileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

}  // namespace lumora
