#include <QApplication>

#include "support/test_main.h"
#include "ui/program_font.h"

namespace {

// The window's tests run with the font the program chooses at start, as the program does.
class UiTestApplication : public QApplication {
  public:
    UiTestApplication(int& argc, char** argv) : QApplication(argc, argv) {
        lumora::useProgramFont();
    }
};

}  // namespace

int main(int argc, char** argv) {
    return lumora::testing::runAll<UiTestApplication>(argc, argv);
}
