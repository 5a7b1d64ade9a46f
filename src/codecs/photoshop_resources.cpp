#include "codecs/photoshop_resources.h"

#include <QtEndian>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <functional>

namespace lumora {
namespace {

constexpr quint16 kIptc = 0x0404;
constexpr quint16 kThumbnailOld = 0x0409;  // Photoshop 4's
constexpr quint16 kThumbnail = 0x040C;
constexpr quint16 kResolution = 0x03ED;  // ResolutionInfo: two fixed-point resolutions, units

// Calls each(id, begin, end) for every resource, [begin, end) its whole block with padding;
// false when the series is malformed (then nothing after the fault is given).
bool forEachResource(const QByteArray& resources,
                     const std::function<void(quint16, qsizetype, qsizetype)>& each) {
    const auto* bytes = reinterpret_cast<const uchar*>(resources.constData());
    const qsizetype size = resources.size();
    qsizetype at = 0;
    while (at < size) {
        if (size - at < 12 || std::memcmp(bytes + at, "8BIM", 4) != 0) return false;
        const quint16 id = qFromBigEndian<quint16>(bytes + at + 4);
        qsizetype name = 1 + bytes[at + 6];  // the Pascal name, its length byte, padded to even
        name += name % 2;
        const qsizetype lengthAt = at + 6 + name;
        if (size - lengthAt < 4) return false;
        qint64 length = qFromBigEndian<quint32>(bytes + lengthAt);
        length += length % 2;
        const qint64 end = lengthAt + 4 + length;
        // A last resource whose padding byte is missing still ends the series.
        if (end > size + 1) return false;
        each(id, at, qsizetype(std::min<qint64>(end, size)));
        at = qsizetype(end);
    }
    return true;
}

// Where a resource's data starts (after its signature, id, name and length).
qsizetype dataOffset(const QByteArray& resource) {
    qsizetype name = 1 + uchar(resource[6]);
    name += name % 2;
    return 6 + name + 4;
}

// ResolutionInfo's horizontal and vertical resolution (16.16 fixed point, per inch or per
// centimetre by its unit) made dotsPerInch, per inch, where they differ.
void setResolution(QByteArray& resource, QSizeF dotsPerInch) {
    const qsizetype data = dataOffset(resource);
    if (resource.size() < data + 16) return;
    auto* p = reinterpret_cast<uchar*>(resource.data()) + data;
    const auto set = [](uchar* at, qreal dpi) {
        const qreal stated = qFromBigEndian<quint32>(at) / 65536.0;
        const qreal perInch = qFromBigEndian<quint16>(at + 4) == 2 ? stated * 2.54 : stated;
        if (std::abs(perInch - dpi) < 0.005) return;
        qToBigEndian(quint32(std::clamp<qreal>(qRound64(dpi * 65536), 0, 0xFFFFFFFFll)), at);
        qToBigEndian(quint16(1), at + 4);  // per inch
    };
    set(p, dotsPerInch.width());
    set(p + 8, dotsPerInch.height());
}

}  // namespace

QByteArray photoshopFromApp13(const uchar* payload, qint64 size) {
    constexpr qint64 head = sizeof kPhotoshopApp13;
    if (!payload || size <= head || std::memcmp(payload, kPhotoshopApp13, head) != 0) return {};
    return QByteArray(reinterpret_cast<const char*>(payload) + head, qsizetype(size - head));
}

QByteArray photoshopForOutput(const QByteArray& resources, QSizeF dotsPerInch) {
    QByteArray kept;
    const bool whole = forEachResource(resources, [&](quint16 id, qsizetype begin, qsizetype end) {
        if (id == kThumbnail || id == kThumbnailOld) return;
        QByteArray resource = resources.mid(begin, end - begin);
        if (id == kResolution && !dotsPerInch.isEmpty()) setResolution(resource, dotsPerInch);
        kept += resource;
    });
    return whole ? kept : QByteArray();
}

QByteArray iptcRecords(const QByteArray& resources) {
    QByteArray records;
    forEachResource(resources, [&](quint16 id, qsizetype begin, qsizetype end) {
        if (id != kIptc || !records.isEmpty()) return;
        const auto* bytes = reinterpret_cast<const uchar*>(resources.constData()) + begin;
        qsizetype name = 1 + bytes[6];
        name += name % 2;
        const qsizetype data = begin + 6 + name + 4;
        const qint64 length = qFromBigEndian<quint32>(bytes + 6 + name);
        records = resources.mid(data, qsizetype(std::min<qint64>(length, end - data)));
    });
    return records;
}

QByteArray rawProfileText(const QByteArray& bytes, const char* type) {
    QByteArray text = "\n" + QByteArray(type) + "\n" +
                      QByteArray::number(bytes.size()).rightJustified(8, ' ') + "\n";
    const QByteArray hex = bytes.toHex();
    for (qsizetype at = 0; at < hex.size(); at += 72)
        text += hex.mid(at, 72) + "\n";
    return text;
}

QByteArray rawProfileBytes(const QByteArray& text) {
    // "\n" type "\n" count "\n" hex, in lines.
    const qsizetype typeEnd = text.indexOf('\n', 1);
    const qsizetype countEnd = typeEnd < 0 ? -1 : text.indexOf('\n', typeEnd + 1);
    if (!text.startsWith('\n') || countEnd < 0) return {};
    bool ok = false;
    const qint64 count = text.mid(typeEnd + 1, countEnd - typeEnd - 1).trimmed().toLongLong(&ok);
    if (!ok || count <= 0 || count > (text.size() - countEnd) / 2) return {};
    QByteArray hex;
    hex.reserve(qsizetype(count) * 2);
    for (qsizetype at = countEnd + 1; at < text.size() && hex.size() < count * 2; ++at) {
        const char c = text[at];
        if (std::isxdigit(uchar(c)))
            hex += c;
        else if (!std::isspace(uchar(c)))
            return {};
    }
    return hex.size() == count * 2 ? QByteArray::fromHex(hex) : QByteArray();
}

QByteArray photoshopFromIptc(const QByteArray& records) {
    if (records.isEmpty()) return {};
    QByteArray resource("8BIM\x04\x04\0\0", 8);  // no name: a zero length, padded
    uchar length[4];
    qToBigEndian(quint32(records.size()), length);
    resource.append(reinterpret_cast<const char*>(length), 4);
    resource += records;
    if (records.size() % 2) resource.append('\0');
    return resource;
}

}  // namespace lumora
