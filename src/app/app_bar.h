#pragma once

#include <QWidget>

// A plain header in the primary colour with the page title in the on-primary colour.
class AppBar : public QWidget {
    Q_OBJECT
public:
    explicit AppBar(const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
