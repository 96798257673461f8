#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    // Window logic runs without a display, also when CTest only lists the tests (it does
    // that without the tests' environment). Tests of what a person sees set their own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
