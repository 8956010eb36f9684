// The yardstick for start-up time: the least a Qt Widgets program does to put a window with the program's
// widgets on the screen: a list of the same commands in the same font, and a line under it.
#include <QApplication>
#include <QFont>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.setFixedSize(247, 83);
    QListWidget list(&window);
    list.setGeometry(0, 0, 241, 50);
    QFont font;
    font.setFamilies({QStringLiteral("Comic Sans MS"), QStringLiteral("Comic Neue")});
    font.setPointSize(12);
    list.setFont(font);
    list.addItems({QStringLiteral("SERIAL NUMBER"), QStringLiteral("EXIT"), QStringLiteral("OPEN MAIL")});
    QLineEdit line(&window);
    line.setGeometry(0, 56, 241, 19);
    window.show();
    return app.exec();
}
