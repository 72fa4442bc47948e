// The window system's message box. There is no window system here: the stand-in writes the
// caption and the text to standard error and answers OK.
#pragma once

namespace ZELM::Common::Platform {

// Window-system icon styles and answers.
constexpr unsigned int MESSAGEBOX_ICON_NONE = 0x00;
constexpr unsigned int MESSAGEBOX_ICON_ERROR = 0x10;
constexpr unsigned int MESSAGEBOX_ICON_WARNING = 0x30;

// Shows the text under the caption with a single OK button and waits for the answer
// (1 OK, as the window system numbers its answers; 0 when the box could not be shown).
int showMessageBox(const char* text, const char* caption, unsigned int iconStyle);

} // namespace ZELM::Common::Platform
