#include "form/api_call_form.h"

ApiCallForm::ApiCallForm(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("apiCallForm"));
}
