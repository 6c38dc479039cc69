#pragma once

#include <QWidget>

class ApiCallForm : public QWidget {
    Q_OBJECT
public:
    explicit ApiCallForm(QWidget* parent = nullptr);
};
