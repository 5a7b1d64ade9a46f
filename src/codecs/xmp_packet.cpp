/*
 * Edits XMP packets in place as text, with regular expressions and a small tag scanner rather than
 * an XML parser, so that bytes no edit touches come back as they were. An edit turns the packet
 * into a string, asks which prefixes are bound to a namespace, changes properties under each of
 * them, and turns the string back into bytes. Extended XMP takes a second path: APP1 payloads are
 * stripped of their namespace, checked and joined into one extension, which is then merged into
 * the packet or cut into parts again. The functions share no state but constants.
 */
#include "codecs/xmp_packet.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/exif_block.h"
#include "system/limits.h"

namespace lumora {
namespace {

constexpr char kTiffNamespace[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char kExifNamespace[] = "http://ns.adobe.com/exif/1.0/";
constexpr char kNoteNamespace[] = "http://ns.adobe.com/xmp/note/";
// An MD5 is 16 bytes, written here as 32 hexadecimal digits.
constexpr qsizetype kGuidBytes = 32;
// A segment's part: what an APP1 payload holds after the namespace, GUID, length and offset.
constexpr qsizetype kMaxExtensionPart =
    kMaxJpegSegmentBytes - qsizetype(sizeof kXmpExtensionNamespace) - kGuidBytes - 8;

// The packet's bytes one character each (Latin-1), so that whatever it holds, valid UTF-8 or
// not, comes back byte for byte; every name matched is ASCII.
QString textOf(const QByteArray& packet) {
    return QString::fromLatin1(packet);
}

// The prefixes the packet binds to the namespace (nearly always one).
QStringList prefixesOf(const QString& text, const char* uri) {
    // The address is escaped so that its dots match only dots.
    const QRegularExpression binding(
        QStringLiteral("xmlns:([A-Za-z_][\\w.-]*)\\s*=\\s*[\"']%1[\"']")
            .arg(QRegularExpression::escape(QLatin1String(uri))));
    QStringList prefixes;
    for (auto it = binding.globalMatch(text); it.hasNext();)
        prefixes << it.next().captured(1);
    // Several descriptions may each declare the same prefix; without this, callers would repeat
    // their edits for it.
    prefixes.removeDuplicates();
    return prefixes;
}

// Replaces what group captured in each match of pattern with value, in one pass.
void replaceGroup(QString& text, const QRegularExpression& pattern, int group,
                  const QString& value) {
    // The result is built apart from text, so the offsets of the matches still to come stay valid.
    // A match that already holds the value is skipped and gets copied along with the next stretch.
    QString out;
    qsizetype copied = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(group) == value) continue;
        if (out.isEmpty()) out.reserve(text.size());
        out += QStringView(text).mid(copied, m.capturedStart(group) - copied);
        out += value;
        copied = m.capturedEnd(group);
    }
    // Both patterns need characters before the captured group, so its end is above 0 whenever a
    // replacement was made, even with an empty value.
    if (copied == 0) return;  // nothing replaced
    out += QStringView(text).mid(copied);
    text = std::move(out);
}

// Sets prefix:name wherever the packet states it, as an attribute or as an element's text.
void setProperty(QString& text, const QString& prefix, const char* name, const QString& value) {
    const QString qualified =
        QRegularExpression::escape(prefix + QLatin1Char(':') + QLatin1String(name));
    // The leading white space makes the name a whole attribute name, and the back reference asks
    // for the same quote at both ends. Group 1 is that quote, so the value is group 2.
    const QRegularExpression attribute(
        QStringLiteral("\\s%1\\s*=\\s*([\"'])([^\"']*)\\1").arg(qualified));
    // Matches only an element holding plain text: one with child elements has a '<' before its
    // closing tag and is left alone.
    const QRegularExpression element(
        QStringLiteral("<%1(?:\\s[^<>]*)?>([^<]*)</%1\\s*>").arg(qualified));
    replaceGroup(text, attribute, 2, value);
    replaceGroup(text, element, 1, value);
}

// The elements prefix:<name> (name a pattern of the local name), each with the white space before
// it on its line and its line's end, found in one pass over the tags (never a search that could
// go over the rest of the packet for each of many elements): outermost only, a closing tag
// taken only where it closes the element open last.
void removeElements(QString& text, const QString& prefix, const QString& name) {
    const QRegularExpression wanted(
        QStringLiteral("^%1:(?:%2)$").arg(QRegularExpression::escape(prefix), name));
    // An element whose closing tag has not come yet; begin is the offset of its '<'.
    struct Open {
        QString name;
        qsizetype begin;
        bool target;
    };
    std::vector<Open> open;
    int targets = 0;  // targets open: elements inside one go with it
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    const qsizetype size = text.size();
    for (qsizetype at = text.indexOf(QLatin1Char('<')); at >= 0 && at < size;
         at = text.indexOf(QLatin1Char('<'), at)) {
        qsizetype end = at + 1;
        // Finds the '>' that ends the tag, passing over any inside a quoted attribute value: in <a
        // b="x>y"> it is the second one.
        for (QChar quote; end < size; ++end) {
            const QChar c = text[end];
            if (!quote.isNull())
                quote = c == quote ? QChar() : quote;
            else if (c == QLatin1Char('"') || c == QLatin1Char('\''))
                quote = c;
            else if (c == QLatin1Char('>'))
                break;
        }
        if (end >= size) break;  // a tag that never ends: nothing after it is an element
        const QStringView tag = QStringView(text).mid(at + 1, end - at - 1);
        const qsizetype begin = at;
        at = end + 1;
        // Processing instructions and declarations neither open nor close an element, so they stay
        // off the stack.
        if (tag.startsWith(QLatin1Char('?')) || tag.startsWith(QLatin1Char('!'))) continue;
        if (tag.startsWith(QLatin1Char('/'))) {
            if (open.empty() || tag.mid(1).trimmed() != open.back().name) continue;
            // Only the outermost target yields a range. With one target inside another, targets
            // goes 1, 2, 1, 0 and a single range is stored at 0, so ranges never overlap and stand
            // in ascending order.
            if (open.back().target && --targets == 0) ranges.push_back({open.back().begin, at});
            open.pop_back();
            continue;
        }
        qsizetype nameEnd = 0;
        while (nameEnd < tag.size() && !tag[nameEnd].isSpace() && tag[nameEnd] != QLatin1Char('/'))
            ++nameEnd;
        const QString element = tag.left(nameEnd).toString();
        const bool target = wanted.match(element).hasMatch();
        // A self-closing element has no closing tag to pop it, so it is dealt with here and not
        // pushed.
        if (tag.endsWith(QLatin1Char('/'))) {
            if (target && targets == 0) ranges.push_back({begin, at});
            continue;
        }
        open.push_back({element, begin, target});
        targets += target ? 1 : 0;
    }
    // Removed from the last to the first, so that the offsets of the ranges before stay valid.
    for (auto range = ranges.crbegin(); range != ranges.crend(); ++range) {
        qsizetype from = range->first, to = range->second;
        while (from > 0 &&
               (text[from - 1] == QLatin1Char(' ') || text[from - 1] == QLatin1Char('\t')))
            --from;
        if (to < text.size() && text[to] == QLatin1Char('\r')) ++to;
        if (to < text.size() && text[to] == QLatin1Char('\n')) ++to;
        text.remove(from, to - from);
    }
}

// Takes out every property of the prefix whose local name matches name (a pattern), in
// attribute and element form.
void removeProperties(QString& text, const QString& prefix, const QString& name) {
    // The one white space character before the attribute goes with it; whatever separates it from
    // the next attribute stays.
    text.remove(QRegularExpression(QStringLiteral("\\s%1:%2\\s*=\\s*([\"'])[^\"']*\\1")
                                       .arg(QRegularExpression::escape(prefix), name)));
    removeElements(text, prefix, name);
}

// The value of the first prefix:name the packet states, in either form.
QString propertyValue(const QString& text, const QString& prefix, const char* name) {
    const QString qualified =
        QRegularExpression::escape(prefix + QLatin1Char(':') + QLatin1String(name));
    const QRegularExpressionMatch attribute =
        QRegularExpression(QStringLiteral("\\s%1\\s*=\\s*([\"'])([^\"']*)\\1").arg(qualified))
            .match(text);
    // The attribute form wins wherever it stands. When neither form matches, the failed match's
    // capture is empty, and so is the result.
    if (attribute.hasMatch()) return attribute.captured(2);
    return QRegularExpression(QStringLiteral("<%1(?:\\s[^<>]*)?>([^<]*)</%1\\s*>").arg(qualified))
        .match(text)
        .captured(1)
        .trimmed();
}

// Upper case, so a GUID compared with it must be put in upper case first.
QByteArray md5Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper();
}

