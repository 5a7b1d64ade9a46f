// Libraries opened when first needed: the loader's words when one cannot be had, a table never
// partial, and a failure tried again at the next call while a success is kept.
#include <zlib.h>
#include <QTest>
#include <memory>

#include "support/test_main.h"
#include "system/loaded_library.h"

using namespace lumora;

namespace {

struct ZlibTable {
    decltype(&::zlibVersion) zlibVersion = nullptr;
};

int makes = 0;
bool failNext = true;

// Fails the first time (for want of memory, as a loader may), then makes the table.
std::unique_ptr<const ZlibTable> makeAfterAFailure(LibraryFailure* failure) {
    ++makes;
    if (failNext) {
        failNext = false;
        failure->why = QStringLiteral("failed to map segment from shared object");
        failure->outOfMemory = true;
        return nullptr;
    }
    void* library = openLibrary("libz.so.1", failure);
    if (!library) return nullptr;
    auto table = std::make_unique<ZlibTable>();
    if (!findFunction(library, "libz.so.1", "zlibVersion", &table->zlibVersion, failure))
        return nullptr;
    return table;
}

}  // namespace

class LoadedLibraryTest : public QObject {
    Q_OBJECT
  private slots:
    void aMissingLibraryIsNamed() {
        LibraryFailure failure;
        QVERIFY(!openLibrary("liblumora-none.so.9", &failure));
        QVERIFY2(failure.why.contains("liblumora-none.so.9"), qPrintable(failure.why));
        QVERIFY(!failure.outOfMemory);
    }

    void aFunctionIsFoundOrItsLackNamed() {
        LibraryFailure failure;
        void* zlib = openLibrary("libz.so.1", &failure);
        QVERIFY2(zlib, qPrintable(failure.why));
        decltype(&::zlibVersion) version = nullptr;
        QVERIFY(findFunction(zlib, "libz.so.1", "zlibVersion", &version, &failure));
        QCOMPARE(QString::fromLatin1(version()), QString::fromLatin1(zlibVersion()));
        void (*none)() = nullptr;
        QVERIFY(!findFunction(zlib, "libz.so.1", "heif_init", &none, &failure));
        QCOMPARE(failure.why, QStringLiteral("libz.so.1 lacks heif_init"));
    }

    // A failure (here for want of memory) is said, and the next call tries again; the table it
    // then makes is kept, not made again.
    void aFailureIsTriedAgainASuccessKept() {
        LibraryFailure failure;
        QVERIFY(!keptTable(makeAfterAFailure, &failure));
        QVERIFY(failure.outOfMemory);
        QCOMPARE(makes, 1);
        LibraryFailure none;
        const ZlibTable* table = keptTable(makeAfterAFailure, &none);
        QVERIFY2(table, qPrintable(none.why));
        QCOMPARE(QString::fromLatin1(table->zlibVersion()), QString::fromLatin1(zlibVersion()));
        QCOMPARE(keptTable(makeAfterAFailure, &none), table);
        QCOMPARE(makes, 2);
    }
};

LUMORA_REGISTER_TEST(LoadedLibraryTest)
#include "test_loaded_library.moc"
