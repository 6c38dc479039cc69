#pragma once

namespace ui {

// Tells screen readers what some of our widgets are, which Qt cannot tell from their classes: a
// plain top-level widget is a window, a dialog card is a dialog, named by its title, and the
// notice bar is an alert, which a screen reader announces when it shows. Installed once, by the
// first page stack or any of those widgets, before their interfaces are first asked for.
void installAccessibleRoles();

} // namespace ui
