/*
 * Turns file names between the system's bytes and QString, and takes them apart as text.
 * pathFromNative decodes valid UTF-8 and puts each other byte in as one code unit from U+DC80 to
 * U+DCFF. nativePath, displayName and escapedName find those units through isEscapedByte and give
 * a byte, a replacement character or hex for them. The functions for a name's parts look at
 * slashes and dots alone.
 */
#include "system/native_path.h"

namespace lumora {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isEscapedByte(QChar c) {
    return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF;
}

// The length of the valid UTF-8 sequence at bytes[i], or 0 when it is not one.
int validSequenceLength(const QByteArray& bytes, qsizetype i) {
    const auto at = [&](qsizetype k) { return uchar(bytes[k]); };
    const uchar lead = at(i);
    if (lead < 0x80) return 1;
    int length = 0;
    // The least code point that needs this length: C0 AF would decode to 0x2F, a slash, but is
    // refused as below 0x80.
    uint min = 0;
    uint code = 0;
    if ((lead & 0xE0) == 0xC0)
        length = 2, min = 0x80, code = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, min = 0x800, code = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, min = 0x10000, code = lead & 0x07;
    else
        return 0;
    // Checked before the loop, which would otherwise read past the end of a name cut off within a
    // sequence.
    if (i + length > bytes.size()) return 0;
    for (int k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (at(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

QString pathFromNative(const QByteArray& bytes) {
    QString path;
    path.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const int length = validSequenceLength(bytes, i);
        if (length == 0) {
            // E9 on its own becomes U+DCE9. Just one byte is passed over, so a valid sequence
            // right after it is still decoded.
            path.append(QChar(char16_t(kEscapeBase + uchar(bytes[i]))));
            ++i;
        } else {
            path.append(QString::fromUtf8(bytes.constData() + i, length));
            i += length;
        }
    }
    return path;
}

QByteArray nativePath(const QString& path) {
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype start = 0;
    // The extra pass at path.size() writes out the text after the last escaped byte; the size test
    // comes first so that path[i] is not read there.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isEscapedByte(path[i])) continue;
        bytes.append(QStringView(path).mid(start, i - start).toUtf8());
        if (i < path.size()) bytes.append(char(path[i].unicode() - kEscapeBase));
        start = i + 1;
    }
    return bytes;
}

QString displayName(const QString& path) {
    QString shown = path;
    for (QChar& c : shown)
        if (isEscapedByte(c)) c = QChar(QChar::ReplacementCharacter);
    return shown;
}

// A backslash is doubled so that one in the name cannot be taken for the start of an escape.
QString escapedName(const QString& path) {
    QString out;
    out.reserve(path.size());
    for (QChar c : path) {
        if (isEscapedByte(c))
            out += QStringLiteral("\\x%1").arg(c.unicode() - kEscapeBase, 2, 16, QChar('0'));
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar('0'));
        else if (c == QChar('\\'))
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

QString fileNameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString directoryOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString suffixOf(const QString& path) {
    const QString name = fileNameOf(path);
    // Searched in the file name alone, so the dot in a.b/c gives no suffix.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString completeBaseNameOf(const QString& path) {
    const QString name = fileNameOf(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString joinedPath(const QString& directory, const QString& name) {
    if (directory.isEmpty()) return name;
    return directory.endsWith(QLatin1Char('/')) ? directory + name
                                                : directory + QLatin1Char('/') + name;
}

}  // namespace lumora
