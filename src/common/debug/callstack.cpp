#include "common/debug/callstack.h"

#include <charconv>

#include "common/debug/exception.h"
#include "common/platform/stackwalker.h"

namespace ZELM::Common::Exceptions {

CallStackFrame::CallStackFrame() = default;

CallStackFrame::CallStackFrame(const SharedPtr<Memory::Allocator>& allocator)
    : mFunctionName(allocator), mFileName(allocator), mModuleName(allocator)
{
}

CallStackFrame::~CallStackFrame() = default;

namespace {

// Turns each frame the walker reports into a CallStackFrame at the end of the list.
class CaptureStackWalker
{
public:
    explicit CaptureStackWalker(Exception::CallStack& frames) : mFrames(frames) {}

    static bool onFrame(void* context, const Platform::StackFrameInfo& info)
    {
        auto* walker = static_cast<CaptureStackWalker*>(context);
        // The walk runs through C frames that cannot carry an exception: a frame that cannot
        // be stored (no memory) ends the capture with the frames so far.
        try {
            const SharedPtr<Memory::Allocator> allocator = walker->mFrames.getAllocator();
            CallStackFrame frame(allocator);
            frame.mFunctionName = BasicString<char>(info.functionName, allocator);
            frame.mFileName = BasicString<char>(info.fileName, allocator);
            frame.mLineNumber = info.lineNumber;
            frame.mModuleName = BasicString<char>(info.moduleName, allocator);
            walker->mFrames.push_back(frame);
            return true;
        } catch (Exception* e) {
            // Caught here, so owned here: the out-of-memory exception of the failed frame.
            delete e;
            return false;
        } catch (...) {
            return false;
        }
    }

private:
    Exception::CallStack& mFrames;
};

constexpr unsigned int CAPTURE_FRAMES = 2;

} // namespace

__attribute__((noinline)) void Exception::captureCallStack(CallStack& frames)
{
    frames.clear();
    CaptureStackWalker walker(frames);
    // Called from here, not from a helper, so that exactly two frames belong to the capture.
    Platform::walkCallStack(&CaptureStackWalker::onFrame, &walker);
    // The walker's own frame and this one: the list then starts with the caller.
    for (unsigned int i = 0; i < CAPTURE_FRAMES && !frames.empty(); ++i)
        frames.pop_front();
    asm volatile("" ::: "memory");
}

BasicString<char> Exception::formatCallStack(const CallStack& frames, CallStackListingOption option)
{
    const SharedPtr<Memory::Allocator> allocator = frames.getAllocator();
    BasicString<char> text(allocator);
    if (option == CSLO_NONE)
        return text;
    const BasicString<char> fileLineSeparator(", ", allocator);
    const BasicString<char> functionSeparator(": ", allocator);
    const BasicString<char> lineOpen(" (", allocator);
    const BasicString<char> lineClose(")", allocator);
    const BasicString<char> frameEnd("\n   ", allocator);
    for (const CallStackFrame& frame : frames) {
        bool pieceWritten = false;
        if (option & CSLO_MODULE) {
            text += frame.mModuleName;
            pieceWritten = true;
        }
        if (option & CSLO_FILELINE) {
            if (pieceWritten)
                text += fileLineSeparator;
            text += frame.mFileName;
            text += lineOpen;
            char digits[12];
            *std::to_chars(digits, digits + sizeof digits - 1, frame.mLineNumber).ptr = 0;
            text += BasicString<char>(digits, allocator);
            text += lineClose;
            pieceWritten = true;
        }
        if (option & CSLO_FUNCTION) {
            if (pieceWritten)
                text += functionSeparator;
            text += frame.mFunctionName;
        }
        text += frameEnd;
    }
    return text;
}

} // namespace ZELM::Common::Exceptions
