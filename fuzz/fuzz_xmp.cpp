// libFuzzer target for the XMP packet and Photoshop's resources carried to outputs: any bytes
// are patched, merged, cut or dropped in time linear in their size, never read outside them.
// The first byte splits the rest into a packet and an extension (or resources).
#include <QByteArray>
#include <QList>
#include <QSize>
#include <cstdint>
#include <cstdlib>

#include "codecs/photoshop_resources.h"
#include "codecs/xmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1,
                          static_cast<qsizetype>(size - 1));
    const qsizetype split = rest.size() * data[0] / 255;
    const QByteArray packet = rest.left(split);
    const QByteArray other = rest.mid(split);
    lumora::xmpForOutput(packet, QSize(640, 480), QSizeF(300, 72));
    const QByteArray stripped = lumora::xmpWithoutLocation(packet);
    if (stripped.size() > packet.size() && !packet.contains("<?xpacket end")) std::abort();
    lumora::xmpMerged(packet, other);
    const QList<QByteArray> parts = lumora::xmpExtensionParts(other);
    lumora::xmpExtensionOf(packet, parts);
    lumora::xmpExtensionOf(packet, {other});
    const QByteArray kept = lumora::photoshopForOutput(other);
    if (kept.size() > other.size()) std::abort();
    lumora::iptcRecords(other);
    const QByteArray raw = lumora::rawProfileBytes(other);
    if (raw.size() > other.size() / 2) std::abort();  // two hex digits a byte at least
    return 0;
}
