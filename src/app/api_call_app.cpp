/*
 * Stacks the app bar and the form without gaps; the form gets submission::submit as its action
 * and, by its stretch of 1, the height the bar leaves.
 */
#include "app/api_call_app.h"

#include "app/app_bar.h"
#include "form/api_call_form.h"
#include "submission/submit.h"

#include <QVBoxLayout>

QWidget* ApiCallApp::build() const {
    // Created without a parent, so the caller has to take it over.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("homePage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AppBar(QStringLiteral("Nortavel"), page));
    layout->addWidget(new ApiCallForm(submission::submit, page), 1);
    return page;
}
