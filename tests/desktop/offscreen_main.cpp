#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    // Window logic runs without a display; also when CTest only lists the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
