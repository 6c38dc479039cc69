#pragma once

class QWidget;

// The application object: holds nothing, builds the home page (app bar and the countdown form).
class ApiCallApp {
public:
    QWidget* build() const;
};
