#include "ui/notice_bar.h"

#include "ui/accessible_roles.h"
#include "ui/focus_scope.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"
#include "ui/theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace ui {

namespace {
const int margin = 16;
const int padding = 10;
const int cornerRadius = 4;
// Beyond this the text scrolls, so that a long message leaves the page its room.
const int mostLines = 8;

QColor accentOf(NoticeBar::Kind kind) {
    return kind == NoticeBar::Kind::Failure ? theme::error : theme::primary;
}

QColor tint(const QColor& accent) {
    QColor colour = accent;
    colour.setAlpha(36);
    return colour;
}
} // namespace

NoticeBar::NoticeBar(QWidget* parent)
    : QWidget(parent)
    , m_closeButton(new QToolButton(this)) {
    setObjectName(QStringLiteral("noticeBar"));
    installAccessibleRoles();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(margin + padding, padding, margin + padding, margin + padding);
    row->setSpacing(padding);
    m_closeButton->setObjectName(QStringLiteral("noticeCloseButton"));
    m_closeButton->setText(QStringLiteral("\u00d7"));
    m_closeButton->setAccessibleName(QStringLiteral("Dismiss"));
    m_closeButton->setToolTip(QStringLiteral("Dismiss"));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    row->addStretch(1);
    row->addWidget(m_closeButton, 0, Qt::AlignTop);
    connect(m_closeButton, &QToolButton::clicked, this, &NoticeBar::dismiss);
    hide();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &NoticeBar::dismiss);
    connect(qApp, &QApplication::focusChanged, this, &NoticeBar::noteFocusChange);
}

void NoticeBar::showMessage(const QString& message, Kind kind) {
    if (kind == Kind::Information && isVisible() && m_kind == Kind::Failure)
        return;
    m_message = message;
    m_kind = kind;
    setAccessibleName(message);
    // A screen reader announces an alert as it shows: a new message shows it again.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    auto* text = new SelectableText(shownText(message), this);
    text->setObjectName(QStringLiteral("noticeText"));
    text->setAccessibleName(QStringLiteral("Notice"));
    QPalette palette = text->palette();
    palette.setColor(QPalette::Text, theme::onSurface);
    text->setPalette(palette);
    const QMargins textMargins = text->contentsMargins();
    text->setMaximumHeight(text->fontMetrics().lineSpacing() * mostLines + textMargins.top() +
                           textMargins.bottom() + 1);
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (m_text) {
        delete row->replaceWidget(m_text, text);
        delete m_text;
    } else {
        delete row->takeAt(0);
        row->insertWidget(0, text, 1);
    }
    m_text = text;
    setTabOrder(m_text, m_closeButton);
    show();
    if (hadFocus)
        m_text->setFocus(Qt::OtherFocusReason);
    update();
    if (kind == Kind::Information)
        m_timer.start(informationMilliseconds);
    else
        m_timer.stop();
}

void NoticeBar::dismiss() {
    m_timer.stop();
    if (isHidden())
        return;
    if (isAncestorOf(QApplication::focusWidget())) {
        if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled()) {
            m_focusBefore->setFocus(Qt::OtherFocusReason);
        } else if (auto* stack = window()->findChild<PageStack*>()) {
            ModalLayer* top = stack->topLayer();
            focusFirstWithin(top ? top->content() : stack->homePage());
        }
    }
    hide();
}

void NoticeBar::showInWindows(const QString& message) {
    showEverywhere(message, Kind::Failure);
}

void NoticeBar::showInformationInWindows(const QString& message) {
    showEverywhere(message, Kind::Information);
}

void NoticeBar::dismissIn(const QWidget* context) {
    if (auto* bar = context->window()->findChild<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly))
        bar->dismiss();
}

void NoticeBar::showEverywhere(const QString& message, Kind kind) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* column = qobject_cast<QBoxLayout*>(window->layout());
        if (!window->isVisible() || !column || !window->findChild<PageStack*>())
            continue;
        auto* bar = window->findChild<NoticeBar*>(QString(), Qt::FindDirectChildrenOnly);
        if (!bar) {
            bar = new NoticeBar(window);
            column->addWidget(bar);
        }
        bar->showMessage(message, kind);
    }
}

void NoticeBar::noteFocusChange(QWidget* old, QWidget* now) {
    if (isAncestorOf(now) && !isAncestorOf(old))
        m_focusBefore = old;
}

void NoticeBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NoticeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentOf(m_kind);
    const QRectF card = QRectF(rect()).adjusted(margin + 0.5, 0.5, -margin - 0.5, -margin - 0.5);
    QPainterPath path;
    path.addRoundedRect(card, cornerRadius, cornerRadius);
    painter.fillPath(path, theme::surface);
    painter.fillPath(path, tint(accent));
    painter.setPen(QPen(accent, 1));
    painter.drawPath(path);
}

} // namespace ui
