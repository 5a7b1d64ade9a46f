#pragma once
// Qt's own texts (the Save dialog's buttons, labels and messages, the message box's button) in
// Japanese, whatever the user's locale: the program's interface is Japanese by design.
#include <QString>

class QCoreApplication;
class QTranslator;

namespace lumora {

// Qt's Japanese catalogue (qtbase_ja.qm) from the directory Qt's translations are installed in.
QString qtJapaneseCatalogue();

// Loads that catalogue and installs it; the translator belongs to the application. Nothing
// when the catalogue is missing (Qt's texts then stay in English).
QTranslator* installQtJapanese(QCoreApplication& app);

}  // namespace lumora
