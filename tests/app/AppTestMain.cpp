// The main of the application shell tests: a QApplication on the offscreen platform (unless
// the caller chose a platform), with the per-user settings location moved into a temporary
// folder for the whole run, in the "C" numeric locale the program runs in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <clocale>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir settings;
    if (!settings.isValid()) {
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Nurvant"));
    QCoreApplication::setApplicationName(QStringLiteral("Vexalo"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
