/*
 * Builds the text of a failed assertion and delivers it to the sink set on the current thread, or
 * else to the library's assert callback. report joins condition and message and shortens the
 * source path to a module path, and ShowAssertMessage picks the receiver. AssertRedirect swaps the
 * thread's sink for its own lifetime and then restores the previous one, so redirects can nest but
 * must end in reverse order.
 */
#include "common/debug/assert.h"

#include <cstdio>
#include <cstring>

#include "common/debug/modulepath.h"
#include "common/interface.h"

namespace ZELM::Common::Debug {

namespace {
// Initial-exec: a breakpoint condition sets and restores it at every evaluation, which must not
// cost a call to find the thread's storage.
__attribute__((tls_model("initial-exec"))) constinit thread_local AssertRedirect::Sink currentRedirect = nullptr;
}

void ShowAssertMessage(const char* text, const char* file, unsigned int line)
{
    // A null sink counts as no redirect, so an AssertRedirect made with null brings the callback
    // back for its scope.
    if (AssertRedirect::Sink sink = currentRedirect) {
        sink(text, file, line);
        return;
    }
    Interface::getAssertCallback()->showAssert(text, file, line);
}

AssertRedirect::AssertRedirect(Sink sink) : mPrevious(currentRedirect)
{
    currentRedirect = sink;
}

AssertRedirect::~AssertRedirect()
{
    currentRedirect = mPrevious;
}

// The result points into the characters of path and is valid only as long as they are;
// modulePathOf returns a copy instead.
std::string_view modulePathView(std::string_view path)
{
    std::size_t start = std::string_view::npos;
    for (std::string_view root : {"include/common/", "src/common/"}) {
        std::size_t at = path.rfind(root);
        // The root must begin the path or follow a separator, so mysrc/common/ does not count as
        // src/common/.
        if (at != std::string_view::npos && (at == 0 || path[at - 1] == '/' || path[at - 1] == '\\')) {
            // Keeps common/ itself: in /x/src/common/io/stream.cpp the root is at 3, so the start
            // is 3 + 11 - 7 = 7 and the result is common/io/stream.
            std::size_t common = at + root.size() - std::strlen("common/");
            if (start == std::string_view::npos || common > start)
                start = common;
        }
    }
    if (start != std::string_view::npos)
        path.remove_prefix(start);
    std::size_t slash = path.find_last_of("/\\");
    std::size_t dot = path.rfind('.');
    // Only a dot after the last separator starts an extension; a.b/c stays whole.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        path = path.substr(0, dot);
    return path;
}

std::string modulePathOf(const char* sourceFile)
{
    return std::string(modulePathView(sourceFile ? sourceFile : ""));
}

void appendAssertPiece(std::string& text, const void* piece)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", piece);
    text += buffer;
}

namespace AssertDetail {

void report(const char* condition, const char* sourceFile, unsigned int line, const std::string& message)
{
    // std::string lives on the default heap: reports also come before and after initialisation.
    std::string text = condition ? condition : "";
    text += "\nError Message: ";
    text += message;
    const std::string module = modulePathOf(sourceFile);
    ShowAssertMessage(text.c_str(), module.c_str(), line);
}

} // namespace AssertDetail
} // namespace ZELM::Common::Debug
