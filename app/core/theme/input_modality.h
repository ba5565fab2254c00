#pragma once

// Which device the person last used, for the whole application: a key press makes it the
// keyboard, a mouse press or a touch the pointer. Focus rings show only while the keyboard is
// in use, so a dialog opened with the mouse shows none on the button it focused, and the
// first key brings the ring back wherever the focus is. Before any input the keyboard counts:
// a window that has just opened shows where its focus is.

namespace nalvo {

bool keyboardInUse();
// Starts watching the input now (else the first question starts it).
void watchInputModality();

} // namespace nalvo
