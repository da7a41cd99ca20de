#include <gtest/gtest.h>

#include <QCoreApplication>

// Image plugins (JPEG, ICO) are found through the application object.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
