/*
 * Checks the conversions between a file name's raw bytes and the QString the program carries.
 * Names go in through pathFromNative and must come back from nativePath unchanged, even where they
 * are not valid UTF-8, while displayName and escapedName give two readable forms of the same
 * string. The helpers that split and join paths are held to the same byte-for-byte rule, and the
 * last test tries a converted name on a real file.
 */
#include <fcntl.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QTest>

#include "support/test_main.h"
#include "system/native_path.h"

using namespace lumora;

class NativePathTest : public QObject {
    Q_OBJECT
  private slots:
    void roundTripsEveryName_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("ascii") << QByteArray("IMG_0001.JPG") << "IMG_0001.JPG"
                               << "IMG_0001.JPG";
        QTest::newRow("utf-8") << QByteArray("写真.jpg") << "写真.jpg"
                               << "写真.jpg";
        QTest::newRow("latin-1") << QByteArray("caf\xe9.jpg") << "caf\uFFFD.jpg"
                                 << "caf\\xe9.jpg";
        QTest::newRow("bom-like") << QByteArray("\xff\xfe.bmp") << "\uFFFD\uFFFD.bmp"
                                  << "\\xff\\xfe.bmp";
        // The byte e5 opens a three-byte sequence but only one more byte follows. Each of the two
        // stray bytes gets its own replacement character, not one for the pair.
        QTest::newRow("truncated sequence") << QByteArray("a\xe5\x86") << "a\uFFFD\uFFFD"
                                            << "a\\xe5\\x86";
        // A lax decoder would turn c0 af into a slash and so change the path's structure; here
        // both bytes stay undecodable.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\uFFFD\uFFFD"
                                        << "\\xc0\\xaf";
        // These three bytes would decode to the lone surrogate U+DCFF, which UTF-8 forbids, so
        // they count as three bad bytes.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xb3\xbf") << "\uFFFD\uFFFD\uFFFD"
                                           << "\\xed\\xb3\\xbf";
        // The shown form leaves both characters alone. The escaped form doubles a real backslash,
        // so it can't be mistaken for the start of an escape such as \x0a.
        QTest::newRow("control and backslash") << QByteArray("a\nb\\") << "a\nb\\"
                                               << "a\\x0ab\\\\";
    }
    void roundTripsEveryName() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QFETCH(QString, escaped);
        const QString path = pathFromNative(bytes);
        QCOMPARE(nativePath(path), bytes);
        QCOMPARE(displayName(path), shown);
        QCOMPARE(escapedName(path), escaped);
    }

    // A name's parts by its slashes and dots, every byte kept.
    void partsOfAName_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("directory");
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<QByteArray>("baseName");
        QTest::addColumn<QByteArray>("suffix");
        // clang-format off
        QTest::newRow("relative")     << QByteArray("caf\xe9.png")     << QByteArray(".")      << QByteArray("caf\xe9.png") << QByteArray("caf\xe9") << QByteArray("png");
        QTest::newRow("in a folder")  << QByteArray("d\xe9/x\xff.jpg")  << QByteArray("d\xe9")   << QByteArray("x\xff.jpg")   << QByteArray("x\xff")   << QByteArray("jpg");
        QTest::newRow("absolute")     << QByteArray("/a/b.c/IMG.JPG")  << QByteArray("/a/b.c") << QByteArray("IMG.JPG")    << QByteArray("IMG")    << QByteArray("JPG");
        QTest::newRow("at the top")   << QByteArray("/x.bmp")          << QByteArray("/")      << QByteArray("x.bmp")      << QByteArray("x")      << QByteArray("bmp");
        QTest::newRow("two dots")     << QByteArray("a.tar.gz")        << QByteArray(".")      << QByteArray("a.tar.gz")   << QByteArray("a.tar")  << QByteArray("gz");
        // The dot in the directory's name must not count: only the file name is searched for a
        // suffix.
        QTest::newRow("no dot")       << QByteArray("dir.d/raw")       << QByteArray("dir.d")  << QByteArray("raw")        << QByteArray("raw")    << QByteArray("");
        // The split is at the last dot even when it comes first, which leaves the base name empty.
        QTest::newRow("hidden")       << QByteArray(".hidden")         << QByteArray(".")      << QByteArray(".hidden")    << QByteArray("")       << QByteArray("hidden");
        // clang-format on
    }
    void partsOfAName() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, directory);
        QFETCH(QByteArray, fileName);
        QFETCH(QByteArray, baseName);
        QFETCH(QByteArray, suffix);
        const QString name = pathFromNative(path);
        QCOMPARE(nativePath(directoryOf(name)), directory);
        QCOMPARE(nativePath(fileNameOf(name)), fileName);
        QCOMPARE(nativePath(completeBaseNameOf(name)), baseName);
        QCOMPARE(nativePath(suffixOf(name)), suffix);
        // A bare name has the directory ".", so joining its parts gives "./a.tar.gz" for
        // "a.tar.gz". For "/x.bmp" the root's slash must not be doubled.
        QCOMPARE(nativePath(joinedPath(directoryOf(name), fileNameOf(name))),
                 path.contains('/') ? path : "./" + path);
        QCOMPARE(joinedPath("out/", "a"), "out/a");
    }

    // A name made by the system opens again from the program's form of it.
    void reachesTheSystemByteForByte() {
        QTemporaryDir dir;
        // The byte e9 is appended after encoding, as raw bytes, so that no QString conversion can
        // alter it.
        const QByteArray name = QFile::encodeName(dir.path()) + "/caf\xe9.jpg";
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        const QString path = pathFromNative(name);
        QCOMPARE(::access(nativePath(path).constData(), F_OK), 0);
        // The displayed form has lost the byte e9 to a replacement character, so it names another
        // file, which doesn't exist: it is for reading, not for opening.
        QVERIFY(::access(QFile::encodeName(displayName(path)).constData(), F_OK) != 0);
    }
};
LUMORA_REGISTER_TEST(NativePathTest)

#include "test_native_path.moc"
