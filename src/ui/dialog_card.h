#pragma once

#include <QList>
#include <QWidget>

class QPushButton;

namespace ui {

// The surface of a modal dialog: a title, a content area and a row of actions at its foot.
class DialogCard : public QWidget {
    Q_OBJECT
public:
    DialogCard(const QString& title, QWidget* content, const QList<QPushButton*>& actions,
               QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A flat text button in the primary colour, as dialogs use for their actions.
QPushButton* makeTextButton(const QString& text, const QString& objectName);

} // namespace ui
