#pragma once

namespace talvira {

// What assistive tools (AT-SPI through Qt's accessibility interfaces) see of the controls Qt
// does not describe to our needs:
// - a slider's value, set or stepped by a tool, moves it as the user's drag or arrow key
//   does, so the window's Scroll handler runs (Qt's own interface sets the value as code
//   does, which the window must not hear);
// - the UpDown spinner is a spin button whose value is its buddy's number, stepped by its
//   increase and decrease actions exactly as by its arrows;
// - a drop-down list is named by its label and has its entry as its value, and an entry
//   picked by a tool is picked as by a click (AccessibleLists.h);
// - a read-only text box offers no editable text (AccessibleTexts.h).
// Installs the interfaces once; call before the controls are first asked for them (before the
// window is shown). Window thread only.
void installAccessibleControls();

} // namespace talvira
