// What batch users reach for first: output control, where outputs go, streams and lists, names
// that are not UTF-8, the summary.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>

#include "artwork_writers.h"
#include "cli/fx_inputs.h"
#include "cli/fx_process.h"
#include "cli/fx_run.h"
#include "codecs/bmp_writer.h"
#include "codecs/image_loader.h"
#include "support/files.h"
#include "support/images.h"
#include "support/test_main.h"
#include "system/native_path.h"

using namespace lumora;
using namespace lumora::testing;

namespace {

// Gives the image as the bytes of a file in the named format, so a test can put it on disk under
// any name. Qt has no GIF writer, so that format goes through the artwork helper, which is handed
// an indexed picture.
QByteArray encoded(const QImage& image, const char* format) {
    if (QByteArray(format) == "gif")
        return artwork::gif(image.convertToFormat(QImage::Format_Indexed8), true);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 95 matters to JPEG, which loses detail; tests that feed JPEG therefore check names,
    // kinds and counts, and leave pixel comparison to the BMP input.
    image.save(&buffer, format, 95);
    return bytes;
}

QByteArray encoded(const Picture& picture, const char* format) {
    return encoded(toImage(picture), format);
}

// Judges by the first bytes and never by the name, so an output whose extension and content
// disagree is caught. Anything else gives "unknown", which matches no row's expected kind.
QString kindOf(const QByteArray& bytes) {
    if (bytes.startsWith("BM")) return "bmp";
    if (bytes.startsWith("\xFF\xD8\xFF")) return "jpeg";
    if (bytes.startsWith("\x89PNG\r\n\x1A\n")) return "png";
    return "unknown";
}

// Every file below dir, as relative paths.
QStringList tree(const QString& dir) {
    QStringList files;
    // Hidden entries are listed too, so a leftover temporary file whose name starts with a dot
    // would show. Sorting by name makes the result comparable with a literal list.
    const QDir root(dir);
    for (const QString& name :
         root.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        // A folder adds its contents and not itself, so an empty folder leaves no trace in the
        // list. For example, DCIM holding 100CANON holding a.jpg gives the single entry
        // DCIM/100CANON/a.jpg.
        if (QFileInfo(root.filePath(name)).isDir())
            for (const QString& inner : tree(root.filePath(name)))
                files << name + "/" + inner;
        else
            files << name;
    }
    return files;
}

// Shared by the reference run and the runs compared with it: expected_ is valid only for these
// arguments. The shell command in namesThatAreNotUtf8 spells them out again and has to be changed
// along with them.
const QStringList kEffects{"--circle", "50%,50%,40%", "--effect", "LitRed"};

}  // namespace

// Lets QTest carry a tally in a data column, as summaries_data does. The macro must stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(lumora::FxTally)

class FxConventionsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString picture_;   // a BMP input
    Picture expected_;  // what kEffects make of it

    // Empties the folder before handing it out. The rows of a data-driven test ask for the same
    // name again, and an output left by the row before would be refused as existing.
    QString freshDir(const QString& name) const {
        const QString path = dir_.filePath(name);
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

  private slots:
    // QTest runs this before the other tests and skips them if it fails. The reference comes from
    // the tool itself, so later comparisons show that every route gives the same picture, not that
    // the effect itself is right. BMP keeps pixels exactly, which allows comparison with QCOMPARE.
    void initTestCase() {
        picture_ = dir_.filePath("picture.bmp");
        QCOMPARE(saveNewBmp(noise(40, 30, 5), picture_).status, WriteOutcome::Written);
        const QString reference = dir_.filePath("reference.bmp");
        QCOMPARE(lumoraFx(kEffects + QStringList{picture_, reference}).exitCode, 0);
        expected_ = loadImage(reference).image;
        // Two null images compare equal, so without this check a failed reference load would let
        // failed outputs pass.
        QVERIFY(!expected_.isNull());
    }

    // An existing output: refused by default, replaced whole with --overwrite (a link at the
    // name replaced, not followed), counted as done with --skip-existing.
    void anExistingOutput_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("asLink");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QString>("summary");
        // clang-format off
        QTest::newRow("default")        << ""                << false << 1 << false << "0 written, 1 skipped (1 exist)";
        QTest::newRow("overwrite")      << "--overwrite"     << false << 0 << true  << "1 written";
        QTest::newRow("overwrite link") << "--overwrite"     << true  << 0 << true  << "1 written";
        // The same summary as the default row; only the exit code tells them apart, 1 for a
        // refusal and 0 when skipping was asked for.
        QTest::newRow("skip")           << "--skip-existing" << false << 0 << false << "0 written, 1 skipped (1 exist)";
        QTest::newRow("skip link")      << "--skip-existing" << true  << 0 << false << "0 written, 1 skipped (1 exist)";
        // clang-format on
    }
    void anExistingOutput() {
        QFETCH(QString, option);
        QFETCH(bool, asLink);
        QFETCH(int, exitCode);
        QFETCH(bool, replaced);
        QFETCH(QString, summary);
        const QString out = freshDir("existing");
        const QString target = QDir(out).filePath("picture.bmp");
        // Lies outside the output folder, so the listing of that folder further down holds the
        // target alone.
        const QString elsewhere = dir_.filePath("elsewhere.txt");
        writeBytes(elsewhere, "someone else's file");
        if (asLink)
            QVERIFY(QFile::link(elsewhere, target));
        else
            writeBytes(target, "someone else's file");
        QStringList arguments = kEffects + QStringList{picture_, "-o", out};
        if (!option.isEmpty()) arguments << option;
        const FxRun run = lumoraFx(arguments);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.endsWith("lumora-fx: " + summary + "\n"), qPrintable(run.err));
        QCOMPARE(readAll(elsewhere), QByteArray("someone else's file"));  // never through a link
        // The name is still a link only where it began as one and was left alone, as in "skip
        // link"; in "overwrite link" a regular file must have taken its place.
        QCOMPARE(QFileInfo(target).isSymLink(), asLink && !replaced);
        // When nothing was replaced, reading the target of the "skip link" row follows the link,
        // and the same text is expected either way.
        if (replaced)
            QCOMPARE(loadImage(target).image, expected_);
        else
            QCOMPARE(readAll(target), QByteArray("someone else's file"));
        QCOMPARE(tree(out), QStringList{"picture.bmp"});  // no temporary left
        // The one-input form too.
        const FxRun one = lumoraFx(kEffects + QStringList{picture_, target} +
                                   (option.isEmpty() ? QStringList() : QStringList{option}));
        // The target exists in each row by now, whether left alone or replaced by the first run,
        // so the same exit code is due again.
        QCOMPARE(one.exitCode, exitCode);
    }

    // Without --format each input is written in its own format (a GIF as PNG), under its own
    // extension as spelt; --suffix goes after the base name.
    void eachInputKeepsItsFormat_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("format");  // for Qt to write the input
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("kind");
        // clang-format off
        QTest::newRow("jpg")      << "a.jpg"  << "jpeg" << "a_fx.jpg"  << "jpeg";
        QTest::newRow("JPG")      << "b.JPG"  << "jpeg" << "b_fx.JPG"  << "jpeg";
        QTest::newRow("jpeg")     << "c.jpeg" << "jpeg" << "c_fx.jpeg" << "jpeg";
        QTest::newRow("png")      << "d.png"  << "png"  << "d_fx.png"  << "png";
        QTest::newRow("bmp")      << "e.bmp"  << "bmp"  << "e_fx.bmp"  << "bmp";
        // The one row where the extension changes: f.gif becomes f_fx.png, and the bytes must be
        // PNG as well.
        QTest::newRow("gif")      << "f.gif"  << "gif"  << "f_fx.png"  << "png";
        // With no extension to keep, the format has to come from the content, and the output gains
        // .jpg after the suffix.
        QTest::newRow("no extension, JPEG inside") << "g" << "jpeg" << "g_fx.jpg" << "jpeg";
        // clang-format on
    }
    void eachInputKeepsItsFormat() {
        QFETCH(QString, input);
        QFETCH(QString, format);
        QFETCH(QString, output);
        QFETCH(QString, kind);
        const QString in = freshDir("own-in"), out = freshDir("own-out");
        writeBytes(QDir(in).filePath(input), encoded(noise(40, 30, 6), qPrintable(format)));
        const FxRun run = lumoraFx(
            kEffects + QStringList{QDir(in).filePath(input), "-o", out, "--suffix", "_fx"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(tree(out), QStringList{output});
        // The name was checked above; this checks that the content agrees with it.
        QCOMPARE(kindOf(readAll(QDir(out).filePath(output))), kind);
        // --format overrides.
        const QString forced = freshDir("own-forced");
        QCOMPARE(lumoraFx(kEffects +
                          QStringList{QDir(in).filePath(input), "-o", forced, "--format", "bmp"})
                     .exitCode,
                 0);
        // No suffix was given in this run, so the base name stays as it was: a.jpg gives a.bmp,
        // and g, which has no extension, gives g.bmp.
        QCOMPARE(
            kindOf(readAll(QDir(forced).filePath(QFileInfo(input).completeBaseName() + ".bmp"))),
            QStringLiteral("bmp"));
    }

    // -r walks a camera card: the same name in two folders gives two outputs, the tree kept
    // under DIR; files that are not pictures and hidden entries are left out.
    void aWalkKeepsTheTree() {
        const QString card = freshDir("card");
        QVERIFY(QDir(card).mkpath("DCIM/100CANON"));
        QVERIFY(QDir(card).mkpath("DCIM/101CANON/.hidden"));
        const QByteArray jpeg = encoded(noise(40, 30, 7), "jpeg");
        writeBytes(card + "/DCIM/100CANON/IMG_0001.JPG", jpeg);
        writeBytes(card + "/DCIM/101CANON/IMG_0001.JPG", jpeg);
        writeBytes(card + "/DCIM/101CANON/IMG_0002.png", encoded(noise(40, 30, 8), "png"));
        writeBytes(card + "/DCIM/101CANON/notes.txt", "not a picture");
        writeBytes(card + "/DCIM/101CANON/.hidden/IMG_9.JPG", jpeg);
        // Has a picture's extension but holds none. The exact summary expected below would change
        // if the walk took it.
        writeBytes(card + "/DCIM/101CANON/._IMG_0001.JPG", "resource fork");
        const QString out = freshDir("card-out");
        const FxRun run = lumoraFx(kEffects + QStringList{"-r", card + "/", "-o", out});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The paths start at DCIM: the folder named on the command line adds no level of its own.
        // Both IMG_0001.JPG files survive because their folders are kept.
        QCOMPARE(tree(out), (QStringList{"DCIM/100CANON/IMG_0001.JPG", "DCIM/101CANON/IMG_0001.JPG",
                                         "DCIM/101CANON/IMG_0002.png"}));
        // The whole of standard error is compared, so entries the walk leaves out must not be
        // reported or counted as skipped.
        QCOMPARE(run.err, QStringLiteral("lumora-fx: 3 written\n"));
        // Without -r a directory is a bad input, said on one line.
        const FxRun flat = lumoraFx(kEffects + QStringList{card, "-o", freshDir("card-flat")});
        QCOMPARE(flat.exitCode, 1);
        QVERIFY2(flat.err.contains(card + ": unreadable: it is a directory"), qPrintable(flat.err));
    }

    // - as INPUT reads standard input, - as OUTPUT writes standard output.
    void standardStreams_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("stdin to a file") << "-"
                                         << "FILE";
        QTest::newRow("a file to stdout") << "PICTURE"
                                          << "-";
        QTest::newRow("stdin to stdout") << "-"
                                         << "-";
    }
    void standardStreams() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        const QString file = QDir(freshDir("streams")).filePath("out.png");
        QStringList arguments = kEffects;
        // FILE and PICTURE in the table are only markers; whatever is not "-" is replaced here by
        // the real path.
        arguments << (input == "-" ? input : picture_) << (output == "-" ? output : file);
        // An output on standard output has no extension to choose a format by. The input is a BMP
        // and the check below wants PNG, so the format is named.
        if (output == "-")
            arguments << "--format"
                      << "png";
        const FxRun run =
            lumoraFx(arguments, {.standardInput = input == "-" ? readAll(picture_) : QByteArray()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        const QByteArray png = output == "-" ? run.outBytes : readAll(file);
        QCOMPARE(kindOf(png), QStringLiteral("png"));
        // PNG input has to be accepted explicitly here. PNG loses nothing, so the pixels can be
        // compared with the reference that came from a BMP.
        const LoadedImage written = decodeImage(reinterpret_cast<const uchar*>(png.constData()),
                                                png.size(), 0, nullptr, PngInput::Accepted);
        QCOMPARE(written.image, expected_);
        // Nothing but the picture on standard output.
        if (output != "-") QCOMPARE(run.outBytes, QByteArray());
        // Standard input is read even where a file named "-" lies in the working directory,
        // into every format (a JPEG or BMP output is written strip by strip from a file).
        const QString here = freshDir("dash-" + QString(QTest::currentDataTag()).replace(' ', '-'));
        // The decoy is a valid picture of 7 by 5, unlike the 40 by 30 input, so reading it by
        // mistake would succeed but give the wrong size.
        QCOMPARE(saveNewBmp(noise(7, 5, 9), QDir(here).filePath("-")).status,
                 WriteOutcome::Written);
        if (input == "-")
            for (const char* extension : {"bmp", "jpg"}) {
                const QString out = QDir(here).filePath(QStringLiteral("from-stdin.") + extension);
                const FxRun dash =
                    lumoraFx(kEffects + QStringList{"-", out},
                             {.standardInput = readAll(picture_), .workingDirectory = here});
                QVERIFY2(dash.exitCode == 0, qPrintable(dash.err));
                // Only the size is compared, since a JPEG does not keep the pixels exactly. It is
                // enough to tell standard input from the decoy.
                QCOMPARE(loadImage(out).image.size(), expected_.size());
            }
        // Damaged standard input is one line naming it.
        const FxRun bad = lumoraFx(QStringList{"-", file + ".bmp"}, {.standardInput = "words"});
        QCOMPARE(bad.exitCode, 1);
        // The message must call the source standard input instead of "-", and must be the first
        // thing printed.
        QVERIFY2(bad.err.startsWith("lumora-fx: standard input: not a"), qPrintable(bad.err));
    }

    // A FIFO as INPUT is read as a stream, as - is: a shell's <(...), /dev/stdin on a pipe, a
    // named FIFO, in either form; in the -o form one without an extension needs --format
    // (its bytes cannot be looked at before it is read).
    void streamsAsInputs_data() {
        QTest::addColumn<QString>("script");  // FX, PICTURE, FIFO (a fresh FIFO), OUT
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // clang-format off
        QTest::newRow("<(...)")           << "FX <(cat PICTURE) OUT/a.png" << 0 << "";
        QTest::newRow("/dev/stdin")       << "cat PICTURE | FX /dev/stdin OUT/a.bmp" << 0 << "";
        QTest::newRow("named FIFO")       << "cat PICTURE > FIFO.bmp & FX FIFO.bmp OUT/a.png" << 0 << "";
        QTest::newRow("-o, <(...)")       << "FX <(cat PICTURE) -o OUT --format bmp" << 0 << "1 written";
        QTest::newRow("-o, named FIFO")   << "cat PICTURE > FIFO.bmp & FX FIFO.bmp -o OUT" << 0 << "1 written";
        QTest::newRow("-o, no extension") << "FX <(cat PICTURE) -o OUT" << 1 << ": a stream without an extension: give --format";
        // clang-format on
    }
    void streamsAsInputs() {
        QFETCH(QString, script);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QString out = freshDir("streams-out"), fifos = freshDir("streams-fifo");
        const QString fifo = QDir(fifos).filePath("picture");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo + ".bmp").constData(), 0600), 0);
        script.replace("FX", QStringLiteral("'" LUMORA_FX "' ") + kEffects.join(' '))
            .replace("PICTURE", picture_)
            .replace("FIFO", fifo)
            .replace("OUT", out);
        QProcess shell;
        shell.start("bash", {"-c", script});
        QVERIFY(shell.waitForFinished(60000));
        const QString err = QString::fromUtf8(shell.readAllStandardError());
        // A writer that nothing read (a run that refused its FIFO) is let go.
        const int reader =
            ::open(QFile::encodeName(fifo + ".bmp").constData(), O_RDONLY | O_NONBLOCK);
        if (reader >= 0) ::close(reader);
        QVERIFY2(shell.exitCode() == exitCode, qPrintable(err));
        QVERIFY2(err.contains(message), qPrintable(err));
        const QStringList written = entries(out);
        QCOMPARE(written.size(), exitCode == 0 ? 1 : 0);
        if (exitCode == 0)
            QCOMPARE(loadImageOrPng(QDir(out).filePath(written.front())).image, expected_);
    }

    // --files-from takes names one a line, or NUL-separated with -0 (a name may then hold a
    // line end); - reads the list from standard input.
    void listsOfNames_data() {
        QTest::addColumn<bool>("nulls");
        QTest::addColumn<bool>("fromStandardInput");
        QTest::newRow("lines") << false << false;
        QTest::newRow("NULs") << true << false;
        QTest::newRow("NULs on stdin") << true << true;
        QTest::newRow("lines on stdin") << false << true;
    }
    void listsOfNames() {
        QFETCH(bool, nulls);
        QFETCH(bool, fromStandardInput);
        const QString in = freshDir("listed");
        QStringList names{"one two.bmp", "three.bmp"};
        // Only in the NUL rows: in a list of lines this name would be read as two files, "four"
        // and "five.bmp".
        if (nulls) names << "four\nfive.bmp";
        QByteArray list;
        for (const QString& name : names) {
            QVERIFY(QFile::copy(picture_, QDir(in).filePath(name)));
            // The terminator is a single char, so a NUL is really appended; as a string literal it
            // would add nothing. The last name gets one too.
            list += QFile::encodeName(QDir(in).filePath(name)) + (nulls ? '\0' : '\n');
        }
        const QString listFile = dir_.filePath("list.txt");
        QFile::remove(listFile);
        writeBytes(listFile, list);
        const QString out = freshDir("listed-out");
        QStringList arguments =
            kEffects + QStringList{"--files-from", fromStandardInput ? "-" : listFile, "-o", out};
        if (nulls) arguments << "-0";
        const FxRun run =
            lumoraFx(arguments, {.standardInput = fromStandardInput ? list : QByteArray()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // Checked before the pictures, so an extra or stray output fails the test as well as a
        // lost one.
        QCOMPARE(tree(out).size(), names.size());
        for (const QString& name : names)
            QCOMPARE(loadImage(QDir(out).filePath(name)).image, expected_);
    }

    void splitsNameLists_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("nulls");
        QTest::addColumn<QStringList>("names");
        // clang-format off
        QTest::newRow("lines")          << QByteArray("a\nb c\n")        << false << QStringList{"a", "b c"};
        // A last name without a terminator still counts.
        QTest::newRow("no last end")    << QByteArray("a\nb")            << false << QStringList{"a", "b"};
        // Empty entries are dropped, so blank lines never become empty names.
        QTest::newRow("empty lines")    << QByteArray("\na\n\n")         << false << QStringList{"a"};
        // The length is given because the text holds NULs and would otherwise end at the first.
        // Its six bytes give two names, and the line end stays inside the first.
        QTest::newRow("nuls")           << QByteArray("a\nb\0c\0", 6)    << true  << QStringList{"a\nb", "c"};
        QTest::newRow("nothing")        << QByteArray()                  << true  << QStringList{};
        // The expected name is built with pathFromNative, since the byte 0xff has no reading as
        // UTF-8.
        QTest::newRow("not UTF-8")      << QByteArray("\xff.bmp\n")      << false << QStringList{pathFromNative("\xff.bmp")};
        // clang-format on
    }
    void splitsNameLists() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, nulls);
        QFETCH(QStringList, names);
        QCOMPARE(splitNameList(bytes, nulls), names);
    }

    // Names that are not UTF-8 reach the system byte for byte, in and out, and are printed
    // with escapes.
    void namesThatAreNotUtf8() {
        const QString in = freshDir("bytes");
        const QByteArray native = QFile::encodeName(in);
        QVERIFY(QFile::copy(picture_, in + "/x.bmp"));
        // Renamed through the system call with raw bytes, so the name on disk does not depend on
        // how Qt would encode it.
        QCOMPARE(::rename((native + "/x.bmp").constData(), (native + "/\xff\xfe.bmp").constData()),
                 0);
        // Runs a script in bash, whose $'...' quoting turns \xff into the raw byte. The script
        // itself can then stay plain text, and the tool receives the bytes as a user's shell would
        // pass them. Returns the exit code and standard error.
        const auto shell = [&](const QString& script) {
            QProcess process;
            process.start("bash", {"-c", script});
            process.waitForFinished(60000);
            return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
        };
        const QString fx = QStringLiteral("'" LUMORA_FX "' --circle 50%,50%,40% --effect LitRed ");
        auto [code, err] = shell(fx + "$'" + in + "/\\xff\\xfe.bmp' $'" + in + "/out\\xff.png'");
        QVERIFY2(code == 0, qPrintable(err));
        // Asks the system for the exact bytes, so a name altered by some conversion would not be
        // found.
        QCOMPARE(::access((native + "/out\xff.png").constData(), F_OK), 0);
        QCOMPARE(loadImageOrPng(pathFromNative(native + "/out\xff.png")).image, expected_);
        // Refused again (it exists), the name shown with escapes.
        std::tie(code, err) = shell(fx + "$'" + in + "/\\xff\\xfe.bmp' $'" + in + "/out\\xff.png'");
        QCOMPARE(code, 1);
        QVERIFY2(err.contains(in + "/out\\xff.png: output exists"), qPrintable(err));
        // The -o form and a walk keep the bytes too.
        const QString out = freshDir("bytes-out");
        // The folder now holds the renamed input and the PNG written by the first run, so the walk
        // finds two pictures and both are looked for below, as BMP.
        std::tie(code, err) = shell(fx + "-r '" + in + "' -o '" + out + "' --format bmp");
        QVERIFY2(code == 0, qPrintable(err));
        QCOMPARE(::access((QFile::encodeName(out) + "/\xff\xfe.bmp").constData(), F_OK), 0);
        QCOMPARE(::access((QFile::encodeName(out) + "/out\xff.bmp").constData(), F_OK), 0);
        // A missing one is named with escapes.
        std::tie(code, err) = shell(fx + "$'" + in + "/\\xfd.bmp' -o '" + out + "'");
        QCOMPARE(code, 1);
        QVERIFY2(err.contains(in + "/\\xfd.bmp: missing"), qPrintable(err));
    }

    // The same with names as typed, relative to the working directory: the one-input form,
    // -o into a folder of such a name, a walk of one. Every output keeps its bytes, and two
    // names a byte apart stay two files.
    void relativeNamesThatAreNotUtf8_data() {
        QTest::addColumn<QString>("arguments");       // for bash, $'...' quoted
        QTest::addColumn<QByteArrayList>("outputs");  // below the working directory
        // clang-format off
        QTest::newRow("one input")    << "$'caf\\xe9.bmp' $'caf\\xe9.png'" << QByteArrayList{"caf\xe9.png"};
        QTest::newRow("a byte apart") << "$'x\\xfe.bmp' $'y\\xfe.png' && FX $'x\\xff.bmp' $'y\\xff.png'"
                                      << QByteArrayList{"y\xfe.png", "y\xff.png"};
        QTest::newRow("-o such a folder") << "$'x\\xfe.bmp' $'x\\xff.bmp' -o $'o\\xe9' --format png"
                                          << QByteArrayList{"o\xe9/x\xfe.png", "o\xe9/x\xff.png"};
        QTest::newRow("-r such a folder") << "-r $'d\\xe9' -o $'o\\xe9'"
                                          << QByteArrayList{"o\xe9/s\xe9/caf\xe9.bmp"};
        // clang-format on
    }
    void relativeNamesThatAreNotUtf8() {
        QFETCH(QString, arguments);
        QFETCH(QByteArrayList, outputs);
        // A folder of its own: Qt's removal would not see these names.
        const QString here = freshDir(QStringLiteral("relative-bytes-%1")
                                          .arg(QString(QTest::currentDataTag()).replace(' ', '-')));
        const QByteArray native = QFile::encodeName(here);
        const QByteArray picture = readAll(picture_);
        for (const char* folder : {"/o\xe9", "/d\xe9", "/d\xe9/s\xe9"})
            QCOMPARE(::mkdir((native + folder).constData(), 0700), 0);
        const QByteArrayList inputs{"caf\xe9.bmp", "x\xfe.bmp", "x\xff.bmp",
                                    "d\xe9/s\xe9/caf\xe9.bmp"};
        for (const QByteArray& name : inputs) {
            const int fd =
                ::open((native + "/" + name).constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, picture.constData(), size_t(picture.size())),
                     ssize_t(picture.size()));
            ::close(fd);
        }
        const QString fx = QStringLiteral("'" LUMORA_FX "' ") + kEffects.join(' ');
        QProcess shell;
        shell.setWorkingDirectory(here);
        shell.start("bash", {"-c", fx + " " + QString(arguments).replace("FX", fx)});
        QVERIFY(shell.waitForFinished(60000));
        QVERIFY2(shell.exitCode() == 0, shell.readAllStandardError().constData());
        // What is there now, by the folder's bytes, less the inputs.
        QByteArrayList found;
        const std::function<void(const QByteArray&)> list = [&](const QByteArray& relative) {
            DIR* folder = ::opendir((native + "/" + relative).constData());
            QVERIFY(folder);
            while (const dirent* entry = ::readdir(folder)) {
                const QByteArray name = entry->d_name;
                if (name == "." || name == "..") continue;
                const QByteArray child = relative.isEmpty() ? name : relative + "/" + name;
                if (entry->d_type == DT_DIR)
                    list(child);
                else if (!inputs.contains(child))
                    found << child;
            }
            ::closedir(folder);
        };
        list({});
        std::sort(found.begin(), found.end());
        QCOMPARE(found, outputs);
        for (const QByteArray& output : outputs)
            QCOMPARE(loadImageOrPng(pathFromNative(native + "/" + output)).image, expected_);
        QCOMPARE(QProcess::execute("rm", {"-rf", here}), 0);  // Qt's removal would miss these
    }

    void summaries_data() {
        QTest::addColumn<FxTally>("tally");
        QTest::addColumn<QString>("text");
        // clang-format off
        QTest::newRow("all written") << FxTally{3, 0, 0, 0, 0} << "3 written";
        QTest::newRow("mixed")       << FxTally{292, 0, 3, 5, 0} << "292 written, 8 skipped (3 exist, 5 unreadable)";
        QTest::newRow("failures")    << FxTally{1, 2, 0, 1, 0} << "1 written, 2 failed, 1 skipped (1 unreadable)";
        QTest::newRow("full disk")   << FxTally{1, 1, 0, 0, 2} << "1 written, 1 failed, 2 not done";
        QTest::newRow("nothing")     << FxTally{0, 0, 0, 0, 0} << "0 written";
        QTest::newRow("exif left out") << FxTally{3, 0, 1, 0, 0, 2, 0, 0, kExifLeftOut} << "3 written, 1 skipped (1 exist); EXIF not kept in 2 (no place in their format)";
        QTest::newRow("same output") << FxTally{2, 0, 1, 5, 0, 0, 3} << "2 written, 9 skipped (1 exist, 3 same output, 5 unreadable)";
        QTest::newRow("out of memory") << FxTally{5, 0, 0, 1, 0, 0, 0, 3} << "5 written, 1 skipped (1 unreadable), 3 not done (out of memory)";
        QTest::newRow("blocks left out") << FxTally{4, 0, 0, 0, 0, 3, 0, 0, kExifLeftOut | kXmpLeftOut | kIptcLeftOut | kProfileLeftOut} << "4 written; EXIF, XMP, IPTC and colour profile not kept in 3 (no place in their format)";
        QTest::newRow("profile dropped") << FxTally{4, 0, 0, 0, 0, 1, 0, 0, kIptcLeftOut, 2} << "4 written; IPTC not kept in 1 (no place in their format); colour profile dropped in 2 (damaged or not RGB)";
        // clang-format on
    }
    void summaries() {
        QFETCH(FxTally, tally);
        QFETCH(QString, text);
        QCOMPARE(summaryText(tally), text);
    }

    // The lanes and the sync group within the open-file limit: four descriptors a lane, one an
    // output waiting to be named, eight spare.
    void descriptorsFitTheLimit_data() {
        QTest::addColumn<int>("lanes");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("open");
        QTest::addColumn<int>("planLanes");
        QTest::addColumn<int>("planGroup");
        QTest::newRow("no limit") << 15 << qint64(0) << 4 << 15 << kSyncGroup;
        QTest::newRow("the usual 1024") << 15 << qint64(1024) << 4 << 15 << kSyncGroup;
        QTest::newRow("ulimit -n 64, -j 15: fewer lanes") << 15 << qint64(64) << 4 << 12 << 4;
        QTest::newRow("ulimit -n 32, -j 15") << 15 << qint64(32) << 4 << 4 << 4;
        QTest::newRow("nothing to spare: one lane, one output") << 15 << qint64(12) << 4 << 1 << 1;
    }
    void descriptorsFitTheLimit() {
        QFETCH(int, lanes);
        QFETCH(qint64, limit);
        QFETCH(int, open);
        const FxDescriptorPlan plan = planDescriptors(lanes, limit, open);
        QTEST(plan.lanes, "planLanes");
        QTEST(plan.syncGroup, "planGroup");
    }

    // A header may state 2^31 - 1 pixels a side: the estimate saturates, it does not wrap
    // (which the sanitizers catch as signed overflow) into a small or negative figure.
    void theWorkingMemoryOfAnyHeaderIsLarge() {
        const QSize most(2147483647, 2147483647);
        for (const bool alpha : {false, true}) {
            QVERIFY(pictureWorkingMemory(most, std::int64_t(1) << 40, alpha) >
                    (std::int64_t(1) << 60));
            QVERIFY(pictureWorkingMemory(QSize(2147483647, 1), 0, alpha) > 9 * 2147483646LL);
        }
    }

    // -j N runs on N threads and gives the same pictures as any other count.
    void threadCountsGiveTheSamePictures() {
        // Both counts are held against expected_, which was made without -j, so the default is
        // covered by the same comparison.
        for (const char* threads : {"1", "3"}) {
            const QString out = freshDir(QStringLiteral("threads-%1").arg(threads));
            const FxRun run = lumoraFx(kEffects + QStringList{"-j", threads, picture_, "-o", out});
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(loadImage(QDir(out).filePath("picture.bmp")).image, expected_);
        }
    }
};
// Since the class declares Q_OBJECT in a .cpp file, the moc output has to be included after it, as
// the last line does.
LUMORA_REGISTER_TEST(FxConventionsTest)

#include "test_fx_conventions.moc"
