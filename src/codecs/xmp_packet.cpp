#include "codecs/xmp_packet.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstring>

#include "codecs/exif_block.h"

namespace lumora {
namespace {

constexpr char kTiffNamespace[] = "http://ns.adobe.com/tiff/1.0/";
constexpr char kExifNamespace[] = "http://ns.adobe.com/exif/1.0/";

// The packet's bytes one character each (Latin-1), so that whatever it holds, valid UTF-8 or
// not, comes back byte for byte; every name matched is ASCII.
QString textOf(const QByteArray& packet) {
    return QString::fromLatin1(packet);
}

// The prefixes the packet binds to the namespace (nearly always one).
QStringList prefixesOf(const QString& text, const char* uri) {
    const QRegularExpression binding(
        QStringLiteral("xmlns:([A-Za-z_][\\w.-]*)\\s*=\\s*[\"']%1[\"']")
            .arg(QRegularExpression::escape(QLatin1String(uri))));
    QStringList prefixes;
    for (auto it = binding.globalMatch(text); it.hasNext();)
        prefixes << it.next().captured(1);
    prefixes.removeDuplicates();
    return prefixes;
}

// Replaces what group captured in each match of pattern with value, from the last match back.
void replaceGroup(QString& text, const QRegularExpression& pattern, int group,
                  const QString& value) {
    QList<QRegularExpressionMatch> matches;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        matches << it.next();
    for (auto m = matches.crbegin(); m != matches.crend(); ++m)
        if (m->captured(group) != value)
            text.replace(m->capturedStart(group), m->capturedLength(group), value);
}

// Sets prefix:name wherever the packet states it, as an attribute or as an element's text.
void setProperty(QString& text, const QString& prefix, const char* name, const QString& value) {
    const QString qualified =
        QRegularExpression::escape(prefix + QLatin1Char(':') + QLatin1String(name));
    const QRegularExpression attribute(
        QStringLiteral("\\s%1\\s*=\\s*([\"'])([^\"']*)\\1").arg(qualified));
    const QRegularExpression element(
        QStringLiteral("<%1(?:\\s[^>]*)?>([^<]*)</%1\\s*>").arg(qualified));
    replaceGroup(text, attribute, 2, value);
    replaceGroup(text, element, 1, value);
}

// The packet's length kept where its padding (the white space before "<?xpacket end") allows.
void keepLength(QString& text, qsizetype length) {
    const qsizetype end = text.lastIndexOf(QLatin1String("<?xpacket end"));
    if (end < 0) return;
    qsizetype padding = end;
    while (padding > 0 && QStringLiteral(" \t\r\n").contains(text[padding - 1]))
        --padding;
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
    if (!payload || size <= head || std::memcmp(payload, kXmpApp1Namespace, head) != 0) return {};
    return QByteArray(reinterpret_cast<const char*>(payload) + head, qsizetype(size - head));
}

QByteArray xmpExtensionFromApp1(const uchar* payload, qint64 size) {
    constexpr qint64 head = sizeof kXmpExtensionNamespace;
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
    for (const QString& exif : prefixesOf(text, kExifNamespace)) {
        const QString prefix = QRegularExpression::escape(exif);
        // exif:GPSLatitude="..." among a description's attributes.
        text.remove(QRegularExpression(
            QStringLiteral("\\s+%1:GPS[\\w.-]*\\s*=\\s*([\"'])[^\"']*\\1").arg(prefix)));
        // <exif:GPSLatitude>...</exif:GPSLatitude> or an empty element, with its line.
        text.remove(QRegularExpression(
            QStringLiteral("[ \\t]*<%1:(GPS[\\w.-]*)(?:\\s[^>]*?)?(?:/>|>.*?</%1:\\1\\s*>)"
                           "[ \\t]*(?:\\r?\\n)?")
                .arg(prefix),
            QRegularExpression::DotMatchesEverythingOption));
    }
    keepLength(text, packet.size());
    return text.toLatin1();
}

}  // namespace lumora
