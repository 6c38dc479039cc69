// The baseline of bench/startup: a bare Qt Widgets window of the same size as Nortavel's, with
// four line edits and a button. It links Qt only and carries none of the application's code.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    auto* layout = new QVBoxLayout(&window);
    for (int i = 0; i < 4; ++i)
        layout->addWidget(new QLineEdit(&window));
    layout->addWidget(new QPushButton(QStringLiteral("Submit"), &window));
    window.resize(480, 640);
    window.show();
    return application.exec();
}
