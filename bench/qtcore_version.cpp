// The start-up reference for lumora-fx --version: a program of Qt Core alone that does what
// lumora-fx did before it prints its version when this yardstick was set (a QCoreApplication,
// the arguments as strings; lumora-fx now sets its locale without the application object).
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (arguments.contains(QLatin1String("--version"))) std::printf("qtcore 1.0\n");
    return 0;
}
