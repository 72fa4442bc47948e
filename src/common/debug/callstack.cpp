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

// The walker's own frame and the capture's: the list starts with the capture's caller.
constexpr unsigned int CAPTURE_FRAMES = 2;

// Turns each frame the walker reports into a CallStackFrame at the end of the list.
class CaptureStackWalker
{
public:
    explicit CaptureStackWalker(Exception::CallStack& frames) : mFrames(frames), mAllocator(frames.getAllocator()) {}

    static bool onFrame(void* context, const Platform::StackFrameInfo& info)
    {
        auto* walker = static_cast<CaptureStackWalker*>(context);
        // The capture's own frames are passed over rather than stored and taken off again.
        if (walker->mFramesToSkip > 0) {
            --walker->mFramesToSkip;
            return true;
        }
        // The walk runs through C frames that cannot carry an exception: a frame that cannot
        // be stored (no memory) ends the capture with the frames so far.
        bool added = false;
        try {
            CallStackFrame& frame = walker->mFrames.emplace_back(walker->mAllocator);
            added = true;
            // An empty text stays without an array of its own.
            if (info.functionNameLength > 0)
                frame.mFunctionName.assign(info.functionName, info.functionNameLength);
            if (info.fileNameLength > 0)
                frame.mFileName.assign(info.fileName, info.fileNameLength);
            frame.mLineNumber = info.lineNumber;
            if (info.moduleNameLength > 0)
                frame.mModuleName.assign(info.moduleName, info.moduleNameLength);
            return true;
        } catch (Exception* e) {
            // Caught here, so owned here: the out-of-memory exception of the failed frame.
            delete e;
        } catch (...) {
        }
        if (added)
            walker->mFrames.pop_back();
        return false;
    }

private:
    Exception::CallStack& mFrames;
    const SharedPtr<Memory::Allocator> mAllocator;
    unsigned int mFramesToSkip = CAPTURE_FRAMES;
};

} // namespace

__attribute__((noinline)) void Exception::captureCallStack(CallStack& frames)
{
    frames.clear();
    CaptureStackWalker walker(frames);
    // Called from here, not from a helper, so that exactly two frames belong to the capture.
    Platform::walkCallStack(&CaptureStackWalker::onFrame, &walker);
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
