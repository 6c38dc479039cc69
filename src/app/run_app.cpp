#include "app/run_app.h"

#include "app/desktop_identity.h"
#include "platform/freed_memory.h"
#include "platform/unhandled_error.h"
#include "ui/after_first_frame.h"
#include "ui/notice_bar.h"
#include "ui/page_stack.h"
#include "ui/pickers.h"
#include "ui/theme.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace {
const QSize preferredWindowSize(480, 640);
// Room for the title bar and the frame, which the window system adds outside the window.
const QMargins frameAllowance(8, 40, 8, 8);
} // namespace

QRect initialWindowGeometry(QSize minimum, QRect available) {
    const QRect room = available.marginsRemoved(frameAllowance);
    QRect geometry(QPoint(0, 0), preferredWindowSize.boundedTo(room.size()).expandedTo(minimum));
    geometry.moveCenter(room.center());
    // A minimum larger than the room keeps the title bar on screen.
    geometry.moveTopLeft(
        QPoint(qMax(geometry.left(), room.left()), qMax(geometry.top(), room.top())));
    return geometry;
}

QWidget* runApp(const ApiCallApp& app) {
    platform::handBackLargeFreedBlocks();
    ui::theme::apply(*qApp);
    platform::setNoticeShower(&ui::NoticeBar::showInWindows);
    auto* window = new QWidget;
    applyDesktopIdentity(window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setWindowTitle(QStringLiteral("Nortavel"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* stack = new ui::PageStack(app.build(), window);
    // Measuring the pickers means building a calendar and a time field, which would delay the
    // window's first frame; until they are measured, its minimum is the home page's.
    ui::afterFirstFrame(window, [stack] { stack->reserveRoomForLayer(ui::pickerMinimumSize()); });
    layout->addWidget(stack);
    // The layout sets the window's minimum size from the stack's; screen sizes are in logical
    // pixels, so the window fits at any scale factor.
    layout->activate();
    window->setGeometry(
        initialWindowGeometry(window->minimumSize(), window->screen()->availableGeometry()));
    window->show();
    return window;
}
