// SPDX-License-Identifier: MIT
// The window tests need a QApplication; they run on the offscreen platform so no display
// is needed. This main takes the place of gtest_main for app_tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    // Qt's file dialog keeps its last folder in the user's settings; keep tests out of them.
    QStandardPaths::setTestModeEnabled(true);
    // The window's remembered view settings likewise go to a folder of their own.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
