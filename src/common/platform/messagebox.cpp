/*
 * Prints the caption, a word for error or warning styles, and the text to standard error, with
 * null strings printed as empty.
 */
#include "common/platform/messagebox.h"

#include <cstdio>

namespace ZELM::Common::Platform {

int showMessageBox(const char* text, const char* caption, unsigned int iconStyle)
{
    const char* kind = iconStyle == MESSAGEBOX_ICON_ERROR     ? "error"
                       : iconStyle == MESSAGEBOX_ICON_WARNING ? "warning"
                                                              : nullptr;
    const int written = kind ? std::fprintf(stderr, "%s (%s)\n%s\n", caption ? caption : "", kind, text ? text : "")
                             : std::fprintf(stderr, "%s\n%s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    // A negative count from fprintf means the output failed and becomes 0.
    return written < 0 ? 0 : 1;
}

} // namespace ZELM::Common::Platform