// The packet's length kept where its padding (the white space before "<?xpacket end") allows.
void keepLength(QString& text, qsizetype length) {
    const qsizetype end = text.lastIndexOf(QLatin1String("<?xpacket end"));
    if (end < 0) return;
    qsizetype padding = end;
    while (padding > 0 && QStringLiteral(" \t\r\n").contains(text[padding - 1]))
        --padding;
    // Characters count as bytes here, the text being Latin-1. If a width goes from 800 to 4000,
    // over is 1 and one padding character before the end marker is dropped; growth beyond the
    // padding leaves the packet longer.
    const qsizetype over = text.size() - length;
    if (over > 0 && over <= end - padding)
        text.remove(end - over, over);
    else if (over < 0 && end > padding)  // a packet with padding gets its length back
        text.insert(end, QString(-over, QLatin1Char(' ')));
}

QString rationalText(qreal dpi) {
    const auto [numerator, denominator] = resolutionFraction(dpi);
    return QStringLiteral("%1/%2").arg(numerator).arg(denominator);
}

}  // namespace

QByteArray xmpFromApp1(const uchar* payload, qint64 size) {
    constexpr qint64 head = sizeof kXmpApp1Namespace;  // with its zero
    // The size is tested before the comparison, which then cannot read past the payload. The
    // compared bytes include the zero, so a longer namespace with the same start does not match.
    if (!payload || size <= head || std::memcmp(payload, kXmpApp1Namespace, head) != 0) return {};
    return QByteArray(reinterpret_cast<const char*>(payload) + head, qsizetype(size - head));
}

