/*
 * Runs the lumora-fx program as a child process and judges it from outside, by its exit code, its
 * two output streams and the files it leaves. Exit code 0 stands for success, 1 for a file, memory
 * or output failure, and 2 for bad arguments. The tests share one temporary folder with a white
 * picture that is made before they run, so output names in that folder must not clash: the program
 * refuses an output that exists. Pictures are checked by loading the written file again and
 * comparing pixels.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <csignal>

#include "cli/fx_process.h"
#include "codecs/bmp_writer.h"
#include "codecs/image_loader.h"
#include "support/hostile_files.h"
#include "support/images.h"
#include "support/test_main.h"

using namespace lumora;
using namespace lumora::testing;

using Run = FxRun;

// Qt Test calls the private slots in order of declaration, initTestCase first. A slot whose name
// ends in _data fills a table, and the slot of the same name then runs once for each row.
class LumoraFxTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Full path of the shared input. Later tests count on it staying white and 64 x 48, so nothing
    // may write to it; the bad-file test compares its bytes before and after the run.
    QString white_;

  private slots:
    // Must succeed before the other tests mean anything: if a check fails here, Qt Test skips the
    // rest of the class.
    void initTestCase() {
        white_ = dir_.filePath("white.bmp");
        QCOMPARE(saveNewBmp(filled(64, 48, rgbOf(255, 255, 255)), white_).status,
                 WriteOutcome::Written);
    }

    // LitNormal keeps the circle and divides what lies outside it by three, so running it twice
    // gives 255 / 3 = 85, then 85 / 3 = 28. A result of 85 outside would mean that the second
    // --effect was dropped. Both streams must stay empty on success.
    void appliesEffectsInOrderAndWritesABmp() {
        const QString out = dir_.filePath("lit.bmp");
        const Run run = lumoraFx({"--circle", "20,20,10", "--effect", "LitNormal", "--effect",
                                  "LitNormal", white_, out});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QString());
        QCOMPARE(run.err, QString());
        const LoadedImage result = loadImage(out);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.image.size(), QSize(64, 48));
        QCOMPARE(channelsAt(result.image, 20, 20), (Channels{255, 255, 255}));
        // With centre 20 and radius 10, x = 30 lies exactly on the rim and still counts as inside;
        // x = 31 is the first pixel outside.
        QCOMPARE(channelsAt(result.image, 30, 20), (Channels{255, 255, 255}));
        QCOMPARE(channelsAt(result.image, 31, 20), (Channels{28, 28, 28}));
    }

    // --circle 0,0,0 is the selection a fresh window starts with.
    void theEmptyCircleIsTheStartState() {
        // Radius 0 still selects one pixel, the centre. So (0, 0) keeps 255 while its neighbour
        // (1, 0) is dimmed once, to 255 / 3 = 85.
        const QString out = dir_.filePath("start.bmp");
        QCOMPARE(lumoraFx({"--circle", "0,0,0", "--effect", "LitNormal", white_, out}).exitCode, 0);
        const Picture result = loadImage(out).image;
        QCOMPARE(channelsAt(result, 0, 0), (Channels{255, 255, 255}));
        QCOMPARE(channelsAt(result, 1, 0), (Channels{85, 85, 85}));
    }

    // Every argument is lumora-fx's: a name after -- that a toolkit would take for its own
    // option (as Qt's application object took -qmljsdebugger=...) is a file like any other.
    void aNameLikeAToolkitOptionIsAFile() {
        const QString name = QStringLiteral("-qmljsdebugger=port:1234");
        QVERIFY(QFile::copy(white_, dir_.filePath(name)));
        // The name has to reach the program with its leading dash. A full path would start with a
        // slash and prove nothing, so the program runs inside the folder and gets relative names.
        FxLimits here;
        here.workingDirectory = dir_.path();
        const Run run = lumoraFx({"--", name, "out-" + name + ".bmp"}, here);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(loadImage(dir_.filePath("out-" + name + ".bmp")).image.size(), QSize(64, 48));
    }

    // Two separate processes get the same arguments and must write equal pixels, so a tint may not
    // depend on anything that differs between runs, such as a random seed taken from the clock.
    void tintsAreTheSameInEveryRun() {
        const QString a = dir_.filePath("tint-a.bmp"), b = dir_.filePath("tint-b.bmp");
        const QStringList effects{"--circle", "30,20,15", "--effect",
                                  "TintRed",  "--effect", "TintRed"};
        QCOMPARE(lumoraFx(effects + QStringList{white_, a}).exitCode, 0);
        QCOMPARE(lumoraFx(effects + QStringList{white_, b}).exitCode, 0);
        QCOMPARE(loadImage(a).image, loadImage(b).image);
        // Without this check, two untouched copies of the white input would pass as equal.
        QVERIFY(loadImage(a).image != filled(64, 48, rgbOf(255, 255, 255)));
    }

    // Each row names an input, an output and a piece of the expected error line. Inputs other than
    // white.bmp and nope.bmp are built by the test itself; nope.bmp must never exist.
    void badFilesExitOneNamingFileAndReason_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        // clang-format off
        QTest::newRow("missing")          << "nope.bmp"  << "o1.bmp"              << "nope.bmp: missing";
        QTest::newRow("not a picture")    << "text.bmp"  << "o2.bmp"              << "text.bmp: not a BMP, JPEG, GIF, PNG, WebP, TIFF, HEIC or AVIF picture";
        // Half of a valid file: the header is whole and promises more pixels than follow.
        QTest::newRow("truncated")        << "cut.bmp"   << "o3.bmp"              << "cut.bmp: truncated";
        // More than any machine's memory; 900 megapixels are not too large, only cut short.
        QTest::newRow("too large")        << "huge.bmp"  << "o4.bmp"              << "huge.bmp: too large: 200000 x 200000 pixels need";
        QTest::newRow("large, no cap")    << "big.bmp"   << "o9.bmp"              << "big.bmp: truncated";
        // Input and output are the same existing file, so this row also shows that a refused run
        // does not touch its input.
        QTest::newRow("output exists")    << "white.bmp" << "white.bmp"           << "white.bmp: output exists";
        QTest::newRow("cannot write")     << "white.bmp" << "no/such/dir/o5.bmp"  << "o5.bmp: cannot write";
        // The one absolute output path, which the test passes on as it stands. The proc file
        // system does not let a program create files there, whatever its rights.
        QTest::newRow("unwritable place") << "white.bmp" << "/proc/lumora-o6.bmp" << "lumora-o6.bmp: cannot write";
        // Refused from the header, before its (here missing) pixels are read.
        QTest::newRow("too wide for jpeg") << "wide.bmp" << "o7.jpg"              << "too large for JPEG: 66000 x 200";
        // 40000 x 40000 pixels at 3 bytes each make 4,800,000,000 bytes, beyond the 4,294,967,295
        // that the 32-bit offsets of a classic TIFF can reach.
        QTest::newRow("too large for tiff") << "vast.bmp" << "o8.tif"             << "too large for TIFF: 40000 x 40000";
        // clang-format on
    }
    void badFilesExitOneNamingFileAndReason() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, message);
        {
            // The inputs are rebuilt for each row, with Truncate so that every pass gives the same
            // contents. The enclosing block matters: its end destroys the QFile objects, which
            // flushes and closes them before the program reads the files.
            QFile text(dir_.filePath("text.bmp"));
            text.open(QIODevice::WriteOnly | QIODevice::Truncate);
            text.write("just words\n");
            QFile source(white_);
            source.open(QIODevice::ReadOnly);
            QByteArray bytes = source.readAll();
            QFile cut(dir_.filePath("cut.bmp"));
            cut.open(QIODevice::WriteOnly | QIODevice::Truncate);
            cut.write(bytes.left(bytes.size() / 2));
            // 200 bytes keep the 14-byte file header and the 40-byte info header, with only a
            // scrap of what follows. Width sits at offset 18 and height at 22, both little-endian,
            // so patching them changes the claimed size and nothing else.
            bytes.truncate(200);
            qToLittleEndian(qint32(30000), bytes.data() + 18);
            qToLittleEndian(qint32(30000), bytes.data() + 22);
            QFile big(dir_.filePath("big.bmp"));
            big.open(QIODevice::WriteOnly | QIODevice::Truncate);
            big.write(bytes);
            // The same buffer is patched a second time for huge.bmp, so big.bmp has to be written
            // before this point.
            qToLittleEndian(qint32(200000), bytes.data() + 18);
            qToLittleEndian(qint32(200000), bytes.data() + 22);
            QFile wide(dir_.filePath("wide.bmp"));
            wide.open(QIODevice::WriteOnly | QIODevice::Truncate);
            // Headers with no pixels at all. A JPEG stores each side in 16 bits, at most 65535, so
            // a width of 66000 cannot be written.
            wide.write(bmpHeaders(40, 66000, 200, 24, 0, 0, 54));
            QFile vast(dir_.filePath("vast.bmp"));  // 4.8 GB uncompressed: more than a TIFF holds
            vast.open(QIODevice::WriteOnly | QIODevice::Truncate);
            vast.write(bmpHeaders(40, 40000, 40000, 24, 0, 0, 54));
            QFile huge(dir_.filePath("huge.bmp"));
            huge.open(QIODevice::WriteOnly | QIODevice::Truncate);
            huge.write(bytes);
        }
        // Taken after the inputs are in place, so that any difference after the run comes from the
        // program.
        const QStringList before = entries(dir_.path());
        QFile original(white_);
        original.open(QIODevice::ReadOnly);
        const QByteArray whiteBytes = original.readAll();
        const QString target = output.startsWith('/') ? output : dir_.filePath(output);
        const Run run =
            lumoraFx({"--circle", "5,5,3", "--effect", "LitRed", dir_.filePath(input), target});
        QCOMPARE(run.exitCode, 1);
        // Exactly one line: a second message, or one without its line end, fails here.
        QCOMPARE(run.err.count('\n'), 1);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(entries(dir_.path()), before);  // no partial or temporary file
        QFile again(white_);
        again.open(QIODevice::ReadOnly);
        QCOMPARE(again.readAll(), whiteBytes);
    }

    // A limit on file size takes the place of a full disk. The picture has 64 x 48 = 3072 pixels,
    // which at 3 bytes each need 9216 bytes, so a limit of 4096 stops the writing part way. The
    // unfinished file must then be gone, under its final name or any other.
    void aFullDiskLeavesNoFile() {
        const QString out = dir_.filePath("full.bmp");
        const QStringList before = entries(dir_.path());
        const Run run = lumoraFx({"--circle", "5,5,3", "--effect", "CutCircle", white_, out},
                                 {.fileSize = 4096});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("full.bmp: cannot write"), qPrintable(run.err));
        QCOMPARE(entries(dir_.path()), before);
    }

    // Under ever tighter memory the helper threads, then the buffers, cannot be had (below
    // about 100 MB the system cannot even load the program's libraries): the run
    // still completes with the right pixels, or says "out of memory" and exits 1; it never
    // aborts.
    // An effect that cannot get its memory is a failure (exit 1, one line naming the input),
    // never the input's pixels written as if it had run: LitNormal works on the whole picture,
    // TintRed on the circle's square only.
    void tightMemoryNeverAborts_data() {
        QTest::addColumn<QString>("effectName");
        QTest::newRow("TintRed") << "TintRed";
        QTest::newRow("LitNormal") << "LitNormal";
    }
    void tightMemoryNeverAborts() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer needs an address space no limit leaves it");
#endif
        QFETCH(QString, effectName);
        // Made by whichever row runs first and used again by the next, because saving it takes
        // time and both rows need the same input.
        const QString in = dir_.filePath("tight-in.bmp");
        if (!QFileInfo::exists(in))
            QCOMPARE(saveNewBmp(noise(2000, 1500), in).status, WriteOutcome::Written);
        // The circle's square spans x from 400 to 1600 and y from 150 to 1350, wholly inside the
        // 2000 x 1500 picture. TintRed therefore has about 1.44 of the 3 million pixels to work
        // on, LitNormal all of them.
        const QStringList effect = {"--circle", "1000,750,600", "--effect", effectName, in};
        const QString reference = dir_.filePath("tight-reference-" + effectName + ".bmp");
        // The run without a memory limit gives the pixels that each limited run has to match.
        QCOMPARE(lumoraFx(effect + QStringList{reference}).exitCode, 0);
        const Picture expected = loadImage(reference).image;
        int completed = 0, refused = 0;
        // Limits fall step by step and stop at 112 MB, above the point where the program could not
        // even be loaded. The list holds qint64 values, so that the shift by 20 to bytes is done
        // in 64 bits: 1024 << 20 is 1,073,741,824.
        for (const qint64 megabytes : {1024, 512, 384, 320, 256, 192, 160, 128, 112}) {
            const QString out =
                dir_.filePath(QStringLiteral("tight-%1-%2.bmp").arg(effectName).arg(megabytes));
            const Run run = lumoraFx(effect + QStringList{out}, {.addressSpace = megabytes << 20});
            QVERIFY2(
                run.exitCode == 0 || run.exitCode == 1,
                qPrintable(
                    QString("%1 MB: exit %2, %3").arg(megabytes).arg(run.exitCode).arg(run.err)));
            if (run.exitCode == 0) {
                ++completed;
                // A run that reports success must match the reference exactly; falling back to
                // fewer threads or smaller buffers may not change a pixel.
                QCOMPARE(loadImage(out).image, expected);
            } else {
                ++refused;
                QVERIFY(!QFileInfo::exists(out));
                QVERIFY2(!run.err.isEmpty(), "a failure without a reason");
                QCOMPARE(run.err.count('\n'), 1);
            }
        }
        // Otherwise a program that refused at every limit would pass.
        QVERIFY(completed > 0);
    }

    // The exit code separates a wrong command line (2) from a file that cannot be used (1). The
    // last row passes no arguments at all.
    void badArgumentsExitTwoWithUsage_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown effect") << QStringList{"--effect", "Blur", "a.bmp", "b.bmp"};
        QTest::newRow("malformed circle") << QStringList{"--circle", "1,2,x", "a.bmp", "b.bmp"};
        QTest::newRow("nothing") << QStringList{};
    }
    void badArgumentsExitTwoWithUsage() {
        QFETCH(QStringList, arguments);
        const Run run = lumoraFx(arguments);
        QCOMPARE(run.exitCode, 2);
        // One line that says what is wrong, one that points to the help; not the synopsis.
        const QStringList lines = run.err.split('\n');
        // Two lines that each end in a newline split into three parts, the last one empty.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].startsWith("lumora-fx: "), qPrintable(run.err));
        QCOMPARE(lines[1], "Try 'lumora-fx --help' for more.");
        QCOMPARE(lines[2], "");
    }

    // What goes to standard output is checked: a full disk or a closed pipe is a failure.
    void helpAndVersionThatCannotBeWritten_data() {
        QTest::addColumn<QString>("option");
        QTest::newRow("help") << "--help";
        QTest::newRow("version") << "--version";
    }
    // Writing to /dev/full always fails with "no space left on device", which makes a full disk
    // repeatable. QProcess is used directly here to send standard output to that device while
    // standard error is still captured.
    void helpAndVersionThatCannotBeWritten() {
        QFETCH(QString, option);
        if (::access("/dev/full", W_OK) != 0) QSKIP("no /dev/full on this machine");
        QProcess process;
        process.setStandardOutputFile("/dev/full");
        process.start(LUMORA_FX, {option});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 "lumora-fx: cannot write to standard output: No space left on device\n");
    }

    // Checks the help text piece by piece. Options that take a value need an example in brackets:
    // "(--quality 90)" would satisfy the pattern, while the option and its value without brackets
    // around them would not.
    void helpPrintsTheUsage() {
        const Run run = lumoraFx({"--help"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.startsWith("usage: lumora-fx [--circle X,Y,R --effect NAME...] "));
        for (const QString& line : run.out.split('\n'))
            QVERIFY2(line.size() <= 80, qPrintable(line));
        // Both synopsis lines list every option the two forms share; the second the -o form's.
        const QStringList synopsis =
            run.out.left(run.out.indexOf("\n\n")).split("lumora-fx [", Qt::SkipEmptyParts);
        // The text up to the first blank line is split at each "lumora-fx [", so index 0 holds
        // only the "usage: " prefix and the two forms are at 1 and 2.
        QCOMPARE(synopsis.size(), 3);  // "usage: ", then the two forms
        for (const char* option : {"--circle", "--effect", "--quality", "--format", "--overwrite",
                                   "--skip-existing", "-j N"}) {
            QVERIFY2(synopsis[1].contains(option), option);
            QVERIFY2(synopsis[2].contains(option), option);
        }
        for (const char* option :
             {"--suffix", "-r]", "--files-from", "-0", "--memory SIZE", "--quiet", "-o DIR"})
            QVERIFY2(synopsis[2].contains(option), option);
        for (const char* name : {"LitNormal", "CutCircle", "TintIris"})
            QVERIFY(run.out.contains(name));
        // Every option that takes a value, each with an example of its use in brackets.
        for (const char* option :
             {"--circle", "--effect", "-o", "--format", "--quality", "--memory"})
            QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("\\([^)]*") + option +
                                                         QStringLiteral(" [^)]+\\)"))),
                     option);
        for (const char* option :
             {"--quiet", "--help", "--version", "--overwrite", "--skip-existing", "--files-from",
              "--null", "--threads", "--suffix", "--recursive"})
            QVERIFY2(run.out.contains(option), option);
        // The pipeline's bounds: lanes from the threads, pictures admitted within the budget.
        QVERIFY(run.out.contains("as many pictures are in flight\nas threads"));
        QVERIFY(run.out.contains("fits --memory"));
    }

    // Each example at the end of the help, run as written in a folder with pictures of the
    // names it uses, succeeds and changes the pictures.
    void theHelpsExamplesDoWhatTheySay() {
        // Collects the examples from the help text. A line indented by two spaces that begins with
        // lumora-fx or find opens one, and a non-empty pending means that the next line continues
        // it.
        const QString help = lumoraFx({"--help"}).out;
        QStringList examples;
        QString pending;
        for (const QString& line : help.split('\n')) {
            const QString text = line.trimmed();
            if (!pending.isEmpty())
                pending += ' ' + text;
            else if (line.startsWith("  lumora-fx ") || line.startsWith("  find "))
                pending = text;
            else
                continue;
            // A trailing backslash joins lines as in the shell: it is cut off, and the next line
            // is added after a space.
            if (pending.endsWith('\\')) {
                pending.chop(1);
                continue;
            }
            examples << pending;
            pending.clear();
        }
        // Guards against a change in the help's layout that leaves the loop below with nothing to
        // run.
        QVERIFY2(examples.size() >= 2, qPrintable(help));
        // Each example gets its own folder, so the outputs of one can neither block nor vouch for
        // another.
        for (const QString& example : examples) {
            QTemporaryDir folder;
            const Picture picture = noise(2400, 1600);
            for (const char* name : {"in.jpg", "a.jpg", "b.jpg"})
                QVERIFY(toImage(picture).save(folder.filePath(name), "jpeg", 95));
            for (const char* name : {"out", "done"})
                QVERIFY(QDir(folder.path()).mkdir(name));
            QProcess shell;
            shell.setWorkingDirectory(folder.path());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // The folder of the program under test goes first in PATH, so the plain name lumora-fx
            // in an example finds this build and not an installed one.
            environment.insert(
                "PATH", QFileInfo(LUMORA_FX).absolutePath() + ":" + environment.value("PATH"));
            shell.setProcessEnvironment(environment);
            // Run through bash because an example may use pipes, wildcards or quotes, which
            // QProcess itself does not interpret.
            shell.start("bash", {"-c", example});
            QVERIFY(shell.waitForFinished(60000));
            QVERIFY2(shell.exitCode() == 0,
                     qPrintable(example + ": " + shell.readAllStandardError()));
            // An output is any file in the three folders except the three inputs at the top, so an
            // example that wrote nothing new fails the next check.
            QStringList outputs;
            for (const char* dir : {".", "out", "done"})
                for (const QString& name : QDir(folder.filePath(dir)).entryList(QDir::Files))
                    if (QString(dir) != "." ||
                        !QStringList{"in.jpg", "a.jpg", "b.jpg"}.contains(name))
                        outputs << folder.filePath(QString(dir) + "/" + name);
            QVERIFY2(!outputs.isEmpty(), qPrintable(example));
            // One input can stand for all three, as they were saved from the same picture. Reading
            // it back from the JPEG puts its compression loss into the comparison.
            const Picture original = loadImage(folder.filePath("in.jpg")).image;
            for (const QString& output : outputs) {
                const LoadedImage written = loadImageOrPng(output);
                QVERIFY2(written.ok(), qPrintable(output));
                // Saving as JPEG again shifts values a little, so a mere difference is not enough:
                // the largest one has to exceed 60 to count as the work of an effect.
                QVERIFY2(largestDifference(written.image, original) > 60,
                         qPrintable(example + ": " + output + " unchanged"));
            }
        }
    }

    // Every effect needs the circle; an option that takes one value may not come twice; -o must
    // name a directory.
    void usageErrorsSayWhatIsWrong_data() {
        // IN and OUT in the rows are placeholders for the white picture and an empty folder,
        // filled in by the test.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // clang-format off
        QTest::newRow("effect, no circle")  << QStringList{"--effect", "TintRed", "IN", "OUT/a.bmp"} << "--effect needs --circle X,Y,R";
        QTest::newRow("cut, no circle")     << QStringList{"--effect", "CutCircle", "IN", "-o", "OUT"} << "--effect needs --circle X,Y,R";
        QTest::newRow("two circles")        << QStringList{"--circle", "1,1,1", "--circle", "2,2,2", "IN", "OUT/a.bmp"} << "--circle given twice";
        QTest::newRow("two -o")             << QStringList{"IN", "-o", "OUT", "-o", "OUT"} << "-o given twice";
        // The two spellings, a separate value and one after an equals sign, count as the same
        // option.
        QTest::newRow("two formats")        << QStringList{"IN", "-o", "OUT", "--format", "png", "--format=bmp"} << "--format given twice";
        QTest::newRow("-o names a file")    << QStringList{"IN", "-o", "IN"} << "not a directory";
        QTest::newRow("both existing")      << QStringList{"--overwrite", "--skip-existing", "IN", "OUT/a.bmp"} << "exclude each other";
        // A picture sent to standard output has no file name whose extension could tell the
        // format.
        QTest::newRow("stdout, no format")  << QStringList{"IN", "-"} << "needs --format";
        QTest::newRow("stdin with -o")      << QStringList{"-", "-o", "OUT"} << "goes with one OUTPUT";
        QTest::newRow("suffix without -o")  << QStringList{"--suffix", "_x", "IN", "OUT/a.bmp"} << "--suffix goes with -o DIR";
        QTest::newRow("-j zero")            << QStringList{"-j", "0", "IN", "OUT/a.bmp"} << "-j needs a whole number";
        QTest::newRow("fractional pixels")  << QStringList{"--circle", "320.5,2,3", "IN", "OUT/a.bmp"} << "whole numbers of pixels";
        QTest::newRow("no such list")       << QStringList{"--files-from", "OUT/none.txt", "-o", "OUT"} << "none.txt: No such file";
        QTest::newRow("OUTPUT a directory") << QStringList{"IN", "OUT"} << "(to write into a directory, give -o DIR)";
        // OUT/new does not exist and has no extension, yet it gets the same hint as an existing
        // directory.
        QTest::newRow("OUTPUT, no extension") << QStringList{"IN", "OUT/new"} << "(to write into a directory, give -o DIR)";
        // Letters may be bundled after one dash, and the message quotes the whole bundle, not just
        // the unknown letter.
        QTest::newRow("bundle, unknown letter") << QStringList{"-rx", "IN", "-o", "OUT"} << "unknown option '-rx'";
        // clang-format on
    }
    void usageErrorsSayWhatIsWrong() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir out;
        // The match is case-sensitive, so effect names such as TintRed are left alone.
        for (QString& argument : arguments)
            argument.replace("IN", white_).replace("OUT", out.path());
        const Run run = lumoraFx(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith("lumora-fx: ") && run.err.contains(message),
                 qPrintable(run.err));
        QVERIFY2(run.err.endsWith("\nTry 'lumora-fx --help' for more.\n"), qPrintable(run.err));
        // The folder started empty, so this shows that the program rejected the arguments before
        // creating any output.
        QCOMPARE(entries(out.path()), QStringList());
    }

    void versionPrintsTheVersion() {
        const Run run = lumoraFx({"--version"});
        QCOMPARE(run.exitCode, 0);
        // LUMORA_VERSION has to be a string literal, since it is joined with its neighbours at
        // compile time.
        QCOMPARE(run.out, QStringLiteral("lumora-fx " LUMORA_VERSION "\n"));
    }
};
LUMORA_REGISTER_TEST(LumoraFxTest)

#include "test_lumora_fx.moc"
