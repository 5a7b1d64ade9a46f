/*
 * Puts the Japanese Qt catalogue into the running application, opens the real save dialog through
 * Form1Platform and checks its title and button texts. saveFileName does not return until the
 * dialog closes, so a timer started beforehand reads the texts from inside the dialog's event loop
 * and then cancels it.
 */
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTranslator>

#include "support/test_main.h"
#include "ui/form1_platform.h"
#include "ui/qt_translations.h"

using namespace lumora;

// Qt's own dialogs speak Japanese with the program, whatever the locale says.
class QtTextsTest : public QObject {
    Q_OBJECT
  private slots:
    void theSaveDialogIsInJapanese() {
        QTranslator* translator = installQtJapanese(*QCoreApplication::instance());
        QVERIFY2(translator, qPrintable(qtJapaneseCatalogue() + " did not load"));
        // A failed check returns from the slot at once, so the guard is what takes the translator
        // out on every path.
        const auto removed = qScopeGuard([&] {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        });
        // The real Save dialog, read while it shows and then cancelled.
        QStringList buttons;
        QString title;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Ticks without an open file dialog do nothing; the next comes 10 ms later.
            if (!dialog) return;
            title = dialog->windowTitle();
            for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
                buttons << button->text();
            dialog->reject();
        });
        poll.start(10);
        Form1Platform platform;
        Form1Platform::SaveDialogRequest request;
        request.filter = QStringLiteral("BMP ﾌｧｲﾙ");
        request.initialDirectory = QDir::tempPath();
        QVERIFY(!platform.saveFileName(nullptr, request));
        // Button order depends on the platform style, so both sides are compared sorted.
        buttons.sort();
        QCOMPARE(buttons, QStringList({QStringLiteral("キャンセル"), QStringLiteral("保存(&S)")}));
        QCOMPARE(title, QStringLiteral("名前を付けて保存"));
    }
};

LUMORA_REGISTER_TEST(QtTextsTest)
#include "test_qt_texts.moc"