QByteArray xmpExtensionFromApp1(const uchar* payload, qint64 size) {
    constexpr qint64 head = sizeof kXmpExtensionNamespace;
    // The 40 bytes are the GUID (32), the full length (4) and the offset (4); a payload with no
    // data after them is refused.
    if (!payload || size <= head + 40 || std::memcmp(payload, kXmpExtensionNamespace, head) != 0)
        return {};
    return QByteArray(reinterpret_cast<const char*>(payload) + head, qsizetype(size - head));
}

QByteArray xmpForOutput(const QByteArray& packet, QSize picture, QSizeF dotsPerInch) {
    if (packet.isEmpty()) return {};
    QString text = textOf(packet);
    const QString width = QString::number(picture.width());
    const QString height = QString::number(picture.height());
    for (const QString& tiff : prefixesOf(text, kTiffNamespace)) {
        setProperty(text, tiff, "Orientation", QStringLiteral("1"));
        setProperty(text, tiff, "ImageWidth", width);
        setProperty(text, tiff, "ImageLength", height);
        if (!dotsPerInch.isEmpty()) {
            setProperty(text, tiff, "XResolution", rationalText(dotsPerInch.width()));
            setProperty(text, tiff, "YResolution", rationalText(dotsPerInch.height()));
            // Unit 2 is the inch. It is set together with the two values, which are in dots per
            // inch, as the packet may have stated centimetres.
            setProperty(text, tiff, "ResolutionUnit", QStringLiteral("2"));
        }
    }
    for (const QString& exif : prefixesOf(text, kExifNamespace)) {
        setProperty(text, exif, "PixelXDimension", width);
        setProperty(text, exif, "PixelYDimension", height);
    }
    keepLength(text, packet.size());
    return text.toLatin1();
}

QByteArray xmpWithoutLocation(const QByteArray& packet) {
    if (packet.isEmpty()) return {};
    QString text = textOf(packet);
    for (const QString& exif : prefixesOf(text, kExifNamespace))
        removeProperties(text, exif, QStringLiteral("GPS[\\w.-]*"));
    // The room the removed properties took goes back into the padding as spaces, if the packet has
    // padding.
    keepLength(text, packet.size());
    return text.toLatin1();
}

QByteArray xmpExtensionOf(const QByteArray& packet, const QList<QByteArray>& parts) {
    const QString text = textOf(packet);
    QByteArray guid;
    for (const QString& note : prefixesOf(text, kNoteNamespace))
        if (guid.isEmpty()) guid = propertyValue(text, note, "HasExtendedXMP").toLatin1();
    // A packet that names no extension leaves guid empty and ends here.
    if (guid.size() != kGuidBytes || parts.isEmpty()) return {};
    struct Part {
        quint32 offset;
        QByteArray data;
    };
    std::vector<Part> mine;
    qint64 full = -1;
    for (const QByteArray& part : parts) {
        // The length is tested first, as the 8 bytes after the GUID are read below. Parts of
        // another GUID are passed over, not treated as an error.
        if (part.size() < kGuidBytes + 8 || part.left(kGuidBytes).toUpper() != guid.toUpper())
            continue;
        const auto* p = reinterpret_cast<const uchar*>(part.constData()) + kGuidBytes;
        const qint64 length = qFromBigEndian<quint32>(p);
        // Parts of one extension must all state the same full length; -1 means that none has been
        // seen.
        if (full >= 0 && length != full) return {};
        full = length;
        mine.push_back({qFromBigEndian<quint32>(p + 4), part.mid(kGuidBytes + 8)});
    }
    if (full <= 0 || full > kMaxXmpExtensionBytes) return {};
    // The parts may come in any order; sorted, each must start where the one before ended. After
    // 100 bytes from offset 0 the next offset must be 100, so a repeated part fails too.
    std::sort(mine.begin(), mine.end(),
              [](const Part& a, const Part& b) { return a.offset < b.offset; });
    QByteArray extension;
    for (const Part& part : mine) {
        if (part.offset != quint32(extension.size())) return {};  // a gap or an overlap
        extension += part.data;
    }
    // Catches a missing last part, which leaves no gap, and then any changed byte.
    if (extension.size() != full || md5Hex(extension) != guid.toUpper()) return {};
    return extension;
}

