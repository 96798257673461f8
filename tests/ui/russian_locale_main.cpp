// The test program of a user with a Russian locale: the locale (generated into the build
// tree by CMake) is set before the application starts, as a login would set it.
#include <cstdlib>
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    setenv("LOCPATH", TOVELIN_TEST_LOCALES, 1);
    setenv("LANG", "ru_RU.UTF-8", 1);
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
