/*
 * Shows a message box through a replaceable presenter function and translates its answer into a
 * MessageBoxResult. The presenter sits in an atomic, so it can be exchanged while other threads
 * show boxes; a call that has already loaded the old one still finishes with it.
 */
#include "common/debug/zmessagebox.h"

#include <atomic>

#include "common/debug/assert.h"
#include "common/platform/messagebox.h"

namespace ZELM::Common::Debug {

namespace {

MessageBoxAnswer showOnStandardError(const char* text, const char* caption, MessageBoxStyle style)
{
    return static_cast<MessageBoxAnswer>(Platform::showMessageBox(text, caption, style));
}

std::atomic<MessageBoxPresenter> gPresenter{&showOnStandardError};

MessageBoxStyle styleOf(MessageBoxIcon icon)
{
    switch (icon) {
    case MBICON_WARNING:
        return MBSTYLE_ICONWARNING;
    case MBICON_ERROR:
        return MBSTYLE_ICONERROR;
    default:
        return MBSTYLE_NOICON;
    }
}

} // namespace

MessageBoxResult ZMessageBox(const BasicString<char>& caption, const BasicString<char>& text, MessageBoxIcon icon)
{
    const MessageBoxPresenter presenter = gPresenter.load(std::memory_order_acquire);
    switch (presenter(text.c_str(), caption.c_str(), styleOf(icon))) {
    case MBANSWER_OK:
        return MBRESULT_OK;
    case MBANSWER_YES:
        return MBRESULT_YES;
    case MBANSWER_NO:
        return MBRESULT_NO;
    case MBANSWER_CANCEL:
        return MBRESULT_CANCEL;
    default:
        // An answer without a case is reported, then treated as a cancel, so the caller still gets
        // a valid result.
        Z_REPORT("Some buttons have been defined, which have no assigned returnvalue");
        return MBRESULT_CANCEL;
    }
}

// Null brings back the default, so gPresenter never holds null and ZMessageBox can call it
// unchecked. The previous presenter is returned for a caller that wants to restore it.
MessageBoxPresenter setMessageBoxPresenter(MessageBoxPresenter presenter)
{
    return gPresenter.exchange(presenter ? presenter : &showOnStandardError, std::memory_order_acq_rel);
}

} // namespace ZELM::Common::Debug
