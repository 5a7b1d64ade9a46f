// The PNG writer's deflate encoder, read back by zlib: parts joined into one stream, each kind
// of block (dynamic, stored for bytes that do not compress, a block of one symbol), codes
// limited to 15 bits, runs at and past the longest match, blocks past the symbol limit.
#include <zlib.h>
#include <QRandomGenerator>
#include <QTest>
#include <bit>
#include <vector>

#include "codecs/run_deflate.h"
#include "support/test_main.h"

using namespace lumora;

namespace {

using Bytes = std::vector<uchar>;

// zlib's inflation of a raw deflate stream; empty when it is not one complete stream.
Bytes inflated(const Bytes& stream, size_t expected) {
    Bytes out(expected + 64);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    z.next_in = const_cast<uchar*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int result = inflate(&z, Z_FINISH);
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    out.resize(z.total_out);
    inflateEnd(&z);
    return whole ? out : Bytes{};
}

Bytes made(const QString& kind, size_t size) {
    Bytes data(size);
    QRandomGenerator random(quint32(size) + quint32(kind.size()));
    for (size_t i = 0; i < size; ++i) {
        const quint32 r = random.generate();
        if (kind == "noise")
            data[i] = uchar(r);
        else if (kind == "one byte")
            data[i] = 9;
        else if (kind == "two bytes")
            data[i] = uchar(r % 2 ? 0 : 200);
        else if (kind == "skewed")  // byte k about twice as rare as k - 1: codes past 15 bits
            data[i] = uchar(std::countr_zero(r | 0x80000000u) + (i % 2) * 40);
        else if (kind == "runs")  // runs of every length around 3 and 258
            data[i] = uchar(r % 97 == 0 ? r >> 8 : i > 0 ? data[i - 1] : 0);
        else  // "residuals": small values around zero, as a photograph's filtered bytes
            data[i] = uchar(int(r % 9) - 4);
    }
    return data;
}

}  // namespace

class RunDeflateTest : public QObject {
    Q_OBJECT
  private slots:
    void partsJoinIntoOneStreamZlibReads_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("parts");
        for (const char* kind : {"noise", "one byte", "two bytes", "skewed", "runs", "residuals"})
            for (const int size : {1, 2, 3, 4, 259, 70000, 300000})
                for (const int parts : {1, 3})
                    QTest::addRow("%s %d in %d", kind, size, parts)
                        << QString(kind) << size << parts;
    }
    void partsJoinIntoOneStreamZlibReads() {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(int, parts);
        const Bytes data = made(kind, size_t(size));
        Bytes stream;
        const size_t part = (data.size() + size_t(parts) - 1) / size_t(parts);
        for (size_t at = 0; at < data.size(); at += part)
            deflateRuns(data.data() + at, std::min(part, data.size() - at),
                        at + part >= data.size(), stream);
        QCOMPARE(inflated(stream, data.size()), data);
        // Bytes that do not compress are stored: five bytes a block and a part's end more.
        QVERIFY2(stream.size() <= data.size() + 11 * size_t(parts) + 5 * (data.size() / 65535),
                 qPrintable(QString::number(stream.size())));
        if ((kind == "one byte" || kind == "runs") && size >= 70000)
            QVERIFY(stream.size() * 10 < data.size());
    }
};
LUMORA_REGISTER_TEST(RunDeflateTest)

#include "test_run_deflate.moc"
