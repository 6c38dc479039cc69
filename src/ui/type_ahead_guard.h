#pragma once

class QWidget;

namespace ui {

// Keeps keys that were pressed before a layer appeared from pressing its buttons or closing it:
// Return, Enter, Space and Escape reach the widgets inside the layer only for presses that start
// after it came. The auto-repeats and the release of a key held down from before go nowhere,
// and so does a press made before the layer came that is delivered after it, as its time stamp
// tells. Other keys pass.
void ignoreKeysPressedBefore(QWidget* layer);

// Starts reading the time stamps of input events, from which a layer tells when a press was
// made. Called once the application exists, before the first layer; calling it again does
// nothing.
void watchInputTimes();

} // namespace ui
