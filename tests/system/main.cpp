/*
 * Runs the registered test classes under a QGuiApplication, returning runAll's exit code.
 */
#include "support/test_main.h"

int main(int argc, char** argv) {
    return lumora::testing::runAll<QGuiApplication>(argc, argv);
}
