#pragma once
// File names as the system has them: bytes, not always valid UTF-8 (an old camera card, a
// Latin-1 system). A name travels through the program as a QString in which each byte that is
// not part of valid UTF-8 stands as the lone code unit U+DC00 + byte, so every name read from
// argv or a directory reaches the system calls byte for byte. Anything that opens, lists or
// tests a file goes through nativePath(); Qt's own file classes would replace such bytes.
#include <QByteArray>
#include <QString>

namespace lumora {

// Bytes from the system (argv, readdir) into the program's name; lossless.
QString pathFromNative(const QByteArray& bytes);
// The program's name back into the bytes the system calls take.
QByteArray nativePath(const QString& path);
// For a person: every undecodable byte shown as U+FFFD.
QString displayName(const QString& path);
// For a terminal or a log: every undecodable byte as \xNN, control characters escaped too.
QString escapedName(const QString& path);

// The parts of a name by its slashes and dots alone, never through Qt's file classes (which
// turn a relative name absolute through the system's encoding, and undecodable bytes into
// U+FFFD on the way).
QString fileNameOf(const QString& path);   // after the last '/' (the whole name without one)
QString directoryOf(const QString& path);  // before the last '/': "." without one, "/" at the top
QString suffixOf(const QString& path);     // the file name after its last '.'; empty without one
QString completeBaseNameOf(const QString& path);  // the file name before its last '.'
QString joinedPath(const QString& directory, const QString& name);  // one '/' between them

}  // namespace lumora
