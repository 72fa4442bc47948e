// The library's message box, in which exceptions show themselves. Without a window system
// the box is written to standard error and answered with OK; a presenter can take its place.
#pragma once

#include "common/export.h"
#include "common/string.h"

namespace ZELM::Common::Debug {

// A fixed underlying type: callers may pass any number, and an unknown one shows no icon.
enum MessageBoxIcon : int
{
    MBICON_NONE = 0,
    MBICON_WARNING = 1,
    MBICON_ERROR = 2
};

enum MessageBoxResult
{
    MBRESULT_OK = 0,
    MBRESULT_YES = 1,
    MBRESULT_NO = 2,
    MBRESULT_CANCEL = 3
};

// The window system's icon styles and button answers, as a presenter sees and gives them.
enum MessageBoxStyle
{
    MBSTYLE_NOICON = 0x00,
    MBSTYLE_ICONERROR = 0x10,
    MBSTYLE_ICONWARNING = 0x30
};
enum MessageBoxAnswer
{
    MBANSWER_NOTSHOWN = 0,
    MBANSWER_OK = 1,
    MBANSWER_CANCEL = 2,
    MBANSWER_ABORT = 3,
    MBANSWER_RETRY = 4,
    MBANSWER_IGNORE = 5,
    MBANSWER_YES = 6,
    MBANSWER_NO = 7
};

// Shows text under caption and waits for the answer. An answer without a result of its own
// (abort, retry, ignore, or a box that could not be shown) is reported and gives
// MBRESULT_CANCEL.
ZELM_COMMON_API MessageBoxResult ZMessageBox(const BasicString<char>& caption, const BasicString<char>& text,
                                             MessageBoxIcon icon);

// Shows a box: the text, the caption, the icon style; answers as the window system would.
using MessageBoxPresenter = MessageBoxAnswer (*)(const char* text, const char* caption, MessageBoxStyle style);
// Puts presenter in place of the standard-error stand-in (null restores it, e.g. after a test
// has scripted answers); returns the presenter installed before.
ZELM_COMMON_API MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter);

} // namespace ZELM::Common::Debug