// Each part repeats the GUID and full length and adds its own offset, both numbers big-endian as
// xmpExtensionOf reads them. They are 32-bit, so the extension must be under 4 GiB. An empty
// extension gives no parts.
QList<QByteArray> xmpExtensionParts(const QByteArray& extension) {
    const QByteArray guid = md5Hex(extension);
    QList<QByteArray> parts;
    for (qsizetype at = 0; at < extension.size(); at += kMaxExtensionPart) {
        uchar numbers[8];
        qToBigEndian(quint32(extension.size()), numbers);
        qToBigEndian(quint32(at), numbers + 4);
        parts << guid + QByteArray(reinterpret_cast<const char*>(numbers), 8) +
                     extension.mid(at, kMaxExtensionPart);
    }
    return parts;
}

QByteArray xmpNamingExtension(const QByteArray& packet, const QByteArray& guid) {
    QString text = textOf(packet);
    // Only replaces a value already there: a packet without the property comes back unchanged.
    for (const QString& note : prefixesOf(text, kNoteNamespace))
        setProperty(text, note, "HasExtendedXMP", QString::fromLatin1(guid));
    return text.toLatin1();
}

QByteArray xmpMerged(const QByteArray& packet, const QByteArray& extension) {
    QString text = textOf(packet);
    const QString more = textOf(extension);
    const QRegularExpression open(QStringLiteral("<rdf:RDF\\b[^<>]*>"));
    const QRegularExpression declaration(
        QStringLiteral("xmlns:([A-Za-z_][\\w.-]*)\\s*=\\s*([\"'])([^\"']*)\\2"));
    const QRegularExpressionMatch moreOpen = open.match(more);
    const qsizetype moreClose = more.lastIndexOf(QLatin1String("</rdf:RDF>"));
    QRegularExpressionMatch textOpen = open.match(text);
    // A missing closing tag gives -1, which is below the end of the opening tag and so fails the
    // same test as one out of order.
    if (!moreOpen.hasMatch() || moreClose < moreOpen.capturedEnd() || !textOpen.hasMatch() ||
        text.lastIndexOf(QLatin1String("</rdf:RDF>")) < textOpen.capturedEnd())
        return {};
    // The namespaces in scope of the extension's descriptions from outside them.
    const auto bindings = [&](const QString& outer) {
        QList<std::pair<QString, QString>> found;
        for (auto it = declaration.globalMatch(outer); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            found.push_back({m.captured(1), m.captured(3)});
        }
        return found;
    };
    // Taken from the start through the RDF tag, so declarations on an element wrapped around it
    // count as well. The moved descriptions lose these outer elements and need their prefixes
    // bound in the packet.
    const auto outerBindings = bindings(more.left(moreOpen.capturedEnd()));
    const auto packetBindings = bindings(text.left(textOpen.capturedEnd()));
    QString added;
    for (const auto& binding : outerBindings) {
        const auto same = std::find_if(packetBindings.begin(), packetBindings.end(),
                                       [&](const auto& b) { return b.first == binding.first; });
        // Single quotes are fit for any value found, as the declaration pattern admits neither
        // kind of quote inside it.
        if (same == packetBindings.end())
            added += QStringLiteral(" xmlns:%1='%2'").arg(binding.first, binding.second);
        else if (same->second != binding.second)
            return {};  // the prefix means another namespace here
    }
    // The extension is about to become part of the packet, so there is no separate one left to
    // name.
    for (const QString& note : prefixesOf(text, kNoteNamespace))
        removeProperties(text, note, QStringLiteral("HasExtendedXMP"));
    // The removal may have shifted the opening tag, so it is matched again before its offset is
    // used.
    textOpen = open.match(text);
    const QString body = more.mid(moreOpen.capturedEnd(), moreClose - moreOpen.capturedEnd());
    // The body goes in after the opening tag, whose offset therefore still holds for the next
    // insertion; the -1 there puts the declarations before the tag's '>'.
    text.insert(text.lastIndexOf(QLatin1String("</rdf:RDF>")), body);
    text.insert(textOpen.capturedEnd() - 1, added);
    return text.toLatin1();
}

}  // namespace lumora
