// GoogleTest entry point for tests on real widgets: one QApplication for the whole run. Under
// tools/with-session.sh it uses the virtual display; with no display at all it falls back to Qt's
// offscreen platform so that a plain `ctest` still runs.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
