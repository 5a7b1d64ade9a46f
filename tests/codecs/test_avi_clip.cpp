/*
 * Checks the AVI reader on clips built in memory, on a real clip from the assets, and on damaged
 * bytes. The built clips use a small palette and known colours, so single pixels tell whether
 * decoding worked. Each read must end in one of two ways: usable frames, or an error text that
 * gives the reason.
 */
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include "artwork_writers.h"
#include "codecs/avi_clip.h"
#include "support/test_main.h"

using namespace lumora;

namespace {

// Paints the left half with palette index a and the right half with b: 1 is red, 2 green, 3 blue,
// anything else black. For an odd width the middle column goes right: width 5 gives columns 0 and
// 1 to a. The palette must be set before the pixels, because Qt rejects an index beyond it.
QImage indexedFrame(int w, int h, uchar a, uchar b) {
    QImage frame(w, h, QImage::Format_Indexed8);
    QList<QRgb> table(256, qRgb(0, 0, 0));
    table[1] = qRgb(255, 0, 0);
    table[2] = qRgb(0, 255, 0);
    table[3] = qRgb(0, 0, 255);
    frame.setColorTable(table);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame.setPixel(x, y, x < w / 2 ? a : b);
    return frame;
}

}  // namespace

class AviClipTest : public QObject {
    Q_OBJECT
  private slots:
    void readsRle8Frames() {
        const QList<QImage> frames{indexedFrame(6, 4, 1, 2), indexedFrame(6, 4, 3, 3)};
        const AviClip clip = readAviClip(artwork::aviClip(frames, 80000));
        QVERIFY2(clip.ok(), qPrintable(clip.error));
        QCOMPARE(clip.frames.size(), 2);
        QCOMPARE(clip.microsecondsPerFrame, 80000);
        QCOMPARE(clip.frames[0].pixel(0, 0), qRgb(255, 0, 0));
        QCOMPARE(clip.frames[0].pixel(5, 3), qRgb(0, 255, 0));
        QCOMPARE(clip.frames[1].pixel(5, 3), qRgb(0, 0, 255));
    }

    // Width 5 is chosen with care: bitmap rows are padded to a multiple of 4 bytes, so at one byte
    // a pixel each row takes 8. A reader that stepped by 5 would drift from row to row.
    void readsUncompressedFrames() {
        const AviClip clip =
            readAviClip(artwork::aviClip({indexedFrame(5, 3, 2, 1)}, 50000, false));
        QVERIFY2(clip.ok(), qPrintable(clip.error));
        QCOMPARE(clip.frames[0].pixel(0, 2), qRgb(0, 255, 0));
        QCOMPARE(clip.frames[0].pixel(4, 0), qRgb(255, 0, 0));
    }

    void theProgressClipPlays() {
        const AviClip clip = loadAviClip(QStringLiteral(LUMORA_ASSETS "/Search.AVI"));
        QVERIFY2(clip.ok(), qPrintable(clip.error));
        QCOMPARE(clip.frames.size(), 16);
        // Two frames half a clip apart must differ, or 16 copies of one picture would pass.
        QVERIFY(clip.frames[0] != clip.frames[8]);
        QVERIFY(clip.frames[0].width() <= 65 && clip.frames[0].height() <= 33);  // fits Animation1
    }

    void refusesWhatItCannotPlay_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray good = artwork::aviClip({indexedFrame(6, 4, 1, 2)}, 80000);
        QTest::newRow("empty") << QByteArray() << "not an AVI clip";
        // The length is given because the text contains zero bytes, at which it would otherwise
        // end.
        QTest::newRow("a wave file") << QByteArray("RIFF\x04\0\0\0WAVE", 12) << "not an AVI clip";
        QByteArray huge = good;
        // Skipping 8 bytes passes the chunk's name and size; the width is 4 bytes into the bitmap
        // header behind them, the compression code 16.
        qToLittleEndian(quint32(100000), huge.data() + huge.indexOf("strf") + 8 + 4);
        QTest::newRow("frames too large") << huge << "unsupported";
        QByteArray codec = good;
        qToLittleEndian(quint32(0x34363248),
                        codec.data() + codec.indexOf("strf") + 8 + 16);  // H264
        QTest::newRow("another codec") << codec << "unsupported";
        // The list's name and size take the 8 bytes before "movi", so the cut falls between the
        // headers and the frames.
        QTest::newRow("no frames") << good.left(good.indexOf("movi") - 8) << "damaged";
    }
    void refusesWhatItCannotPlay() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const AviClip clip = readAviClip(bytes);
        QVERIFY(!clip.ok());
        QVERIFY2(clip.error.startsWith(reason), qPrintable(clip.error));
    }

    // Truncated files and lying sizes: never a crash, never a read outside the bytes (the
    // sanitizer build checks the second).
    void damagedClipsNeverCrash() {
        QFile file(QStringLiteral(LUMORA_ASSETS "/Search.AVI"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        // A fixed seed repeats the same damage in every run, so a failure can be reproduced.
        QRandomGenerator random(11);
        for (int round = 0; round < 400; ++round) {
            QByteArray bytes = original;
            if (round % 2 == 0) bytes.truncate(int(random.bounded(quint32(bytes.size()))));
            for (int i = 0; i < 4; ++i) {
                // The bound is kept at 1 or more for a clip cut to nothing; the check below then
                // skips the write.
                const int at = int(random.bounded(quint32(std::max<qsizetype>(1, bytes.size()))));
                if (at < bytes.size()) bytes[at] = char(random.bounded(256));
            }
            // Lie in a chunk size now and then.
            const qsizetype strf = bytes.indexOf("strf");
            // The size field fills bytes 4 to 7 of the chunk, so all 8 must have survived the cut.
            if (round % 5 == 0 && strf >= 0 && strf + 8 <= bytes.size())
                qToLittleEndian(quint32(random.generate()), bytes.data() + strf + 4);
            const AviClip clip = readAviClip(bytes);
            // Either outcome is allowed, as damage may touch only pixel data.
            if (clip.ok()) {
                for (const Picture& frame : clip.frames)
                    QVERIFY(!frame.isNull());
            } else {
                QVERIFY(!clip.error.isEmpty());
            }
        }
    }
};
LUMORA_REGISTER_TEST(AviClipTest)

#include "test_avi_clip.moc"
