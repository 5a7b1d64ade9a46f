#pragma once
// A whole file's bytes, read and written, for tests that make or inspect files.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

namespace lumora::testing {

// Empty when the file cannot be read.
inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fails the calling test unless every byte is written.
inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace lumora::testing
